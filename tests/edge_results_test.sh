#!/usr/bin/env bash
# Results at the edges, through `brivex calc` and `brivex eval` on real
# workbooks: ranges that end in blanks or are whole rows/columns keep one
# shape across a call, "" is the empty text, date cells group as their
# serials, error arguments and overflows are the cell's error, Excel's size
# limits, Python's inline regex flags, and the dates seasonal_decom, prophet,
# to_date and epochToDate write (whole days as days, moments with the time),
# nearest-neighbour filling against scikit-learn.
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

# The workbook: 数据 (a table whose last rows end in blanks), 长 (a longer
# column on another sheet), 宽 (wider than tall), 日期 (a date cell and its
# serial), 序列 (a dated monthly series). Formulas go on Out, one per row of
# the case table, column A; their values are read back with openpyxl.
"$py" - <<'PY'
import datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
for row in (["区域", "销量", "备注"], ["东", 5, "x"], ["西", 3, None], ["东", 8, None]):
    ws.append(row)
ws["E1"] = "a" * 200
long = wb.create_sheet("长")
for i in range(1, 7):
    long.cell(i, 2, i)
wide = wb.create_sheet("宽")
for j, v in enumerate("abcdef"):
    wide.cell(1, j + 1, v)
    wide.cell(2, j + 1, j + 1)
