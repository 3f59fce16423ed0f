#!/usr/bin/python3
"""Python references of the brivexpy benchmark (Debian's python3):
    reference.py tree FOLDER             os.walk + os.stat, the same rows
    reference.py merge OUT.xlsx FILE...  openpyxl: read each active sheet, stack, save
Prints one JSON line like brivexpy_bench."""
import datetime
import json
import os
import re
import resource
import sys
import time


def key(s):
    return [int(t) if i % 2 else t.lower() for i, t in enumerate(re.split(r'(\d+)', s))]


def human(n):
    units = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB']
    i = 0
    while n >= 1024 and i < len(units) - 1:
        n /= 1024.0
        i += 1
    return f'{n:.1f} {units[i]}'


def fmt(t):
    return datetime.datetime.fromtimestamp(t).strftime('%Y-%m-%d %H:%M:%S')


def tree(folder):
    rows = [["序号", "绝对路径", "文件名", "文件后缀", "大小", "修改时间", "创建时间", "字节"]]
    for root, dirs, files in os.walk(folder):
        dirs.sort(key=key)
        files.sort(key=key)
        for f in files:
            p = os.path.abspath(os.path.join(root, f))
            st = os.stat(p)
            rows.append([str(len(rows)), p, f, os.path.splitext(f)[1], human(st.st_size), fmt(st.st_mtime),
                         fmt(st.st_ctime), str(st.st_size)])
    return rows


def merge(out, files):
    import openpyxl
    merged = None
    for path in files:
        wb = openpyxl.load_workbook(path)
        block = [list(r) for r in wb.active.iter_rows(values_only=True)]
        wb.close()
        if not block:
            continue
        label = os.path.basename(path).split('.')[0]
        block = [["文件名", "序号"] + block[0]] + [[label, str(k)] + r for k, r in enumerate(block[1:], 1)]
        if merged is None:
            merged = block
            continue
        w = max(len(merged[0]), len(block[0]))
        for r in merged:
            r.extend([""] * (w - len(r)))
        for r in block:
            r.extend([""] * (w - len(r)))
        merged.extend(block)
    t_save = time.perf_counter()
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "合并工作薄"
    ws.append([f"列{i + 1}" for i in range(len(merged[0]))])
    for r in merged:
        ws.append(r)
    return len(merged) + 1, wb, t_save


def main():
    mode = sys.argv[1]
    out = {}
    t0 = time.perf_counter()
    if mode == "tree":
        rows = tree(sys.argv[2])
        out["list_s"] = time.perf_counter() - t0
        out["rows"] = len(rows) - 1
    else:
        n, wb, t_build = merge(sys.argv[2], sys.argv[3:])
        out["merge_s"] = time.perf_counter() - t0
        t1 = time.perf_counter()
        wb.save(sys.argv[2])
        out["save_s"] = time.perf_counter() - t1
        out["rows"] = n
    out["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps(out))


main()
