/*
 * Turns JSON option trees into script text and streams whole pages. Raw code and deferred data
 * parts are carried inside Json as binary values: untagged binary is code, and binary tagged with
 * kPartSubtype holds a part index. write_value walks a tree, escapes strings so they cannot end a
 * script element, and writes floats like Python's repr. With a PageWriter attached, it spills the
 * buffer to the sink between elements and runs part writers in place. write_document frames a
 * page; render_to_string, publish and publish_stream choose where the bytes go, and the last two
 * open the page only after a successful write.
 */
#include "host/page/page_kit.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/utf8.h"
#include "core/value.h"
#include "host/files/atomic_file.h"
#include "host/calc/context.h"
#include "host/net/url.h"
#include "host/services/services.h"

namespace bx::page {

namespace fs = std::filesystem;

Json js_code(const std::string& code) {
  // A binary value with no subtype survives in the tree and is later written verbatim instead of
  // as a quoted string.
  return Json::binary(std::vector<std::uint8_t>(code.begin(), code.end()));
}

bool is_js_code(const Json& j) { return j.is_binary() && !j.get_binary().has_subtype(); }

namespace {
// The binary subtype that marks a json_part(): its bytes are the index.
constexpr std::uint64_t kPartSubtype = 0x70;
}  // namespace

Json json_part(std::size_t index) {
  std::vector<std::uint8_t> bytes(sizeof index);
  // The index is stored least significant byte first, one byte per byte of size_t; e.g. 258
  // (0x102) gives 02 01 followed by zeros.
  for (std::size_t b = 0; b < sizeof index; ++b) bytes[b] = static_cast<std::uint8_t>(index >> (8 * b));
  return Json::binary(std::move(bytes), kPartSubtype);
}

bool is_json_part(const Json& j) {
  return j.is_binary() && j.get_binary().has_subtype() && j.get_binary().subtype() == kPartSubtype;
}

namespace {
std::size_t part_index(const Json& j) {
  std::size_t index = 0;
  const auto& bytes = j.get_binary();
  // Reads back in the same order. Bytes beyond sizeof index are ignored, and fewer bytes leave the
  // high bits zero.
  for (std::size_t b = 0; b < bytes.size() && b < sizeof index; ++b) index |= std::size_t{bytes[b]} << (8 * b);
  return index;
}
}  // namespace

namespace {

void append_u_escape(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void write_string(std::string& out, std::string_view s, bool ascii) {
  out += '"';
  // Runs of bytes that need no escape are copied whole.
  std::size_t run = 0, i = 0;
  auto flush = [&](std::size_t end) {
    out.append(s, run, end - run);
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Besides the quote, the backslash and control bytes, < > and & are escaped, so a string
      // cannot form </script> or an HTML entity.
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      // run moves past the escaped byte, so the next flush starts after it.
      run = ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: append_u_escape(out, c);
      }
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = next_code_point(s, &i);
    // On a malformed byte, next_code_point yields U+FFFD and advances one byte. A real U+FFFD is
    // three bytes long and stays valid.
    const bool valid = !(cp == 0xFFFD && i - start == 1);  // a malformed byte is skipped alone
    // In non-ASCII mode valid code points stay raw in the run, except U+2028 and U+2029, which
    // older JavaScript does not accept raw inside string literals.
    if (valid && !ascii && cp != 0x2028 && cp != 0x2029) continue;  // stays in the run as it is
    flush(start);
    run = i;
    if (cp == 0x2028 || cp == 0x2029) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else if (!ascii) {
      append_utf8(&out, cp);  // U+FFFD for a malformed byte
    } else if (cp >= 0x10000) {
      // ASCII mode writes code points above U+FFFF as a surrogate pair: U+1F600 gives v=0xF600,
      // high 0xD83D and low 0xDE00.
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, static_cast<unsigned>(cp));
    }
  }
  flush(i);
  out += '"';
}

// py_float_repr(d) appended without temporaries (pages write one per cell).
// REQUIRES: d finite.
void append_float_repr(std::string& out, double d) {
  if (d == 0) {
    // Zero is written Python-style, and negative zero keeps its sign.
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Shortest round-trip scientific form, e.g. 1.5e-05 gives the digits "15" and exponent -5.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* e = std::find(p, static_cast<const char*>(r.ptr), 'e');
  char digits[32];
  int n = 0;
  for (const char* q = p; q < e; ++q)
    if (*q != '.') digits[n++] = *q;
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);
  // Python's repr uses exponent form below 1e-4 and from 1e16 up; e.g. digits 15 with exp -5 give
  // 1.5e-05, and a lone digit drops the point, as in 1e+16.
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, n);
  } else if (n <= exp + 1) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
    out += ".0";
  } else {
    // e.g. digits 12345 with exp 1 give 12.345.
    out.append(digits, exp + 1);
    out += '.';
    out.append(digits + exp + 1, n - exp - 1);
  }
}

