#!/usr/bin/env bash
# Arguments as people write them, through `brivex calc` and `brivex eval` on
# real workbooks: a number names the column whose header shows it (2021 for
# the header 2021, 2.5 for 2.5) in every column parameter without the "str"
# annotation and in the figures' column options, while "str" parameters keep
# refusing numbers; a range of several cells where one value belongs is the
# argument rule's TypeError naming the parameter; and no cell of any
# function, whatever odd value it is given, shows the program's internal
# words (std::get, stod, vector::_M_range_check, the JSON library's texts).
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link
mkdir tmp
export TMPDIR="$PWD/tmp"

# T: headers 2021, 2022 (numbers), "z" and 2.5 over three rows; F1:G2 the
# options of a figure as a two-column range, the columns given as numbers.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
t = wb.active
t.title = "T"
for r in [[2021, 2022, "z", 2.5], ["a", "p", 1, 10], ["b", "q", 2, 20], ["a", "q", 3, 30]]:
    t.append(r)
t["F1"], t["G1"], t["F2"], t["G2"] = "x", 2021, "y", 2.5
out = wb.create_sheet("Out")
formulas = [
    '=bc_bar_3d(T!$A$1:$D$4,2021,2022,"z")',
    '=bc_bar_3d(T!$A$1:$D$4,T!$A$1,T!$B$1,"z")',
    '=bc_funnel(T!$A$1:$D$4,2021,2.5,"转化")',
    '=bc_Scatter(T!$A$1:$D$4,2021,2.5,2022,2.5,2022)',
    '=bc_Treemap(T!$A$1:$D$4,2021,T!$D$1)',
    '=scatter(T!$A$1:$D$4,FALSE,"{""x"": 2021, ""y"": 2.5, ""hover_data"": [2022]}")',
    '=bar(T!$A$1:$D$4,FALSE,T!$F$1:$G$2)',
    '=bc_bar_3d(T!$A$1:$D$4,2021.5,2022,"z")',
    '=bc_WordCloud(T!$A$1:$D$4,2021,2.5)',
    '=bc_Kchart(T!$A$1:$D$4,2021,"z","z","z","z","z")',
    '=bc_bar_3d(T!$A$1:$D$4,T!$A$1:$B$1,2022,"z")',
    '=bc_funnel(T!$A$1:$D$4,2021,2.5,T!$A$1:$B$1)',
    '=bc_Line(T!$A$1:$D$4,2021,2.5,T!$A$2:$A$3)',
]
for i, f in enumerate(formulas, 1):
    out.cell(i, 1, f)
wb.save("numbers.xlsx")
PY
calc_out="$("$brivex" calc numbers.xlsx 2>&1)"
values="$("$py" -c '
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)["Out"]
for r in range(1, ws.max_row + 1):
    print("A%d\t%s" % (r, ws["A%d" % r].value))' numbers.xlsx)"
value() { grep -P "^$1\t" <<< "$values" | cut -f2; }
error() { grep -F "Out!$1: " <<< "$calc_out" | sed 's/^ *//; s/^[^ ]* //'; }
type_error() { echo "#VALUE! TypeError: Argument '$1' has incorrect type (expected $2, got $3)"; }
check "3-D bars named by numbers" "输出3D柱状图" "$(value A1)"
check "3-D bars named by the header cells" "输出3D柱状图" "$(value A2)"
check "3-D bars page: the columns 2021 and 2022" '[["a","p",1.0],["b","q",2.0],["a","q",3.0]]' "$("$py" -c '
import re
page = open("bar_3d.html", encoding="utf-8").read()
print(re.search(r"\"data\":(\[\[.*?\]\])", page).group(1))')"
check "funnel named by 2021 and 2.5" "输出漏斗图" "$(value A3)"
check "funnel page: stages of 2021, values of 2.5" 'a=10.0,b=20.0,a=30.0' "$("$py" -c '
import re
page = open("funnel.html", encoding="utf-8").read()
print(",".join("%s=%s" % m for m in re.findall(r"\{\"name\":\"([^\"]*)\",\"value\":([0-9.]+)\}", page)))')"
check "figure formula columns as numbers" "输出到浏览器" "$(value A4)"
check "treemap path and values as a number and a header cell" "输出到浏览器" "$(value A5)"
check "figure options as JSON numbers" "输出到浏览器" "$(value A6)"
check "figure options as numbers in a range" "输出到浏览器" "$(value A7)"
check "a number no header shows: its shortest form named" "#VALUE! KeyError: '2021.5'" "$(error A8)"
check "str columns still refuse a number" "$(type_error word_column str float)" "$(error A9)"
check "K-line str columns still refuse a number" "$(type_error date_column str float)" "$(error A10)"
check "a range where a column belongs" "$(type_error x_column 'a column name' list)" "$(error A11)"
check "a range where the title belongs" "$(type_error title 'a single value' list)" "$(error A12)"
check "a range where an optional column belongs" "$(type_error color 'a column name' list)" "$(error A13)"
check "eval: 3-D bars named by numbers" "输出3D柱状图" \
  "$("$brivex" eval --book numbers.xlsx '=bc_bar_3d(T!A1:D4,2021,2022,"z")' 2>&1)"
