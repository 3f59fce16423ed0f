#include "host/testing/browser_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bx::testing {

namespace fs = std::filesystem;

namespace {

// Virtual milliseconds Chromium gives the pages at most: far more than they
// need (each page is removed once checked), an upper bound only.
constexpr int kVirtualTimeBudgetMs = 60000;

const char* kRecorder = R"(<script>
window.__bxErrors = [];
window.addEventListener('error', function (e) { __bxErrors.push('error: ' + (e.message || e.type)); }, true);
window.addEventListener('unhandledrejection', function (e) { __bxErrors.push('rejection: ' + e.reason); });
(function () { var orig = console.error; console.error = function () {
  __bxErrors.push('console: ' + Array.prototype.join.call(arguments, ' ')); return orig.apply(console, arguments); }; })();
</script>)";

// The page reports in two steps. What it shows first (series, titles, the
// button, maps) is taken at the end of its <body>: every chart script has run
// by then and echarts applies an option in setOption, so no timer of the page
// (view switching) can have changed it, however busy the machine. How it is
// drawn (texts, graph points, the window's layout) is taken 1.5 virtual
// seconds later, when layouts (force graphs, word clouds) have settled and
// the charts' animations have run out (at most 2.5 s more), with
// the errors raised meanwhile; the harness then removes the page, timers and
// all, so virtual time only moves on for pages still being checked and a
// slow machine cannot use up the budget while a page is still loading.
const char* kReporter = R"(<script>
(function () {
  var page = location.pathname.split('/').pop();
  function charts() {
    return Array.prototype.map.call(document.querySelectorAll('[data-bx-chart]'), function (el) {
      return {el: el, inst: window.echarts && echarts.getInstanceByDom(el)};
    });
  }
  var report = {page: page, errors: __bxErrors.slice(), charts: [], svgText: '', button: null, globals: {}};
  try {
    charts().forEach(function (c) {
      if (!c.inst) { report.charts.push({exists: false}); return; }
      var opt = c.inst.getOption();
      var series = (opt.series || []).map(function (s) {
        return {type: s.type, name: s.name === undefined ? null : s.name,
                data: (s.data || []).slice(0, 50).map(function (d) { return (d && d.value !== undefined && d.name !== undefined) ? {name: d.name, value: d.value} : d; })};
      });
      report.charts.push({exists: true, series: series, timeline: opt.timeline && opt.timeline[0] ? opt.timeline[0].data.length : 0,
                          title: opt.title && opt.title[0] ? opt.title[0].text : null});
    });
    var btn = document.getElementById('toggleBtn');
    if (btn) report.button = btn.textContent;
    ['barData'].forEach(function (g) { report.globals[g] = typeof window[g]; });
    report.maps = [];
    if (window.echarts) ['china', 'china-cities', 'world', '广东'].forEach(function (m) { if (echarts.getMap(m)) report.maps.push(m); });
  } catch (e) { report.errors.push('reporter: ' + e); }
  parent.postMessage(JSON.stringify(report), '*');
  var seen = __bxErrors.length;
  // Drawn once the charts' animations have run out (a label fades in after
  // its sector), or 2.5 s later for a page whose animation never ends.
  function settled() {
    return charts().every(function (c) { return !c.inst || c.inst.getZr().animation.isFinished(); });
  }
  var tries = 0;
  function whenSettled() {
    if (++tries < 25 && !settled()) { setTimeout(whenSettled, 100); return; }
    var drawn = {page: page, drawn: true, charts: [], svgText: '', layout: null};
    var failed = [];
    try {
      charts().forEach(function (c) {
        if (!c.inst) { drawn.charts.push({}); return; }
        var el = c.el, inst = c.inst, opt = inst.getOption();
        var box = el.getBoundingClientRect();
        var texts = [];
        inst.getZr().storage.getDisplayList(true).forEach(function (d) {
          if ((d.type !== 'tspan' && d.type !== 'text') || d.invisible || d.ignore || !d.style || d.style.text === undefined || d.style.text === '') return;
          if (d.style.opacity === 0 || texts.length >= 400) return;
          var r = d.getBoundingRect().clone();
          if (d.transform) r.applyTransform(d.transform);
          texts.push({text: String(d.style.text), x: box.left + r.x, y: box.top + r.y, w: r.width, h: r.height});
        });
        var points = [];
        (opt.series || []).forEach(function (s, si) {
          if (s.type !== 'graph') return;
          var data = inst.getModel().getSeriesByIndex(si).getData();
          for (var k = 0; k < data.count(); ++k) {
            var p = inst.convertToPixel({seriesIndex: si}, data.getItemLayout(k));
            if (p) points.push([box.left + p[0], box.top + p[1]]);
          }
        });
        var colors = (opt.series || []).map(function (s, si) {
          var m = inst.getModel().getSeriesByIndex(si), out = [];
          var data = m && m.getData();
          for (var k = 0; data && k < Math.min(data.count(), 50); ++k) {
            var st = data.getItemVisual(k, 'style');
            out.push(st && typeof st.fill === 'string' ? st.fill : null);
          }
          return out;
        });
        // What each series put on the screen: its view's shown elements
        // (a word, a bar, a node, a link), -1 for a WebGL series (drawn
        // outside the element tree), beside the items its data holds.
        var drawnItems = (opt.series || []).map(function (s, si) {
          var m = inst.getModel().getSeriesByIndex(si);
          var view = m && inst.getViewOfSeriesModel(m);
          if (!view) return 0;
          if (view.groupGL) return -1;
          var n = 0;
          (function walk(e) {
            if (!e || e.ignore || e.invisible) return;
            if (e.isGroup) { e.eachChild(walk); return; }
            if (e.style && e.style.opacity === 0) return;
            ++n;
          })(view.group);
          return n;
        });
        var dataItems = (opt.series || []).map(function (s, si) {
          var m = inst.getModel().getSeriesByIndex(si);
          return m ? m.getData().count() : 0;
        });
        drawn.charts.push({texts: texts, points: points, colors: colors, drawn: drawnItems, items: dataItems,
                           visible: getComputedStyle(el).visibility !== 'hidden',
                           box: {x: box.left, y: box.top, w: box.width, h: box.height}});
      });
      // The data marks plotly.js drew in SVG (points, lines, bars, boxes,
      // slices, sectors, Sankey nodes and links), not axes or legends.
      function marks(gd) {
        var n = 0;
        gd.querySelectorAll('.scatterlayer path, .barlayer path, .boxlayer path, .violinlayer path, .pielayer path, ' +
                            '.treemaplayer path, .sunburstlayer path, .sankey path, .sankey rect').forEach(function (p) {
          // A filled mark needs an area (a zero bar is drawn flat); a line
          // a length.
          var st = getComputedStyle(p), b = p.getBBox();
          var filled = st.fill !== 'none' && st.fillOpacity !== '0';
          var shown = filled ? b.width > 0 && b.height > 0 : b.width > 0 || b.height > 0;
          if (shown && st.display !== 'none' && st.opacity !== '0' && st.visibility !== 'hidden') ++n;
        });
        return n;
      }
      // plotly.js draws asynchronously: its graphs are read with the drawing.
      drawn.figures = [];
      document.querySelectorAll('.js-plotly-plot').forEach(function (gd) {
        var full = gd._fullData || [], fl = gd._fullLayout || {};
        var frames = (gd._transitionData && gd._transitionData._frames) || [];
        var box = gd.getBoundingClientRect();
        drawn.figures.push({traces: full.length, types: full.map(function (t) { return t.type; }),
                            names: full.map(function (t) { return t.name; }),
                            points: (gd.data || []).map(function (t) { return (t.x || t.labels || t.ids || t.lat || t.r || (t.node && t.node.label) || []).length; }),
                            frames: frames.length,
                            lastFrameTraces: frames.length ? (frames[frames.length - 1].data || []).length : 0,
                            title: fl.title ? fl.title.text : null, font: fl.font ? fl.font.family : null,
                            annotations: (fl.annotations || []).map(function (a) { return a.text; }),
                            marks: marks(gd),
                            box: {x: box.left, y: box.top, w: box.width, h: box.height}});
      });
      document.querySelectorAll('svg text').forEach(function (t) { drawn.svgText += t.textContent + '\n'; });
      var root = document.documentElement;
      drawn.layout = {scrollHeight: root.scrollHeight, scrollWidth: root.scrollWidth, innerHeight: window.innerHeight,
                      innerWidth: window.innerWidth};
    } catch (e) { failed.push('reporter: ' + e); }
    drawn.errors = __bxErrors.slice(seen).concat(failed);
    parent.postMessage(JSON.stringify(drawn), '*');
  }
  setTimeout(whenSettled, 1500);
})();
</script>)";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string unescape_html(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      static const std::pair<const char*, char> kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}};
      bool done = false;
      for (const auto& [name, c] : kEntities) {
        if (s.compare(i, std::strlen(name), name) == 0) {
          out += c;
          i += std::strlen(name) - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += s[i];
  }
  return out;
}

