#!/usr/bin/env python3
"""Generates the chart pages' map data files from the echarts 4.9.0 map folder.

  share/maps/registry.json  ordered [name, asset path] pairs of the drawable maps
  share/maps/places.json    place name -> [longitude, latitude] (centre points)
  share/maps/regions.json   map name -> the region names the map draws (feature names)

Usage: gen_map_data.py <node_modules> <share dir>
"""
import json
import os
import re
import sys

npm, share = sys.argv[1], sys.argv[2]
mapdir = os.path.join(npm, "echarts4", "map")


def registered_name(js_file):
    text = open(js_file, encoding="utf-8").read()
    m = re.search(r"registerMap\(\s*['\"]([^'\"]+)['\"]", text)
    return m.group(1)


registry = [
    ["china", "maps/js/china.js"],
    ["china-cities", "maps/json/china-cities.json"],
    ["world", "maps/js/world.js"],
    ["china-contour", "maps/js/china-contour.js"],
]
for f in sorted(os.listdir(os.path.join(mapdir, "js", "province"))):
    if f.endswith(".js"):
        registry.append([registered_name(os.path.join(mapdir, "js", "province", f)), "maps/js/province/" + f])
for name, path in registry[:1] + registry[2:]:
    assert path.endswith(".js")

SUFFIXES = ["特别行政区", "维吾尔自治区", "壮族自治区", "回族自治区", "自治区", "自治州", "自治县", "地区", "林区",
            "省", "市", "盟", "县", "区"]


def features(rel):
    with open(os.path.join(mapdir, "json", rel), encoding="utf-8") as fh:
        return json.load(fh)["features"]


places = {}
full_names = []
sources = ["china-cities.json"] + ["province/" + f for f in sorted(os.listdir(os.path.join(mapdir, "json", "province")))]
sources.append("china.json")
for rel in sources:
    for feat in features(rel):
        props = feat.get("properties", {})
        name, cp = props.get("name"), props.get("cp")
        if not name or not cp:
            continue
        if name not in places:
            places[name] = [cp[0], cp[1]]
            full_names.append(name)
for name in full_names:
    for suffix in SUFFIXES:
        if name.endswith(suffix) and len(name) - len(suffix) >= 2:
            short = name[: -len(suffix)]
            places.setdefault(short, places[name])
            break
# Long forms of the province names ("广东省").
NOT_PROVINCES = {"北京", "天津", "上海", "重庆", "香港", "澳门", "内蒙古", "广西", "西藏", "宁夏", "新疆", "南海诸岛"}
for feat in features("china.json"):
    name = feat["properties"].get("name")
    if name and name not in NOT_PROVINCES and name in places:
        places.setdefault(name + "省", places[name])
# Long forms of the short city names, so "广州市" finds the same point as "广州".
for name in list(full_names):
    if re.fullmatch(r"[\u4e00-\u9fff]{2,4}", name):
        places.setdefault(name + "市", places[name])

# The regions each map draws, from the GeoJSON twin of its script.
regions = {}
for name, path in registry:
    rel = path[len("maps/"):]
    rel = "json/" + rel[len("js/"):-len(".js")] + ".json" if rel.startswith("js/") else rel
    geo = os.path.join(mapdir, rel)
    if os.path.exists(geo):
        with open(geo, encoding="utf-8") as fh:
            regions[name] = [f["properties"]["name"] for f in json.load(fh)["features"]
                             if f.get("properties", {}).get("name")]

os.makedirs(os.path.join(share, "maps"), exist_ok=True)
with open(os.path.join(share, "maps", "regions.json"), "w", encoding="utf-8") as fh:
    json.dump(regions, fh, ensure_ascii=False, separators=(",", ":"))
    fh.write("\n")
with open(os.path.join(share, "maps", "registry.json"), "w", encoding="utf-8") as fh:
    fh.write("[\n" + ",\n".join(json.dumps(pair, ensure_ascii=False) for pair in registry) + "\n]\n")
with open(os.path.join(share, "maps", "places.json"), "w", encoding="utf-8") as fh:
    json.dump(places, fh, ensure_ascii=False, separators=(",", ":"))
    fh.write("\n")
print(len(registry), "maps,", len(places), "places")
