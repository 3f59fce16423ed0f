#!/usr/bin/python3
"""Reference figures for the figure builder, made with Debian's python3-plotly
(plotly.express) and pandas. Writes figures.json beside this script: one case
per entry with its table (header row first), its options and the figure
(template left out). Run again after changing a case:

    /usr/bin/python3 charts/testdata/plotly/make_fixtures.py
"""
import json
import os
import warnings

import pandas as pd
import plotly
import plotly.express as px

warnings.simplefilter("ignore")

SALES = [["月份", "销量", "利润", "地区", "渠道", "备注", "规模"],
         ["2024-01", 100, 12.5, "华东", "线上", "样本A", 15],
         ["2024-02", 120, 13.0, "华东", "线下", "样本B", 20],
         ["2024-03", 140, 9.5, "华东", "线上", "样本C", 25],
         ["2024-01", 80, 7.25, "华南", "线下", "样本D", 10],
         ["2024-02", 90, 11.0, "华南", "线上", "样本E", 18],
         ["2024-03", 95, 6.0, "华南", "线下", "样本F", 22],
         ["2024-01", 60, 3.5, "西部", "线上", "样本G", 12]]
POINTS = [["x", "y", "z", "组"], [0, 0, 0, "甲"], [1, 1, 0.5, "甲"], [2, 1.5, 1.5, "乙"],
          [3, 2.5, 3, "乙"], [4, 4, 5, "甲"], [5, 6, 7, "乙"]]
TREE = [["大类", "子类", "子子类", "数值", "评分"],
        ["电子产品", "手机", "苹果", 30000, 4.5], ["电子产品", "手机", "华为", 25000, 4.0],
        ["电子产品", "电脑", "联想", 18000, 3.0], ["电子产品", "电脑", "戴尔", 20000, 3.5],
        ["家居用品", "厨房", "锅具", 8000, 2.0], ["家居用品", "客厅", "沙发", 15000, 4.8],
        ["服饰", "男装", "衬衫", 12000, 3.3], ["服饰", "女装", "裙子", 13000, 4.1]]
ECDF = [["分数", "班"], [3, "一"], [1, "二"], [2, "一"], [2, "一"], [5, "二"], [4, "二"], [1.5, "一"]]
NODES = [["节点", "上级", "数值", "评分", "备注"], ["总计", None, 0, 1.5, "甲"], ["电子", "总计", 10, 2.0, "乙"],
         ["家居", "总计", 5, 3.25, "丙"], ["手机", "电子", 6, 4.0, "甲"], ["电脑", "电子", 4, 5.0, "乙"]]
# A hierarchy with a ragged branch (服饰/男装 has no third level) and a text
# column whose values differ within some parents.
RAGGED = [["大类", "子类", "子子类", "数值", "产地", "评分"],
          ["电子产品", "手机", "苹果", 30000, "美国", 4.5], ["电子产品", "手机", "华为", 25000, "中国", 4.0],
          ["电子产品", "电脑", "联想", 18000, "中国", 3.0], ["家居用品", "厨房", "锅具", 8000, "中国", 2.0],
          ["家居用品", "客厅", "沙发", 15000, "中国", 4.8], ["服饰", "男装", None, 12000, "中国", 3.3],
          ["服饰", "女装", None, 13000, "法国", 4.1], ["食品", None, None, 5000, "中国", 2.5]]
FRAMES = [["年", "国家", "x", "y"], ["2001", "A", 1, 10], ["2001", "B", 2, 20], ["2002", "A", 3, 30],
          ["2002", "B", 4, 25], ["2003", "A", 5, 40], ["2003", "B", 6, 35]]

