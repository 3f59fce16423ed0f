// Test support: loads chart pages in one headless Chromium run and reports,
// per page, the errors the page raised and what its ECharts instances hold.
//
// Each page is copied with two small scripts added (an error recorder at the
// top of <head>, a reporter at the end of <body>); a harness page loads every
// copy in an iframe, gathers their reports and Chromium's --dump-dom prints
// them. No network, a fresh profile, virtual time (timers run at once).
// Used by the chart module tests only (never linked into a module).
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
//       map traces)}] of every
//     plotly.js graph div}
// Every page is loaded in an 800x600 frame. Series, titles, the button and
// the maps are the page's first view (taken as its <body> ends, before any of
// its timers); texts, points, colors, layout, svgText and figures 1.5 virtual
// seconds later, once layouts have settled.
// A page that never reported has "errors": ["no report"]. Throws
// std::runtime_error when Chromium cannot be run.
nlohmann::json check_pages_in_chromium(const std::vector<std::filesystem::path>& pages,
                                       const std::filesystem::path& work_dir);

}  // namespace bx::testing
