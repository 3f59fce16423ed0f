/*
 * Helpers the crawlers use to read a page. extract_text parses one row's HTML with libxml2 and
 * turns each element XPath into one stripped text cell, using node_text for each selected node and
 * strip_unicode_space for each cell. rows_md5 digests a row list's compact JSON text so a pass can
 * tell whether its rows changed. The two DevTools coroutines run a DOM.performSearch on a session,
 * then drop the search's result set in the browser once they have read the count or the first node
 * id.
 */
#include "tools/devtools.h"

#include <utility>  // before Asio's coroutine headers (Boost 1.74)

#include <openssl/evp.h>

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace bx::tools {

using nlohmann::json;

namespace {

// Thin owners of the libxml2 objects.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using ContextPtr = std::unique_ptr<xmlXPathContext, ContextFree>;
using ObjectPtr = std::unique_ptr<xmlXPathObject, ObjectFree>;

// Handlers that swallow libxml2's messages, so bad markup or a failing XPath prints nothing.
void ignore_generic(void*, const char*, ...) {}
void ignore_structured(void*, xmlError*) {}

// libxml2 reports XPath errors through a global handler; quieten it once.
void silence_libxml() {
  // A function-local static runs its initializer only once, even if several callers arrive
  // together.
  static const bool done = [] {
    xmlSetGenericErrorFunc(nullptr, &ignore_generic);
    xmlSetStructuredErrorFunc(nullptr, &ignore_structured);
    return true;
  }();
  (void)done;
}

// The text of a node an element XPath selected: text and attribute nodes
// only. An element (an XPath without "/text()") or any other node is
// refused with a hint the crawler's cell shows.
std::string node_text(const xmlNode* n, const std::string& xpath) {
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return n->content ? reinterpret_cast<const char*>(n->content) : "";
    case XML_ATTRIBUTE_NODE: {
      // xmlNodeGetContent returns an allocated copy of the attribute's value, which is why it is
      // freed here.
      xmlChar* c = xmlNodeGetContent(const_cast<xmlNode*>(n));
      std::string s = c ? reinterpret_cast<const char*>(c) : "";
      xmlFree(c);
      return s;
    }
    default:
      // The message text ends up in the crawler's cell, telling the user to add /text() or /@name.
      throw std::runtime_error("XPath " + xpath + " 选中的是" + (n->type == XML_ELEMENT_NODE ? "元素" : "节点") +
                               "而不是文字：在它的末尾加上 /text()（或 /@属性名）");
  }
}

// Decodes one UTF-8 code point at `i` (length in *len); malformed bytes count
// as themselves and are never white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4.
  // A continuation byte or 0xF8 and above gives 0.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // An unknown lead byte or a sequence cut off by the end counts as one byte of U+FFFD, which is
  // not white space.
  if (n == 0 || i + n > s.size()) {
    *len = 1;
    return 0xFFFD;
  }
  // For n=3, 0x7F>>3 is 0x0F and keeps the payload bits. E3 80 80 gives 3, then 0xC0, then 0x3000,
  // the ideographic space.
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 2) {
      *len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  *len = static_cast<std::size_t>(n);
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the code point that ends just before `end`.
std::size_t prev_start(std::string_view s, std::size_t end) {
  // Needs end >= 1, which the caller guarantees because it only calls with e > b. At most three
  // continuation bytes are stepped back over.
  std::size_t i = end - 1;
  int back = 0;
  while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) >> 6) == 2) --i, ++back;
  return i;
}

}  // namespace

