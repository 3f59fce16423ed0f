#!/usr/bin/python3
"""Builds data/pinyin.txt, the character-to-pinyin table of chn_name_to_eng.

Source: the Unihan database's kMandarin readings (Debian package
`unicode-data`, /usr/share/unicode/Unihan_Readings.txt.bz2). kMandarin gives a
character's most customary reading; where it lists two, the first is the one
preferred in mainland usage, and that is the one we keep. Tone marks are
removed and u with diaeresis is written "v".

Output: one line per character, "<hex code point> <syllable>", sorted.
Usage: gen_pinyin_table.py [Unihan_Readings.txt.bz2] > data/pinyin.txt
"""
import bz2
import sys
import unicodedata

src = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/Unihan_Readings.txt.bz2"
rows = {}
with bz2.open(src, "rt", encoding="utf-8") as f:
    for line in f:
        if not line.startswith("U+"):
            continue
        cp, field, value = line.rstrip("\n").split("\t", 2)
        if field != "kMandarin":
            continue
        reading = value.split()[0]
        plain = ""
        for ch in unicodedata.normalize("NFD", reading):
            if ch == "\u0308":  # diaeresis: u + diaeresis is written v
                plain = plain[:-1] + "v"
            elif unicodedata.category(ch) != "Mn":
                plain += ch
        rows[int(cp[2:], 16)] = plain.lower()
for cp in sorted(rows):
    sys.stdout.write("%x %s\n" % (cp, rows[cp]))
