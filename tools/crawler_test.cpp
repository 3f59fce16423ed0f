// The crawlers against a real headless Chromium showing fixture pages served
// on loopback: rows that change on a timer, a JavaScript-paginated list whose
// last page has no next button, tabs closed under a running crawler.
#include "tools/crawler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/cell_array.h"
#include "core/status.h"
#include "host/run/key_state.h"
#include "host/net/devtools.h"
#include "host/net/http_client.h"
#include "host/testing/browser_check.h"
#include "host/testing/files.h"
#include "host/testing/headless_chromium.h"
#include "host/testing/loopback_server.h"
#include "host/testing/process.h"
#include "host/book/workbook.h"
#include "host/calc/binding.h"
#include "host/xlsx/workbook_file.h"

namespace bx::tools {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// What a stream handed its cell: a status text or a row list.
struct Out {
  std::string status;  // set for a 1x1 status value
  Rows rows;
  bool is_status = false;
};

Out to_out(const CellArray& a) {
  Out o;
  for (std::size_t r = 0; r < a.rows(); ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < a.cols(); ++c) row.push_back(a.at(r, c).is_text() ? a.at(r, c).as_text() : "?");
    o.rows.push_back(row);
  }
  return o;
}

struct Crawl {
  std::vector<Out> outs;
  std::optional<std::string> error;
  bool stopped = false;
};

// Drives `s` until `enough` holds for what came so far, it ends, or 120 s
// pass (a loaded machine starts and loads pages slowly).
Crawl drive(Stream s, const std::function<bool(const std::vector<Out>&)>& enough,
          const std::function<void(const std::vector<Out>&)>& on_each = {}) {
  Crawl run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto on_array = [&](const CellArray& a) {
    run.outs.push_back(to_out(a));
    if (on_each) on_each(run.outs);
  };
  try {
    run.stopped = !s.drive([&](const Value& v) { run.outs.push_back(Out{v.is_text() ? v.as_text() : "?", {}, true}); },
                           [&] { return enough(run.outs) || std::chrono::steady_clock::now() > deadline; }, on_array);
  } catch (const std::exception& e) {
    run.error = e.what();
  }
  return run;
}

// What a stream handed its cell, one value a line, for failure messages.
std::string shown(const std::vector<Out>& outs) {
  std::string text;
  for (const Out& o : outs) {
    for (const auto& row : o.rows)
      for (const auto& cell : row) text += cell + "|";
    text += "\n";
  }
  return text;
}

std::string first_text(const Out& o) { return o.rows.size() == 1 && o.rows[0].size() == 1 ? o.rows[0][0] : ""; }

// Row lists only (values after the start's four status texts).
std::vector<Rows> row_lists(const std::vector<Out>& outs, std::size_t from = 4) {
  std::vector<Rows> lists;
  for (std::size_t i = from; i < outs.size(); ++i) lists.push_back(outs[i].rows);
  return lists;
}

const char* kChangingPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>rows</title></head>
<body><div id="list">
<div class="row"><span class="name"> 苹果 </span><span class="price">3.5 <b>元</b></span></div>
<div class="row"><span class="name">香蕉</span><span class="price">2</span></div>
</div>
<script>
// The rows change once the test opens /go (after the first rows arrived).
var changed = false;
var poll = setInterval(function () {
  fetch('/go').then(function (r) {
    if (!r.ok || changed) return;
    changed = true;
    clearInterval(poll);
    var list = document.getElementById('list');
    list.removeChild(list.children[0]);
    var d = document.createElement('div');
    d.className = 'row';
    d.innerHTML = '<span class="name">橙子</span><span class="price">4</span>';
    list.appendChild(d);
  });
}, 100);
</script></body></html>)";

// Two rows, the second sent a while after the first: every load of this page
// leaves it half parsed (one row) for a time.
const char* kSlowPageStart = R"(<!doctype html><html><head><meta charset="utf-8"><title>rows</title></head>
<body><div id="list">
<div class="row"><span class="name">苹果</span></div>
)";
const char* kSlowPageEnd = R"(<div class="row"><span class="name">香蕉</span></div>
</div></body></html>)";

