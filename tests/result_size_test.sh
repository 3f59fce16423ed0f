#!/usr/bin/env bash
# A result too large for any sheet is refused from its counts, before it is
# made, on the user's path: `brivex eval` (which prints a result whole,
# never through the writer's limit) and `brivex calc` with the workbook's
# cell limit lowered through its setting (BRIVEX_XLSX_MAX_CELLS), so that the
# books stay small; a result at the limit is still made. At the default
# limit, small books whose pivot, grouping or chart page would make tens of
# millions of cells end in the refusal (and a pivot's column labels of half
# a gigabyte each in their cells' errors), the program held to 1.5 GB of
# address space (prlimit), in under 200 MB and 5 s of processor time (GNU
# time; user and system, which other work on the machine does not stretch).
# Usage: result_size_test.sh BRIVEX [PART...] (parts: eval calc hostile).
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"
select_parts "${@:2}"

limit_text() { echo "past the workbook's limit of $1 (setting xlsx.max_cells)"; }

# ---- brivex eval: the refusal, and a result at the limit made -------------
if part eval; then
  # Five rows, each its own row key and column key: a pivot of 6 x 6.
  t='{"r","c","v";1,1,1;2,2,1;3,3,1;4,4,1;5,5,1}'
  # LIMIT | FORMULA | exit status | what the output starts with
  while IFS='|' read -r lim formula want_rc want; do
    out="$(BRIVEX_XLSX_MAX_CELLS=$lim "$brivex" eval "$formula" 2>&1)"; rc=$?
    check "limit $lim: $formula" "$want_rc:$want" "$rc:${out:0:${#want}}"
  done <<CASES
35|=pivot_by($t,"r","c","v")|1|#SPILL! the result of 6 rows x 6 columns holds 36 cells, $(limit_text 35)
36|=pivot_by($t,"r","c","v")|0|r	1.0	2.0	3.0	4.0	5.0
11|=pivot_by($t,"r,r,r,r,r","","v","count")|1|#SPILL! the result of 6 rows x 6 columns holds 36 cells, $(limit_text 11)
36|=pivot_by($t,"r,r,r,r,r","","v","count")|0|r	r	r	r	r	总计
23|=group_by($t,"r,r","v:sum,c:max")|1|#SPILL! the result of 6 rows x 4 columns holds 24 cells, $(limit_text 23)
24|=group_by($t,"r,r","v:sum,c:max")|0|r	r	v_sum	c_max
104|=prophet({"d","y";45000,1;45001,2;45002,3},"d","y",17)|1|#SPILL! the result of 21 rows x 5 columns holds 105 cells, $(limit_text 104)
105|=prophet({"d","y";45000,1;45001,2;45002,3},"d","y",17)|0|ds	y	yhat	yhat_lower	yhat_upper
35|=sort(pivot_by($t,"r","c","v"),1)|1|#SPILL! the result of 6 rows x 6 columns holds 36 cells, $(limit_text 35)
CASES
  # Chart pages: a long table spread wide (a row per name, a column per date
  # beside the names'), a ranking's items by dates, a wide table's rows on
  # every date column named (again and again): past the limit a ValueError
  # naming it, at the limit the page.
  long='{"Date","Name","Value";"2024-01-01","a",1;"2024-01-02","b",2;"2024-01-03","c",3}'
  wide='{"名称","d1","d2";"a",1,2;"b",3,4;"c",5,6}'
  while IFS='|' read -r lim formula want; do
    out="$(BRIVEX_XLSX_MAX_CELLS=$lim "$brivex" eval "$formula" 2>&1)"
    check "limit $lim: $formula" "$want" "$out"
  done <<CASES
