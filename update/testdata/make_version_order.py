#!/usr/bin/python3
"""Writes version_order.json: release tags as python3-packaging reads them.

Each row: the tag text, whether it is a valid version, its normalised form
and its rank in packaging's ordering (equal versions share a rank). Run with
Debian's /usr/bin/python3 (python3-packaging) from this folder.
"""
import json
from packaging.version import Version, InvalidVersion

TAGS = [
    # leading v, trailing zeros, numeric components
    "v0.0.0", "0", "v0.0.1", "0.1", "v0.9", "v0.10", "v0.10.0", "0.10.0.0",
    "v1.0", "1", "V1.0.0", "v1.2", "v1.2.0", "v1.2.3", "v1.9", "v1.10", "v1.10.1",
    "v2.0.0", "v10.0", "v9.99.99", "01.002.0003", "v1.2.3.4.5.6",
    "18446744073709551616.0", "18446744073709551615.9",
    # pre-releases are older than the release
    "v1.0a1", "v1.0alpha1", "1.0.a.1", "1.0-a-1", "v1.0a", "v1.0b2", "v1.0beta2",
    "v1.0rc1", "1.0c1", "1.0pre1", "1.0preview1", "v1.0RC2", "1.0.0rc10", "1.0rc9",
    # post and development releases
    "v1.0.post1", "1.0-1", "1.0post", "1.0.rev2", "1.0r3", "1.0.dev0", "1.0.dev", "1.0a1.dev1",
    "1.0.post1.dev2", "1.0rc1.post1",
    # epochs and local labels
    "1!0.1", "2!0.0.1", "1.0+abc", "1.0+abc.5", "1.0+5", "1.0+abc.6", "1.0+ABC-5", "1.0+0005",
    # white space around the tag
    " v1.2.3\n", "\tv1.2\t",
    # not versions
    "", " ", "v", "vv1.0", "1.0.", ".1", "1..0", "latest", "1.0-beta-", "1.0+",
    "1.0+abc..d", "release-1.0", "1.0 1", "1,0", "v1.0-final", "１.0",
]


def main():
    valid = []
    rows = []
    for tag in TAGS:
        try:
            v = Version(tag)
        except InvalidVersion as e:
            rows.append({"text": tag, "valid": False, "error": str(e)})
            continue
        valid.append(v)
        rows.append({"text": tag, "valid": True, "normalized": str(v)})
    distinct = sorted(set(valid))
    for row in rows:
        if row["valid"]:
            row["rank"] = distinct.index(Version(row["text"]))
    with open("version_order.json", "w", encoding="utf-8") as f:
        json.dump(rows, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