std::string strip_unicode_space(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t len;
    if (!is_unicode_space(decode_at(s, b, &len))) break;
    b += len;
  }
  while (e > b) {
    std::size_t start = prev_start(s, e), len;
    char32_t c = decode_at(s, start, &len);
    // If the code point found by stepping back does not end exactly at e, the tail is malformed
    // and stripping stops there.
    if (start + len != e || !is_unicode_space(c)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

Row extract_text(std::string_view html, const std::vector<std::string>& element_xpaths) {
  silence_libxml();
  // RECOVER keeps broken markup parseable and NONET stops the parser from fetching anything over
  // the network.
  DocPtr doc(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  // The caller catches this and drops the row.
  if (!doc || !xmlDocGetRootElement(doc.get())) throw std::runtime_error("Document is empty");
  ContextPtr ctx(xmlXPathNewContext(doc.get()));
  if (!ctx) throw std::bad_alloc();
  Row row;
  row.reserve(element_xpaths.size());
  for (const std::string& xp : element_xpaths) {
    // Each expression is evaluated from the root element, so "string(.)" reads the whole row.
    ctx->node = xmlDocGetRootElement(doc.get());
    ObjectPtr obj(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xp.c_str()), ctx.get()));
    if (!obj) throw std::runtime_error("Invalid expression: " + xp);
    std::string text;
    switch (obj->type) {
      case XPATH_NODESET:
        if (obj->nodesetval)
          for (int i = 0; i < obj->nodesetval->nodeNr; ++i) text += node_text(obj->nodesetval->nodeTab[i], xp);
        break;
      case XPATH_STRING:
        text = obj->stringval ? reinterpret_cast<const char*>(obj->stringval) : "";
        break;
      case XPATH_NUMBER:
        // A zero number or a false result gives an empty cell; a nonzero number or true is
        // refused.
        if (obj->floatval != 0.0) throw std::runtime_error("can only join an iterable (XPath gave a number): " + xp);
        break;
      case XPATH_BOOLEAN:
        if (obj->boolval) throw std::runtime_error("can only join an iterable (XPath gave a truth value): " + xp);
        break;
      default:
        throw std::runtime_error("unsupported XPath result: " + xp);
    }
    row.push_back(strip_unicode_space(text));
  }
  return row;
}

std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // For MD5, n comes back as 16.
  if (!EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr))
    throw std::runtime_error("MD5 is not available");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // Two lowercase hex digits per byte, so the digest is 32 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The dump is compact, not ASCII-escaped, and replaces invalid UTF-8 with U+FFFD instead of
// throwing, so any row has a text form.
std::string text_form(const Row& row) { return json(row).dump(-1, ' ', false, json::error_handler_t::replace); }
std::string text_form(const std::vector<Row>& rows) {
  return json(rows).dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string rows_md5(const std::vector<Row>& rows) { return md5_hex(text_form(rows)); }

namespace {

// Throws with the command's name when the reply lacks the member.
const json& member(const json& reply, const char* name, const char* command) {
  auto it = reply.find(name);
  if (it == reply.end()) throw std::runtime_error(std::string(command) + ": the reply has no '" + name + "'");
  return *it;
}

// Drops a search's result set in the browser; a failure there changes nothing
// the caller relies on.
boost::asio::awaitable<void> discard(std::shared_ptr<net::DevToolsSession> dom, std::string search_id) {
  // Only DevTools errors are swallowed; other exceptions still reach the caller.
  try {
    json params = json::object();
    params["searchId"] = search_id;
    co_await dom->call("DOM.discardSearchResults", params);
  } catch (const net::DevToolsError&) {
  }
}

}  // namespace

boost::asio::awaitable<std::int64_t> get_element_count(std::shared_ptr<net::DevToolsSession> dom, std::string xpath) {
  json search = json::object();
  search["query"] = xpath;
  json reply = co_await dom->call("DOM.performSearch", search);
  const json& count = member(reply, "resultCount", "DOM.performSearch");
  if (!count.is_number_integer()) throw std::runtime_error("DOM.performSearch: resultCount is not an integer");
  std::int64_t n = count.get<std::int64_t>();
  // The result set is discarded only when the reply carries a string searchId.
  if (auto id = reply.find("searchId"); id != reply.end() && id->is_string())
    co_await discard(dom, id->get<std::string>());
  co_return n;
}

boost::asio::awaitable<std::optional<std::int64_t>> query_node_id(std::shared_ptr<net::DevToolsSession> dom,
                                                                  std::string xpath) {
  json search = json::object();
  search["query"] = xpath;
  json reply = co_await dom->call("DOM.performSearch", search);
  const json& count = member(reply, "resultCount", "DOM.performSearch");
  const json& id = member(reply, "searchId", "DOM.performSearch");
  if (!count.is_number_integer() || !id.is_string())
    throw std::runtime_error("DOM.performSearch: malformed reply");
  std::string search_id = id.get<std::string>();
  // With no matches the search is dropped and nullopt is returned, without asking for results.
  if (count.get<std::int64_t>() == 0) {
    co_await discard(dom, search_id);
    co_return std::nullopt;
  }
  json range = json::object();
  range["searchId"] = search_id;
  range["fromIndex"] = 0;
  // The range 0 to 1 asks for the first matching node only.
  range["toIndex"] = 1;
  json results = co_await dom->call("DOM.getSearchResults", range);
  // The set is discarded before the ids are checked, so a malformed reply still leaves no result
  // set behind.
  co_await discard(dom, search_id);
  const json& ids = member(results, "nodeIds", "DOM.getSearchResults");
  if (!ids.is_array() || ids.empty() || !ids[0].is_number_integer())
    throw std::runtime_error("DOM.getSearchResults: no node ids");
  co_return ids[0].get<std::int64_t>();
}

}  // namespace bx::tools
