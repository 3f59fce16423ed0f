#include "host/testing/browser_check.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/net/devtools.h"
#include "host/testing/headless_chromium.h"

namespace bx::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using nlohmann::json;

namespace {

// At the top of <head>, before any library: records the page's errors, holds
// the timers it sets before its first view is read, and follows what is
// still being drawn (plotly.js figures, word-cloud layouts).
const char* kRecorder = R"(<script>
(function () {
  var errors = window.__bxErrors = [];
  window.addEventListener('error', function (e) { errors.push('error: ' + (e.message || e.type)); }, true);
  window.addEventListener('unhandledrejection', function (e) { errors.push('rejection: ' + e.reason); });
  var consoleError = console.error;
  console.error = function () {
    errors.push('console: ' + Array.prototype.join.call(arguments, ' '));
    return consoleError.apply(console, arguments);
  };
  window.__bxDone = function (report) { parent.postMessage({bxReport: JSON.stringify(report)}, '*'); };

  // Timers set while held are started by __bxRelease(kind): timeouts once
  // the first view is read, intervals (a page switching its views) once the
  // first drawing is read. With `once`, a released interval runs one time
  // and is then held again, so the page stays in its second view.
  var realSetTimeout = window.setTimeout, realSetInterval = window.setInterval, realClear = window.clearTimeout;
  var holding = {timeout: true, interval: true}, held = [], started = {}, nextId = 1000000000;
  function holder(kind, real) {
    return function () {
      if (!holding[kind]) return real.apply(window, arguments);
      var id = ++nextId;
      held.push({kind: kind, id: id, real: real, args: Array.prototype.slice.call(arguments)});
      return id;
    };
  }
  window.setTimeout = holder('timeout', realSetTimeout);
  window.setInterval = holder('interval', realSetInterval);
  window.clearTimeout = window.clearInterval = function (id) {
    var before = held.length;
    held = held.filter(function (h) { return h.id !== id; });
    if (held.length !== before) return;
    if (started.hasOwnProperty(id)) {
      realClear(started[id]);
      delete started[id];
      return;
    }
    realClear(id);
  };
  window.__bxRelease = function (kind, once) {
    holding[kind] = false;
    var mine = held.filter(function (h) { return h.kind === kind; });
    held = held.filter(function (h) { return h.kind !== kind; });
    mine.forEach(function (h) {
      var args = h.args.slice();
      if (once && typeof args[0] === 'function') {
        var fn = args[0];
        args[0] = function () {
          realClear(started[h.id]);
          delete started[h.id];
          held.push(h);
          return fn.apply(this, arguments);
        };
      }
      started[h.id] = h.real.apply(window, args);
    });
  };

  // plotly.js figures still being drawn: each Plotly.newPlot until its
  // promise settles.
  var plotting = 0, plotly;
  window.__bxPlotting = function () { return plotting; };
  Object.defineProperty(window, 'Plotly', {configurable: true, enumerable: true,
    get: function () { return plotly; },
    set: function (v) {
      plotly = v;
      if (!v || typeof v.newPlot !== 'function' || v.__bxFollowed) return;
      v.__bxFollowed = true;
      var newPlot = v.newPlot;
      v.newPlot = function () {
        var p = newPlot.apply(this, arguments);
        ++plotting;
        Promise.resolve(p).then(function () { --plotting; },
                                function (e) { errors.push('plot: ' + e); --plotting; });
        return p;
      };
    }});

  // Word clouds still being laid out: from the layout's 'wordcloudstart' to
  // its 'wordcloudstop' (a new start on the same canvas replaces the old).
  var layouts = [];
  window.__bxLayouting = function () { return layouts.length; };
  var dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (e) {
    if (e && e.type === 'wordcloudstart' && layouts.indexOf(this) < 0) layouts.push(this);
    if (e && e.type === 'wordcloudstop') layouts = layouts.filter(function (el) { return el !== this; }, this);
    return dispatch.apply(this, arguments);
  };
})();
</script>)";

