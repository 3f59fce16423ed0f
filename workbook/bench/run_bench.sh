#!/bin/sh
# Runs the brivexpy benchmarks side by side with their Python references:
#   tree over a folder tree of 100,000 files vs os.walk + os.stat;
#   mergeBooks of 50 workbooks x 10,000 rows vs openpyxl.
# Usage: workbook/bench/run_bench.sh [BUILD_DIR] [WORK_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
work=${2:-${TMPDIR:-/tmp}/brivexpy_bench}
bench=$build/bench/brivexpy_bench
py=/usr/bin/python3
mkdir -p "$work"

if [ ! -f "$work/tree.done" ]; then
  rm -rf "$work/tree"
  "$py" - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
n = 0
for a in range(20):
    for b in range(50):
        d = os.path.join(root, f"部门{a}", f"项目{b:02d}")
        os.makedirs(d, exist_ok=True)
        for c in range(100):
            with open(os.path.join(d, f"file{c}.{('txt', 'csv', 'xlsx', 'log')[c % 4]}"), "wb") as f:
                f.write(b"x" * (c * 37 % 5000))
            n += 1
print(n, "files")
PY
  touch "$work/tree.done"
fi

if [ ! -f "$work/books.done" ]; then
  "$py" - "$work" <<'PY'
import datetime, os, shutil, sys
from openpyxl import Workbook
work = sys.argv[1]
for k in range(5):
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("数据")
    ws.append(["编号", "名称", "数量", "单价", "日期", "备注"])
    for i in range(1, 10000):
        ws.append([i, f"产品{i % 97}", i % 13, i * 0.25, datetime.datetime(2024, 1, 1) + datetime.timedelta(days=i % 365),
                   f"备注{k}-{i}"])
    wb.save(os.path.join(work, f"src{k}.xlsx"))
for j in range(50):
    shutil.copyfile(os.path.join(work, f"src{j % 5}.xlsx"), os.path.join(work, f"book{j:02d}.xlsx"))
PY
  touch "$work/books.done"
fi

books=$(ls "$work"/book*.xlsx)
echo "tree, 100,000 files:"
sync
printf '  brivexpy  '; "$bench" tree "$work/tree"
printf '  python3   '; "$py" "$here/reference.py" tree "$work/tree"
echo "mergeBooks, 50 workbooks x 10,000 rows:"
# shellcheck disable=SC2086
printf '  brivexpy  '; "$bench" merge "$work/merged_cpp.xlsx" $books
# shellcheck disable=SC2086
printf '  openpyxl  '; "$py" "$here/reference.py" merge "$work/merged_py.xlsx" $books
