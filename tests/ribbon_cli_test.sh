#!/usr/bin/env bash
# The tool dialogs and the ribbon through the brivex program, with its
# modules loaded by name: `brivex dialog` reaches the tool factory, `brivex
# ribbon --press` writes through a tool dialog and a chart dialog and saves,
# a dialog that writes nothing leaves the file alone, a capture of nothing or
# into a folder that is not there saves nothing and says so in its exit code,
# and a bq_MinuteK cell calculates to #NAME? with its text. Prints "N passed,
# N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1"

word_book book.xlsx "词语,权重"
# file_state FILE: its bytes and the file itself. A file left alone keeps
# both; brivex writes the same bytes for the same book within a second, so
# only the file (a save renames a new one over it) tells a save of nothing.
file_state() { printf '%s %s' "$(md5sum < "$1")" "$(stat -c '%i %y' "$1")"; }
formula_at() {  # FILE SHEET CELL: the saved formula (or value)
  "$py" -c 'import sys, openpyxl; print(openpyxl.load_workbook(sys.argv[1])[sys.argv[2]][sys.argv[3]].value)' "$@"
}

printf '%s' '[{"pick":"idcard","answer":"数据!$A$2"},{"press":"ok"}]' > idcard.json
"$brivex" dialog idcard book.xlsx --cell Out!A1 --answers idcard.json > out.txt 2>&1
check "dialog idcard exit" "0" "$?"
check "dialog idcard formula" "=bt_idcard_info(数据!\$A\$2)" "$(formula_at book.xlsx Out A1)"

printf '%s' '[{"set":"title","value":"提醒"},{"set":"content","value":"说 \"你好\""},{"set":"delay_seconds","value":"5"},{"press":"ok"}]' > notice.json
"$brivex" ribbon book.xlsx --cell Out!B2 --press show_notice_dialog --answers notice.json > out.txt 2>&1
check "ribbon notice exit" "0" "$?"
check "ribbon notice formula" '=bt_Notice("提醒","说 ""你好""",5)' "$(formula_at book.xlsx Out B2)"

printf '%s' '[{"pick":"range","answer":"数据!$A$1:$B$6"},{"press":"ok"}]' > wc.json
"$brivex" ribbon book.xlsx --cell Out!C3 --press 词云图 --answers wc.json > out.txt 2>&1
check "ribbon word cloud exit" "0" "$?"
check "ribbon word cloud formula" '=bc_WordCloud(数据!$A$1:$B$6, "词语", "权重", "词云图")' "$(formula_at book.xlsx Out C3)"

# --cell is read as the range box reads a typed address, in its words; what
# it quotes back is escaped and cut. Blanks around a cell are dropped.
printf '%s' '[{"press":"cancel"}]' > cancel.json
before="$(file_state book.xlsx)"
long=$'\x1b[2J'"$(head -c 100000 /dev/zero | tr '\0' 'A')"
# cell | exit | the line brivex prints
while IFS='|' read -r cell code line; do
  out="$("$brivex" ribbon book.xlsx --cell "$cell" --press qrcode --answers cancel.json 2>&1)"; rc=$?
  check "ribbon --cell [${cell:0:20}]" "$code|$line|$before" "$rc|$(head -1 <<< "$out")|$(file_state book.xlsx)"
