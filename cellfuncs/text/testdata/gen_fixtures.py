#!/usr/bin/python3
"""Generates the reference fixtures of the text functions from Python itself.

Run with Debian's python3 (re, str, datetime, python3-jieba, python3-sklearn):
    /usr/bin/python3 cellfuncs/text/testdata/gen_fixtures.py
Writes regex_cases.json, text_cases.json, jieba_cases.json and
similarity_cases.json beside this script. Each row holds the inputs and
either the expected result or "error": true.
"""
import datetime
import json
import os
import re
import warnings

warnings.simplefilter("ignore")
HERE = os.path.dirname(os.path.abspath(__file__))


def dump(name, rows):
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
        json.dump(rows, f, ensure_ascii=False, indent=0)
        f.write("\n")


# ---- regular expressions ---------------------------------------------------
PATTERNS = [
    r"\d+", r"[a-z]\d", r"([a-z])\d", r"(?P<w>\w+)@(\w+)", r"x*", r"\b", r"\B", r"", r"a|", r"(a)|b",
    r"^", r"$", r"^$", r"\Z", r"\A\w", r"a$", r"(?m)^\w", r"(?m)$", r"\s+", r"\S+", r"\w+", r"\W",
    r"[^\s]+", r"[\s\d]+", r"[^\S\n]+", r"a{,2}", r"a{2,}", r"a{1,2}b", r"a{,}", r"x{}", r"{", r"a{x",
    r"[[:alpha:]]+", r"[]a]+", r"[^]a]", r"\x41", r"\u4e2d", r"\U0001F600", r"\N{EM DASH}", r"\0", r"\101",
    r"(a)\1", r"(a)(b)\2\1", r"\v", r"\t\n", r"[\b]", r"\.", r"\-", r"\中", r"(?i)straße", r"(?i)[a-z]+",
    r"(?s).+", r".+", r"(?x) a b # comment", r"(?:ab)+", r"(?=a)", r"(?<=a)b", r"(?<!a)b", r"(?>a+)b",
    r"a*+a", r"(?#note)x", r"(?P<n>a)(?P=n)", r"(a)?(b)", r"(a)?b", r"\d{1,3}(?:,\d{3})*", r"[一-龥]+",
    r"[\u4e00-\u9fff]", r"[A-Z]+", r"\p{L}", r"\e", r"\K", r"\G", r"(?<n>a)", r"(*UTF)a", r"a**", r"(",
    r"[", r"[]", r")", r"\1", r"(a)\2", r"\x4", r"\8", r"a{3,2}", r"\c", r"\R", r"\h", r"(?u)\b\w\w+\b",
    r"[\w.-]+@[\w.-]+", r"\\", r"\$\d+(\.\d\d)?", r"\bfoo\b", r"[^a-z]", r"é+", r"\d", r"[\d]",
    r"\s", r"(?:a|b)*c", r"(x)(y)?", r"(?i)ǅ", r"[\x00-\x7f]+",
]
TEXTS = [
    "", "a1b22c333", "abc", "foo@bar.com x@y", "aaa", "a\n", "a\nb\n", "line1\nline2", "  a  b\t c ",
    "\x1c\x1d x \x1f", "\u3000中\u00a0文\u2003", "中文abc123测试", "x", "xax", "abab", "Straße STRASSE",
    "aab", "ab", "ba", "$12.50 and $3", "foo food foo.", "1,234,567 and 12", "a-b.c", "[a]", "\v\t\n",
    "\b", "😀x", "é ée", "ǅungla", "2024-01-05", "1\n2\n", "١٢٣ 123",
]


def re_case(op, pattern, text, repl=None):
    row = {"op": op, "pattern": pattern, "text": text}
    if repl is not None:
        row["repl"] = repl
    try:
        if op == "findall":
            res = re.findall(pattern, text)
            if res and isinstance(res[0], tuple):
                return None
            row["expect"] = res
        elif op == "search":
            m = re.search(pattern, text)
            row["expect"] = None if m is None else [m.start(), m.end()]
        elif op == "match":
            m = re.match(pattern, text)
            row["expect"] = None if m is None else [m.start(), m.end()]
        elif op == "sub":
            row["expect"] = re.sub(pattern, repl, text)
        elif op == "split":
            row["expect"] = [("" if p is None else p) for p in re.split(pattern, text)]
        elif op == "finditer":
            row["expect"] = [[m.start(), m.end()] for m in re.finditer(pattern, text)]
    except (re.error, IndexError, TypeError, OverflowError, RecursionError):
        row["error"] = True
    return row


