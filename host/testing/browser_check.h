// Test support: loads chart pages in headless Chromium and reports, per page,
// the errors the page raised and what its ECharts instances and plotly.js
// figures hold and draw.
//
// Each page is copied with two small scripts added (a recorder at the top of
// <head>, a reporter at the end of <body>). One browser loads the copies in a
// few tabs side by side (each its own renderer process), a tab's share one
// after another in the frame of a harness page; the harness asks each tab
// over DevTools for its reports, which each page gives once it has finished
// drawing. Nothing waits for a time to pass: a page is read when its charts
// say they are done. No network, a fresh profile. Used by the page tests
// only (never linked into a module).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bx::testing {

// The Chromium binary, or empty when the machine has none (tests skip).
std::string chromium_path();

// Loads `pages` (absolute paths) and returns one report per page, in order:
//   {"page": name, "errors": [texts], "charts": [{"exists": bool,
//     "series": [{"type", "name", "data": [first 50 items]}], "timeline": n,
//     "title": text, "visible": bool (container not visibility:hidden),
//     "view": [types] of the series drawn when read,
//     "box": {x, y, w, h} of the container,
//     "texts": [{"text", x, y, w, h}] every drawn text (labels, axes, legend,
//       visual map, timeline; not hidden by label layout), window pixels,
//     "points": [[x, y]] the nodes of graph series, window pixels,
//     "colors": [[fill]] per series, the drawn fill of its first 50 items
//       (null where it is not a plain colour),
//     "drawn": [n] per series, the elements its view shows (words, bars,
//       sectors, nodes, links, symbols; -1 for a WebGL series),
//     "items": [n] per series, the items of its data}],
//   "layout": {"scrollHeight", "scrollWidth", "innerHeight", "innerWidth"},
//   "svgText": text of <svg> elements, "button": text of
//     #toggleBtn or null, "globals": {name: typeof},
//     "maps": registered map names among china, china-cities, world, 广东,
//     "figures": [{"traces", "types", "names", "points" (per trace), "frames",
//       "lastFrameTraces", "title", "font", "annotations", "box", "marks":
//       the data marks drawn in SVG with an area or a length (points,
//       lines, bars, boxes, slices, Sankey nodes and links; 0 for WebGL and
//       map traces)}] of every plotly.js graph div,
//   "next": for a page that switches views (it has #toggleBtn): its second
//     view, read the same way: {"charts": [{"view", "box", "texts", "points",
//     "colors", "drawn", "items", "visible"}], "layout", "svgText"}}
// Every page is loaded in an 800x600 frame. Series, titles, the button and
// the maps are the page's first view, taken as its <body> ends: the timers
// the page set until then are held, so none of them can have changed it.
// The rest is read once the page has settled: every chart's animations
// have run out (endless effects aside), no update is pending, word clouds are
// laid out and plotly.js has finished every figure. The held timers then run;
// a switching page's timer runs once, and its second view is read once it has
// settled in turn.
// A page that never reported has "errors": ["no report"]. Throws
// std::runtime_error when Chromium cannot be run.
nlohmann::json check_pages_in_chromium(const std::vector<std::filesystem::path>& pages,
                                       const std::filesystem::path& work_dir);

}  // namespace bx::testing
