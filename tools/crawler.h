// The crawlers: progress streams that read the rows of a list or table on the
// page open in a browser with remote debugging (Chrome/Chromium DevTools
// endpoint), pass after pass, and yield them to their cell when they change.
//
//   crawler      watches one page: status texts, then the current rows (or,
//                cumulative, every distinct row seen) whenever they change;
//                optionally reloads the page after each pass.
//   crawler_all  walks a paged list: collects every distinct row, clicks the
//                next-page element after each pass, and stops while the Esc
//                key is held (host/run/key_state.h), printing "用户终止操作".
//
// Values yielded: status texts as 1x1 arrays ("当前打开了 N 个标签页",
// "正在连接到活跃标签页", "已连接到活跃标签页", "正在抓取 <address>",
// "重新激活"), then row lists as arrays without header row. Errors that end a
// stream: "无法连接 <url>: <why>" (nothing listening, not a DevTools
// endpoint), "标签页已关闭" (the watched tab went and no other is left), "no
// active tab" (the endpoint lists no page), and the DevTools client's own
// errors for failed commands. A row whose HTML cannot be parsed is
// dropped; when a pass finds rows but reads none of them, the status text
// "找到了行，但读不出其中的文字：<why>" stands in for the empty row list (an
// element XPath that selects elements instead of texts). The callers refuse
// an empty XPath before a stream starts.
//
// Tabs are the endpoint's page targets in listed order; the active tab is the
// first one. A tab counts as lost once our DevTools connection to it ended
// (the tab closed, the browser went away); a command that fails because the
// connection went mid-pass also ends the pass, and the next pass attaches to
// another tab.
//
// Each pass reads its rows from one document parsed whole: it first waits
// (at most CrawlTiming::parse_wait) until the page's document is past
// "loading" (a page just reloaded or navigated to), and a pass during which
// the page's document was replaced (a reload or navigation came in mid-pass)
// reads nothing; the next pass reads the new document. So does a pass in
// which a counted row could not be read (it went, or DevTools could not yet
// hand out the nodes of a document just committed). A document still being
// parsed when the wait ends is left for the next pass.
//
// Memory stays bounded however long a stream runs: the distinct rows kept
// (cumulative crawler, paged crawler) stop growing at kMaxCollectedRows, the
// browser's search result sets are discarded after use, and DevTools events
// are dropped as they arrive. The connections a stream opened are closed
// when the stream ends or is closed.
//
// Threads: the host's event loop; the DevTools commands are awaited, so the
// loop serves other work while the browser answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "host/run/stream.h"

namespace bx::tools {

inline constexpr char kDefaultMainXPath[] = "/html/body/div/div/div[2]/div[2]/div[1]/div[2]/div/div";
inline constexpr char kDefaultNextButtonXPath[] = "/html/body/div[3]/div[1]/div/div[1]/div[2]/span[3]/a";
inline constexpr char kDefaultBrowserUrl[] = "http://127.0.0.1:9222";
// The most distinct rows a stream collects; rows first read after that are
// still shown as current rows but no longer collected.
inline constexpr std::size_t kMaxCollectedRows = 100000;

struct CrawlTiming {
  std::chrono::milliseconds pass_pause{500};  // crawler: wait before each pass
  std::chrono::milliseconds esc_watch{200};   // crawler_all: Esc watch per pass
  std::chrono::milliseconds esc_poll{10};     // crawler_all: key poll interval
  // Both: the longest a pass waits for the page's document to be parsed.
  std::chrono::milliseconds parse_wait{10000};
};

struct CrawlerParams {
  std::string main_xpath = kDefaultMainXPath;
  std::vector<std::string> element_xpaths;
  bool is_cumulative = false;
  bool is_reload = false;
  std::string browser_url = kDefaultBrowserUrl;
  CrawlTiming timing;
  std::size_t max_collected = kMaxCollectedRows;
};

struct CrawlerAllParams {
  std::string main_xpath = kDefaultMainXPath;
  std::vector<std::string> element_xpaths;
  std::string next_button_xpath = kDefaultNextButtonXPath;
  double sleep_time = 1.0;  // seconds after each click
  std::string browser_url = kDefaultBrowserUrl;
  CrawlTiming timing;
  std::size_t max_collected = kMaxCollectedRows;
};

Stream crawler(CrawlerParams p);
Stream crawler_all(CrawlerAllParams p);

// The script that clicks the first node at `xpath`, which is embedded as a
// JSON string literal (quotes, backslashes and line breaks cannot end it).
std::string click_script(const std::string& xpath);

}  // namespace bx::tools