// Three pages of two rows; page 2 repeats a row of page 1; the last page has
// no next button. Every page is drawn by script, the address never changes.
const char* kPagedPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>paged</title></head>
<body><div id="list"></div><div id="nav"></div>
<script>
var pages = [[['a', '1'], ['b', '2']], [['b', '2'], ['c', '3']], [['d', '4'], ['e', '5']]];
var page = 0;
function draw() {
  var html = '';
  pages[page].forEach(function (r) {
    html += '<div class="row"><i>' + r[0] + '</i><u>' + r[1] + '</u></div>';
  });
  document.getElementById('list').innerHTML = html;
  document.getElementById('nav').innerHTML =
      page + 1 < pages.length ? '<a class="next" data-x="n" onclick="page++; draw(); return false;" href="#">下一页</a>' : '';
}
draw();
</script></body></html>)";

// Waits until every tab of `chromium` has parsed its page (its title shows).
void wait_for_pages(const testing::HeadlessChromium& chromium) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto list = net::fetch(net::HttpRequest::get(chromium.endpoint() + "/json/list"));
    if (list.ok()) {
      auto targets = net::parse_target_list(list->body);
      if (targets.ok()) {
        auto pages = net::page_targets(*targets);
        bool ready = !pages.empty();
        for (const auto& t : pages) ready = ready && (t.title == "rows" || t.title == "paged");
        if (ready) return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class CrawlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::chromium_path().empty()) GTEST_SKIP() << "no Chromium";
    testing::LoopbackServer::Response changing;
    changing.body = kChangingPage;
    changing.content_type = "text/html; charset=utf-8";
    server_.route("/rows.html", changing);
    testing::LoopbackServer::Response paged;
    paged.body = kPagedPage;
    paged.content_type = "text/html; charset=utf-8";
    server_.route("/paged.html", paged);
    testing::LoopbackServer::Response slow;
    slow.chunks = {kSlowPageStart, kSlowPageEnd};
    slow.chunk_pause = std::chrono::milliseconds(400);
    slow.content_type = "text/html; charset=utf-8";
    server_.route("/slow.html", slow);
  }
  // How often the browser loaded `path`.
  int loads(const std::string& path) const {
    int n = 0;
    for (const auto& target : server_.requests()) n += target == path;
    return n;
  }
  // Lets the changing page change its rows.
  void open_go() {
    testing::LoopbackServer::Response go;
    go.body = "1";
    go.content_type = "text/plain";
    server_.route("/go", go);
  }
  // Opens /go once the first row list arrived.
  std::function<void(const std::vector<Out>&)> change_after_first_rows() {
    return [this](const std::vector<Out>& outs) {
      if (outs.size() == 5) open_go();
    };
  }
  testing::LoopbackServer server_;
};

TEST_F(CrawlerTest, StreamsTheStatusTextsThenTheRowsWheneverTheyChange) {
  testing::HeadlessChromium chromium({server_.url("/rows.html")});
  wait_for_pages(chromium);
  CrawlerParams p;
  p.main_xpath = "/html/body/div/div";
  p.element_xpaths = {"//span[@class='name']/text()", "//span[@class='price']//text()", "//em/text()"};
  p.browser_url = chromium.endpoint();
  Crawl run = drive(crawler(p), [](const std::vector<Out>& o) { return o.size() >= 6; }, change_after_first_rows());
  ASSERT_FALSE(run.error) << *run.error;
  ASSERT_GE(run.outs.size(), 6u);
  EXPECT_EQ(first_text(run.outs[0]), "当前打开了 1 个标签页");
  EXPECT_EQ(first_text(run.outs[1]), "正在连接到活跃标签页");
  EXPECT_EQ(first_text(run.outs[2]), "已连接到活跃标签页");
  EXPECT_EQ(first_text(run.outs[3]), "正在抓取 " + server_.url("/rows.html"));
  // Texts stripped, two text nodes joined, a missing cell empty; the row list
  // is yielded again only once the timer changed the rows.
  EXPECT_EQ(run.outs[4].rows, (Rows{{"苹果", "3.5 元", ""}, {"香蕉", "2", ""}}));
  EXPECT_EQ(run.outs[5].rows, (Rows{{"香蕉", "2", ""}, {"橙子", "4", ""}}));
}