def char_spans(text, rows):
    # finditer spans are character offsets; the C++ side compares them on
    # code points, so nothing needs converting here.
    return rows


regex_rows = []
for p in PATTERNS:
    try:
        ok = re.compile(p)
    except re.error:
        ok = None
    texts = TEXTS if ok is not None else TEXTS[:2]
    for t in texts:
        for op in ("findall", "search", "match", "split", "finditer"):
            row = re_case(op, p, t)
            if row is not None:
                regex_rows.append(row)
REPLS = [r"#", r"[\g<0>]", r"\1", r"\g<1>", r"<\g<n>>", r"\n", r"\\", r"\-", r"\x", r"\q", r"\0", r"\101", r"\12",
         r"\g<2>", r"\g<x y>", r"\g<", "\\", r"$1", r"\g<99>", r"\g<zz>", r"a\tb"]
for p in [r"\d+", r"(\d)(\d)?", r"(?P<n>[a-z])", r"x*", r"", r"\b", r"(a)|b", r"(\w+)@(\w+)\.com",
          r"([0-9]{2})", r"(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)"]:
    for r in REPLS:
        for t in ["a1b22c333", "abc", "", "ab12cd", "me@host.com", "abcdefghijklmn"]:
            regex_rows.append(re_case("sub", p, t, r))
for d in ["", ",", ",;", "--", ".", "a-b", " \t", "[]", "\\", "^$", "中", "+*?", "#&~"]:
    regex_rows.append({"op": "escape", "text": d, "expect": re.escape(d)})
dump("regex_cases.json", regex_rows)

# ---- str methods, float(), round() -----------------------------------------
STRS = ["", "abc", "hELLO wORLD", "ß", "straße", "ǅungla", "ﬁne", "İstanbul", "ΣΑΣ ΟΔΟΣ", "éCOLE", "1abc",
        " lead", "\u3000中文\u3000", "\t a b \n", "x\x1cy\x1d", "ŉ", "ǰ", "ᾳ", "ﬀ", "Ω", "MixED 中文 Text",
        "hello   big\tWORLD ", "  two  leading", "a\u00a0b", "\u2028x\u2029", "ΆΣ", "ΑΣ.", "ǈ", "ꞵ", "𐐨𐐀"]
text_rows = []
for s in STRS:
    text_rows.append({"op": "upper", "text": s, "expect": s.upper()})
    text_rows.append({"op": "lower", "text": s, "expect": s.lower()})
    text_rows.append({"op": "capitalize", "text": s, "expect": s.capitalize()})
    text_rows.append({"op": "strip", "text": s, "expect": s.strip()})
    text_rows.append({"op": "split", "text": s, "expect": s.split()})
FLOATS = ["12.5", " 12.5 ", "1_000.5", "1__0", "_1", "1_", "1e3", "1E-3", ".5", "5.", ".", "+3", "-3", "inf",
          "-Infinity", "nan", "NaN", "1e400", "abc", "", " ", "１２", "0x10", "1.5e", "e5", "1.2.3", "٣.٥",
          "\u30001\u3000", "12%", "1,000"]
for s in FLOATS:
    try:
        v = float(s)
        text_rows.append({"op": "float", "text": s, "expect": repr(v)})
    except ValueError:
        text_rows.append({"op": "float", "text": s, "error": True})
NUMS = [2.675, 0.125, 0.375, 19.555, 2.555, 6.518333333333334, 1e300, -2.675, 0.005, 1.005, 1234.5678, -0.001,
        5e-324, 123456789.125, 0.1 + 0.2, 2.5, 0.045, 1.115, 8.875]
for x in NUMS:
    text_rows.append({"op": "round2", "number": x, "expect": repr(round(x, 2))})