check "eval: a range where a column belongs" "$(type_error y_column 'a column name' list)" \
  "$("$brivex" eval --book numbers.xlsx '=bc_bar_3d(T!A1:D4,2021,T!A1:B2,"z")' 2>&1)"

# A "str" argument the formula made longer than a cell holds is refused for
# its length, naming the parameter, not for its type (a download address of
# 40,000 characters); an error of another kind stays the type error.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "L"
ws["C1"] = "h" * 20000
ws["A1"] = '=bt_Download(C1&C1,"long.bin")'
ws["A2"] = '=bt_Download("http://127.0.0.1:9/a",C1&"/"&C1)'
ws["A3"] = '=bt_Download(1/0,"long.bin")'
wb.save("long.xlsx")
PY
long_out="$("$brivex" calc long.xlsx --trust 2>&1)"
long_error() { grep -F "L!$1: " <<< "$long_out" | sed 's/^ *//; s/^[^ ]* //'; }
check "download address too long: its length named" \
  "#VALUE! ValueError: Argument 'url': the text has 40000 characters, more than a cell holds (32767)" "$(long_error A1)"
check "download path too long: its length named" \
  "#VALUE! ValueError: Argument 'full_path': the text has 40001 characters, more than a cell holds (32767)" \
  "$(long_error A2)"
check "download address an error of another kind" "$(type_error url str CellError)" "$(long_error A3)"
check "no download made" "no" "$([[ -e long.bin ]] && echo yes || echo no)"

# Every function `brivex functions` lists, each of its parameters in turn
# given odd values (a range of four cells, numbers, TRUE, an empty cell,
# texts a number reader or the JSON reader chokes on), its other parameters
# plain ones: no cell shows internal words, a parameter that takes one
# value refuses the range by name, and the saved book reads in openpyxl.
# Functions that reach outside the workbook are not run (no trust).
mkdir sweep && cd sweep || exit 1
"$brivex" functions > functions.txt 2>&1
"$py" - "$here" <<'PY'
import sys, openpyxl
sys.path.insert(0, sys.argv[1])
from function_table import functions
wb = openpyxl.Workbook()
data = wb.active
data.title = "数据"
for r in [["词语", "权重"], ["数据", 10], ["图表", 7], ["分析", 6]]:
    data.append(r)
out = wb.create_sheet("Out")
plain = {"table": "数据!$A$1:$B$4", "array": "数据!$A$1:$B$4", "cells": "数据!$A$1:$B$4", "list": "数据!$A$1",
         "range": "数据!$A$1", "str": '"词语"', "int": "1", "float": "1", "column": '"词语"', "value": '"词语"',
         "bool": "FALSE"}
odd = ["数据!$A$1:$B$2", "2.5", "-1", "0", "1e300", "TRUE", "数据!$D$9", '""', '"99999999999999999999"',
       '"1e999"', '"[1"', '"{}"', '"2024-13-45"', '"词"', '"abc\\"']
row = 0
with open("cases.tsv", "w", encoding="utf-8") as cases:
    for function, params, _ in functions("functions.txt"):
        for i, (name, kind, _) in enumerate(params):
            if kind == "...":
                continue
            for v in odd:
                args = []
                for j, (_, k, default) in enumerate(params):
                    if j > i and default:
                        break
                    args.append(v if j == i else plain.get(k, '"a"'))
                row += 1
                out.cell(row, 1, "=%s(%s)" % (function, ",".join(args)))
                cases.write("%s\t%s\t%s\t%s\n" % (function, name, kind, v))
wb.save("sweep.xlsx")
PY
"$brivex" calc sweep.xlsx --seconds 600 < /dev/null > calc.txt 2>&1
check "sweep: every function's parameters tried" "yes" "$(awk 'END { print (NR >= 4000 ? "yes" : "no: " NR) }' cases.tsv)"
check "sweep: no internal words, single-value parameters refuse a range by name" "" "$("$py" - 2>&1 <<'PY'
import openpyxl
ws = openpyxl.load_workbook("sweep.xlsx", data_only=True)["Out"]
errors = {}
for line in open("calc.txt", encoding="utf-8"):
    line = line.strip()
    if line.startswith("Out!A") and ": " in line:
        cell, text = line.split(": ", 1)
        errors.setdefault(int(cell[5:]), []).append(text)
internal = ("std::", "bad variant", "bad optional", "variant", "stoi", "stod", "stoul", "stoll", "vector::",
            "basic_string", "json.exception", "last read:", "_M_", "SystemError", "unknown error", "\ufffd")
single = {"column": "a column name", "str": "str", "int": "int", "float": "float"}
for i, line in enumerate(open("cases.tsv", encoding="utf-8"), 1):
    fn, name, kind, v = line.rstrip("\n").split("\t")
    shown = " | ".join(errors.get(i, [])) + " | " + str(ws.cell(i, 1).value)
    if any(w in shown for w in internal):
        print("%s(%s=%s): %s" % (fn, name, v, shown[:300]))
    elif v.endswith(":$B$2") and kind in single and "PermissionError" not in shown and \
            "Argument '%s' has incorrect type (expected %s, got list)" % (name, single[kind]) not in shown:
        print("%s(%s=%s) not refused by name: %s" % (fn, name, v, shown[:300]))
PY
)"
cd ..

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