void write_double(std::string& out, double d, bool python) {
  if (std::isnan(d)) {
    // In JSON mode non-finite values become null, because JSON has no NaN or Infinity. Python
    // style writes NaN, Infinity and -Infinity.
    out += python ? "NaN" : "null";
  } else if (std::isinf(d)) {
    out += python ? (d > 0 ? "Infinity" : "-Infinity") : "null";
  } else if (const double a = std::fabs(d); a >= 1e-4 && a < 1e16) {
    // Python's repr() in this range is the shortest round-trip fixed form,
    // with ".0" after a whole number; written without allocating (figures
    // hold millions of numbers).
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, r.ptr);
    // Fixed with no precision prints the shortest round trip. A whole number such as 3 has no
    // point, so ".0" is added to give 3.0.
    if (std::find(buf, r.ptr, '.') == r.ptr) out += ".0";
  } else {
    append_float_repr(out, d);
  }
}

// `w`, when given, owns `out` (its buffer): long arrays and objects spill it
// to the page file between their elements, raw code is made script-safe and
// json_part(i) is written by parts[i] (null without a writer or that part).
void write_value(std::string& out, const Json& j, const JsonStyle& style, PageWriter* w = nullptr,
                 std::span<const JsonPart> parts = {}) {
  const char* item_sep = style.python ? ", " : ",";
  const char* key_sep = style.python ? ": " : ":";
  switch (j.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); break;
    case Json::value_t::number_float: write_double(out, j.get<double>(), style.python); break;
    case Json::value_t::string: write_string(out, j.get_ref<const std::string&>(), style.python); break;
    case Json::value_t::binary: {
      if (is_json_part(j)) {
        const std::size_t i = part_index(j);
        // A part writes straight into *w, which owns out, so its text lands at this position. With
        // no writer, an index out of range or an empty writer, null is written.
        if (w && i < parts.size() && parts[i]) parts[i](*w);
        else out += "null";
        break;
      }
      const auto& code = j.get_binary();
      // Raw code is made script-safe only when writing page output through a writer; to_js returns
      // it verbatim.
      if (w) out += script_safe(std::string(code.begin(), code.end()));
      else out.append(code.begin(), code.end());
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += item_sep;
        first = false;
        write_value(out, e, style, w, parts);
        // Spilling after each element keeps the buffer near its limit for large arrays. This
        // relies on out being w's own buffer.
        if (w) w->maybe_spill();
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += item_sep;
        first = false;
        write_string(out, k, style.python);
        out += key_sep;
        write_value(out, v, style, w, parts);
        if (w) w->maybe_spill();
      }
      out += '}';
      break;
    }
    default: out += "null"; break;
  }
}

Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Status::IOError("cannot read chart asset " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string to_js(const Json& j, JsonStyle style) {
  std::string out;
  write_value(out, j, style);
  return out;
}

PageWriter::PageWriter(Sink sink, std::size_t buffer_bytes) : sink_(std::move(sink)), limit_(buffer_bytes) {
  // A quarter extra headroom, because one element can push the buffer past limit_ before
  // maybe_spill checks.
  buf_.reserve(limit_ + limit_ / 4);
}

void PageWriter::spill() {
  // Once the sink fails, status_ keeps that error and later buffers are cleared unsent; finish
  // reports it.
  if (status_.ok() && !buf_.empty()) status_ = sink_(buf_);
  buf_.clear();
}

PageWriter& PageWriter::operator<<(std::string_view text) {
  buf_ += text;
  maybe_spill();
  return *this;
}

void PageWriter::write_js(const Json& j, JsonStyle style, std::span<const JsonPart> parts) {
  write_value(buf_, j, style, this, parts);
  maybe_spill();
}

void PageWriter::write_string(std::string_view text, JsonStyle style) {
  page::write_string(buf_, text, style.python);
  maybe_spill();
}

void PageWriter::write_number(double d, JsonStyle style) {
  write_double(buf_, d, style.python);
  maybe_spill();
}

void PageWriter::write_integer(std::int64_t i) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  buf_.append(buf, r.ptr);
  maybe_spill();
}