DATES = ["2024-02-05", "2024-2-5", "02/05/2024", "2024/02/05", "2024-02-30", " 2024-02-05", "2024-02-05 ",
         "2024-02-29", "2023-02-29", "0000-01-01", "0001-01-01", "9999-12-31", "12/31/9999", "13/01/2024",
         "1/1/2024", "2024-1-1x", "2024-01- 5", "2024-001-05", "20240-01-05", "２０２４-01-05", "2024-10-1",
         "2024-1-10", "2/29/2000", "2/29/1900", ""]
for s in DATES:
    ok = False
    for fmt in ("%Y-%m-%d", "%m/%d/%Y"):
        try:
            datetime.datetime.strptime(s, fmt)
            ok = True
            break
        except ValueError:
            pass
    text_rows.append({"op": "isdate", "text": s, "expect": ok})
dump("text_cases.json", text_rows)

# ---- segmentation and similarity --------------------------------------------
import jieba  # noqa: E402
from sklearn.feature_extraction.text import CountVectorizer, TfidfVectorizer  # noqa: E402
from sklearn.metrics.pairwise import cosine_similarity  # noqa: E402

jieba.setLogLevel(60)
SENTENCES = [
    "我来到北京清华大学，他来到了网易杭研大厦", "小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
    "北京市朝阳区建国路88号", "上海浦东新区陆家嘴金融中心", "iPhone14 Pro Max 256GB 深空黑色",
    "华为Mate60手机（12GB+512GB）", "3.5%的增长率，同比增长12.8%", "苹果公司 Apple Inc.",
    "中国工商银行股份有限公司北京分行", "阿里巴巴（中国）有限公司", "腾讯科技(深圳)有限公司", "深圳市腾讯计算机系统有限公司",
    "今天天气不错，适合出去玩！", "他说：“你好。”\r\n然后走了", "C++和C#都是编程语言", "e-mail: test_01@example.com",
    "2023年12月31日", "一二三四五六七八九十", "的的的的", "abc123def", "123abc", "", " ", "永和服装饰品有限公司",
    "结婚的和尚未结婚的", "工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作",
]
dump("jieba_cases.json", [{"text": s, "expect": jieba.lcut(s)} for s in SENTENCES])

COMPANIES = ["中国工商银行股份有限公司", "中国建设银行股份有限公司", "中国农业银行股份有限公司", "中国银行股份有限公司",
             "招商银行股份有限公司", "阿里巴巴集团控股有限公司", "腾讯控股有限公司", "百度在线网络技术有限公司",
             "北京字节跳动科技有限公司", "华为技术有限公司", "小米科技有限责任公司", "京东集团股份有限公司",
             "上海浦东发展银行", "平安银行", "交通银行", "", "Apple Inc.", "苹果电脑贸易（上海）有限公司"]
ENGLISH = ["apple pie", "apple tart", "banana", "Apple Pie Recipe", "pie", "a b c", "tart apple apple", ""]
scen = []
for lookup, keys, tok in [
    ("工商银行", COMPANIES, ""), ("银行", COMPANIES, ""), ("中国银行", COMPANIES, "char"),
    ("中国银行", COMPANIES, "jieba"), ("腾讯", COMPANIES, ""), ("字节跳动公司", COMPANIES, "JIEBA"),
    ("小米", COMPANIES, "Char"), ("苹果公司 Apple", COMPANIES, ""), ("", COMPANIES, ""),
    ("apple pie", ENGLISH, ""), ("APPLE", ENGLISH, ""), ("苹果 pie", ENGLISH, "jieba"), ("tart", ENGLISH, ""),
]:
    docs = [lookup] + keys
    cjk = any(re.search("[\u4e00-\u9fff]", k) for k in keys)
    if cjk:
        t = tok.lower()
        if t == "jieba":
            tokenizer = jieba.lcut
        elif t == "char":
            tokenizer = list
        else:
            tokenizer = jieba.lcut if len(lookup) >= 4 else list
        vec = TfidfVectorizer(tokenizer=tokenizer)
    else:
        vec = CountVectorizer()
    X = vec.fit_transform(docs)
    s = cosine_similarity(X[0:1], X[1:]).flatten()
    scen.append({"lookup": lookup, "keys": keys, "tokenizer": tok, "expect": [float(x) for x in s]})
dump("similarity_cases.json", scen)
print("fixtures written:", len(regex_rows), len(text_rows), len(SENTENCES), len(scen))