TEST_F(CrawlerTest, CumulativeModeKeepsRowsThatLeftThePage) {
  testing::HeadlessChromium chromium({server_.url("/rows.html")});
  wait_for_pages(chromium);
  CrawlerParams p;
  p.main_xpath = "/html/body/div/div";
  p.element_xpaths = {"//span[@class='name']/text()"};
  p.is_cumulative = true;
  p.browser_url = chromium.endpoint();
  Crawl run = drive(crawler(p), [](const std::vector<Out>& o) { return o.size() >= 6; }, change_after_first_rows());
  ASSERT_FALSE(run.error) << *run.error;
  ASSERT_GE(run.outs.size(), 6u);
  EXPECT_EQ(run.outs[4].rows, (Rows{{"苹果"}, {"香蕉"}}));
  EXPECT_EQ(run.outs[5].rows, (Rows{{"苹果"}, {"香蕉"}, {"橙子"}}));
}

TEST_F(CrawlerTest, CollectedRowsStopGrowingAtTheCap) {
  testing::HeadlessChromium chromium({server_.url("/rows.html")});
  wait_for_pages(chromium);
  CrawlerParams p;
  p.main_xpath = "/html/body/div/div";
  p.element_xpaths = {"//span[@class='name']/text()"};
  p.is_cumulative = true;
  p.max_collected = 2;
  p.browser_url = chromium.endpoint();
  Crawl run = drive(
      crawler(p), [&](const std::vector<Out>& o) { return o.size() >= 6; }, change_after_first_rows());
  ASSERT_FALSE(run.error) << *run.error;
  // The changed rows make a new digest, but the new row is not collected.
  ASSERT_EQ(run.outs.size(), 6u);
  EXPECT_EQ(run.outs[4].rows, (Rows{{"苹果"}, {"香蕉"}}));
  EXPECT_EQ(run.outs[5].rows, (Rows{{"苹果"}, {"香蕉"}}));
}

TEST_F(CrawlerTest, ReloadingAfterEachPassKeepsStreaming) {
  testing::HeadlessChromium chromium({server_.url("/slow.html")});
  wait_for_pages(chromium);
  CrawlerParams p;
  p.main_xpath = "/html/body/div/div";
  p.element_xpaths = {"//span[@class='name']/text()"};
  p.is_reload = true;
  p.browser_url = chromium.endpoint();
  // The page is reloaded after each pass, and each load shows one row
  // before the other: the passes read the page only once it is parsed
  // whole, so its rows come once and the stream survives four reloads.
  Crawl run = drive(crawler(p), [&](const std::vector<Out>&) { return loads("/slow.html") >= 5; });
  ASSERT_FALSE(run.error) << *run.error;
  EXPECT_GE(loads("/slow.html"), 5);
  ASSERT_EQ(run.outs.size(), 5u) << shown(run.outs);
  EXPECT_EQ(run.outs[4].rows, (Rows{{"苹果"}, {"香蕉"}}));
}

TEST_F(CrawlerTest, NothingListeningIsReportedWithTheAddress) {
  CrawlerParams p;
  p.browser_url = "http://127.0.0.1:1";
  Crawl run = drive(crawler(p), [](const std::vector<Out>&) { return false; });
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->rfind("无法连接 http://127.0.0.1:1: ", 0), 0u) << *run.error;
  EXPECT_TRUE(run.outs.empty());
  CrawlerAllParams q;
  q.browser_url = server_.url("");  // answers, but is no DevTools endpoint
  Crawl run2 = drive(crawler_all(q), [](const std::vector<Out>&) { return false; });
  ASSERT_TRUE(run2.error);
  EXPECT_EQ(run2.error->rfind("无法连接 " + server_.url("") + ": ", 0), 0u) << *run2.error;
}