11|=bc_pie_ts($long,"Date","Name","Value")|#VALUE! ValueError: cannot reshape: the wide table of 3 rows x 4 columns holds 12 cells, $(limit_text 11)
12|=bc_pie_ts($long,"Date","Name","Value")|输出饼图序列
11|=bc_Map_ts($long,"Date","Name","Value")|#VALUE! ValueError: cannot reshape: the wide table of 3 rows x 4 columns holds 12 cells, $(limit_text 11)
8|=bc_rank($long,"Date","Name","Value")|#VALUE! ValueError: the ranking of 3 rows x 3 columns holds 9 cells, $(limit_text 8)
9|=bc_rank($long,"Date","Name","Value")|输出排名图
8|=pie_ts($wide,"名称",{"d1","d2","d1"})|#VALUE! ValueError: the page's data of 3 rows x 3 columns holds 9 cells, $(limit_text 8)
9|=pie_ts($wide,"名称",{"d1","d2","d1"})|输出饼图序列
8|=map_ts($wide,"名称",{"d1","d2","d1"})|#VALUE! ValueError: the page's data of 3 rows x 3 columns holds 9 cells, $(limit_text 8)
8|=bc_rank_wind($wide,{"d1","d2","d1"},"名称")|#VALUE! ValueError: the page's data of 3 rows x 3 columns holds 9 cells, $(limit_text 8)
CASES
  # A field named over and over costs what naming it once does: its values repeat.
  check "group_by, a field named twice" "$(printf 'r\tr\tv_sum\n1.0\t1.0\t1.0')" \
    "$("$brivex" eval "=group_by($t,\"r, r\",\"v:sum\")" | head -2)"
fi

# ---- brivex calc: the anchor's #SPILL!, nothing spilled; the sheet's width ----
if part calc; then
  "$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
d = wb.active
d.title = "Data"
d.append(["r", "c", "v"])
for i in range(8):
    d.append([i, i, 1])
out = wb.create_sheet("Out")
out["A1"] = '=pivot_by(Data!A1:C9,"r","c","v")'
out["A20"] = '=group_by(Data!A1:C9,"r,r,r,r,r,r,r,r","v:sum")'
wb.save("grid.xlsx")
# 16,384 rows of one row key, each its own column key: without row fields
# the pivot is 2 x 16,384 (the sheet's width); with the row field one more.
w = openpyxl.Workbook()
d = w.active
d.title = "Data"
d.append(["k", "c", "v"])
for i in range(16384):
    d.append(["a", i, 1])
o = w.create_sheet("Out")
o["A1"] = '=pivot_by(Data!A1:C16385,"","c","v")'
o["A4"] = '=pivot_by(Data!A1:C16385,"k","c","v")'
w.save("wide.xlsx")
PY
  # Data and formulas hold 29 cells; the 9 x 9 pivot and the 9 x 9 grouping
  # add 80 each: at a limit of 80 neither is made, at 150 both could be
  # alone but only the first fits beside the other.
  out="$(BRIVEX_XLSX_MAX_CELLS=80 "$brivex" calc grid.xlsx -o out80.xlsx 2>&1)"
  check "limit 80: both refused" "calculated 2 formulas, 2 errors; saved out80.xlsx" "$(grep -F calculated <<<"$out")"
  check "limit 80: the pivot's anchor" "  Out!A1: #SPILL! the result of 9 rows x 9 columns holds 81 cells, $(limit_text 80)" \
    "$(grep -F "Out!A1:" <<<"$out")"
  check "limit 80: the grouping's anchor" "  Out!A20: #SPILL! the result of 9 rows x 9 columns holds 81 cells, $(limit_text 80)" \
    "$(grep -F "Out!A20:" <<<"$out")"
  # The result that fits here is made; the one that would take the cells
  # the workbook already holds past the limit is refused before it is made.
  out="$(BRIVEX_XLSX_MAX_CELLS=150 "$brivex" calc grid.xlsx -o out150.xlsx 2>&1)"
  check "limit 150: the pivot made, the grouping past the workbook's cells" \
    "calculated 2 formulas, 1 errors; saved out150.xlsx|  Out!A20: #SPILL! the result of 9 rows x 9 columns (81 cells) would take the workbook's 109 cells past its limit of 150 (setting xlsx.max_cells)" \
    "$(grep -F calculated <<<"$out")|$(grep -F "Out!A20:" <<<"$out")"
  check "limit 150: the saved sheet" "81 cells, A20 #SPILL!" "$("$py" - <<'PY'
