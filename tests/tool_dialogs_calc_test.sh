#!/usr/bin/env bash
# Tool and chart dialogs on the user's path: `brivex dialog` replays an
# answers file on a real workbook, `brivex calc` calculates what it saved,
# and openpyxl reads the cells back. Covers what people type into the
# fields: ID numbers (the whole record spills), key texts that look like
# addresses (asked about, never read as a cell), numbers a formula cannot
# hold, notice moments, media titles, rank limits as Python's int() reads
# them, a target cell inside the picked range (or a path picked as whole
# rows), titles and limits typed or picked as ranges, range answers with
# blanks around them, the field names of --help, and choices not in a list.
#
#     tool_dialogs_calc_test.sh BRIVEX [PART...]
#
# The parts (tools, ranks, paths, answers: all when none is named) are
# ctests of their own. Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link
select_parts "${@:2}"
export BRIVEX_NOTICES_FOLDER="$work/notices"

"$py" -c '
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Out"
ws["E1"] = "标题一"
wb.save("book.xlsx")'

# dialog KEY CELL STEPS-JSON [BOOK]: runs the dialog, sets $rc and $out.
dialog() {
  printf '%s' "$3" > answers.json
  out="$("$brivex" dialog "$1" "${4:-$1.xlsx}" --cell "$2" --answers answers.json 2>&1)"; rc=$?
}
# cells BOOK SHEET RANGE: the values of RANGE after calculation, row by row,
# cells joined by "," and rows by "|".
cells() {
  "$py" - "$@" <<'PY'
import sys, openpyxl
book, sheet, rng = sys.argv[1:4]
rng = rng if ":" in rng else rng + ":" + rng
ws = openpyxl.load_workbook(book, data_only=True)[sheet]
print("|".join(",".join("" if c.value is None else str(c.value) for c in row) for row in ws[rng]))
PY
}
formula() {
  "$py" -c 'import sys, openpyxl; v = openpyxl.load_workbook(sys.argv[1])[sys.argv[2]][sys.argv[3]].value; print(getattr(v, "text", v))' "$@"
}
# first_sheet BOOK: the name of the workbook's first sheet (an example's).
first_sheet() { "$py" -c 'import sys, openpyxl; print(openpyxl.load_workbook(sys.argv[1]).sheetnames[0])' "$1"; }
# The answers that fill a chart dialog with its example sheet.
printf '{"steps":[{"press":"example"}]}' > example.json

if part tools; then
  # ---- The ID dialog's record spills whole -------------------------------
  cp book.xlsx idcard.xlsx
  dialog idcard Out!B2 '[{"press":"ok"}]'
  check "idcard exit" "0" "$rc"
  "$brivex" calc idcard.xlsx >/dev/null 2>&1
  check "idcard record" "code,0|msg,success|idcard,11010519491231001X|num,110105|province,北京市|city,市辖区|county,朝阳区|birth,19491231|gender,男" \
    "$(cells idcard.xlsx Out B2:C10)"
  cp book.xlsx idcard2.xlsx
  dialog idcard Out!B2 '[{"set":"idcard","value":"123"},{"press":"ok"}]' idcard2.xlsx
  "$brivex" calc idcard2.xlsx >/dev/null 2>&1
  check "idcard failure record" "code,1|msg,身份证长度不正确|," "$(cells idcard2.xlsx Out B2:C4)"

  # ---- Key texts that look like addresses --------------------------------
  # key | typed | answer to the question | exit | formula written (the
  # decryption's cipher record picked in F1)
  while IFS='|' read -r key field typed answer code written; do
    [[ -z "$key" ]] && continue
    cp book.xlsx "$key.xlsx"
    record=""
    [[ $key == decrypt ]] && record='{"pick":"encrypted_data","answer":"$F$1"},'
    dialog "$key" Out!A1 "{\"steps\":[$record{\"set\":\"$field\",\"value\":\"$typed\"},{\"press\":\"ok\"}],\"message_box\":[\"$answer\"]}"
    asked="$(grep -c '仍要把密钥写入公式吗' <<< "$out")"
    check "$key $typed $answer" "$code|$written|$asked" "$rc|$(formula "$key.xlsx" Out A1)|$([[ $typed == \$* ]] && echo 0 || echo 1)"
  done <<'CASES'
