/*
 * Renders ECharts option trees into complete HTML pages. write_value walks a json tree into a
 * JavaScript literal: texts and keys go through write_string, whose escapes keep text from ending
 * a string or the script element, while js_code binaries are copied out as raw code. render_html
 * writes the libraries and maps (inlined through script_safe or linked by file URL), a div per
 * chart, the pre scripts, one script initializing every chart, then the post scripts. The first
 * failing asset read stops the page and its Status is returned.
 */
#include "host/echarts_page.h"

#include "host/atomic_file.h"

#include "core/utf8.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bx::echarts {

namespace fs = std::filesystem;

// Code bytes are stored as a json binary, a type write_value copies verbatim, so the text reaches
// the page unescaped.
Json js_code(const std::string& code) {
  return Json::binary(std::vector<std::uint8_t>(code.begin(), code.end()));
}

bool is_js_code(const Json& j) { return j.is_binary(); }

namespace {



void append_u_escape(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void write_string(std::string& out, const std::string& s, bool ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // ASCII bytes are handled one at a time; anything else is decoded as a whole code point by
    // next_code_point, which advances i past it.
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        // With these escaped, no </script or <!-- sequence can appear in the written text, in
        // either style.
        case '<': case '>': case '&': append_u_escape(out, c); break;
        default:
          if (c < 0x20) append_u_escape(out, c);
          else out += static_cast<char>(c);
      }
      continue;
    }
    const char32_t cp = next_code_point(s, &i);
    // JavaScript before ES2019 treats U+2028 and U+2029 as line breaks that end a string literal,
    // so they are escaped even when UTF-8 is otherwise kept.
    if (cp == 0x2028 || cp == 0x2029) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else if (ascii) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_u_escape(out, static_cast<unsigned>(cp));
      }
    } else {
      append_utf8(&out, cp);
    }
  }
  out += '"';
}

// JSON has no NaN or Infinity: the compact style writes null, the Python style the bare words
// json.dumps writes. Finite values use Python's repr, so ten is 10.0.
void write_double(std::string& out, double d, bool python) {
  if (std::isnan(d)) {
    out += python ? "NaN" : "null";
  } else if (std::isinf(d)) {
    out += python ? (d > 0 ? "Infinity" : "-Infinity") : "null";
  } else {
    out += py_float_repr(d);
  }
}

void write_value(std::string& out, const Json& j, const JsonStyle& style) {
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
      const auto& code = j.get_binary();
      out.append(code.begin(), code.end());
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += item_sep;
        first = false;
        write_value(out, e, style);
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
        write_value(out, v, style);
      }
      out += '}';
      break;
    }
    default: out += "null"; break;
  }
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

Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Status::IOError("cannot read chart asset " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Library text inside <script>: a "</script" (any case) would end the
// element, so its slash is escaped; it can only stand in strings or comments.
std::string script_safe(std::string code) {
  // Each "</" with at least six characters after it is checked case-insensitively for "script",
  // and its slash becomes "\/", which means the same inside a JavaScript string. After the
  // one-character growth, i += 2 resumes at that slash, so nothing is checked twice.
  for (std::size_t i = 0; (i = code.find("</", i)) != std::string::npos; i += 2) {
    if (code.size() - i >= 8 && strncasecmp(code.c_str() + i + 2, "script", 6) == 0) code.replace(i, 2, "<\\/");
  }
  return code;
}

// Percent-encodes every byte of the absolute path outside letters, digits and /-_.~, so a space
// becomes %20.
std::string file_url(const fs::path& p) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : fs::absolute(p).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Status append_library(std::string& html, const fs::path& file, AssetMode mode) {
  // Link mode neither reads nor checks the file, so a missing asset only fails when inlined.
  if (mode == AssetMode::kLink) {
    html += "<script src=\"" + html_escape(file_url(file)) + "\"></script>\n";
    return Status::Ok();
  }
  auto code = read_file(file);
  if (!code.ok()) return code.status();
  html += "<script>\n";
  html += script_safe(std::move(code.value()));
  html += "\n</script>\n";
  return Status::Ok();
}

Status append_map(std::string& html, const MapAsset& map, const AssetOptions& assets) {
  const fs::path file = asset_path(assets.npm_dir, map.path);
  // Only a path ending in .json is treated as GeoJSON; any other map path is loaded like a library
  // script.
  const bool is_json = map.path.size() >= 5 && map.path.compare(map.path.size() - 5, 5, ".json") == 0;
  if (!is_json) return append_library(html, file, assets.mode);
  // GeoJSON is always inlined (a page opened from disk cannot fetch it).
  auto text = read_file(file);
  if (!text.ok()) return text.status();
  // Parsed without exceptions: bad JSON yields a discarded value, reported as Corruption with the
  // file path.
  Json geo = Json::parse(text.value(), nullptr, false);
  if (geo.is_discarded()) return Status::Corruption("map data is not JSON: " + file.string());
  // The GeoJSON goes back out through to_js, so its texts are escaped like option text, and the
  // name is a js_string literal.
  html += "<script>\necharts.registerMap(" + js_string(map.name) + ", " + to_js(geo) + ");\n</script>\n";
  return Status::Ok();
}

}  // namespace

