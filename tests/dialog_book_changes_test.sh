#!/usr/bin/env bash
# The word-cloud dialog of `brivex dialog` and `brivex ribbon`, replayed from
# an answers file, while another program (openpyxl) changes the book between
# its steps, or after OK before the save (the test seam BRIVEX_TEST_STEP_FIFO
# holds the replay there): the formula goes into the cell the person chose,
# Sheet1!H1, or nowhere.
#  - Sheet1 renamed (S1) or deleted after the pick: OK, OK again and a pick
#    are refused naming Sheet1!H1, the dialog stays open until cancelled,
#    nothing is written (S1!A1 keeps the person's value, Data!A1 its header);
#  - the same from the ribbon;
#  - the header renamed after the pick: OK is refused naming the column; a
#    pick again offers the new name and OK writes it;
#  - the file changed after OK, before the save: the formula is written again
#    into Sheet1!H1 and every message names that cell; Sheet1 renamed then:
#    the save fails naming the cell, nothing written elsewhere.
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1"

"$py" -c '
import openpyxl
wb = openpyxl.Workbook(); wb.active.title = "Sheet1"; wb.active["A1"] = "保留"
ws = wb.create_sheet("Data"); ws.append(["词语", "权重"])
for i, w in enumerate(["数据", "图表", "分析", "报告", "模型"]): ws.append([w, 10 - i])
wb.save("fresh.xlsx")'
# sheets: book.xlsx as one line: the sheet names, each sheet's A1, then every
# formula as SHEET!CELL=...
sheets() {
  "$py" -c '
import openpyxl
wb = openpyxl.load_workbook("book.xlsx")
out = [",".join(wb.sheetnames)] + [ws.title + "!A1:" + str(ws["A1"].value) for ws in wb]
for ws in wb:
    out += [ws.title + "!" + c.coordinate + c.value for row in ws.iter_rows() for c in row
            if isinstance(c.value, str) and c.value.startswith("=")]
print(" ".join(out))'
}

mkfifo step
export BRIVEX_TEST_STEP_FIFO="$work/step"
# at_step [PYTHON]: waits until the replay holds before its next step (or at
# its end), makes PYTHON's change to book.xlsx as another program would
# (openpyxl, `wb` the workbook; saved to another name and renamed over it),
# then lets the replay go on. 60 s at most: only a run gone wrong waits that long.
# The k-th change of a run waits until the replay has entered its k-th hold
# (step.holds has k bytes): a writer that came while the last hold was still
# letting go of the FIFO would end that hold and leave this one waiting.
at_step() {
  held=$((held + 1))
  timeout 60 bash -c 'until [[ $(stat -c %s step.holds 2>/dev/null || echo 0) -ge '"$held"' ]]; do sleep 0.01; done' ||
    return 1
  [[ -n "${1:-}" ]] || { timeout 60 bash -c ': > step'; return; }
  timeout 60 "$py" - "$1" <<'PY'
import os, sys, openpyxl
fifo = open("step", "w")  # returns once brivex holds
wb = openpyxl.load_workbook("book.xlsx")
exec(sys.argv[1])
wb.save("book.other.xlsx")
os.replace("book.other.xlsx", "book.xlsx")
fifo.close()
PY
}
# run STEPS CHANGE...: `brivex dialog wordcloud` on a fresh book at Sheet1!H1
# with the answers STEPS, each CHANGE made before its step ("" for none; the
# last one after the dialog closed); its exit code in $rc, its output in out.txt.
run() {
  local steps="$1" change
  shift
  cp fresh.xlsx book.xlsx
  printf '%s' "$steps" > answers.json
  rm -f step.holds
  held=0
  "$brivex" ${runner:-dialog wordcloud book.xlsx --cell Sheet1!H1} --answers answers.json > out.txt 2>&1 &
  local pid=$!
  for change in "$@"; do at_step "$change" || break; done
  wait $pid
  rc=$?
}