genpubkey|user_privkey|Tom2024|no|2|None
genpubkey|user_privkey|key1|yes|0|=bt_GenPubKey("key1")
decrypt|private_key_str|abc1|no|2|None
decrypt|private_key_str|$E$1|yes|0|=bt_Decrypt($E$1,$F$1)
CASES

  # ---- Numbers, moments and titles typed into tool dialogs ---------------
  # key | steps | exit | the box text or the formula
  while IFS='|' read -r key steps code expect; do
    [[ -z "$key" ]] && continue
    cp book.xlsx "$key.xlsx"
    dialog "$key" Out!A1 "[$steps{\"press\":\"ok\"}]"
    if [[ $code == 0 ]]; then got="$(formula "$key.xlsx" Out A1)"; else got="$(grep -F '[错误]' <<< "$out" | head -1)"; fi
    check "$key $steps" "$code|$expect" "$rc|$got"
  done <<'CASES'
qrcode|{"choose":"mode","value":"自定义大小"},{"set":"height","value":"inf"},|2|[错误] 插入公式失败: “inf”不是数字或单元格引用
llm|{"set":"temperature","value":"nan"},|2|[错误] 插入公式失败: “nan”不是数字或单元格引用
notice|{"set":"delay_seconds","value":"2030-06-01 9:30"},|0|=bt_Notice("","",,"2030-06-01T09:30:00")
notice|{"set":"delay_seconds","value":"2030-02-30 09:30"},|2|[错误] 插入公式失败: “2030-02-30 09:30”不是整秒数、时间或单元格引用
notice|{"set":"delay_seconds","value":"3.5"},|2|[错误] 插入公式失败: “3.5”不是整秒数、时间或单元格引用
notice|{"set":"delay_seconds","value":"1e3"},|0|=bt_Notice("","",1e3)
decrypt|{"set":"private_key_str","value":"$E$1"},|2|[错误] 插入公式失败: 没有选择密文：请在第一步选择存放密文的单元格
llm|{"set":"temperature","value":"$B$1:$B$2"},|2|[错误] 插入公式失败: “$B$1:$B$2”不是数字或单元格引用
convert_media|{"set":"title","value":"$A$1:$A$3"},|2|[错误] 插入公式失败: 标题“$A$1:$A$3”应为文字或一个单元格
convert_media|{"set":"title","value":"$E$1"},|0|=bt_Convert_Media("","",$E$1)
CASES
  # The notice's moment reaches the scheduled notice (in a desktop session
  # that can show notices; the runner a stand-in, the notice being years away).
  notice_bus_pids=()
  trap 'kill "${notice_bus_pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
  start_notice_bus "$work/shown.jsonl" || echo "FAIL no private session bus (dbus-daemon, python3-gi)"
  cp book.xlsx notice.xlsx
  dialog notice Out!A1 '[{"set":"title","value":"提醒"},{"set":"delay_seconds","value":"2030-06-01 9:30"},{"press":"ok"}]'
  BRIVEX_EXECUTABLE=/bin/true "$brivex" calc --trust notice.xlsx >/dev/null 2>&1
  check "notice scheduled at the moment" "yes" "$(grep -rqs '2030-06-01T09:30:00' "$work/notices" && echo yes || echo no)"
  # A delay picked as a cell holding a date is that moment, not seconds.
  "$py" -c '
import datetime, openpyxl
wb = openpyxl.load_workbook("book.xlsx"); wb["Out"]["B2"] = datetime.datetime(2031, 3, 2, 8, 15)
wb.save("notice_cell.xlsx")'
  dialog notice Out!A1 '[{"set":"title","value":"提醒"},{"set":"delay_seconds","value":"$B$2"},{"press":"ok"}]' notice_cell.xlsx
  BRIVEX_EXECUTABLE=/bin/true "$brivex" calc --trust notice_cell.xlsx >/dev/null 2>&1
  check "notice delay from a date cell" "=bt_Notice(\"提醒\",\"\",\$B\$2)|通知将于 2031-03-02 08:15:00 显示" \
    "$(formula notice_cell.xlsx Out A1)|$(cells notice_cell.xlsx Out A1)"
fi

