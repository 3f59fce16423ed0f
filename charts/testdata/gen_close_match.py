#!/usr/bin/python3
"""Writes close_match_cases.json: difflib ratios and best close matches that
the map-type advice must reproduce. Run with Debian's python3 from this folder:
  /usr/bin/python3 gen_close_match.py ../../share/maps/registry.json
"""
import difflib
import json
import sys

registry = [name for name, _ in json.load(open(sys.argv[1], encoding="utf-8"))]
words = ["China", "chian", "china-city", "广东省", "广", "", "word", "World", "湖南省", "内蒙", "新疆维吾尔自治区",
         "china_cities", "台湾省", "abc", "上海市", "北平", "guangdong"]
cases = []
for w in words:
    best = difflib.get_close_matches(w, registry, n=1, cutoff=0.6)
    cases.append({"word": w, "names": None, "best": best[0] if best else None})
# Ties (equal scores go to the larger text), repeats and long texts with
# difflib's popular-element heuristic (b of 200+ characters).
extra = [
    ("abcd", ["abce", "abcf", "abcz"]),
    ("aaaa", ["aaab", "baaa"]),
    ("xyz" * 80, ["xyz" * 79 + "q", "xy" * 100]),
    ("a" * 150 + "b" * 60, ["a" * 100 + "b" * 100, "ab" * 105]),
    ("天气晴朗", ["天气很好", "晴朗天气", "天晴"]),
]
for w, names in extra:
    best = difflib.get_close_matches(w, names, n=1, cutoff=0.6)
    cases.append({"word": w, "names": names, "best": best[0] if best else None})
ratios = []
for a, b in [("abcd", "bcde"), ("广东", "广东省"), ("", "china"), ("china", "China"), ("aaaa", "aa"),
             ("x" * 300, "x" * 250 + "y" * 50), ("ab" * 150, "ba" * 150), ("private", "privet"),
             ("北京市朝阳区", "朝阳区北京市")]:
    ratios.append({"a": a, "b": b, "ratio": difflib.SequenceMatcher(None, a, b).ratio()})
json.dump({"matches": cases, "ratios": ratios}, open("close_match_cases.json", "w", encoding="utf-8"),
          ensure_ascii=False, indent=1)