pick='{"pick":"range","answer":"Data!$A$1:$B$6"}'
gone='单元格 Sheet1!H1 所在的工作表“Sheet1”已不在文件中（在别处改名或删除）'
refused="$gone；公式只写入该单元格：请恢复该工作表后再试，或取消"
# The cell's sheet gone after the pick: never written elsewhere.
# change | the book after it (the cell that would have been written: A1 of
# the sheet the file selects)
while IFS='|' read -r change left; do
  run "[$pick,{\"press\":\"ok\"},{\"press\":\"ok\"},$pick,{\"press\":\"cancel\"}]" "" "$change" "" "" "" ""
  check "dialog, sheet [$change]: exit" "2" "$rc"
  check "dialog, sheet [$change]: each OK and the pick refused naming the cell" \
    "[错误] 插入公式失败: $refused|[错误] 插入公式失败: $refused|[错误] 选择失败: $refused|对话框已关闭，未写入任何内容" \
    "$(grep -E '^\[错误\]|未写入' out.txt | paste -sd '|')"
  check "dialog, sheet [$change]: nothing written" "$left" "$(sheets)"
done <<CASES
wb["Sheet1"].title = "S1"|S1,Data S1!A1:保留 Data!A1:词语
del wb["Sheet1"]|Data Data!A1:词语
CASES

runner="ribbon book.xlsx --cell Sheet1!H1 --press 词云图"
run "[$pick,{\"press\":\"ok\"},{\"press\":\"cancel\"}]" "" 'wb["Sheet1"].title = "S1"' "" ""
check "ribbon, sheet renamed: nothing written" \
  "2|文件已在别处更改，已重新读取；词云图: 未写入任何内容|S1,Data S1!A1:保留 Data!A1:词语" "$rc|$(tail -1 out.txt)|$(sheets)"
check "ribbon, sheet renamed: OK refused naming the cell" "[错误] 插入公式失败: $refused" "$(grep -F '[错误]' out.txt)"

# The file changed after OK, before the save: written again into Sheet1!H1.
formula='=bc_WordCloud(Data!$A$1:$B$6, "词语", "权重", "词云图")'
both="Sheet1,Data,Other Sheet1!A1:保留 Data!A1:词语 Other!A1:None Sheet1!H1$formula"
run "[$pick,{\"press\":\"ok\"}]" "" "" 'wb.create_sheet("Other")'
check "ribbon, changed before the save" "0|文件已在别处更改，已重新读取；Sheet1!H1: $formula；已保存 book.xlsx|$both" \
  "$rc|$(tail -1 out.txt)|$(sheets)"
unset runner
run "[$pick,{\"press\":\"ok\"}]" "" "" 'wb.create_sheet("Other")'
check "dialog, changed before the save" "0|文件已在别处更改，已重新读取|已保存 book.xlsx|Sheet1!H1: $formula|$both" \
  "$rc|$(paste -sd '|' out.txt)|$(sheets)"
run "[$pick,{\"press\":\"ok\"}]" "" "" 'wb["Sheet1"].title = "S1"'
check "dialog, the cell's sheet renamed before the save" \
  "1|brivex dialog: 保存失败: 无法在重新读取的工作簿中再次写入: $gone，公式未写入别处|S1,Data S1!A1:保留 Data!A1:词语" \
  "$rc|$(tail -1 out.txt)|$(sheets)"

# A header renamed after the pick: OK refused naming the column; picked
# again, the new name is written.
run "[$pick,{\"press\":\"ok\"},$pick,{\"press\":\"ok\"}]" "" 'wb["Data"]["A1"] = "单词"' "" "" ""
check "dialog, header renamed after the pick" \
  "0|[错误] 插入公式失败: 列“词语”已不在区域 Data!\$A\$1:\$B\$6 的第一行中（文件已在别处更改）；请重新选择数据区域|Sheet1,Data Sheet1!A1:保留 Data!A1:单词 Sheet1!H1=bc_WordCloud(Data!\$A\$1:\$B\$6, \"单词\", \"权重\", \"词云图\")" \
  "$rc|$(grep -F '[错误]' out.txt)|$(sheets)"

[[ $fail -eq 0 ]] || cat out.txt
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