if part ranks; then
  # ---- Rank limits: what Python's int() reads goes in as plain digits -----
  # key | data range | limit typed | group range steps | formula | calculated
  while IFS='|' read -r key range limit extra written value; do
    [[ -z "$key" ]] && continue
    cp book.xlsx "rank.xlsx"
    "$brivex" dialog "$key" rank.xlsx --cell Out!A1 --answers example.json >/dev/null 2>&1
    dialog "$key" 排名图示例数据!K1 "[$extra{\"pick\":\"range\",\"answer\":\"$range\"},{\"set\":\"limit\",\"value\":\"$limit\"},{\"press\":\"ok\"}]" rank.xlsx
    "$brivex" calc rank.xlsx >/dev/null 2>&1
    check "$key limit [$limit]" "$rc|$written|$value" "$rc|$(formula rank.xlsx 排名图示例数据 K1)|$(cells rank.xlsx 排名图示例数据 K1)"
  done <<'CASES'
rank_wind|$A$1:$H$32|１２|{"pick":"group_by_range","answer":"$B$1:$H$1"},|=bc_rank_wind($A$1:$H$32, $B$1:$H$1, "指标名称", 12, "排名图")|输出排名图
rank_wind|$A$1:$H$32|　1_0|{"pick":"group_by_range","answer":"$B$1:$H$1"},|=bc_rank_wind($A$1:$H$32, $B$1:$H$1, "指标名称", 10, "排名图")|输出排名图
rank|$A$1:$C$21|99999999999999999999||=bc_rank($A$1:$C$21, "分组字段", "名称", "规模", 9007199254740991, "排名图")|输出排名图
CASES

  # ---- The target cell inside the picked range is refused ----------------
  cp book.xlsx wordcloud.xlsx
  "$brivex" dialog wordcloud wordcloud.xlsx --cell Out!A1 --answers example.json >/dev/null 2>&1
  sheet="$("$py" -c 'import openpyxl; print(openpyxl.load_workbook("wordcloud.xlsx").sheetnames[0])')"
  dialog wordcloud "$sheet!A1" '[{"pick":"range","answer":"$A$1:$B$11"},{"press":"ok"}]' wordcloud.xlsx
  check "target inside the range" "2|[错误] 插入公式失败: 活动单元格 A1 在公式引用的区域 \$A\$1:\$B\$11 之内，写入会覆盖其中的数据并形成循环引用；请先选择区域之外的单元格|词语" \
    "$rc|$(grep -F '[错误]' <<< "$out" | head -1)|$(cells wordcloud.xlsx "$sheet" A1)"
  dialog wordcloud "$sheet!D1" '[{"pick":"range","answer":"$A$1:$B$11"},{"press":"ok"}]' wordcloud.xlsx
  check "target outside the range" "0" "$rc"
fi

if part paths; then
  # ---- A path picked as whole rows is read by the chart -------------------
  # The treemap and sunburst examples leave the cell at E1, right of the
  # header. A path picked as row 1 takes E1 in: writing there is refused (the
  # chart would read its own output on the next calculation); a path of the
  # header's cells is written, and calculates the same twice.
  refusal="[错误] 插入公式失败: 活动单元格 E1 在公式引用的区域 \$1:\$1 之内，写入会覆盖其中的数据并形成循环引用；请先选择区域之外的单元格"
  for key in treemap sunburst; do
    path=path value=value_column
    [[ $key == sunburst ]] && path=path_column value=values_column
    cp book.xlsx "$key.xlsx"
    "$brivex" dialog "$key" "$key.xlsx" --cell Out!A1 --answers example.json >/dev/null 2>&1
    sheet="$(first_sheet "$key.xlsx")"
    steps="{\"pick\":\"range\",\"answer\":\"\$A:\$D\"},{\"choose\":\"$value\",\"value\":\"数值\"},"
    dialog "$key" "$sheet!E1" "[$steps{\"pick\":\"$path\",\"answer\":\"\$1:\$1\"},{\"press\":\"ok\"}]" "$key.xlsx"
    check "$key whole-row path into E1" "2|$refusal|None" "$rc|$(grep -F '[错误]' <<< "$out" | head -1)|$(formula "$key.xlsx" "$sheet" E1)"
    dialog "$key" "$sheet!E1" "[$steps{\"pick\":\"$path\",\"answer\":\"\$A\$1:\$C\$1\"},{\"press\":\"ok\"}]" "$key.xlsx"
    check "$key header path into E1" "0" "$rc"
    first="$("$brivex" calc "$key.xlsx" 2>&1; cells "$key.xlsx" "$sheet" E1)"
    second="$("$brivex" calc "$key.xlsx" 2>&1; cells "$key.xlsx" "$sheet" E1)"
    check "$key calculated twice" "输出到浏览器|输出到浏览器" "${first##*$'\n'}|${second##*$'\n'}"
  done

  # ---- Titles and limits: one cell, or a text ---------------------------
  cp book.xlsx title.xlsx
  "$brivex" dialog wordcloud title.xlsx --cell Out!A1 --answers example.json >/dev/null 2>&1
  sheet="$(first_sheet title.xlsx)"
  dialog wordcloud "$sheet!C1" '[{"pick":"range","answer":"$A$1:$B$11"},{"set":"chart_title","value":"$A$1:$B$2"},{"press":"ok"}]' title.xlsx
  "$brivex" calc title.xlsx >/dev/null 2>&1
  first="$(cells title.xlsx "$sheet" C1)"
  "$brivex" calc title.xlsx >/dev/null 2>&1
  check "title typed as a range is a text" '0|=bc_WordCloud($A$1:$B$11, "词语", "权重", "$A$1:$B$2")|输出词云图|输出词云图' \
    "$rc|$(formula title.xlsx "$sheet" C1)|$first|$(cells title.xlsx "$sheet" C1)"
  dialog wordcloud "$sheet!D1" '[{"pick":"range","answer":"$A$1:$B$11"},{"pick":"chart_title","answer":"$A$1:$B$2"},{"press":"ok"}]' title.xlsx
  check "title picked as a range" '0|[错误] 只能选择一个单元格|=bc_WordCloud($A$1:$B$11, "词语", "权重", "词云图")' \
    "$rc|$(grep -F '[错误]' <<< "$out" | head -1)|$(formula title.xlsx "$sheet" D1)"
  dialog rank_wind Out!A1 '[{"pick":"range","answer":"$A$1:$B$3"},{"pick":"group_by_range","answer":"$B$1:$B$3"},{"set":"limit","value":"$J$1:$J$2"},{"press":"ok"}]' title.xlsx
  check "rank_wind limit typed as a range" "2|[错误] 显示的最大排名数量必须是整数" "$rc|$(grep -F '[错误]' <<< "$out" | head -1)"
