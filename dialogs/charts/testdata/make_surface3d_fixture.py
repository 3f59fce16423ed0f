#!/usr/bin/python3
# Writes the 3-D surface sample table as the reference computes it, in the
# text form the cells receive (one rectangular array of texts), one row per
# line, cells separated by tabs. Run: /usr/bin/python3 make_surface3d_fixture.py
import math
import numpy as np


def _float_range(start, end, step, round_number=2):
    out = []
    v = start
    while v < end:
        out.append(round(v, round_number))
        v += step
    return out


def _surface3d_data():
    for y in _float_range(-3, 3, 0.1):
        for x in _float_range(-3, 3, 0.1):
            yield [x, y, math.sin(x ** 2 + y ** 2) * x / 3.14]


table = [["X", "Y", "Z"]] + list(_surface3d_data())
arr = np.array(table)
with open("surface3d_texts.tsv", "w", encoding="utf-8") as f:
    for row in arr:
        f.write("\t".join(str(c) for c in row) + "\n")