dates = wb.create_sheet("日期")
dates.append(["日期", "值"])
dates.append([datetime.datetime(2024, 2, 29), 1])
dates.append([45351, 2])
series = wb.create_sheet("序列")
series.append(["月份", "销量"])
for m in range(24):
    series.append([datetime.datetime(2022 + m // 12, m % 12 + 1, 1), 10 + (m % 12) * 2 + m * 0.5])
hours = wb.create_sheet("小时")
hours.append(["ds", "y"])
for h in range(48):
    hours.append([datetime.datetime(2024, 5, 1) + datetime.timedelta(hours=h), (h % 24) + h * 0.1])
# A number column with a blank cell, read packed like any range of numbers.
blanks = wb.create_sheet("空值")
for row in (["k", "v"], ["a", 1], ["a", None], ["b", 2]):
    blanks.append(row)
ws["E2"] = "汉" * 32767     # at the limit
ws["E3"] = "😀" * 16384     # 32,768 characters as Excel counts them (UTF-16)
wb.create_sheet("Out")
wb.save("edges.xlsx")
PY

# name <TAB> formula <TAB> expected value as openpyxl reads it (data_only).
cat > cases.tsv <<'TSV'
xLookup over ranges ending in blanks	=xLookup("东",数据!A2:A4,数据!C2:C4,"无")	x
xLookup over whole columns	=xLookup("东",数据!A:A,数据!C:C,"无")	x
xLookup whole columns of two sheets stay parallel	=xLookup("东",数据!A:A,长!B:B,"无")	2
maxIfs over ranges ending in blanks	=maxIfs(数据!B2:B4,数据!A2:A4,"东",数据!C2:C4,"<>x")	8
maxIfs over whole columns	=maxIfs(数据!B:B,数据!A:A,"东",数据!C:C,"<>x")	8
minIfs over ranges ending in blanks	=minIfs(数据!B2:B4,数据!C2:C4,"<>x")	3
join keeps the last empty cells	=join("-",FALSE,数据!C1:C4)	备注-x-None-None
join keeps a whole column's empty cells	=join("-",FALSE,数据!C:C)	备注-x-None-None
join of a huge range cut by rows and columns	=join(",",TRUE,宽!B2:XFD1048576)	2,3,4,5,6
join of whole columns cut to the used rows	=join(",",TRUE,宽!B:C)	b,c,2,3
join of a whole row cut to the used columns	=join(",",FALSE,宽!2:2)	1,2,3,4,5,6
sort keeps an empty last column of its range	=join("|",FALSE,sort(数据!B2:D4,1))	3|None|None|5|x|None|8|None|None
sort with a second key "" is refused	=sort(数据!B2:C4,1,TRUE,"")	#VALUE!
regexExtract joins with the empty text	=regexExtract("a1b22","\d+","")	122
split flags given as "" are false	=join("|",FALSE,split("a,,b",",","",""))	a||b
split flags left out are true	=join("|",FALSE,split("a,,b",","))	a|b
dateDif unit "" is refused	=dateDif("2024-01-01","2024-03-01","")	#VALUE!
dateDif unit left out is D	=dateDif("2024-01-01","2024-03-01")	60
pivot_by aggregation "" is refused	=pivot_by(日期!A1:B3,"","","值","")	#VALUE!
group_by keeps a date cell and its serial in one group	=join("|",FALSE,group_by(日期!A1:B3,"日期","值:sum"))	日期|值_sum|2024-02-29 00:00:00|3
pivot_by keeps a date cell and its serial in one row	=join("|",FALSE,pivot_by(日期!A1:B3,"日期","","值"))	日期|总计|2024-02-29 00:00:00|3
an error argument is the QR code's result	=bt_Qrcode(1/0)	#DIV/0!
an error argument is join's result	=join(",",TRUE,1/0)	#DIV/0!
an error argument is regexExtract's result	=regexExtract(1/0,"\d")	#DIV/0!
an error search key is xLookup's result	=xLookup(#N/A,数据!A2:A4,数据!C2:C4,"无")	#N/A
an error criterion is maxIfs's result	=maxIfs(数据!B2:B4,数据!A2:A4,1/0)	#DIV/0!
an error inside a range stays data	=join(",",TRUE,{1,#N/A})	1,#N/A
an overflow is #NUM!	=1e308*10	#NUM!
an overflowing power is #NUM!	=10^400	#NUM!
an overflow as an argument is #NUM!	=join(",",TRUE,1e308*10)	#NUM!
a text over a cell's limit is #VALUE!	=regexReplace(数据!E1,"",数据!E1)	#VALUE!
a long joined text over the limit is #VALUE!	=regexReplace(数据!E1,"","")&regexReplace(数据!E1,"",数据!E1)	#VALUE!
a text at the limit stays	=regexReplace(数据!E2,"x","y")	=32767
a text over the limit in UTF-16 is #VALUE!	=regexReplace(数据!E3,"x","y")	#VALUE!
TSV
# join writes 1.0 as "1.0": compare numbers the way Python prints them.
sed -i 's/\t2,3,4,5,6$/\t2.0,3.0,4.0,5.0,6.0/; s/\tb,c,2,3$/\tb,c,2.0,3.0/; s/\t1,2,3,4,5,6$/\t1.0,2.0,3.0,4.0,5.0,6.0/;
        s/\t1,#N\/A$/\t1.0,#N\/A/; s/|3$/|3.0/;
        s/\t3|None|None|5|x|None|8|None|None$/\t3.0|None|None|5.0|x|None|8.0|None|None/' cases.tsv

# A formula over Excel's 8,192 characters, and the decomposition's dates.
"$py" - <<'PY'
import csv, openpyxl
wb = openpyxl.load_workbook("edges.xlsx")
out = wb["Out"]
for i, (name, formula, want) in enumerate(csv.reader(open("cases.tsv"), delimiter="\t", quoting=csv.QUOTE_NONE)):
    out.cell(i + 1, 1, formula)
out["C1"] = "=" + "+".join(["1"] * 4096)          # 8,191 characters: calculated
out["C2"] = "=" + "+".join(["1"] * 4097)          # 8,193 characters: refused
out["C3"] = '="' + "汉" * 8190 + '"'               # 8,192 characters of which most are 3 bytes: calculated
out["E1"] = '=seasonal_decom(序列!A1:B25,"月份","销量",12)'
# Dates the functions make: whole days show as days, moments with the time.
out["K1"] = '=to_date("2024-01-31")'
out["K2"] = '=epochToDate(1700006400,1)'
out["K3"] = '=epochToDate(1700000000,1)'
out["K4"] = '=to_date("2024-01-31 08:30")'
out["M1"] = '=prophet(序列!A1:B25,"月份","销量",3)'
out["S1"] = '=prophet(小时!A1:B49,"ds","y",2)'
wb.save("edges.xlsx")
PY
out="$("$brivex" calc edges.xlsx 2>&1)"
check "calc runs" "0" "$?"
while IFS=$'\t' read -r name want got; do
  check "$name" "$want" "$got"
done < <("$py" - <<'PY'
import csv, openpyxl
wb = openpyxl.load_workbook("edges.xlsx", data_only=True)
out = wb["Out"]
def text(v):
    if v is None: return ""
    if isinstance(v, float) and v.is_integer(): return str(int(v))
    return str(v)
for i, (name, formula, want) in enumerate(csv.reader(open("cases.tsv"), delimiter="\t", quoting=csv.QUOTE_NONE)):
    got = text(out.cell(i + 1, 1).value)
    if want.startswith("="):  # a length
        got = "=" + str(len(got))
    print(f"{name}\t{want}\t{got}")
print(f"formula of 8,191 characters\t4096\t{text(out['C1'].value)}")
print(f"formula of 8,193 characters\t#VALUE!\t{text(out['C2'].value)}")
print(f"formula of 8,192 characters of wide letters\t8190\t{len(out['C3'].value or '')}")
dates = [out.cell(r, 5) for r in range(2, 26)]
print(f"seasonal_decom spills 24 dates\t24\t{sum(1 for c in dates if c.is_date)}")
print(f"every spilled date shows as a date\tyyyy/mm/dd;@\t{','.join(sorted({c.number_format for c in dates}))}")
for cell, want in (("K1", "yyyy/mm/dd;@"), ("K2", "yyyy/mm/dd;@"), ("K3", "yyyy-mm-dd hh:mm:ss;@"), ("K4", "yyyy-mm-dd hh:mm:ss;@")):
    print(f"{cell} {out[cell].value} shows as\t{want}\t{out[cell].number_format if out[cell].is_date else out[cell].value}")
days = [out.cell(r, 13) for r in range(2, 29)]
print(f"prophet's daily ds show as days\tyyyy/mm/dd;@ x27\t{','.join(sorted({c.number_format for c in days}))} x{sum(c.is_date for c in days)}")
moments = [out.cell(r, 19) for r in range(2, 52)]
print(f"prophet's hourly ds show their time, midnight too\tyyyy-mm-dd hh:mm:ss;@ x50\t{','.join(sorted({c.number_format for c in moments}))} x{sum(c.is_date for c in moments)}")
PY
)
check "calc names the long formula's error" "yes" \
  "$(grep -q 'Out!C2: #VALUE! the formula has 8193 characters, more than the limit of 8192' <<<"$out" && echo yes || echo no)"

# A text over the cell limit is refused while it is built: 100,000 cells
# joined by a 30,000-character delimiter (3 GB whole) and every empty match
# of a 32,767-character text joined by itself cost what joining the same
# cells with "," costs. ("name: peak kB, seconds" lines for the record.)
"$py" - <<'PY'
import openpyxl
for name, delim in (("long", "y" * 30000), ("short", ",")):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for r in range(1, 100001):
        ws.cell(r, 1, "a")
    ws["B1"] = delim
    ws["B2"] = "汉" * 32767
    ws["C1"] = "=join(B1,FALSE,A1:A100000)"
    ws["C2"] = '=regexExtract(B2,"",B2)' if name == "long" else '=regexExtract(B2,"",",")'
    wb.save(f"join_{name}.xlsx")
PY
for name in short long; do
  /usr/bin/time -f "%M %e %U %S" -o time.txt "$brivex" calc "join_$name.xlsx" >/dev/null 2>&1
  check "join, $name delimiter: calc" "0" "$?"
  read -r rss secs user sys < time.txt
  cpu="$("$py" -c "import sys; print(float(sys.argv[1]) + float(sys.argv[2]))" "$user" "$sys")"
  echo "join, $name delimiter: peak ${rss} kB, ${secs} s, ${cpu} s of processor time"
  eval "${name}_rss=$rss ${name}_cpu=$cpu"
done
check "join, long delimiter: refused as it is built" "yes|yes" "$("$py" -c '
import openpyxl
ws = openpyxl.load_workbook("join_long.xlsx", data_only=True)["S"]
print("|".join("yes" if ws[c].value == "#VALUE!" else repr(ws[c].value)[:80] for c in ("C1", "C2")))')"
check "join, long delimiter: memory as the short one's (within 50 MB)" "yes" \
  "$("$py" -c "import sys; print('yes' if int(sys.argv[1]) <= int(sys.argv[2]) + 51200 else 'no')" "$long_rss" "$short_rss")"
# (work, as processor time: other work on the machine does not stretch it)
check "join, long delimiter: work as the short one's (within 1 s)" "yes" \
  "$("$py" -c "import sys; print('yes' if float(sys.argv[1]) <= float(sys.argv[2]) + 1 else 'no')" "$long_cpu" "$short_cpu")"
out="$("$brivex" calc join_long.xlsx 2>&1)"
check "join, long delimiter: the reason" "2" "$(grep -c -E 'S!C[12]: #VALUE! the text has over [0-9]+ characters, more than a cell holds \(32767\)' <<<"$out")"

# The texts of the errors, through brivex eval on the workbook.
eval_cases=(
  '=to_date("2024-01-31")|2024-01-31'
  '=epochToDate(1700006400,1)|2023-11-15'
  '=epochToDate(1700000000,1)|2023-11-14 22:13:20'
  '=dateDif("2024-01-01","2024-03-01","")|#VALUE! AssertionError: unit 必须是 '"'"'Y'"'"'、'"'"'M'"'"'、'"'"'D'"'"'、'"'"'MD'"'"'、'"'"'YM'"'"' 或 '"'"'YD'"'"''
  '=pivot_by(日期!A1:B3,"","","值","")|#VALUE! KeyError: '"''"''
  # A blank among the numbers to aggregate is no number, for count as well.
  '=group_by(空值!A1:B4,"k","v:count")|#VALUE! TypeError: float() argument must be a string or a real number, not '"'"'NoneType'"'"''
  '=group_by(空值!A1:B4,"k","v:sum")|#VALUE! TypeError: float() argument must be a string or a real number, not '"'"'NoneType'"'"''
  '=pivot_by(空值!A1:B4,"k","","v","count")|#VALUE! TypeError: float() argument must be a string or a real number, not '"'"'NoneType'"'"''
  '=1e308*10|#NUM!'
  '=regexReplace(数据!E2,"",数据!E2)|#VALUE! the text has over 65535 characters, more than a cell holds (32767)'
  '=regexReplace(数据!E1,"",数据!E1)|#VALUE! the text has 40400 characters, more than a cell holds (32767)'
  '=bc_Map_ts(日期!A1:B3,"日期","值","值","","t")|参数maptype填有误，支持 中国 上海 广东 北京 之类的'
  '=bc_calendar_heatmap(日期!A1:B3,"日期","值","")|参数orient填有误，支持 周 月'
)
for c in "${eval_cases[@]}"; do
  formula="${c%%|*}" want="${c#*|}"
  check "eval $formula" "$want" "$("$brivex" eval "$formula" --book edges.xlsx --cell Out!H1 2>/dev/null)"
done
# Typed with its "=": the limit counts the 8,192 characters after it.
chain="$(printf '+1%.0s' $(seq 4095))"
check "eval a formula of 8,192 characters after its =" "4106.0" "$("$brivex" eval "=11$chain" 2>&1)"
check "eval a formula of 8,193 characters after its =" \
  "brivex: syntax error: the formula has 8193 characters, more than the limit of 8192" "$("$brivex" eval "=111$chain" 2>&1)"

# fill_with_knn with k at and past the rows holding both values, against
# Debian's scikit-learn on the same columns (uniform weights over the donors
# at a defined distance, as scikit-learn weighs them from 1.6 on).
"$py" - "$here/../cellfuncs/series/testdata/knn.json" <<'PY'
import json, sys, openpyxl
case = next(c for c in json.load(open(sys.argv[1])) if c["name"] == "random n=30 k=1")
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "近邻"
for i, (a, b) in enumerate(zip(case["a"], case["b"])):
    ws.cell(i + 1, 1, a)
    ws.cell(i + 1, 2, b)
wb.save("knn.xlsx")
json.dump(case, open("knn_case.json", "w"))
PY
for k in 3 16 17 100; do
  want="$("$py" - "$k" <<'PY'
import json, sys
import numpy as np
from sklearn.impute import KNNImputer
case = json.load(open("knn_case.json"))
X = np.array([[np.nan if a is None else a, np.nan if b is None else b] for a, b in zip(case["a"], case["b"])])
imputer = KNNImputer(n_neighbors=int(sys.argv[1]), weights=lambda d: np.where(np.isnan(d), 0.0, 1.0))
print(" ".join("%.10g" % v for v in imputer.fit_transform(X)[:, 1]))
PY
)"
  got="$("$brivex" eval "=fill_with_knn(近邻!A1:A30,近邻!B1:B30,$k)" --book knn.xlsx | "$py" -c '
import sys
print(" ".join("%.10g" % float(line) for line in sys.stdin))')"
  check "fill_with_knn k=$k as scikit-learn" "30 $want" "$(wc -w <<< "$want") $got"
done

# Inline flags and look-behinds as Python's re reads them: each pattern's
# outcome (the matches joined by "|", or the error text) against python3.
while IFS= read -r pattern; do
  want="$("$py" -c '
import re, sys
p = sys.argv[1]
try:
    print("|".join(re.findall(p, "aé1 bc2 AB Ab")))
except re.error as e:
    print("error:", e)' "$pattern")"
  got="$("$brivex" eval "=regexExtract(\"aé1 bc2 AB Ab\",\"${pattern//\"/\"\"}\",\"|\")" 2>&1)"
  [[ "$want" == error:* ]] && got="error: ${got#*ValueError: }"
  check "regex $pattern" "$want" "$got"
done <<'PATTERNS'
(?a)\w+
(?a:\w)+
(?a)\b\w
(?a)[\w]+
(?a)\S+
(?u)\w+
(?i)ab
(?i:a)b
(?-i:A)b
(?s)(?i)ab
(?<=a|bc)\d
(?<=a)\d
(?<=(?:a|b))\w
(?<=c\d)\s
(?<!b|cc)\d
(?<=a{1,2})\d
(?<=\w+)\d
a(?i)b
(?i)A(?-i)B
(?:(?i)a)
(?i-i:a)
(?a-u:a)
(?au)a
(?L)a
(?z)a
PATTERNS

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