CASES = [
    ("scatter_plain", "scatter", SALES, {"x": "销量", "y": "利润"}),
    ("scatter_dialog", "scatter", SALES,
     {"x": "销量", "y": "利润", "hover_data": ["备注"], "size": "规模", "color": "地区", "title": "散点图"}),
    ("scatter_symbol", "scatter", SALES,
     {"x": "销量", "y": "利润", "color": "地区", "symbol": "渠道", "hover_name": "备注", "labels": {"销量": "件数"}}),
    ("scatter_3d", "scatter_3d", SALES,
     {"x": "销量", "y": "利润", "z": "规模", "hover_data": ["备注"], "size": "规模", "color": "地区"}),
    ("scatter_polar", "scatter_polar", POINTS, {"r": "y", "theta": "x", "color": "组"}),
    ("line_dialog", "line", SALES, {"x": "月份", "y": "销量", "color": "地区"}),
    ("line_dash_group", "line", SALES, {"x": "月份", "y": "销量", "line_dash": "渠道", "line_group": "地区", "markers": True}),
    ("line_anim", "line", FRAMES,
     {"x": "x", "y": "y", "color": "国家", "animation_frame": "年", "range_x": [0, 7], "range_y": [0, 50], "title": "动画"}),
    ("line_3d", "line_3d", POINTS, {"x": "x", "y": "y", "z": "z"}),
    ("line_3d_color", "line_3d", POINTS, {"x": "x", "y": "y", "z": "z", "color": "组"}),
    ("area_dialog", "area", SALES, {"x": "月份", "y": "销量", "color": "地区", "line_group": "渠道"}),
    ("area_plain", "area", SALES, {"x": "月份", "y": "销量"}),
    ("bar_dialog", "bar", SALES, {"x": "月份", "y": "销量", "color": "地区", "title": "柱状图"}),
    ("bar_plain", "bar", SALES, {"x": "地区", "y": "利润", "hover_data": ["备注", "规模"]}),
    ("bar_anim", "bar", FRAMES, {"x": "国家", "y": "y", "animation_frame": "年", "range_y": [0, 50]}),
    ("violin", "violin", SALES, {"x": "地区", "y": "利润"}),
    ("violin_color", "violin", SALES, {"y": "利润", "color": "渠道", "points": "all"}),
    ("box", "box", SALES, {"x": "地区", "y": "销量", "color": "渠道"}),
    ("ecdf", "ecdf", ECDF, {"x": "分数"}),
    ("ecdf_color", "ecdf", ECDF, {"x": "分数", "color": "班", "markers": True}),
    ("strip", "strip", SALES, {"x": "地区", "y": "利润", "color": "渠道"}),
    ("histogram", "histogram", SALES, {"x": "利润", "nbins": 5}),
    ("histogram_sum", "histogram", SALES, {"x": "地区", "y": "销量", "color": "渠道"}),
    ("pie_dialog", "pie", SALES, {"names": "地区", "values": "销量"}),
    ("pie_title", "pie", SALES, {"names": "备注", "values": "规模", "title": "占比", "hole": 0.3}),
    ("pie_color", "pie", SALES, {"names": "备注", "values": "销量", "color": "地区"}),
    ("pie_color_roles", "pie", SALES,
     {"names": "地区", "values": "销量", "color": "渠道", "hover_data": ["渠道", "规模"], "hover_name": "月份"}),
    ("pie_color_values", "pie", SALES, {"values": "利润", "color": "地区", "labels": {"地区": "区域"}}),
    ("treemap_dialog", "treemap", TREE, {"path": ["大类", "子类", "子子类"], "values": "数值"}),
    ("treemap_count", "treemap", TREE, {"path": ["大类", "子类"], "title": "计数"}),
    ("treemap_names", "treemap", NODES, {"names": "节点", "parents": "上级", "values": "数值"}),
    ("treemap_names_shaded", "treemap", NODES,
     {"names": "节点", "parents": "上级", "values": "数值", "color": "评分", "hover_data": ["备注", "数值"],
      "hover_name": "备注", "branchvalues": "remainder", "title": "节点"}),
    ("sunburst_dialog", "sunburst", TREE, {"path": ["大类", "子类"], "values": "数值"}),
    ("sunburst_color", "sunburst", TREE, {"path": ["大类", "子类"], "values": "数值", "color": "评分"}),
    ("sunburst_names", "sunburst", NODES, {"names": "节点", "parents": "上级"}),
    ("sunburst_names_color", "sunburst", NODES, {"names": "节点", "parents": "上级", "values": "数值", "color": "备注"}),
    # Orientation: a number on x and a text on y draws horizontally.
    ("bar_h", "bar", SALES, {"x": "销量", "y": "地区"}),
    ("bar_h_color", "bar", SALES, {"x": "销量", "y": "地区", "color": "渠道", "hover_data": ["备注"]}),
    ("bar_orientation_given", "bar", SALES, {"x": "销量", "y": "利润", "orientation": "h"}),
    ("bar_both_text", "bar", SALES, {"x": "地区", "y": "渠道"}),
    ("bar_only_x", "bar", SALES, {"x": "销量"}),
    ("bar_only_y_text", "bar", SALES, {"y": "地区"}),
    ("box_h", "box", SALES, {"x": "销量", "y": "地区"}),
    ("box_h_color", "box", SALES, {"x": "利润", "y": "地区", "color": "渠道", "points": "all"}),
    ("violin_h", "violin", SALES, {"x": "利润", "y": "地区"}),
    ("strip_h", "strip", SALES, {"x": "利润", "y": "渠道", "hover_name": "备注"}),
    ("histogram_h", "histogram", SALES, {"x": "销量", "y": "地区"}),
    ("violin_orientation_given", "violin", SALES, {"x": "销量", "y": "利润", "orientation": "h"}),
    ("histogram_orientation_given", "histogram", SALES, {"x": "利润", "y": "销量", "orientation": "h"}),
    ("area_h", "area", SALES, {"x": "销量", "y": "月份"}),
    # Single axis.
    ("box_only_y", "box", SALES, {"y": "销量"}),
    ("box_only_x", "box", SALES, {"x": "销量"}),
    ("violin_only_x", "violin", SALES, {"x": "利润", "color": "渠道"}),
    ("strip_only_y", "strip", SALES, {"y": "利润"}),
    ("strip_only_x_text", "strip", SALES, {"x": "地区"}),
    ("histogram_only_y", "histogram", SALES, {"y": "利润", "nbins": 4}),
    ("histogram_only_y_text", "histogram", SALES, {"y": "地区", "color": "渠道"}),
    ("scatter_only_x", "scatter", SALES, {"x": "销量"}),
    ("scatter_only_y", "scatter", SALES, {"y": "利润", "color": "地区"}),
    ("ecdf_only_y", "ecdf", ECDF, {"y": "分数"}),
    # A numeric colour column: one trace on the colour scale.
    ("scatter_color_number", "scatter", SALES, {"x": "销量", "y": "利润", "color": "规模"}),
    ("scatter_color_number_size", "scatter", SALES,
     {"x": "销量", "y": "利润", "color": "规模", "size": "销量", "hover_name": "备注", "hover_data": ["地区"]}),
    ("scatter_color_number_symbol", "scatter", SALES, {"x": "销量", "y": "利润", "color": "利润", "symbol": "渠道"}),
    ("scatter_3d_color_number", "scatter_3d", SALES, {"x": "销量", "y": "利润", "z": "规模", "color": "利润"}),
    ("scatter_polar_color_number", "scatter_polar", POINTS, {"r": "y", "theta": "x", "color": "z"}),
    ("bar_color_number", "bar", SALES, {"x": "地区", "y": "销量", "color": "利润"}),
    ("bar_h_color_number", "bar", SALES, {"x": "销量", "y": "地区", "color": "规模"}),
    ("line_color_number", "line", SALES, {"x": "月份", "y": "销量", "color": "规模"}),
    ("box_color_number", "box", SALES, {"x": "地区", "y": "销量", "color": "规模"}),
    ("histogram_color_number", "histogram", SALES, {"x": "地区", "color": "规模"}),
    # Symbol, dash, hover columns: numbers and texts.
    ("scatter_symbol_number", "scatter", SALES, {"x": "销量", "y": "利润", "symbol": "规模"}),
    ("scatter_hover_number", "scatter", SALES, {"x": "月份", "y": "利润", "hover_name": "销量", "hover_data": ["规模", "渠道"]}),
    ("scatter_3d_symbol", "scatter_3d", SALES, {"x": "销量", "y": "利润", "z": "规模", "symbol": "渠道", "hover_name": "备注"}),
    ("scatter_polar_symbol", "scatter_polar", POINTS, {"r": "y", "theta": "x", "symbol": "组", "hover_data": ["z"]}),
    ("line_dash_number", "line", POINTS, {"x": "x", "y": "y", "line_dash": "组", "hover_name": "z"}),
    ("line_3d_dash", "line_3d", POINTS, {"x": "x", "y": "y", "z": "z", "line_dash": "组", "hover_data": ["组"]}),
    ("line_hover", "line", SALES, {"x": "月份", "y": "销量", "color": "地区", "hover_name": "备注", "hover_data": ["规模"]}),
    ("area_hover", "area", SALES, {"x": "月份", "y": "利润", "color": "渠道", "hover_name": "备注"}),
    ("bar_hover_number", "bar", SALES, {"x": "月份", "y": "利润", "hover_name": "规模", "hover_data": ["渠道"]}),
    ("violin_hover", "violin", SALES, {"x": "地区", "y": "利润", "hover_name": "备注", "hover_data": ["规模"]}),
    ("ecdf_hover", "ecdf", ECDF, {"x": "分数", "hover_name": "班"}),
    ("pie_hover_number", "pie", SALES, {"names": "备注", "values": "销量", "hover_name": "规模"}),
    # Colour equal to x (or to symbol / dash): overlay, one hover line.
    ("box_color_is_x", "box", SALES, {"x": "地区", "y": "销量", "color": "地区"}),
    ("violin_color_is_x", "violin", SALES, {"x": "地区", "y": "利润", "color": "地区"}),
    ("strip_color_is_x", "strip", SALES, {"x": "渠道", "y": "利润", "color": "渠道"}),
    ("box_h_color_is_y", "box", SALES, {"x": "销量", "y": "地区", "color": "地区"}),
    ("scatter_color_is_symbol", "scatter", SALES, {"x": "销量", "y": "利润", "color": "地区", "symbol": "地区"}),
    ("line_color_is_dash", "line", SALES, {"x": "月份", "y": "销量", "color": "地区", "line_dash": "地区"}),
    ("bar_color_is_x", "bar", SALES, {"x": "地区", "y": "销量", "color": "地区"}),
    # histfunc names the axis.
    ("histogram_avg", "histogram", SALES, {"x": "地区", "y": "销量", "histfunc": "avg"}),
    ("histogram_count_y", "histogram", SALES, {"x": "地区", "y": "销量", "histfunc": "count"}),
    ("histogram_max_h", "histogram", SALES, {"x": "利润", "y": "渠道", "histfunc": "max"}),
    ("histogram_count_only_x", "histogram", SALES, {"x": "地区", "histfunc": "count"}),
    ("histogram_sum_only_x", "histogram", SALES, {"x": "利润", "histfunc": "sum"}),
    # Hierarchies: a text colour, hover columns, ragged and mixed branches.
    ("treemap_color_text", "treemap", RAGGED, {"path": ["大类", "子类", "子子类"], "values": "数值", "color": "产地"}),
    ("sunburst_color_text", "sunburst", TREE, {"path": ["大类", "子类"], "values": "数值", "color": "大类"}),
    ("treemap_color_path_leaf", "treemap", TREE, {"path": ["大类", "子类"], "values": "数值", "color": "子类"}),
    ("treemap_ragged", "treemap", RAGGED, {"path": ["大类", "子类", "子子类"], "values": "数值"}),
    ("sunburst_ragged_color", "sunburst", RAGGED, {"path": ["大类", "子类", "子子类"], "values": "数值", "color": "评分"}),
    ("treemap_ragged_count", "treemap", RAGGED, {"path": ["大类", "子类", "子子类"]}),
    ("treemap_hover", "treemap", RAGGED,
     {"path": ["大类", "子类"], "values": "数值", "hover_name": "产地", "hover_data": ["评分"]}),
    ("sunburst_hover_color", "sunburst", TREE,
     {"path": ["大类", "子类"], "values": "数值", "color": "评分", "hover_data": ["子子类"], "hover_name": "子子类"}),
    ("treemap_color_values", "treemap", TREE, {"path": ["大类", "子类"], "values": "数值", "color": "数值"}),
    ("treemap_one_level", "treemap", TREE, {"path": ["大类"], "values": "数值", "color": "子类"}),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = []
    for name, kind, rows, kw in CASES:
        df = pd.DataFrame(rows[1:], columns=rows[0])
        fig = getattr(px, kind)(df, **kw).to_plotly_json()
        fig = json.loads(plotly.io.to_json(fig))
        fig["layout"].pop("template", None)
        # The express layer joins mode flags from a set (its order follows the
        # string hash seed); plotly.js reads them in any order.
        for tr in fig["data"] + [t for f in fig.get("frames", []) for t in f["data"]]:
            if "mode" in tr:
                tr["mode"] = "+".join(sorted(tr["mode"].split("+")))
        out.append({"name": name, "kind": kind, "table": rows, "options": kw, "figure": fig})
    with open(os.path.join(here, "figures.json"), "w", encoding="utf-8") as f:
        json.dump({"made_with": "plotly " + plotly.__version__ + ", pandas " + pd.__version__, "cases": out},
                  f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