done <<CASES
bad!!|1|brivex ribbon: --cell: 地址无效: “bad!!”
NoSuch!A1|1|brivex ribbon: --cell: 工作表不存在: “NoSuch”
Out!A1:B2|1|brivex ribbon: --cell: 应为一个单元格: “Out!A1:B2”
${long}!A1|1|brivex ribbon: --cell: 工作表不存在: “\x1b[2J$(head -c 56 /dev/zero | tr '\0' 'A')…”
 Out!B2 |2|二维码: 未写入任何内容
CASES
out="$("$brivex" dialog qrcode book.xlsx --cell 'bad!!' --answers cancel.json 2>&1)"; rc=$?
check "dialog --cell no address" "2|brivex dialog: --cell: 地址无效: “bad!!”" "$rc|$(head -1 <<< "$out")"

before="$(file_state book.xlsx)"
"$brivex" ribbon book.xlsx --press qrcode --answers cancel.json > out.txt 2>&1
check "ribbon cancelled exit" "2" "$?"
check "ribbon cancelled leaves the file" "$before" "$(file_state book.xlsx)"

"$brivex" ribbon book.xlsx --press nosuchbutton > out.txt 2>&1
check "ribbon unknown button exit" "2" "$?"
"$brivex" ribbon book.xlsx > out.txt 2>&1
check "ribbon without display or presses exit" "1" "$?"
before="$(file_state book.xlsx)"
out="$("$brivex" ribbon book.xlsx --press qrcode 2>&1)"; rc=$?
check "ribbon dialog without display or answers" "1:brivex ribbon: 没有可用的显示器 (DISPLAY)；无界面时请用 --answers: qrcode" "$rc:$out"
check "ribbon dialog without display leaves the file" "$before" "$(file_state book.xlsx)"
"$brivex" ribbon --help > help.txt 2>&1
check "ribbon help lists the buttons" "1" "$(grep -c 'show_quote_minute_dialog' help.txt)"

# Workbook commands from the ribbon: a failure shows its cause, a capture
# cancelled in the save dialog is reported so and saves nothing.
"$py" -c '
import openpyxl
from openpyxl.chart import BarChart, Reference
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "数据"
for r in [["a", 1], ["b", 2], ["c", 3]]: ws.append(r)
chart = BarChart(); chart.title = "销量"; chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3)); ws.add_chart(chart, "D2")
wb.save("commands.xlsx")'
cp commands.xlsx charts.xlsx  # its chart's sheet stays the active one
"$brivex" ribbon commands.xlsx --press create_index_sheet > out.txt 2>&1
check "ribbon index sheet" "0:目录页 已完成；已保存 commands.xlsx" "$?:$(tail -1 out.txt)"
out="$("$brivex" ribbon commands.xlsx --press create_index_sheet 2>/dev/null)"; rc=$?
check "ribbon failure shows its cause" "1:目录页 失败: 出错了，请重试（出错原因：工作簿中已有名为“目录”的工作表；请先删除或改名后再运行）" "$rc:$(tail -1 <<<"$out")"
before="$(file_state commands.xlsx)"
printf '%s' '{"pick_save_file":[null]}' > nosave.json
out="$("$brivex" ribbon commands.xlsx --cell 数据!A1 --press capture --answers nosave.json 2>/dev/null)"; rc=$?
check "ribbon capture cancelled" "2:截图 已取消；工作簿未保存" "$rc:$(tail -1 <<<"$out")"
check "ribbon capture cancelled leaves the file" "$before" "$(file_state commands.xlsx)"
printf '%s' "{\"pick_save_file\":[\"$work/shot.png\"]}" > save.json
out="$("$brivex" ribbon commands.xlsx --cell 数据!A1 --press capture --answers save.json 2>/dev/null)"; rc=$?
# The picture is its work: the book, which it does not change, is not saved.
check "ribbon capture written" "0:截图 已完成:yes" "$rc:$(tail -1 <<<"$out"):$([[ -s shot.png ]] && echo yes)"
check "ribbon capture leaves the file" "$before" "$(file_state commands.xlsx)"
# A capture of nothing (a cell of a sheet without charts) is no capture:
# nothing saved, exit 2; a picture that cannot be written is a failure.
"$py" -c 'import openpyxl; wb = openpyxl.Workbook(); wb.active.title = "空"; wb.active["A1"] = 1; wb.save("nocharts.xlsx")'
before="$(file_state nocharts.xlsx)"
out="$("$brivex" ribbon nocharts.xlsx --cell 空!B2 --press capture --answers save.json 2>/dev/null)"; rc=$?
check "ribbon capture of nothing" "2:截图 未进行：没有发现本页有图形可截；工作簿未保存:no" "$rc:$(tail -1 <<<"$out"):$(grep -q '已完成' <<<"$out" && echo yes || echo no)"
check "ribbon capture of nothing leaves the file" "$before" "$(file_state nocharts.xlsx)"
out="$("$brivex" command capture nocharts.xlsx --answers save.json 2>&1)"; rc=$?
check "command capture of nothing" "2:brivex: command capture did nothing (没有发现本页有图形可截); nocharts.xlsx left unchanged" "$rc:$(tail -1 <<<"$out")"
check "command capture of nothing leaves the file" "$before" "$(file_state nocharts.xlsx)"
# Charts arranged on a sheet of fewer than two: the message, nothing saved,
# exit 2, from the ribbon (one chart) and from the command line (none).
before="$(file_state commands.xlsx)"
out="$("$brivex" ribbon commands.xlsx --cell 数据!A1 --press reorganize_charts 2>/dev/null)"; rc=$?
check "ribbon chart grid of one chart" \
  "2:整理图表 未进行：本工作表中，多于1个以上的图表才会看到重排效果；工作簿未保存" "$rc:$(tail -1 <<<"$out")"
check "ribbon chart grid of one chart leaves the file" "$before" "$(file_state commands.xlsx)"
before_none="$(file_state nocharts.xlsx)"
out="$("$brivex" command reorganize_charts nocharts.xlsx 2>&1)"; rc=$?
check "command chart grid of no chart" \
  "2:brivex: command reorganize_charts did nothing (本工作表中，多于1个以上的图表才会看到重排效果); nocharts.xlsx left unchanged:no" \
  "$rc:$(tail -1 <<<"$out"):$(grep -q '已保存' <<<"$out" && echo yes || echo no)"
check "command chart grid of no chart leaves the file" "$before_none" "$(file_state nocharts.xlsx)"
before="$(file_state commands.xlsx)"
before_charts="$(file_state charts.xlsx)"
printf '%s' "{\"pick_save_file\":[\"$work/no/such/folder/shot.png\"]}" > unwritable.json
out="$("$brivex" command capture charts.xlsx --answers unwritable.json 2>&1)"; rc=$?
check "command capture unwritable" "1:yes" "$rc:$(grep -qF "[错误] 无法保存图片到文件 '$work/no/such/folder/shot.png'。" <<<"$out" && echo yes)"
out="$("$brivex" ribbon commands.xlsx --cell 数据!A1 --press capture --answers unwritable.json 2>/dev/null)"; rc=$?
check "ribbon capture unwritable" "1:截图 失败: 无法保存图片到文件 '$work/no/such/folder/shot.png'。" "$rc:$(tail -1 <<<"$out")"
check "capture unwritable leaves the file" "$before" "$(file_state commands.xlsx)"
check "command capture unwritable leaves the file" "$before_charts" "$(file_state charts.xlsx)"

printf '%s' '[{"choose":"symbol","value":"sz000002 万科"},{"press":"ok"}]' > quote.json
"$brivex" dialog quote_minute book.xlsx --cell Out!D4 --answers quote.json > out.txt 2>&1
check "quote dialog exit" "0" "$?"
value="$("$brivex" eval '=bq_MinuteK("sz000002")' 2>&1)"
check "bq_MinuteK answer" "#NAME? bq_MinuteK: 分时行情函数不属于本系统，本系统不提供此函数" "$value"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