Json with_parts(const Json& tree, std::span<const JsonPart> parts) {
  if (is_json_part(tree)) {
    auto text = render_to_string([&](PageWriter& w) {
      w.write_js(tree, {}, parts);
      return Status::Ok();
    });
    // The part is rendered through a temporary writer and parsed back, so the result is plain
    // JSON. Other nodes are copied recursively.
    return Json::parse(text.value());
  }
  if (tree.is_array()) {
    Json out = Json::array();
    for (const auto& e : tree) out.push_back(with_parts(e, parts));
    return out;
  }
  if (tree.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : tree.items()) out[k] = with_parts(v, parts);
    return out;
  }
  return tree;
}

void PageWriter::write_script_code(std::string_view code) {
  // A "</script" may straddle two calls only if a caller splits one, which
  // none does: each call is whole statements.
  *this << script_safe(std::string(code));
}

Status PageWriter::finish() {
  spill();
  return status_;
}

std::string js_string(std::string_view text) {
  std::string out;
  write_string(out, text, false);
  return out;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Library text inside <script>: a "</script" (any case) would end the
// element, so its slash is escaped; it can only stand in strings or comments.
std::string script_safe(std::string code) {
  // The match is case-insensitive, e.g. </SCRIPT becomes <\/SCRIPT. At least 8 characters must
  // remain from i. After a replacement, i+2 points at the escaped slash, so the same place is not
  // matched again.
  for (std::size_t i = 0; (i = code.find("</", i)) != std::string::npos; i += 2) {
    if (code.size() - i >= 8 && strncasecmp(code.c_str() + i + 2, "script", 6) == 0) code.replace(i, 2, "<\\/");
  }
  return code;
}

// The path is made absolute and percent-encoded with '/' kept.
std::string file_url(const fs::path& p) { return "file://" + net::percent_encode(fs::absolute(p).string(), "/"); }


std::string inline_script(const std::string& code) { return "<script>\n" + script_safe(code) + "\n</script>\n"; }

fs::path asset_path(const fs::path& npm_dir, const std::string& name) {
  if (name == "echarts") return npm_dir / "echarts/dist/echarts.min.js";
  if (name == "echarts-gl") return npm_dir / "echarts-gl/dist/echarts-gl.min.js";
  if (name == "echarts-wordcloud") return npm_dir / "echarts-wordcloud/dist/echarts-wordcloud.min.js";
  if (name == "plotly") return npm_dir / "plotly.js-dist-min/plotly.min.js";
  // "maps/" names resolve under echarts4/map, e.g. maps/json/m.json gives
  // <npm>/echarts4/map/json/m.json. Any other unknown name is taken relative to npm_dir.
  if (name.rfind("maps/", 0) == 0) return npm_dir / "echarts4/map" / name.substr(5);
  return npm_dir / name;
}

Result<std::string> asset_text(const AssetOptions& assets, const std::string& name) {
  return read_file(asset_path(assets.npm_dir, name));
}

Result<std::string> library_script(const std::string& name, const AssetOptions& assets) {
  const fs::path file = asset_path(assets.npm_dir, name);
  // Link mode never reads the file, so a missing asset fails only in inline mode.
  if (assets.mode == AssetMode::kLink) return "<script src=\"" + html_escape(file_url(file)) + "\"></script>\n";
  auto code = read_file(file);
  if (!code.ok()) return code.status();
  return inline_script(code.value());
}

// Full-window flex layout. page-fill containers may shrink (flex 0 1 auto, min-height 0), so an
// element added above them takes room from the charts instead of scrolling the page.
const char kFullWindowStyle[] =
    "html, body { margin: 0; padding: 0; height: 100%; }\n"
    "body { display: flex; flex-direction: column; }\n"
    ".page-fill { flex: 0 1 auto; min-height: 0; overflow: hidden; }\n";

Status write_document(PageWriter& out, const Document& doc, const AssetOptions& assets,
                      const std::function<Status(PageWriter&)>& body) {
  out << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>" << html_escape(doc.title)
      << "</title>\n<style>\n" << kFullWindowStyle << "</style>\n";
  // The first unreadable library ends the document with its status, and nothing after it is
  // written.
  for (const auto& lib : doc.libraries) {
    auto tag = library_script(lib, assets);
    if (!tag.ok()) return tag.status();
    out << tag.value();
  }
  out << doc.head << "</head>\n<body>\n" << doc.body;
  if (body) {
    Status st = body(out);
    if (!st.ok()) return st;
  }
  out << "</body>\n</html>\n";
  return Status::Ok();
}

Result<std::string> render_to_string(const std::function<Status(PageWriter&)>& write) {
  std::string html;
  PageWriter out([&html](std::string_view s) {
    html += s;
    return Status::Ok();
  });
  Status st = write(out);
  // An error from write wins. finish runs only after write succeeds.
  if (!st.ok()) return st;
  st = out.finish();
  if (!st.ok()) return st;
  return html;
}

Result<std::string> render_document(const Document& doc, const AssetOptions& assets) {
  return render_to_string([&](PageWriter& out) { return write_document(out, doc, assets); });
}

PageTarget page_target(CallContext& ctx) {
  PageTarget t;
  t.dir = fs::current_path();
  Services* services = &ctx.services();
  t.open = [services](const std::string& name) { services->open_in_browser(name); };
  t.settings = ctx.settings();
  t.assets.npm_dir = Settings::npm_dir();
  // Any value other than "link" selects inline.
  t.assets.mode = t.settings.get_or("charts.assets", "inline") == "link" ? AssetMode::kLink : AssetMode::kInline;
  t.share_dir = Settings::share_dir();
  return t;
}

void publish(const PageTarget& target, const std::string& file_name, const std::any& model,
             const std::function<Result<std::string>()>& render) {
  // on_page sees the model before rendering, even when rendering then fails.
  if (target.on_page) target.on_page(file_name, model);
  auto html = render();
  if (!html.ok()) throw CallError(CallError::Kind::kOS, html.status().message());
  AtomicOptions options;
  options.mode = target.file_mode;
  // The file is written only after the whole render succeeded, so a failed render leaves any
  // existing page untouched.
  Status st = write_file_atomic(target.dir / file_name, html.value(), options);
  if (!st.ok()) throw CallError(CallError::Kind::kOS, st.message());
  if (target.open) target.open(file_name);
}

void publish_stream(const PageTarget& target, const std::string& file_name, const std::any& model,
                    const std::function<Status(PageWriter&)>& write) {
  if (target.on_page) target.on_page(file_name, model);
  AtomicOptions options;
  options.mode = target.file_mode;
  auto file = AtomicFile::create(target.dir / file_name, options);
  if (!file.ok()) throw CallError(CallError::Kind::kOS, file.status().message());
  PageWriter out([&file](std::string_view s) { return file.value().write(s); });
  Status st = write(out);
  // finish runs even after a failed write. The first error is kept: write's, then the sink's, then
  // commit's.
  Status written = out.finish();
  if (st.ok()) st = written;
  if (st.ok()) st = file.value().commit();
  if (!st.ok()) throw CallError(CallError::Kind::kOS, st.message());  // the temporary file goes with `file`
  // The page is opened only after commit, so a failure never opens it.
  if (target.open) target.open(file_name);
}

}  // namespace bx::page
