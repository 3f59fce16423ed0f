#!/usr/bin/env bash
# A dialog reads the workbook as it is on disk now, with a person at the
# display (xdotool, on a virtual display of its own): while the word-cloud
# dialog of `brivex dialog` is open another program changes the book three
# times, and each change is seen where the dialog next reads the book:
#  - a sheet added (More): the range box accepts a range on it;
#  - the header Data!A1 renamed 词语 → 单词: picking Data's table fills the
#    column lists with 单词;
#  - a sheet added (Late): OK accepts a title cell on it.
# The saved formula holds them all, and the file keeps the changes.
# Only characters of the keyboard map are typed (a character outside it is
# bound to a spare key for a moment only, which a busy window may miss).
# Screenshots go to $BRIVEX_SCREENSHOT_DIR when set. Prints "N passed, N
# failed"; exits 77 (skipped) without Xvfb, xdotool or openpyxl.
set -u
brivex="$(realpath "$1")"  # the script runs inside its own folder
py=/usr/bin/python3
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
person_at_display
shot() { [[ -n "${BRIVEX_SCREENSHOT_DIR:-}" ]] && import -window root "$BRIVEX_SCREENSHOT_DIR/reads_now_$1.png"; }
# elsewhere PYTHON: another program's change to book.xlsx (openpyxl, `wb`
# the workbook), saved to a temporary name and renamed over the book.
elsewhere() {
  "$py" -c "
import os, openpyxl
wb = openpyxl.load_workbook('book.xlsx')
$1
wb.save('book.other.xlsx')
os.replace('book.other.xlsx', 'book.xlsx')"
}
# pick ADDRESS: the range box, opened from the focused 选择 button, given
# ADDRESS; returns 1 when the box stays open (the address refused).
pick() {
  keys space
  local box
  box="$(window "选择区域")" || return 1
  focus "$box"
  xdotool type --delay 40 "$1"
  shot "box_$2"
  keys Return
  gone "选择区域"
}

"$py" -c '
import openpyxl
wb = openpyxl.Workbook(); wb.active.title = "Sheet1"
ws = wb.create_sheet("Data"); ws.append(["词语", "权重"])
for i, w in enumerate(["数据", "图表", "分析", "报告", "模型"]): ws.append([w, 10 - i])
wb.save("book.xlsx")'

# The person's steps, each change made elsewhere where the dialog waits;
# the first step that fails ends them.
drive() {
  local dialog
  dialog="$(window "生成词云图")" || { check "dialog opened" "yes" "no"; return 1; }
  elsewhere 'ws = wb.create_sheet("More"); ws.append(["a", "b"]); ws.append(["x", 1])'
  focus "$dialog"
  keys Tab Tab Tab                       # the example button, the range field, "选择"
  pick 'More!$A$1:$B$2' more || { check "a sheet added meanwhile: the range box takes it" "yes" "no"; return 1; }
  elsewhere 'wb["Data"]["A1"] = "单词"'
  focus "$dialog"                        # back on "选择"
  pick 'Data!$A$1:$B$6' data || { check "range box took Data" "yes" "no"; return 1; }
  shot lists
  elsewhere 'wb.create_sheet("Late")'
  focus "$dialog"
  keys Tab Tab Tab                       # the two column lists, the title (its text selected)
  xdotool type --delay 40 'Late!A1'
  shot title
  keys Tab Tab space                     # its "选择", OK
}
"$brivex" dialog wordcloud book.xlsx --cell 'Sheet1!H1' > dialog.out 2>&1 &
pid=$!
drive || kill $pid 2>/dev/null
finish $pid
check "dialog exit" "0" "$exit_code"
check "the formula: the header and the sheets as they are now" \
  'Sheet1,Data,More,Late =bc_WordCloud(Data!$A$1:$B$6, "单词", "权重", Late!A1) 单词' "$("$py" -c '
import openpyxl
wb = openpyxl.load_workbook("book.xlsx")
print(",".join(wb.sheetnames), wb["Sheet1"]["H1"].value, wb["Data"]["A1"].value)')"
check "the dialog says the file was read again" "文件已在别处更改，已重新读取" "$(grep -F '文件已' dialog.out)"

[[ $fail -eq 0 ]] || cat dialog.out
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