// At the end of <body>: the page's first view at once (every chart script
// has run, no held timer of the page has), then what it drew once it has
// settled, and for a switching page its second view, settled in turn.
const char* kReporter = R"(<script>
(function () {
  var page = decodeURIComponent(location.pathname.split('/').pop());
  function charts() {
    return Array.prototype.map.call(document.querySelectorAll('[data-bx-chart]'), function (el) {
      return {el: el, inst: window.echarts && echarts.getInstanceByDom(el)};
    });
  }
  var report = {page: page, errors: [], charts: [], svgText: '', button: null, globals: {}};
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
  report.errors = __bxErrors.slice().concat(report.errors);
  var seen = __bxErrors.length;

  // The series types each chart draws now.
  function views() {
    return charts().map(function (c) { return c.inst ? (c.inst.getOption().series || []).map(function (s) { return s.type; }) : []; });
  }
  // Nothing left to draw: every chart's animations have run out (endless
  // ones, such as an effect trail, aside), no update or progressive step is
  // pending, word clouds are laid out, figures drawn and fonts loaded.
  function settled() {
    if (__bxLayouting() > 0 || __bxPlotting() > 0 || document.fonts.status !== 'loaded') return false;
    return charts().every(function (c) {
      if (!c.inst) return true;
      if (c.inst.__pendingUpdate || (c.inst._scheduler && c.inst._scheduler.unfinished)) return false;
      for (var clip = c.inst.getZr().animation._head; clip; clip = clip.next) if (!clip.loop) return false;
      return true;
    });
  }
  // Calls `then` in the first of two frames in a row where the page has
  // settled and `also()` holds.
  function whenSettled(also, then) {
    var calm = 0;
    function frame() {
      calm = settled() && also() ? calm + 1 : 0;
      if (calm >= 2) then(); else requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
  }

  // What the page shows now.
  function drawing() {
    var drawn = {charts: [], svgText: '', layout: null, failed: []};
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
        drawn.charts.push({view: (opt.series || []).map(function (s) { return s.type; }),
                           texts: texts, points: points, colors: colors, drawn: drawnItems, items: dataItems,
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
    } catch (e) { drawn.failed.push('reporter: ' + e); }
    return drawn;
  }
  function newErrors(drawn) {
    var fresh = __bxErrors.slice(seen).concat(drawn.failed);
    seen = __bxErrors.length;
    return fresh;
  }

  __bxRelease('timeout');
  whenSettled(function () { return true; }, function () {
    var first = drawing();
    first.charts.forEach(function (c, i) { if (report.charts[i]) Object.assign(report.charts[i], c); });
    report.svgText = first.svgText;
    report.layout = first.layout;
    report.figures = first.figures;
    report.errors = report.errors.concat(newErrors(first));
    if (report.button === null) {
      __bxRelease('interval');
      __bxDone(report);
      return;
    }
    // A page switching its views: its timer runs once, and the second view
    // is read once it is drawn and settled.
    var before = JSON.stringify(views());
    __bxRelease('interval', true);
    whenSettled(function () { return JSON.stringify(views()) !== before; }, function () {
      var second = drawing();
      report.next = {charts: second.charts, layout: second.layout, svgText: second.svgText};
      report.errors = report.errors.concat(newErrors(second));
      __bxDone(report);
    });
  });
})();
</script>)";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Name of the copy of page `i`.
std::string copy_name(std::size_t i, const fs::path& page) { return "check_" + std::to_string(i) + "_" + page.filename().string(); }

// "file:///..." of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded (as the browser spells the page's address).
std::string file_url(const fs::path& p) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : fs::absolute(p).string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

json no_report(const std::string& name, const std::string& why) {
  return {{"page", name}, {"errors", {"no report" + (why.empty() ? "" : ": " + why)}}, {"charts", json::array()}};
}

// Generous bounds that only end a run gone wrong (a page that never
// settles, a browser that hangs); a page on a busy machine takes seconds.
constexpr std::chrono::minutes kTabLimit{8};
constexpr std::chrono::seconds kOpenLimit{120};

// Pages side by side: as many tabs as half the cores, at least two and at
// most four (more only compete for the same cores). Each tab is a renderer
// process of its own and loads its share of the pages, one after another,
// into the frames of one harness page (a tab a page would start a renderer
// for each).
std::size_t tabs_for(std::size_t pages) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(pages, std::clamp<std::size_t>(cores / 2, 2, 4));
}

// A tab shows its pages in frames of 800x600 side by side, each on the
// screen (a frame out of view would not be drawn, and its animations would
// never end), the next page loaded into a frame once its page has reported.
// Pages are drawn in real time and composited in software: one frame at a
// time per tab took the least processor time (115 processor-seconds for the
// figure pages, against 127 for two or three at once and 144 for all of a
// tab's pages at once) and the least wall time.
constexpr int kFrameWidth = 800, kFrameHeight = 600;
constexpr std::size_t kFramesAtOnce = 1;
std::size_t frames_at_once(std::size_t pages) { return std::min(pages, kFramesAtOnce); }