import openpyxl
ws = openpyxl.load_workbook("out150.xlsx", data_only=True)["Out"]
print(f"{sum(1 for row in ws.iter_rows(min_row=1, max_row=19) for c in row if c.value is not None)} cells,",
      "A20", ws["A20"].value)
PY
)"
  out="$("$brivex" calc wide.xlsx -o wide-out.xlsx 2>&1)"
  check "16,384 columns fit, 16,385 do not" \
    "calculated 2 formulas, 1 errors; saved wide-out.xlsx|  Out!A4: #SPILL! the result of 2 rows x 16385 columns does not fit on the sheet (1048576 rows x 16384 columns)" \
    "$(grep -F calculated <<<"$out")|$(grep -F "Out!A4:" <<<"$out")"
  check "the 2 x 16,384 pivot is in the sheet" "0.0 16383.0 1" "$("$py" - <<'PY'
import openpyxl
ws = openpyxl.load_workbook("wide-out.xlsx", read_only=True, data_only=True)["Out"]
rows = list(ws.iter_rows(min_row=1, max_row=2, values_only=True))
print(rows[0][0], rows[0][16383], rows[1][16383])
PY
)"
fi

# ---- Hostile books at the default limit -------------------------------------
if part hostile; then
  as_limit=$((1536 * 1024 * 1024))
  # CASE N | the line calc ends with: the anchor's refusal, or its summary
  while IFS='|' read -r what expect; do
    read -r case n <<<"$what"
    "$py" "$here/result_books.py" "$case.xlsx" "$case" "$n"
    out="$(prlimit --as=$as_limit /usr/bin/time -f "%M %U %S" -o usage.txt "$brivex" calc "$case.xlsx" -o out.xlsx 2>&1)"
    read -r peak user sys < <(tail -1 usage.txt)
    cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
    echo "$what: peak $peak kB, $cpu s"
    check "$what: refused" "$expect" "$(grep -F -e "Out!A1:" -e calculated <<<"$out" | tail -1)"
    check "$what: peak under 200 MB" "yes" "$( ((peak < 200 * 1024)) && echo yes || echo "no: $peak kB")"
    check "$what: under 5 s of processor time" "yes" "$(awk -v c="$cpu" 'BEGIN { print (c < 5) ? "yes" : "no: " c " s" }')"
    rm -f "$case.xlsx" out.xlsx
  done <<CASES
pivot_grid 5001|  Out!A1: #SPILL! the result of 5002 rows x 5002 columns holds 25020004 cells, $(limit_text 25000000)
pivot_grid 10000|  Out!A1: #SPILL! the result of 10001 rows x 10001 columns holds 100020001 cells, $(limit_text 25000000)
pivot_wide 20000|  Out!A1: #SPILL! the result of 1001 rows x 20001 columns does not fit on the sheet (1048576 rows x 16384 columns)
pivot_fields 20000|  Out!A1: #SPILL! the result of 20001 rows x 16384 columns holds 327696384 cells, $(limit_text 25000000)
group_fields 20000|  Out!A1: #SPILL! the result of 20001 rows x 16384 columns holds 327696384 cells, $(limit_text 25000000)
pivot_labels 10|calculated 1 formulas, 0 errors; saved out.xlsx
spread_dates 10000|  Out!A1: #VALUE! ValueError: cannot reshape: the wide table of 10000 rows x 10001 columns holds 100010000 cells, $(limit_text 25000000)
CASES
fi

parts_checked
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
