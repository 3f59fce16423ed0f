#!/usr/bin/python3
"""Runs the text-function benchmarks side by side with their Python references
on the same generated inputs, in one run, and prints a table of figures.

    /usr/bin/python3 cellfuncs/text/bench/run_bench.py BUILD_DIR [--quick]

C++: BUILD_DIR/cellfuncs/text/text_bench. Python: python3-jieba +
python3-sklearn (nlp_vlookup, the same per-call algorithm: segment every key,
fit TF-IDF, cosine), re (regexReplace/regexExtract as the worksheet functions
call it), pandas (group_by/pivot_by). The Python similarity side runs a sample
of the lookups (each takes a fraction of a second) and is scaled per lookup.
"""
import atexit
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
quick = "--quick" in sys.argv
N_KEYS, N_LOOKUPS, N_CELLS, N_ROWS = 10_000, 1_000, 100_000, 1_000_000
PY_LOOKUP_SAMPLE = 20 if quick else 50
rng = random.Random(7)

# ---- inputs -------------------------------------------------------------------
CITIES = "北京 上海 广州 深圳 杭州 南京 成都 武汉 西安 重庆 天津 苏州 长沙 郑州 青岛 厦门".split()
WORDS = ("科技 网络 信息 电子 软件 数据 智能 金融 投资 贸易 物流 文化 传媒 医药 生物 能源 环保 建筑 工程 咨询 "
         "教育 食品 餐饮 服装 汽车 机械 化工 材料 电气 通信 新能源 半导体 互联网 电子商务 人工智能 云计算").split()
SUFFIX = ["有限公司", "股份有限公司", "有限责任公司", "集团有限公司", "分公司"]


def company():
    return rng.choice(CITIES) + "".join(rng.sample(WORDS, 2)) + rng.choice(SUFFIX)


tmp = tempfile.mkdtemp(prefix="text_bench_")
atexit.register(shutil.rmtree, tmp, True)
keys = [company() for _ in range(N_KEYS)]
lookups = []
for _ in range(N_LOOKUPS):
    k = rng.choice(keys)
    lookups.append(k[2:8] if rng.random() < 0.5 else k[:-2])
cells = ["订单%d-%d 金额%d.%02d 元 ref%d" % (rng.randrange(10**6), rng.randrange(100), rng.randrange(10**4),
                                         rng.randrange(100), rng.randrange(10**3)) for _ in range(N_CELLS)]
regions = ["R%02d" % i for i in range(50)]
products = ["P%02d" % i for i in range(20)]
quarters = ["Q1", "Q2", "Q3", "Q4"]
with open(os.path.join(tmp, "keys.txt"), "w") as f:
    f.write("\n".join(keys) + "\n")
with open(os.path.join(tmp, "lookups.txt"), "w") as f:
    f.write("\n".join(lookups) + "\n")
with open(os.path.join(tmp, "cells.txt"), "w") as f:
    f.write("\n".join(cells) + "\n")
rows = [(rng.choice(regions), rng.choice(products), rng.choice(quarters), round(rng.random() * 1000, 2))
        for _ in range(N_ROWS)]
with open(os.path.join(tmp, "rows.tsv"), "w") as f:
    for r in rows:
        f.write("%s\t%s\t%s\t%r\n" % r)

# ---- C++ --------------------------------------------------------------------------
exe = os.path.join(build, "cellfuncs", "text", "text_bench")
out = subprocess.run([exe, tmp], check=True, capture_output=True, text=True).stdout
cpp = {}
for line in out.split("\n"):
    if line.strip():
        k, v = line.split()
        cpp[k] = float(v)

# ---- Python ---------------------------------------------------------------------
import jieba  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.feature_extraction.text import TfidfVectorizer  # noqa: E402
from sklearn.metrics.pairwise import cosine_similarity  # noqa: E402

jieba.setLogLevel(60)
t0 = time.perf_counter()
jieba.initialize()
py_load = time.perf_counter() - t0


def py_nlp_vlookup(lookup, keys):
    docs = [lookup] + keys
    tok = jieba.lcut if len(lookup) >= 4 else list
    X = TfidfVectorizer(tokenizer=tok).fit_transform(docs)
    s = cosine_similarity(X[0:1], X[1:]).flatten()
    best = s.argmax()
    return best if s[best] >= 0.3 else None