// A harness page loading `names` (files beside it) into `at_once` frames:
// each frame's report comes in a message, and the frame then loads the next
// page not yet loaded (or a blank one, its page's timers going with it);
// window.__bxAll settles with every report once all have come.
std::string harness_page(const std::vector<std::string>& names, std::size_t at_once) {
  std::string pages;
  for (const auto& n : names) {
    std::string src;
    for (unsigned char c : n) {
      if (std::isalnum(c) || std::strchr("-._~", c)) {
        src += static_cast<char>(c);
      } else {
        static const char* kHex = "0123456789ABCDEF";
        src += '%';
        src += kHex[c >> 4];
        src += kHex[c & 15];
      }
    }
    pages += (pages.empty() ? "\"" : ", \"") + src + "\"";
  }
  std::string frames;
  for (std::size_t i = 0; i < at_once; ++i) frames += "<iframe></iframe>\n";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>\n"
         "html, body { margin: 0; overflow: hidden; }\n"
         "body { display: flex; }\n"
         "iframe { width: " + std::to_string(kFrameWidth) + "px; height: " + std::to_string(kFrameHeight) +
         "px; border: 0; display: block; flex: none; }\n"
         "</style></head><body>\n" + frames + "<script>\n"
         "var pages = [" + pages + "], next = 0, got = [];\n"
         "function load(f) { f.src = next < pages.length ? pages[next++] : 'about:blank'; }\n"
         "window.__bxAll = new Promise(function (resolve) {\n"
         "  window.addEventListener('message', function (e) {\n"
         "    if (!e.data || typeof e.data.bxReport !== 'string') return;  // a page's own message\n"
         "    got.push(JSON.parse(e.data.bxReport));\n"
         "    document.querySelectorAll('iframe').forEach(function (f) { if (f.contentWindow === e.source) load(f); });\n"
         "    if (got.length === pages.length) resolve(JSON.stringify(got));\n"
         "  });\n"
         "});\n"
         "document.querySelectorAll('iframe').forEach(load);\n"
         "</script>\n</body></html>\n";
}