// Runs argv, returns its standard output.
std::string run(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    FILE* devnull = std::fopen("/dev/null", "w");
    if (devnull) dup2(fileno(devnull), 2);
    close(out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) throw std::runtime_error("chromium did not run");
  return text;
}

}  // namespace

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

namespace {

nlohmann::json check_pages_once(const std::vector<fs::path>& pages, const fs::path& work_dir) {
  fs::create_directories(work_dir);
  std::string frames;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string html = slurp(pages[i]);
    const std::size_t head = html.find("<head>");
    if (head != std::string::npos) html.insert(head + 6, kRecorder);
    const std::size_t body_end = html.rfind("</body>");
    html.insert(body_end == std::string::npos ? html.size() : body_end, kReporter);
    const std::string name = "check_" + std::to_string(i) + "_" + pages[i].filename().string();
    std::ofstream(work_dir / name, std::ios::binary) << html;
    frames += "<iframe style=\"width:800px;height:600px\" src=\"" + name + "\"></iframe>\n";
  }
  std::ofstream(work_dir / "harness.html")
      << "<html><body><pre id=\"out\">[]</pre>\n"
      << "<script>var got = [];\nwindow.addEventListener('message', function (e) { var m = JSON.parse(e.data);\n"
         " if (m.drawn) {\n"
         "  got.forEach(function (r) {\n"
         "   if (r.page !== m.page) return;\n"
         "   r.errors = r.errors.concat(m.errors); r.svgText = m.svgText; r.layout = m.layout; r.figures = m.figures;\n"
         "   m.charts.forEach(function (c, i) { if (r.charts[i]) Object.assign(r.charts[i], c); });\n"
         "  });\n"
         "  document.querySelectorAll('iframe').forEach(function (f) { if (f.contentWindow === e.source) f.remove(); });\n"
         " } else got.push(m);\n"
         " document.getElementById('out').textContent = JSON.stringify(got); });\n</script>\n"
      << frames << "</body></html>\n";
  const fs::path profile = work_dir / "profile";
  fs::remove_all(profile);
  const std::string dom = run({chromium_path(), "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--user-data-dir=" + profile.string(), "--allow-file-access-from-files",
                               "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                               "--virtual-time-budget=" + std::to_string(kVirtualTimeBudgetMs), "--dump-dom",
                               "file://" + fs::absolute(work_dir / "harness.html").string()});
  const std::size_t a = dom.find("<pre id=\"out\">");
  const std::size_t b = dom.find("</pre>", a);
  if (a == std::string::npos || b == std::string::npos) throw std::runtime_error("no harness output: " + dom.substr(0, 300));
  const auto got = nlohmann::json::parse(unescape_html(dom.substr(a + 14, b - a - 14)));
  nlohmann::json reports = nlohmann::json::array();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string name = "check_" + std::to_string(i) + "_" + pages[i].filename().string();
    nlohmann::json found = {{"page", name}, {"errors", {"no report"}}, {"charts", nlohmann::json::array()}};
    for (const auto& r : got) {
      if (r.value("page", "") == name) found = r;
    }
    reports.push_back(found);
  }
  return reports;
}

// Software WebGL sometimes fails to start when the machine is very busy
// (the GPU process misses its start-up deadline). A page whose only trouble
// is that is checked once more on its own; anything else stands.
bool only_webgl_start_failed(const nlohmann::json& report) {
  const auto& errors = report["errors"];
  if (!errors.is_array() || errors.empty()) return false;
  for (const auto& e : errors) {
    if (!e.is_string() || e.get<std::string>().find("WebGL") == std::string::npos) return false;
  }
  return true;
}

}  // namespace

nlohmann::json check_pages_in_chromium(const std::vector<fs::path>& pages, const fs::path& work_dir) {
  nlohmann::json reports = check_pages_once(pages, work_dir);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!only_webgl_start_failed(reports[i])) continue;
    nlohmann::json again = check_pages_once({pages[i]}, work_dir / ("again_" + std::to_string(i)));
    again[0]["page"] = reports[i]["page"];
    reports[i] = again[0];
  }
  return reports;
}

}  // namespace bx::testing
