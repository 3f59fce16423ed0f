#!/usr/bin/env bash
# A person at the display, with no answers file: drives the real windows of
# `brivex dialog` and `brivex command` with the keyboard through xdotool, on
# a virtual display of its own (so no other test's window takes the focus):
#  - the word-cloud dialog: Tab to "选择", type an address into the Tk range
#    box, pick both column lists from their drop-down lists, press OK; the
#    saved workbook holds the formula;
#  - `brivex command treedir`: type a folder into Tk's folder picker and
#    confirm it; the saved workbook lists the folder;
#  - `brivex calc` of a stranger's workbook while another brivex holds the
#    trust list's lock: the person answers the trust question yes, its
#    window is gone at once, the terminal says the run waits for the list,
#    and the yes is remembered once the lock is let go;
#  - the ribbon at 1280x800 with a dialog open: the cell box takes no
#    typing, the dialog names its cell, OK writes there.
# Screenshots go to $BRIVEX_SCREENSHOT_DIR when set. Prints "N passed, N
# failed"; exits 77 (skipped) without Xvfb, xdotool or openpyxl.
set -u
brivex="$1"
py=/usr/bin/python3
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
person_at_display
command -v wish >/dev/null || { echo "skipped: no wish"; exit 77; }
# A drop-down list is a window of its own ("popdown") that takes the keys
# once it shows: keys meant for it wait until it is on the screen, and keys
# meant for the dialog again until it has gone (60 s at most each).
list_shown() {
  local id
  for id in $(xwininfo -root -children | grep -F '"popdown":' | awk '{print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable && return 0
  done
  return 1
}
list_opens() { for _ in $(seq 600); do list_shown && return 0; sleep 0.1; done; return 1; }
list_closes() { for _ in $(seq 600); do list_shown || return 0; sleep 0.1; done; return 1; }
shot() { [[ -n "${BRIVEX_SCREENSHOT_DIR:-}" ]] && import -window root "$BRIVEX_SCREENSHOT_DIR/person_$1.png"; }
word_book book.xlsx "权重,词语"

# The word-cloud dialog, by hand.
"$brivex" dialog wordcloud book.xlsx --cell 'Out!A1' >dialog.out 2>&1 &
pid=$!
if dialog="$(window "生成词云图")"; then
  focus "$dialog"
  keys Tab Tab Tab space                 # the example button, the range field, "选择"
  if box="$(window "选择区域")"; then
    focus "$box"
    type_text '数据!$A$1:$B$6'
    shot range_box
    keys Return
    gone "选择区域"
    check "range box closed" "yes" "yes"
  else
    check "range box opened" "yes" "no"
  fi
  focus "$dialog"
  # The lists were filled from the header row (权重, 词语): the person swaps
  # them through the drop-down lists.
  keys Tab Down                          # word column: open its list
  list_opens || check "word column list opened" "yes" "no"
  shot column_list
  keys Down Return                       # 词语
  list_closes || check "word column list closed" "yes" "no"
  keys Tab Down                          # weight column: open its list
  list_opens || check "weight column list opened" "yes" "no"
  keys Up Return                         # 权重
  list_closes || check "weight column list closed" "yes" "no"
  shot dialog_filled
  keys Tab Tab Tab space                 # the title field, its "选择", OK
else
  check "dialog opened" "yes" "no"
fi
finish $pid
check "dialog exit" "0" "$exit_code"
check "dialog formula" '=bc_WordCloud(数据!$A$1:$B$6, "词语", "权重", "词云图")' "$("$py" -c '
import openpyxl
print(openpyxl.load_workbook("book.xlsx")["Out"]["A1"].value)')"

# A workbook command's folder picker, by hand.
mkdir -p listed/sub && printf a > listed/a.txt
"$brivex" command treedir book.xlsx >command.out 2>&1 &
pid=$!
if picker="$(window "选择文件夹")"; then
  focus "$picker"
  type_text "$work/listed"
  keys Return                            # into the typed folder
  shot folder_picker
  keys Return                            # and choose it
else
  check "folder picker opened" "yes" "no"
fi
finish $pid
check "command exit" "0" "$exit_code"
check "folder listed" "sub a.txt" "$("$py" -c '
import openpyxl
ws = openpyxl.load_workbook("book.xlsx")["目录详情"]
print(" ".join(r[2] for r in list(ws.iter_rows(values_only=True))[1:]))')"

# The trust question, answered while the trust list's lock is held.
"$py" -c '
import openpyxl
wb = openpyxl.Workbook(); wb.active.title = "Sheet1"; wb.active["A1"] = "=bt_tts(\"x\")"; wb.save("stranger.xlsx")'
mkdir -p data/brivexpy
"$py" -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT, 0o666)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
while not os.path.exists("release"):
    time.sleep(0.05)