asio::awaitable<void> wait(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Opens `harness` (holding `frames` frames) in a tab of its own and returns
// the reports its frames gave.
asio::awaitable<json> check_in_tab(net::DevToolsSession& browser, int port, const fs::path& harness, std::size_t frames) {
  net::DevToolsOptions options;
  options.command_timeout = kTabLimit;
  options.open_timeout = kOpenLimit;
  json create = {{"url", "about:blank"}, {"newWindow", true}};
  json created = co_await browser.call("Target.createTarget", create);
  const std::string target = created.value("targetId", "");
  auto tab = net::DevToolsSession::create(co_await asio::this_coro::executor,
                                          "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + target, options);
  std::exception_ptr failed;
  std::string text;
  try {
    co_await tab->open();
    json metrics = {{"width", kFrameWidth * static_cast<int>(frames_at_once(frames))}, {"height", kFrameHeight}, {"deviceScaleFactor", 1},
                    {"mobile", false}};
    co_await tab->call("Emulation.setDeviceMetricsOverride", metrics);
    json navigate = {{"url", file_url(harness)}};
    co_await tab->call("Page.navigate", navigate);
    // The reports, once every frame has given its own. Asked of the harness
    // document itself: until the navigation has replaced the blank one, the
    // answer is "elsewhere" and the question is asked again.
    const std::string ask =
        "(function () {\n"
        "  if (decodeURIComponent(location.pathname) !== " + json(harness.string()).dump() + ") return 'elsewhere';\n"
        "  function all() { return window.__bxAll || 'no harness'; }\n"
        "  if (document.readyState !== 'loading') return all();\n"
        "  return new Promise(function (resolve) {\n"
        "    document.addEventListener('DOMContentLoaded', function () { resolve(all()); });\n"
        "  });\n"
        "})()";
    json evaluate = {{"expression", ask}, {"awaitPromise", true}, {"returnByValue", true}};
    const auto give_up = std::chrono::steady_clock::now() + kTabLimit;
    for (;;) {
      json answer;
      bool again = false;
      try {
        answer = co_await tab->call("Runtime.evaluate", evaluate);
      } catch (const net::DevToolsError& e) {
        // Chrome's own error (code below -1): the blank document's context
        // went while the question was asked. A lost connection (0) or no
        // answer in time (-1) ends the tab.
        if (e.code() >= -1 || std::chrono::steady_clock::now() > give_up) throw;
        again = true;
      }
      if (!again) {
        if (answer.contains("exceptionDetails")) throw std::runtime_error(answer["exceptionDetails"].dump());
        const json& value = answer["result"]["value"];
        text = value.is_string() ? value.get<std::string>() : "";
        if (text != "elsewhere") break;
        if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the harness never opened");
      }
      co_await wait(std::chrono::milliseconds(20));
    }
  } catch (...) {
    failed = std::current_exception();
  }
  tab->close();
  json close = {{"targetId", target}};
  try {
    co_await browser.call("Target.closeTarget", close);
  } catch (const std::exception&) {
  }
  if (failed) std::rethrow_exception(failed);
  co_return json::parse(text);
}

// What the tabs of one browser share while they run.
struct TabRun {
  std::shared_ptr<net::DevToolsSession> browser;
  int port = 0;
  std::map<std::string, json>* by_name = nullptr;  // the reports, by page
  std::size_t* running = nullptr;                  // tabs not done yet
  bool* finished = nullptr;                        // set once none is left
};

// One tab's share of the pages: their reports, or for each a report of the
// failure. (Parameters by value: they live in the coroutine's own frame.)
asio::awaitable<void> run_tab(TabRun run, fs::path harness, std::vector<std::string> share) {
  try {
    json reports = co_await check_in_tab(*run.browser, run.port, harness, share.size());
    for (auto& r : reports) {
      const std::string page = r.value("page", "");
      (*run.by_name)[page] = std::move(r);
    }
  } catch (const std::exception& e) {
    for (const auto& n : share)
      if (!run.by_name->count(n)) (*run.by_name)[n] = no_report(n, e.what());
  }
  if (--*run.running == 0) *run.finished = true;
}

asio::awaitable<void> run_tabs(TabRun run, std::vector<fs::path> harnesses, std::vector<std::vector<std::string>> shares) {
  co_await run.browser->open();
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t t = 0; t < harnesses.size(); ++t) asio::co_spawn(ex, run_tab(run, harnesses[t], shares[t]), asio::detached);
}

// Loads every copy (files in `dir`) in one browser, its share in each of a
// few tabs side by side; one report each, in order. The harness pages are
// written beside them, named after `run`.
std::vector<json> check_copies(const fs::path& dir, const std::vector<std::string>& names, const std::string& run) {
  HeadlessChromium chromium({}, {"--disable-gpu", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                                 "--allow-file-access-from-files", "--disable-background-timer-throttling",
                                 "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"});
  // The pages dealt out in turn, so that the heavy ones spread.
  const std::size_t tabs = tabs_for(names.size());
  std::vector<std::vector<std::string>> shares(tabs);
  for (std::size_t i = 0; i < names.size(); ++i) shares[i % tabs].push_back(names[i]);
  std::vector<fs::path> harnesses;
  for (std::size_t t = 0; t < tabs; ++t) {
    harnesses.push_back(fs::absolute(dir / ("harness_" + run + "_" + std::to_string(t) + ".html")));
    std::ofstream(harnesses.back(), std::ios::binary) << harness_page(shares[t], frames_at_once(shares[t].size()));
  }
  std::map<std::string, json> by_name;
  std::size_t running = tabs;
  bool finished = false;
  std::string browser_failure;
  asio::io_context io;
  net::DevToolsOptions options;
  options.command_timeout = kOpenLimit;
  options.open_timeout = kOpenLimit;
  TabRun shared{net::DevToolsSession::create(io.get_executor(), chromium.browser_ws_url(), options), chromium.port(),
                &by_name, &running, &finished};
  asio::co_spawn(io, run_tabs(shared, harnesses, shares), [&](std::exception_ptr e) {
    if (!e) return;
    finished = true;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      browser_failure = x.what();
    }
  });
  // Until every tab has its reports; the closing connections are not waited
  // for (the browser goes with `chromium`).
  while (!finished && io.run_one() > 0) {
  }
  if (!browser_failure.empty()) throw std::runtime_error("cannot drive Chromium: " + browser_failure);
  std::vector<json> reports;
  for (const auto& n : names) reports.push_back(by_name.count(n) ? by_name[n] : no_report(n, ""));
  return reports;
}

// Software WebGL sometimes fails to start when the machine is very busy
// (the GPU process misses its start-up deadline). A page whose only trouble
// is that is checked once more in a browser of its own; anything else stands.
bool only_webgl_start_failed(const json& report) {
  const auto& errors = report["errors"];
  if (!errors.is_array() || errors.empty()) return false;
  for (const auto& e : errors) {
    if (!e.is_string() || e.get<std::string>().find("WebGL") == std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

json check_pages_in_chromium(const std::vector<fs::path>& pages, const fs::path& work_dir) {
  fs::create_directories(work_dir);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string html = slurp(pages[i]);
    const std::size_t head = html.find("<head>");
    if (head != std::string::npos) html.insert(head + 6, kRecorder);
    const std::size_t body_end = html.rfind("</body>");
    html.insert(body_end == std::string::npos ? html.size() : body_end, kReporter);
    names.push_back(copy_name(i, pages[i]));
    std::ofstream(work_dir / names.back(), std::ios::binary) << html;
  }
  std::vector<json> reports = names.empty() ? std::vector<json>{} : check_copies(work_dir, names, "all");
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (!only_webgl_start_failed(reports[i])) continue;
    reports[i] = check_copies(work_dir, {names[i]}, "again" + std::to_string(i))[0];
  }
  json out = json::array();
  for (auto& r : reports) out.push_back(std::move(r));
  return out;
}

}  // namespace bx::testing
