// The crawlers against a real headless Chromium showing fixture pages served
// on loopback: rows that change on a timer, a JavaScript-paginated list whose
// last page has no next button, tabs closed under a running crawler.
#include "tools/crawler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "host/testing/headless_chromium.h"
#include "host/testing/loopback_server.h"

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

// Drives `s` until `enough` holds for what came so far, it ends, or 30 s pass.
Crawl drive(Stream s, const std::function<bool(const std::vector<Out>&)>& enough,
          const std::function<void(const std::vector<Out>&)>& on_each = {}) {
  Crawl run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
  testing::HeadlessChromium chromium({server_.url("/rows.html")});
  wait_for_pages(chromium);
  CrawlerParams p;
  p.main_xpath = "/html/body/div/div";
  p.element_xpaths = {"//span[@class='name']/text()"};
  p.is_reload = true;
  p.browser_url = chromium.endpoint();
  // The page is reloaded every half second and its rows stay: they come
  // once, and the stream survives the reloads.
  auto start = std::chrono::steady_clock::now();
  Crawl run = drive(crawler(p), [&](const std::vector<Out>&) {
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(4);
  });
  ASSERT_FALSE(run.error) << *run.error;
  ASSERT_EQ(run.outs.size(), 5u);
  EXPECT_EQ(run.outs[4].rows, (Rows{{"苹果"}, {"香蕉"}}));
  auto page_loads = 0;
  for (const auto& target : server_.requests()) page_loads += target == "/rows.html";
  EXPECT_GE(page_loads, 4);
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