os.unlink(sys.argv[1])' "data/brivexpy/.~brivex-lock.trusted-workbooks.json#" > holder.out &
holder=$!
for _ in $(seq 600); do [[ -s holder.out ]] && break; sleep 0.1; done
"$brivex" calc stranger.xlsx >calc.out 2>&1 &
pid=$!
if box="$(window "信任工作簿")"; then
  focus "$box"
  shot trust_question
  keys Return                            # the default button: yes
  gone "信任工作簿"
  # Gone while the lock is still held: not when the wait for it ended.
  check "trust question gone while the list waits" "yes:" \
    "$(kill -0 $holder 2>/dev/null && echo yes):$(grep -o '未能记入' calc.out)"
  for _ in $(seq 600); do grep -q '正由另一个 brivex 写入' calc.out && break; sleep 0.1; done
  check "the terminal says it waits for the trust list" "1" "$(grep -c '正由另一个 brivex 写入，等它写完' calc.out)"
else
  check "trust question opened" "yes" "no"
fi
touch release
wait $holder
finish $pid
check "trusted calc exit" "0" "$exit_code"
check "the yes remembered" "True" "$("$py" -c '
import hashlib, json, os
book = os.path.realpath("stranger.xlsx")
listed = json.load(open("data/brivexpy/trusted-workbooks.json"))["workbooks"]
print(any(e["path"] == book and e["sha256"] == hashlib.sha256(open(book, "rb").read()).hexdigest() for e in listed))')"

# The ribbon on a screen of 1280x800: while its dialog is open, the cell box
# takes no typing (the person's address stays out of it), the dialog names
# the cell it writes into, and OK writes there and nowhere else.
kill "$xvfb_pid" 2>/dev/null
start_own_display 1280x800 display2.txt || { echo "skipped: Xvfb did not start"; exit 77; }
box_text() {  # what the cell box holds: the person selects it all (Ctrl+/), the selection is read
  keys ctrl+slash
  echo 'puts [selection get]; exit' | wish 2>&1
}
"$brivex" ribbon book.xlsx --cell 'Out!H1' --press 二维码 >ribbon.out 2>&1 &
pid=$!
if dialog="$(window "二维码配置")" && ribbon="$(window "brivexpy - book.xlsx")"; then
  focus "$ribbon"
  keys Tab                               # into the cell box
  type_text 'Sheet1!J5'
  check "cell box unchanged while the dialog is open" "Out!H1" "$(box_text)"
  shot ribbon_dialog_1280x800
  focus "$dialog"
  keys Tab Tab Tab Tab space             # the text, "选择", the size list, OK
else
  check "ribbon dialog opened" "yes" "no"
fi
finish $pid
check "ribbon exit" "0" "$exit_code"
check "ribbon formula in the box's cell only" "=bt_Qrcode(\"https://www.example.com/\",3,120,120)|None" "$("$py" -c '
import openpyxl
wb = openpyxl.load_workbook("book.xlsx")
print(wb["Out"]["H1"].value, wb["Out"]["J5"].value, sep="|")')"
check "ribbon says where it wrote" "yes" "$(grep -qF 'Out!H1: =bt_Qrcode(' ribbon.out && echo yes || echo no)"

[[ $fail -eq 0 ]] || { echo "--- brivex dialog:"; cat dialog.out; echo "--- brivex command:"; cat command.out;
                       echo "--- brivex calc:"; cat calc.out; echo "--- brivex ribbon:"; cat ribbon.out; }
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
