#!/usr/bin/env python3
"""The Sankey and network pages of cellplots_bench written in plain Python.

Same 100,000 rows, same option trees, same page layout: the reference the
C++ page builders are timed against (charts/bench/pages_vs_python.sh).

  pages_python.py sankey|network OUT_DIR [DOCS_HOST]
      writes OUT_DIR/<case>_py.html, prints "case seconds data_kb call_kb"
      (call_kb: the most the page held above what was resident before it)
  pages_python.py --compare A.html B.html
      exits 1 unless both pages carry the same option tree
"""
import json
import math
import re
import sys
import time

N = 100_000
PALETTE = ["#5470c6", "#91cc75", "#fac858", "#ee6666", "#73c0de",
           "#3ba272", "#fc8452", "#ea7ccc", "#ff9f45", "#9a60b4"]


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4


def restart_peak():
    """The high-water mark restarts at the memory resident now (Linux)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def peak_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def rows():
    s = ["节点" + str(i % 1500) for i in range(N)]
    t = ["目标" + str((i * 7) % 2000) for i in range(N)]
    v = [float(1 + (i * 13) % 997) for i in range(N)]
    c = ["类" + str(i % 12) for i in range(N)]
    return s, t, v, c


def sankey(s, t, v, c, host):
    order = sorted(range(len(s)), key=lambda i: (c[i], -v[i]))
    total, first, names = {}, {}, []
    colors = {}
    for r in order:
        for name in (s[r], t[r]):
            if name not in total:
                total[name] = 0.0
                first[name] = r
                names.append(name)
            total[name] += v[r]
        if c[r] not in colors:
            colors[c[r]] = PALETTE[len(colors) % 10]
    label = {n: f"{n}: {total[n]:,.0f}" for n in names}
    nodes = [{"name": label[n], "itemStyle": {"color": colors[c[first[n]]]}} for n in names]
    links = [{"source": label[s[r]], "target": label[t[r]], "value": v[r],
              "itemStyle": {"color": colors[c[r]]}} for r in order]
    return {
        "title": {"text": "Sankey-岚砚插件", "subtext": "数据来源:ifind  制图:" + host},
        "series": [{"type": "sankey", "name": "sankey", "data": nodes, "links": links,
                    "lineStyle": {"opacity": 0.2, "curveness": 0.5}, "label": {"position": "right"}}],
        "backgroundColor": "#FFFFFF",
    }, "canvas"


def edge_label(w):
    return "%.0f" % w if w == math.trunc(w) else "%.2f" % w


def network(s, t, v, c):
    colors6 = PALETTE[:6]
    first_src, names = {}, []
    for i, n in enumerate(s):
        if n not in first_src:
            first_src[n] = i
            names.append(n)
    seen = set(first_src)
    for n in t:
        if n not in seen:
            seen.add(n)
            names.append(n)
    cat_index, cat_names, nodes = {}, [], []
    for n in names:
        cat = c[first_src[n]] if n in first_src else "未知"
        if cat not in cat_index:
            cat_index[cat] = len(cat_names)
            cat_names.append(cat)
        nodes.append({"name": n, "symbolSize": 10, "category": cat_index[cat]})
    many = len(s) > 60
    links = [{"source": a, "target": b, "value": w,
              "label": {"show": not many and a != b, "formatter": edge_label(w), "color": "#666", "fontSize": 12},
              "lineStyle": {"width": math.sqrt(w) * 0.8 if w > 0 else 0.0, "opacity": 0.8}}
             for a, b, w in zip(s, t, v)]
    categories = [{"name": n, "itemStyle": {"color": colors6[i % 6]}} for i, n in enumerate(cat_names)]
    k = max(1.0, float(len(names)))
    spacing = min(max(300.0 / math.sqrt(k) * ((50.0 / k) ** 0.25 if k > 50 else 1.0), 6.0), 160.0)
    series = {"type": "graph", "name": "", "layout": "force", "data": nodes, "links": links,
              "categories": categories,
              "force": {"initLayout": "circular", "repulsion": float(round(100.0 * spacing / 60.0)), "gravity": 0.05 * max(1.0, math.sqrt(k / 50.0)),
                        "friction": 0.6, "edgeLength": float(round(spacing)), "layoutAnimation": False},
              "roam": True, "draggable": True,
              "emphasis": {"focus": "adjacency", "edgeLabel": {"show": True}},
              "edgeSymbol": ["none", "arrow"], "edgeSymbolSize": [8, 16], "lineStyle": {"curveness": 0.3},
              "label": {"show": True, "position": "right", "fontSize": 12, "formatter": "{b}"}}
    if many:
        series["labelLayout"] = {"hideOverlap": True}
    return {"title": {"text": "网络图"},
            "legend": {"orient": "vertical", "left": "80%", "itemWidth": 14, "itemHeight": 14, "data": cat_names},
            "series": [series], "backgroundColor": "#FFFFFF"}, "svg"


def script_safe_json(tree):
    text = json.dumps(tree, ensure_ascii=False, separators=(",", ":"))
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def write_page(path, title, tree, renderer):
    with open(path, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">\n<title>' + title + "</title>\n")
        f.write('<script src="echarts.min.js"></script>\n</head>\n<body>\n')
        f.write('<div id="chart_0" style="width:100%; height:100vh;"></div>\n<script>\n')
        f.write("var chart_0 = echarts.init(document.getElementById('chart_0'), null, {renderer: \"" + renderer + "\"});\n")
        f.write("var option_0 = " + script_safe_json(tree) + ";\n")
        f.write("chart_0.setOption(option_0);\n</script>\n</body>\n</html>\n")


def page_option(path):
    text = open(path, encoding="utf-8").read()
    m = re.search(r"var option_0 = (.*);\n", text)
    return json.loads(m.group(1))


def main():
    if sys.argv[1] == "--compare":
        a, b = page_option(sys.argv[2]), page_option(sys.argv[3])
        if a != b:
            print("option trees differ", file=sys.stderr)
            return 1
        return 0
    case, out = sys.argv[1], sys.argv[2]
    host = sys.argv[3] if len(sys.argv) > 3 else "brivexpy.github.io"
    base = rss_kb()
    s, t, v, c = rows()
    data_kb = rss_kb() - base
    before = rss_kb()
    restart_peak()
    start = time.perf_counter()
    if case == "sankey":
        tree, renderer = sankey(s, t, v, c, host)
        write_page(f"{out}/{case}_py.html", "桑基图", tree, renderer)
    else:
        tree, renderer = network(s, t, v, c)
        write_page(f"{out}/{case}_py.html", "网络图", tree, renderer)
    secs = time.perf_counter() - start
    print(f"{case} {secs:.4f} {data_kb} {peak_kb() - before}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