fi

if part answers; then
  # ---- A reference to a sheet the book does not have ----------------------
  # Typed as a title, a limit or a tool's text, it is refused when OK writes,
  # in the range box's words; the dialog writes nothing.
  word_book chosen.xlsx "词语,权重"
  # key | steps before OK
  while IFS='|' read -r key steps; do
    [[ -z "$key" ]] && continue
    cp chosen.xlsx nosheet.xlsx
    before="$(md5sum < nosheet.xlsx)"
    dialog "$key" Out!A1 "[$steps{\"press\":\"ok\"}]" nosheet.xlsx
    check "missing sheet: $key $steps" "2|[错误] 插入公式失败: 工作表不存在: “NoSuch”|$before" \
      "$rc|$(grep -F '[错误]' <<< "$out" | head -1)|$(md5sum < nosheet.xlsx)"
  done <<'CASES'
wordcloud|{"pick":"range","answer":"数据!$A$1:$B$6"},{"set":"chart_title","value":"NoSuch!A1"},
rank_wind|{"pick":"range","answer":"数据!$A$1:$B$6"},{"pick":"group_by_range","answer":"数据!$B$1:$B$6"},{"set":"limit","value":"=NoSuch!E1"},
encrypt|{"set":"plaintext","value":"'NoSuch'!$A$1"},
CASES

  # ---- A stranger's answers quoted back: escaped and cut ------------------
  # An address and a choice holding escape sequences and 100,000 characters
  # reach the output escaped and cut, on lines a person can read.
  "$py" - <<'PY'
import json
esc = "\x1b[2J\x1b]0;pwned\x07"
json.dump({"input_range": [esc + "A" * 100000 + "!A1", "数据!$A$1:$B$6"],
           "steps": [{"pick": "range"}, {"set": "word_column", "value": esc + "B" * 100000}, {"press": "ok"}]},
          open("stranger.json", "w"))
