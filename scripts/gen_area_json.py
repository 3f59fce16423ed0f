#!/usr/bin/python3
"""Writes tools/static/area.json, the region codes of resident ID numbers.

Source: python3-stdnum's stdnum/cn/loc.dat (GB/T 2260 codes published by the
National Bureau of Statistics, current and former). Each line there is
`CODE county="..." prefecture="..." province="..."`; each becomes
{"num": CODE, "province": ..., "city": ..., "county": ...}.

    /usr/bin/python3 scripts/gen_area_json.py > tools/static/area.json
"""
import json
import os
import re

import stdnum

LOC = os.path.join(os.path.dirname(stdnum.__file__), "cn", "loc.dat")
FIELD = re.compile(r'(\w+)="([^"]*)"')

records = []
with open(LOC, encoding="utf-8") as f:
    for line in f:
        if not line[:1].isdigit():
            continue
        code, rest = line.split(" ", 1)
        fields = dict(FIELD.findall(rest))
        records.append({"num": code, "province": fields.get("province", ""),
                        "city": fields.get("prefecture", ""), "county": fields.get("county", "")})
print("[\n" + ",\n".join(json.dumps(r, ensure_ascii=False) for r in records) + "\n]")