t0 = time.perf_counter()
for l in lookups[:PY_LOOKUP_SAMPLE]:
    py_nlp_vlookup(l, keys)
py_per_lookup = (time.perf_counter() - t0) / PY_LOOKUP_SAMPLE

def best_of_3(fn):
    best, out = None, None
    for _ in range(3):
        t0 = time.perf_counter()
        out = fn()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best, out


py_replace, replaced = best_of_3(lambda: [re.sub(r"\d+", "#", c) for c in cells])


def extract_all():
    out = []
    for c in cells:
        m = re.findall(r"\d+", c)
        out.append(",".join(m) if m else "")
    return out


py_extract, extracted = best_of_3(extract_all)

df = pd.DataFrame(rows, columns=["region", "product", "quarter", "amount"])
# "amount:sum, amount:average" names the same column twice; group_by keeps
# the last operation per column (as a dict would), so it computes only the
# average: the reference computes the same.
py_group, g = best_of_3(
    lambda: df.groupby(["region", "product"])["amount"].agg(["mean"]).round(2).reset_index())
py_pivot, p = best_of_3(
    lambda: df.groupby(["region", "quarter"])["amount"].sum().unstack(fill_value=0).round(2))


# ---- same results? ------------------------------------------------------------
def read_lines(name):
    with open(os.path.join(tmp, name)) as f:
        return f.read().split("\n")[:-1]


def read_rows(name):
    return [line.split("\t") for line in read_lines(name)]


def close(a, b):
    # Both sides round to 2 places; numpy's rounding may land one cent apart
    # from Python's round() on a tie.
    return abs(float(a) - float(b)) <= 0.0100001


same = {
    "regexReplace": read_lines("out_replace.txt") == replaced,
    "regexExtract": read_lines("out_extract.txt") == extracted,
}
ours = read_rows("out_group.tsv")
theirs = g.values.tolist()
same["group_by"] = (ours[0] == ["region", "product", "amount_average"] and len(ours) - 1 == len(theirs)
                    and all(o[0] == t[0] and o[1] == t[1] and close(o[2], t[2]) for o, t in zip(ours[1:], theirs)))
ours = read_rows("out_pivot.tsv")
same["pivot_by"] = (ours[0] == ["region"] + list(p.columns) and len(ours) - 1 == len(p)
                    and all(o[0] == idx and all(close(x, y) for x, y in zip(o[1:], row))
                            for o, (idx, row) in zip(ours[1:], zip(p.index, p.values.tolist()))))

cpp_per_lookup = cpp["nlp_vlookup_total"] / cpp["nlp_vlookup_count"]
print("benchmark                                   C++ (s)   Python (s)   speed-up")
print("segmenter load                           %9.3f   %9.3f" % (cpp["segmenter_load"], py_load))
print("nlp_vlookup, 1 lookup vs %d keys      %9.4f   %9.4f   %7.1fx" %
      (N_KEYS, cpp_per_lookup, py_per_lookup, py_per_lookup / cpp_per_lookup))
print("nlp_vlookup, %d lookups (Python scaled) %9.2f   %9.2f" %
      (N_LOOKUPS, cpp["nlp_vlookup_total"], py_per_lookup * N_LOOKUPS))
print("regexReplace, %d cells                %9.3f   %9.3f   %7.1fx   same: %s" %
      (N_CELLS, cpp["regexReplace"], py_replace, py_replace / cpp["regexReplace"], same["regexReplace"]))
print("regexExtract, %d cells                %9.3f   %9.3f   %7.1fx   same: %s" %
      (N_CELLS, cpp["regexExtract"], py_extract, py_extract / cpp["regexExtract"], same["regexExtract"]))
print("group_by, %d rows (pandas)           %9.3f   %9.3f   %7.1fx   same: %s" %
      (N_ROWS, cpp["group_by"], py_group, py_group / cpp["group_by"], same["group_by"]))
print("pivot_by, %d rows (pandas)           %9.3f   %9.3f   %7.1fx   same: %s" %
      (N_ROWS, cpp["pivot_by"], py_pivot, py_pivot / cpp["pivot_by"], same["pivot_by"]))
print("(regex, group_by and pivot_by: best of 3 on both sides)")
print("(Python nlp_vlookup timed on %d of the %d lookups)" % (PY_LOOKUP_SAMPLE, N_LOOKUPS))
