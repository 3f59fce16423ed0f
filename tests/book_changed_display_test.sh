#!/usr/bin/env bash
# A workbook changed on disk while brivex holds it open, with a person at the
# display (xdotool, on a virtual display of its own):
#  - the ribbon window is open when `brivex command create_index_sheet`
#    writes the file; 工具 → 朗读 → a text → 确定 then writes the formula
#    into the file as it is now: both the sheet 目录 and the formula are
#    saved, and the status line says the file was read again;
#  - the file moved away while the ribbon is open: the next press shows an
#    error box and nothing is saved (the file is not made again);
#  - `brivex dialog`: the file changes while the dialog is open; OK writes
#    the formula into the file as it is then;
#  - `brivex command treedir`: the file changes while the folder picker
#    waits; the command's result is not saved over it (exit 1).
# Screenshots go to $BRIVEX_SCREENSHOT_DIR when set. Prints "N passed, N
# failed"; exits 77 (skipped) without Xvfb, xdotool or openpyxl.
set -u
brivex="$1"
py=/usr/bin/python3
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
person_at_display
shot() { [[ -n "${BRIVEX_SCREENSHOT_DIR:-}" ]] && import -window root "$BRIVEX_SCREENSHOT_DIR/changed_$1.png"; }
# The other writer: a command run from a terminal, with no window of its own.
index_sheet() { DISPLAY= "$brivex" command create_index_sheet "$1" </dev/null >>other.out 2>&1; }
# cells FILE: the sheet names, then Sheet1's D5 and D6, one line.
cells() {
  "$py" -c '
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(",".join(wb.sheetnames), wb["Sheet1"]["D5"].value, wb["Sheet1"]["D6"].value)' "$1"
}
# waits until FILE's line count passes N (60 s at most): a line the program printed.
printed_after() { for _ in $(seq 600); do (( $(wc -l < "$1") > $2 )) && return 0; sleep 0.1; done; return 1; }
new_book() { "$py" -c 'import sys, openpyxl; wb = openpyxl.Workbook(); wb.active.title = "Sheet1"; wb.active["A1"] = 1; wb.save(sys.argv[1])' "$1"; }

# In the ribbon: the cell box, the tabs (→ 工具), then the buttons of 工具 in
# their order; 朗读 is the first of the group 办公, after the seven of AI, the
# six of 网络 and the three of 加密.
to_tts_button=(Tab Tab Right)
for _ in $(seq 17); do to_tts_button+=(Tab); done
# The text dialog: Tab to the text, type it, Tab to OK and press it.
fill_tts() {  # DIALOG-WINDOW TEXT
  focus "$1"
  keys Tab
  type_text "$2"
  shot "tts_$2"
  keys Tab space
}

# 1. The ribbon keeps what another command wrote meanwhile.
new_book lu.xlsx
"$brivex" ribbon lu.xlsx --cell 'Sheet1!D5' > ribbon.out 2>&1 &
pid=$!
if ribbon="$(window "brivexpy - lu.xlsx")"; then
  index_sheet lu.xlsx
  check "the other writer wrote" "目录,Sheet1 None None" "$(cells lu.xlsx)"
  focus "$ribbon"
  keys "${to_tts_button[@]}" space
  if dialog="$(window "TTS配置")"; then
    fill_tts "$dialog" 你好
    gone "TTS配置"
    printed_after ribbon.out 0 || check "ribbon printed its outcome" "yes" "no"
    shot ribbon_after
  else
    check "tts dialog opened" "yes" "no"
  fi
else
  check "ribbon opened" "yes" "no"
fi
kill $pid 2>/dev/null  # the window stays open until closed: its press is done
finish $pid
check "ribbon: both writes kept" '目录,Sheet1 =bt_tts("你好") None' "$(cells lu.xlsx)"
check "ribbon: status says the file was read again" \
  "文件已在别处更改，已重新读取；Sheet1!D5: =bt_tts(\"你好\")；已保存 lu.xlsx" "$(grep -F '已保存' ribbon.out)"

# 2. The file gone while the ribbon is open: an error box, nothing saved.
new_book gone.xlsx
"$brivex" ribbon gone.xlsx --cell 'Sheet1!D5' > gone.out 2>&1 &
pid=$!
if ribbon="$(window "brivexpy - gone.xlsx")"; then
  mv gone.xlsx moved.xlsx
  focus "$ribbon"
  keys "${to_tts_button[@]}" space
  if box="$(window "brivexpy")"; then
    shot gone_box
    focus "$box"
    keys Return
    gone "brivexpy" || check "error box closed" "yes" "no"
  else
    check "error box shown" "yes" "no"
  fi
  printed_after gone.out 0 || check "ribbon printed its outcome" "yes" "no"
  check "no dialog opened on a vanished file" "" "$(xwininfo -root -children | grep -F '"TTS配置":')"
else
  check "ribbon opened on gone.xlsx" "yes" "no"
fi
kill $pid 2>/dev/null
finish $pid
check "vanished: not made again" "no" "$([[ -e gone.xlsx ]] && echo yes || echo no)"
check "vanished: the status line names it" "yes" \
  "$(grep -qF "工作簿 gone.xlsx 已不存在" gone.out && echo yes || echo no)"
check "vanished: the moved file untouched" "Sheet1 None None" "$(cells moved.xlsx)"

# 3. `brivex dialog`: the file changes while the dialog is open.
new_book dlg.xlsx
"$brivex" dialog tts dlg.xlsx --cell 'Sheet1!D6' > dialog.out 2>&1 &
pid=$!
if dialog="$(window "TTS配置")"; then
  index_sheet dlg.xlsx
  fill_tts "$dialog" 再见
else
  check "dialog opened" "yes" "no"
fi
finish $pid
check "dialog exit" "0" "$exit_code"
check "dialog: both writes kept" '目录,Sheet1 None =bt_tts("再见")' "$(cells dlg.xlsx)"
check "dialog: says the file was read again" "文件已在别处更改，已重新读取" "$(grep -F '文件已' dialog.out)"

# 4. A command that asks: the file changes while its folder picker waits;
# the command's result is not saved over that change.
new_book cmd.xlsx
mkdir -p listed && printf a > listed/a.txt
"$brivex" command treedir cmd.xlsx > command.out 2>&1 &
pid=$!
if picker="$(window "选择文件夹")"; then
  index_sheet cmd.xlsx
  focus "$picker"
  type_text "$work/listed"
  keys Return Return
else
  check "folder picker opened" "yes" "no"
fi
finish $pid
check "command exit" "1" "$exit_code"
check "command: the change elsewhere kept, nothing saved over it" "目录,Sheet1 None None" "$(cells cmd.xlsx)"
check "command: says why" "yes" "$(grep -qF 'changed on disk while the command ran' command.out && echo yes || echo no)"

[[ $fail -eq 0 ]] || for f in ribbon gone dialog command other; do echo "--- $f:"; cat "$f.out"; done
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
