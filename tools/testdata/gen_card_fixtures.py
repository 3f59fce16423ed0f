#!/usr/bin/python3
"""Writes card_fixtures.json: card numbers in real formats and the Luhn
verdict of python3-stdnum (stdnum.luhn), the reference for our check.

    /usr/bin/python3 tools/testdata/gen_card_fixtures.py > tools/testdata/card_fixtures.json
"""
import json
import random

from stdnum import luhn

rng = random.Random(11643)
numbers = ["4111111111111111", "5555555555554444", "6222021234567890128", "6212262502009182455",
           "4000056655665556", "5105105105105100", "9555500012345678"]
for prefix, length in [("62", 19), ("62", 16), ("4", 16), ("5", 16), ("9", 19)] * 8:
    body = prefix + "".join(rng.choice("0123456789") for _ in range(length - len(prefix) - 1))
    good = body + luhn.calc_check_digit(body)
    numbers.append(good)
    bad = good[:-1] + str((int(good[-1]) + rng.randint(1, 9)) % 10)
    numbers.append(bad)
print(json.dumps([{"number": n, "luhn": luhn.is_valid(n)} for n in numbers], indent=0))