TEST_F(CrawlerTest, ALostTabIsReplacedAndTheLastOneEndsTheStream) {
  testing::HeadlessChromium chromium({server_.url("/rows.html")});
  wait_for_pages(chromium);
  net::HttpRequest open_tab = net::HttpRequest::get(chromium.endpoint() + "/json/new?" + server_.url("/paged.html"));
  open_tab.method = "PUT";
  auto opened = net::fetch(open_tab);
  ASSERT_TRUE(opened.ok() && opened->status == 200) << opened.status().message();
  wait_for_pages(chromium);
  CrawlerParams p;
  p.main_xpath = "/html/body/div/div";
  p.element_xpaths = {"string(.)"};
  p.browser_url = chromium.endpoint();
  std::vector<std::string> closed;
  // Closes the tab being watched (the first listed) after its first rows,
  // then the one that replaced it.
  auto close_first_tab = [&] {
    auto list = net::fetch(net::HttpRequest::get(chromium.endpoint() + "/json/list"));
    ASSERT_TRUE(list.ok());
    auto targets = net::page_targets(*net::parse_target_list(list->body));
    ASSERT_FALSE(targets.empty());
    closed.push_back(targets.front().id);
    auto r = net::fetch(net::HttpRequest::get(chromium.endpoint() + "/json/close/" + targets.front().id));
    ASSERT_TRUE(r.ok());
  };
  Crawl run = drive(
      crawler(p), [](const std::vector<Out>&) { return false; },
      [&](const std::vector<Out>& outs) {
        if (outs.size() == 5) close_first_tab();
        if (outs.size() > 5 && first_text(outs.back()) != "重新激活" && closed.size() == 1) close_first_tab();
      });
  EXPECT_EQ(first_text(run.outs[0]), "当前打开了 2 个标签页");
  ASSERT_GE(run.outs.size(), 7u);
  EXPECT_EQ(first_text(run.outs[5]), "重新激活");
  EXPECT_FALSE(run.outs[6].rows.empty());  // the other tab's rows, in the same pass
  ASSERT_TRUE(run.error);
  EXPECT_NE(run.error->find("标签页已关闭"), std::string::npos) << *run.error;
}

