// Page access for the crawlers: node searches in the live page over a
// DevTools session, cell texts of one row's HTML by XPath, and the digest by
// which a crawler notices that its rows changed.
//
// The two searches are Asio coroutines run on the host's event loop (stream
// bodies reach them through host/net/asio_await.h). After reading what it
// needs, each search discards its result set in the browser
// (DOM.discardSearchResults), so a crawler that runs for hours does not grow
// the page's memory search by search.
//
// Failures: a DevTools error reply, a lost connection or a time limit
// (net::DevToolsError), and a reply without the fields relied on
// (std::runtime_error), reach the caller unchanged; extract_text throws
// std::runtime_error for an invalid XPath and for a result holding anything
// but texts (elements, numbers, truth values).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/net/devtools.h"

namespace bx::tools {

using Row = std::vector<std::string>;

// `resultCount` of DOM.performSearch with `xpath`.
boost::asio::awaitable<std::int64_t> get_element_count(std::shared_ptr<net::DevToolsSession> dom, std::string xpath);

// The node id of the first node that DOM.performSearch finds for `xpath`,
// nullopt when it finds none (then no DOM.getSearchResults is sent).
boost::asio::awaitable<std::optional<std::int64_t>> query_node_id(std::shared_ptr<net::DevToolsSession> dom,
                                                                  std::string xpath);

// Parses `html` leniently (libxml2's HTML parser, which supplies the html and
// body elements a fragment lacks) and evaluates each XPath 1.0 expression
// with the root element as context. A non-empty result gives its text and
// attribute nodes' texts (or the string result) joined without separator and
// stripped of Unicode white space at both ends; an empty one (no nodes, "",
// 0, false) gives "". One text per XPath, in order.
Row extract_text(std::string_view html, const std::vector<std::string>& element_xpaths = {});

// Strips Unicode white space (as Python's str.strip: ASCII white space,
// U+001C..U+001F, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) from both ends of UTF-8 text.
std::string strip_unicode_space(std::string_view text);

// The MD5 digest of `text`'s bytes as 32 lowercase hex characters.
std::string md5_hex(std::string_view text);

// The text form of a row list: a JSON array of arrays of strings. Different
// row lists (any text, the order of rows or of texts) give different forms.
std::string text_form(const std::vector<Row>& rows);
std::string text_form(const Row& row);

// md5_hex(text_form(rows)).
std::string rows_md5(const std::vector<Row>& rows);

}  // namespace bx::tools
