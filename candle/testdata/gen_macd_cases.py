#!/usr/bin/python3
"""Writes macd_cases.json: the MACD recurrence in plain Python floats (the
oracle for the C++ kernel, compared bit for bit). Run from this folder."""
import json
import random


def ema(xs, period):
    alpha = 2 / (period + 1)
    keep = 1 - alpha
    out = [xs[0]]
    for x in xs[1:]:
        out.append(x * alpha + out[-1] * keep)
    return out


def macd(close):
    dif = [f - s for f, s in zip(ema(close, 12), ema(close, 26))]
    dea = ema(dif, 9)
    m = [(a - b) * 2 for a, b in zip(dif, dea)]
    sig = [0] * len(close)
    for i in range(1, len(close)):
        if dif[i] > dea[i] and dif[i - 1] <= dea[i - 1]:
            sig[i] = 1
        elif dif[i] < dea[i] and dif[i - 1] >= dea[i - 1]:
            sig[i] = -1
    return dif, dea, m, sig


rng = random.Random(20240611)
walk = [100.0]
for _ in range(299):
    walk.append(round(walk[-1] * (1 + rng.uniform(-0.03, 0.03)), 2))
cases = []
for name, close in [("rise and fall", [10.0, 11.0, 12.0, 11.0, 10.0, 9.0]), ("constant 10", [10.0] * 6),
                    ("constant 14.15", [14.15] * 6), ("one row", [7.5]), ("random walk", walk)]:
    dif, dea, m, sig = macd(close)
    cases.append({"name": name, "close": close, "dif": [repr(x) for x in dif], "dea": [repr(x) for x in dea],
                  "macd": [repr(x) for x in m], "signal": sig})
json.dump(cases, open("macd_cases.json", "w"), indent=0)