TEST_F(CrawlerTest, PagedCrawlerWalksEveryPageAndStopsOnEsc) {
  testing::HeadlessChromium chromium({server_.url("/paged.html")});
  wait_for_pages(chromium);
  CrawlerAllParams p;
  p.main_xpath = "/html/body/div[1]/div";
  p.element_xpaths = {"//i/text()", "//u/text()"};
  // Double quotes in the next-page XPath are searched and clicked as single ones.
  p.next_button_xpath = R"(//a[@data-x="n"])";
  p.sleep_time = 0.3;
  p.browser_url = chromium.endpoint();
  std::atomic<bool> esc{false};
  ScopedKeyState keys([&](std::string_view key) { return key == "esc" && esc.load(); });
  ::testing::internal::CaptureStdout();
  Crawl run = drive(crawler_all(p), [](const std::vector<Out>&) { return false; },
                  [&](const std::vector<Out>& outs) {
                    if (outs.back().rows.size() == 5) esc = true;  // every page seen: hold Esc
                  });
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(run.error) << *run.error;
  EXPECT_FALSE(run.stopped);  // it ended by itself
  EXPECT_EQ(printed, "用户终止操作\n");
  std::vector<Rows> lists = row_lists(run.outs);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0], (Rows{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(lists[1], (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(lists[2], (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}));
}

TEST_F(CrawlerTest, PagedCrawlerStartedWithEscHeldEndsInItsFirstPass) {
  testing::HeadlessChromium chromium({server_.url("/paged.html")});
  wait_for_pages(chromium);
  CrawlerAllParams p;
  p.main_xpath = "/html/body/div[1]/div";
  p.browser_url = chromium.endpoint();
  ScopedKeyState keys([](std::string_view key) { return key == "esc"; });
  ::testing::internal::CaptureStdout();
  Crawl run = drive(crawler_all(p), [](const std::vector<Out>&) { return false; });
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(run.error) << *run.error;
  EXPECT_EQ(run.outs.size(), 4u);
  EXPECT_EQ(printed, "用户终止操作\n");
}

// ---- The crawlers as a user runs them: formulas in a workbook, `brivex calc`

// Runs `brivex calc BOOK --trust --seconds N` with settings and logs kept in
// `dir`; returns what it printed.
std::string brivex_calc(const testing::TempDir& dir, const std::filesystem::path& book, int seconds) {
  auto r = testing::run_program({std::string(BRIVEX_BINARY_DIR) + "/brivex", "calc", book.string(), "--trust",
                                 "--seconds", std::to_string(seconds)},
                                {"XDG_DATA_HOME=" + (dir / "data").string(),
                                 "XDG_CONFIG_HOME=" + (dir / "config").string(), "BRIVEX_NO_BROWSER=1"},
                                testing::Capture::out_and_err);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// A workbook with the XPaths on sheet 数据 (A1 the rows, B1:B2 the cells'
// texts, C1 a cell XPath without /text(), E1 empty, F1 the next-page link)
// and `formulas` on sheet Out, from A1 on, three columns apart.
void crawl_book(const std::filesystem::path& path, const std::vector<std::string>& formulas) {
  auto book = Workbook::create();
  Worksheet* data = book->sheet(std::size_t{0});
  ASSERT_TRUE(data->set_name("数据").ok());
  data->set_value(0, 0, Value("/html/body/div[1]/div"));
  data->set_value(0, 1, Value("//i/text()"));
  data->set_value(1, 1, Value("//u/text()"));
  data->set_value(0, 2, Value("//i"));
  data->set_value(0, 5, Value("//a[@class=\"next\"]"));
  auto out = book->add_sheet("Out", 1);
  ASSERT_TRUE(out.ok());
  for (std::size_t i = 0; i < formulas.size(); ++i) (*out)->set_formula(0, static_cast<int>(3 * i), formulas[i]);
  ASSERT_TRUE(save_workbook_as(*book, path).ok());
}

// The saved values of `rows` x `cols` cells of Out from (0, col), as texts.
Rows saved_cells(const std::filesystem::path& path, int col, int rows, int cols) {
  auto book = open_workbook(path);
  EXPECT_TRUE(book.ok());
  if (!book.ok()) return {};
  Worksheet* out = (*book)->sheet("Out");
  Rows got;
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int c = col; c < col + cols; ++c) {
      const Value& v = out->value(r, c);
      row.push_back(v.is_empty() ? "" : v.is_error() ? describe_error(v) : py_str(v));
    }
    got.push_back(row);
  }
  return got;
}

TEST_F(CrawlerTest, BrivexCalcFillsTheCellsFromThePageAndSaysTheyWereStopped) {
  testing::TempDir dir("crawler_calc");
  testing::HeadlessChromium chromium({server_.url("/paged.html")});
  wait_for_pages(chromium);
  const std::string endpoint = "\"" + chromium.endpoint() + "\"";
  // The single-page crawler: the rows of the first page; a cell XPath
  // without /text() says why nothing was read; an empty XPath cell is
  // refused at once.
  crawl_book(dir / "single.xlsx", {"bt_Crawler(\"数据!A1\",\"数据!B1:B2\",\"否\",\"否\"," + endpoint + ")",
                                   "bt_Crawler(\"数据!A1\",\"数据!C1\",\"否\",\"否\"," + endpoint + ")",
                                   "bt_Crawler(\"数据!E1\",\"数据!B1:B2\",\"否\",\"否\"," + endpoint + ")"});
  std::string printed = brivex_calc(dir, dir / "single.xlsx", 3);
  EXPECT_NE(printed.find("calculated 3 formulas, 1 errors, 2 stopped unfinished; saved"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("stopped unfinished (the stop came first; each keeps the last value it streamed): Out!A1 "
                         "Out!D1\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(saved_cells(dir / "single.xlsx", 0, 3, 2), (Rows{{"a", "1"}, {"b", "2"}, {"", ""}}));
  EXPECT_EQ(saved_cells(dir / "single.xlsx", 3, 1, 1),
            (Rows{{"找到了行，但读不出其中的文字：XPath //i 选中的是元素而不是文字：在它的末尾加上 /text()（或 /@属性名）"}}));
  EXPECT_NE(printed.find("Out!G1: #VALUE! ValueError: main_xpath 没有 XPath（数据!E1 是空的）：请给出要读取的元素的 XPath"),
            std::string::npos)
      << printed;

  // The paged crawler walks every page, collecting the distinct rows.
  crawl_book(dir / "paged.xlsx", {"bt_crawlerAll(\"数据!A1\",\"数据!B1:B2\",\"数据!F1\"," + endpoint + ",0.3)"});
  printed = brivex_calc(dir, dir / "paged.xlsx", 5);
  EXPECT_NE(printed.find("calculated 1 formulas, 0 errors, 1 stopped unfinished; saved"), std::string::npos)
      << printed;
  EXPECT_EQ(saved_cells(dir / "paged.xlsx", 0, 6, 2),
            (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"", ""}}));
}

TEST(ClickScriptTest, TheXPathCannotBreakOutOfItsLiteral) {
  EXPECT_EQ(click_script("//a[@id='n']"),
            "document.evaluate(\"//a[@id='n']\", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, "
            "null).singleNodeValue.click();");
  EXPECT_EQ(click_script("//a\\\"); alert(1); (\"\n"),
            "document.evaluate(\"//a\\\\\\\"); alert(1); (\\\"\\n\", document, null, "
            "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.click();");
}

}  // namespace
}  // namespace bx::tools