PY
  cp chosen.xlsx stranger.xlsx
  out="$("$brivex" dialog wordcloud stranger.xlsx --cell Out!A1 --answers stranger.json 2>&1)"; rc=$?
  longest="$(awk '{ if (length($0) > n) n = length($0) } END { print n }' <<< "$out")"
  check "stranger's answers: exit, nothing raw, lines cut" "2|0|yes|yes" \
    "$rc|$(grep -c $'[\x1b\x07]' <<< "$out")|$(grep -qF '\x1b[2J\x1b]0;pwned\x07AAAA' <<< "$out" && echo yes)|$([[ $longest -lt 400 ]] && echo yes || echo "$longest")"

  # ---- Range answers read as the range box reads a typed address ---------
  word_book answers.xlsx "词语,权重"
  dialog wordcloud Out!A1 "{\"input_range\":[\"Nope!A1\",\"bad!!\",\" 数据!\$A\$1:\$B\$6\\t\"],\"steps\":[{\"pick\":\"range\"},{\"press\":\"ok\"}]}" answers.xlsx
  check "range answers: blanks and a tab around an address" "0|=bc_WordCloud(数据!\$A\$1:\$B\$6, \"词语\", \"权重\", \"词云图\")" \
    "$rc|$(formula answers.xlsx Out A1)"
  check "range answers: missing sheet and bad address refused in Chinese" "2" \
    "$(grep -cF -e '工作表不存在: “Nope”' -e '地址无效: “bad!!”' <<< "$out")"

  # ---- The field names an answers file uses ------------------------------
  help="$("$brivex" dialog llm_translate --help 2>&1)"
  check "dialog KEY --help lists the fields" "content|language|is_show_reasoning|temperature|第二步：翻译为" \
    "$(for f in content language is_show_reasoning temperature; do grep -oE "^  $f " <<< "$help" | tr -d ' '; done | paste -sd '|')|$(grep -o '第二步：翻译为' <<< "$help")"

  # ---- A searchable list refuses a text it does not hold -----------------
  cp book.xlsx map.xlsx
  dialog map Out!A1 '[{"choose":"map_type","value":"火星"},{"press":"ok"}]' map.xlsx
  check "choice not in the map list" "2|yes" \
    "$rc|$(grep -q '“火星”不在字段 map_type（第四步：选择地图类型）的列表中；可选: “china”' <<< "$out" && echo yes || echo no)"

  # ---- A `set` chooses as a person can -----------------------------------
  # A read-only list takes one of its choices (the text shown or the value it
  # writes) and writes what choosing it writes; any other text, and a text for
  # a field only "选择" fills, is refused naming the field and what it offers:
  # exit 2, the book untouched.
  # key | steps | exit | formula written, or a piece of the refusal
  while IFS='|' read -r key steps code expect; do
    [[ -z "$key" ]] && continue
    cp chosen.xlsx set.xlsx
    before="$(md5sum < set.xlsx)"
    dialog "$key" Out!A1 "[$steps{\"press\":\"ok\"}]" set.xlsx
    if [[ $code == 0 ]]; then
      check "set: $key $steps" "0|$expect" "$rc|$(formula set.xlsx Out A1)"
    else
      check "set: $key $steps" "$code|yes|$before" \
        "$rc|$(grep -qF -- "$expect" <<< "$out" && echo yes || echo "no: $out")|$(md5sum < set.xlsx)"
    fi
  done <<'CASES'
video|{"set":"media_type","value":"下载音频"},|0|=bt_Video("https://www.bilibili.com/video/BV1GJ411x7h7","audio","")
video|{"set":"media_type","value":"audio"},|0|=bt_Video("https://www.bilibili.com/video/BV1GJ411x7h7","audio","")
video|{"set":"media_type","value":"下载图片"},|2|“下载图片”不在字段 media_type（第二步：视频的下载类型）的列表中；可选: “下载视频”(video)、“下载音频”(audio)
llm|{"set":"is_show_reasoning","value":true},|0|=bt_LLM("",,"你是一个乐于助人的AI助手",1,1)
llm|{"set":"is_show_reasoning","value":"yes"},|2|可选: “是”(1)、“否”(0)
wordcloud|{"pick":"range","answer":"数据!$A$1:$B$6"},{"set":"word_column","value":"权重"},{"set":"weight_column","value":"词语"},|0|=bc_WordCloud(数据!$A$1:$B$6, "权重", "词语", "词云图")
wordcloud|{"pick":"range","answer":"数据!$A$1:$B$6"},{"set":"word_column","value":"名称"},|2|“名称”不在字段 word_column（第二步：指定词语列名）的列表中；可选: “词语”、“权重”
wordcloud|{"set":"range","value":"数据!$A$1:$B$6"},|2|字段 range（第一步：选择数据表格区域）只能用“选择”按钮选取（pick 步骤），不能输入
decrypt|{"set":"encrypted_data","value":"$B$1"},{"set":"private_key_str","value":"$C$1"},|2|字段 encrypted_data（第一步：密文）只能用“选择”按钮选取
CASES
fi

parts_checked
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