std::string to_js(const Json& j, JsonStyle style) {
  std::string out;
  write_value(out, j, style);
  return out;
}

std::string js_string(const std::string& text) {
  std::string out;
  write_string(out, text, false);
  return out;
}

Json cell_json(const Value& v) {
  switch (v.type()) {
    case Value::Type::kEmpty: return nullptr;
    case Value::Type::kNumber: return v.as_number();
    case Value::Type::kInt: return v.as_int();
    case Value::Type::kText: return v.as_text();
    case Value::Type::kBool: return v.as_bool();
    case Value::Type::kError: return nullptr;
    case Value::Type::kDate: {
      std::string s = py_str(v);  // "YYYY-MM-DD HH:MM:SS"
      // py_str writes date-times as 19 characters; a time part of exactly midnight is cut off,
      // leaving the 10-character date.
      if (s.size() == 19 && s.compare(10, 9, " 00:00:00") == 0) s.resize(10);
      return s;
    }
  }
  return nullptr;
}

fs::path asset_path(const fs::path& npm_dir, const std::string& asset) {
  if (asset == "echarts") return npm_dir / "echarts/dist/echarts.min.js";
  if (asset == "echarts-gl") return npm_dir / "echarts-gl/dist/echarts-gl.min.js";
  if (asset == "echarts-wordcloud") return npm_dir / "echarts-wordcloud/dist/echarts-wordcloud.min.js";
  // Strips the maps/ prefix: maps/json/m.json resolves to npm_dir/echarts4/map/json/m.json.
  if (asset.rfind("maps/", 0) == 0) return npm_dir / "echarts4/map" / asset.substr(5);
  return npm_dir / asset;
}

Result<std::string> render_html(const Page& page, const AssetOptions& assets) {
  std::string html;
  html += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>";
  html += html_escape(page.title);
  html += "</title>\n";
  std::vector<std::string> libs = {"echarts"};
  if (page.gl) libs.push_back("echarts-gl");
  if (page.word_cloud) libs.push_back("echarts-wordcloud");
  for (const auto& lib : libs) {
    Status st = append_library(html, asset_path(assets.npm_dir, lib), assets.mode);
    if (!st.ok()) return st;
  }
  for (const auto& map : page.maps) {
    Status st = append_map(html, map, assets);
    if (!st.ok()) return st;
  }
  html += "</head>\n<body>\n";
  for (std::size_t i = 0; i < page.charts.size(); ++i) {
    const ChartSpec& c = page.charts[i];
    // Generated ids follow the chart's index (chart_0, chart_1, ...). The init script finds each
    // div by its data-bx-chart index, not by id.
    const std::string id = c.element_id.empty() ? "chart_" + std::to_string(i) : c.element_id;
    html += "<div id=\"" + html_escape(id) + "\" class=\"chart-container\" data-bx-chart=\"" + std::to_string(i) +
            "\" style=\"" +
            html_escape("width:" + c.width + "; height:" + c.height + ";" +
                        (c.background.empty() ? "" : " background-color:" + c.background + ";")) +
            "\"></div>\n";
  }
  // Pre scripts come after the libraries and maps but before the chart script, so they run before
  // any chart is initialized.
  for (const auto& s : page.pre_scripts) html += "<script>\n" + script_safe(s) + "\n</script>\n";
  html += "<script>\n";
  for (std::size_t i = 0; i < page.charts.size(); ++i) {
    const ChartSpec& c = page.charts[i];
    const std::string n = std::to_string(i);
    Json option = c.option;
    // A timeline option keeps its shared settings under baseOption, so the background goes there;
    // an existing backgroundColor is never overwritten, and only an object root receives one.
    Json& root = option.contains("baseOption") ? option["baseOption"] : option;
    if (!c.background.empty() && root.is_object() && !root.contains("backgroundColor"))
      root["backgroundColor"] = c.background;
    html += "var chart_" + n + " = echarts.init(document.querySelector('[data-bx-chart=\"" + n + "\"]'), null, " +
            "{renderer: " + js_string(c.renderer) + "});\n";
    html += "var option_" + n + " = " + to_js(option) + ";\n";
    html += "chart_" + n + ".setOption(option_" + n + ");\n";
    html += "window.addEventListener('resize', function () { chart_" + n + ".resize(); });\n";
  }
  html += "</script>\n";
  for (const auto& s : page.post_scripts) html += "<script>\n" + script_safe(s) + "\n</script>\n";
  html += "</body>\n</html>\n";
  return html;
}

Status write_page_atomic(const fs::path& target, const std::string& html) {
  return write_file_atomic(target, html);
}

}  // namespace bx::echarts
