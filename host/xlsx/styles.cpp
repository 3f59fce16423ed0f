#include "host/xlsx/styles.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "host/xlsx/package.h"
#include "host/xlsx/xml_scan.h"

namespace bx::xlsx {

namespace {

using xml::Token;

constexpr const char* kDefaultStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";

// The lists of a styles part whose records are counted: the element, the
// record's element, and what the records are called in a refusal. The
// first five are the ones the model reads and the writer adds to.
enum List { kNumFmts, kFonts, kFills, kCellXfs, kDxfs, kBorders, kCellStyleXfs, kCellStyles, kTableStyles, kLists };
struct ListKind {
  const char* list;
  const char* record;
  const char* what;
};
constexpr ListKind kListKinds[kLists] = {
    {"numFmts", "numFmt", "number formats"},    {"fonts", "font", "fonts"},
    {"fills", "fill", "fills"},                 {"cellXfs", "xf", "cell formats"},
    {"dxfs", "dxf", "differential formats"},    {"borders", "border", "borders"},
    {"cellStyleXfs", "xf", "style formats"},    {"cellStyles", "cellStyle", "named styles"},
    {"tableStyles", "tableStyle", "table styles"},
};

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in the part's text

// Where one list and its records lie in the part's text.
struct ListAt {
  bool present = false;
  Span start{0, 0};          // its start tag
  std::size_t close = 0;     // where its end tag begins (start.second when self-closing)
  bool self_closing = false;
  std::size_t children = 0;  // element children, records or not
  std::vector<Span> records; // kept for the lists the model reads
};

// The part's layout: its root and lists, found by scanning the text (what
// the model does not read is skipped, never built into a tree).
struct Layout {
  Span root{0, 0};        // the root's start tag
  std::size_t root_close = 0;
  std::string prefix;     // the root's namespace prefix with its colon ("" mostly)
  ListAt lists[kLists];
  std::vector<std::pair<std::string, std::size_t>> top;  // children of the root: local name, start
};

// "x:font" -> "x:".
std::string prefix_of(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(qname.substr(0, colon + 1));
}

// Scans a styles part. False when it is malformed or has no root; with
// *over set to the kind of record past `max_records` (the scan stops there).
bool scan_layout(std::string_view text, std::size_t max_records, Layout* out, const ListKind** over) {
  xml::Scanner sc(text);
  Token root;
  do {
    root = sc.next();
    if (root.kind == Token::Kind::kError || root.kind == Token::Kind::kEnd_of_input) return false;
  } while (root.kind != Token::Kind::kStart);
  out->root = {root.begin, root.end};
  out->prefix = prefix_of(root.name);
  if (root.self_closing) {
    out->root_close = root.end;
    return true;
  }
  while (true) {
    Token t = sc.next();
    if (t.kind == Token::Kind::kError || t.kind == Token::Kind::kEnd_of_input) return false;
    if (t.kind == Token::Kind::kEnd) {
      out->root_close = t.begin;
      return true;
    }
    if (t.kind != Token::Kind::kStart) continue;
    const std::string_view ln = xml::local_name(t.name);
    out->top.emplace_back(std::string(ln), t.begin);
    int kind = -1;
    for (int k = 0; k < kLists; ++k)
      if (ln == kListKinds[k].list && !out->lists[k].present) kind = k;
    if (kind < 0) {
      if (!t.self_closing && !sc.skip_element()) return false;
      continue;
    }
    ListAt& l = out->lists[kind];
    l.present = true;
    l.start = {t.begin, t.end};
    l.self_closing = t.self_closing;
    l.close = t.end;
    if (t.self_closing) continue;
    std::size_t count = 0;
    while (true) {
      Token r = sc.next();
      if (r.kind == Token::Kind::kError || r.kind == Token::Kind::kEnd_of_input) return false;
      if (r.kind == Token::Kind::kEnd) {
        l.close = r.begin;
        break;
      }
      if (r.kind != Token::Kind::kStart) continue;
      ++l.children;
      const std::size_t begin = r.begin;
      const bool record = xml::local_name(r.name) == kListKinds[kind].record;
      if (!r.self_closing && !sc.skip_element()) return false;
      if (!record) continue;
      if (++count > max_records) {
        *over = &kListKinds[kind];
        return false;
      }
      if (kind < kBorders) l.records.emplace_back(begin, sc.pos());
    }
  }
}

// The direct children of the element `element` (its whole text): fn(start
// tag, the child's whole text). False when it is malformed.
template <class Fn>
bool for_children(std::string_view element, Fn&& fn) {
  xml::Scanner sc(element);
  Token t = sc.next();
  while (t.kind != Token::Kind::kStart) {
    if (t.kind == Token::Kind::kError || t.kind == Token::Kind::kEnd_of_input) return false;
    t = sc.next();
  }
  if (t.self_closing) return true;
  while (true) {
    Token c = sc.next();
    if (c.kind == Token::Kind::kError || c.kind == Token::Kind::kEnd_of_input) return false;
    if (c.kind == Token::Kind::kEnd) return true;
    if (c.kind != Token::Kind::kStart) continue;
    const std::size_t begin = c.begin;
    const Token start = c;
    if (!c.self_closing && !sc.skip_element()) return false;
    fn(start, element.substr(begin, sc.pos() - begin));
  }
}

// The first direct child of `element` with local name `name` ("" none).
std::string_view child(std::string_view element, std::string_view name) {
  std::string_view found;
  for_children(element, [&](const Token& t, std::string_view whole) {
    if (found.empty() && xml::local_name(t.name) == name) found = whole;
  });
  return found;
}

// The attributes of the element's start tag.
std::string_view attrs_of(std::string_view element) {
  xml::Scanner sc(element);
  for (Token t = sc.next(); t.kind != Token::Kind::kError && t.kind != Token::Kind::kEnd_of_input; t = sc.next())
    if (t.kind == Token::Kind::kStart) return t.attrs;
  return {};
}

// Attribute `name` (by local name) of the element's start tag, decoded.
std::optional<std::string> attr(std::string_view element, std::string_view name) {
  std::string_view v;
  if (element.empty() || !xml::find_attr(attrs_of(element), name, &v)) return std::nullopt;
  return xml::decoded(v);
}

long long int_of(const std::optional<std::string>& s) {
  long long v = 0;
  if (!s) return 0;
  const char* b = s->data();
  while (b < s->data() + s->size() && (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r')) ++b;
  if (b < s->data() + s->size() && *b == '+') ++b;
  std::from_chars(b, s->data() + s->size(), v);
  return v;
}

// <b/>, <b val="1"/>, <b val="true"/> are on; val="0"/"false" off.
std::optional<bool> flag(std::string_view font, std::string_view name) {
  std::string_view n = child(font, name);
  if (n.empty()) return std::nullopt;
  auto v = attr(n, "val");
  if (!v) return true;
  return !(*v == "0" || *v == "false");
}

long color_of(std::string_view c) {
  if (c.empty()) return -1;
  if (auto rgb = attr(c, "rgb")) return argb_to_color(*rgb);
  return -1;
}

struct FontProps {
  bool bold = false, italic = false, underline = false;
  long color = -1;
  bool operator==(const FontProps&) const = default;
};

FontProps font_props(std::string_view font) {
  FontProps p;
  p.bold = flag(font, "b").value_or(false);
  p.italic = flag(font, "i").value_or(false);
  std::string_view u = child(font, "u");
  if (!u.empty()) {
    auto v = attr(u, "val");
    p.underline = !v || *v != "none";
  }
  p.color = color_of(child(font, "color"));
  return p;
}

long fill_color(std::string_view fill) {
  std::string_view pf = child(fill, "patternFill");
  if (pf.empty()) return -1;
  auto type = attr(pf, "patternType");
  if (!type || *type != "solid") return -1;
  return color_of(child(pf, "fgColor"));
}

CfFormat dxf_format(std::string_view dxf) {
  CfFormat f;
  if (std::string_view font = child(dxf, "font"); !font.empty()) {
    f.bold = flag(font, "b");
    f.italic = flag(font, "i");
    if (std::string_view u = child(font, "u"); !u.empty()) {
      const std::string s = attr(u, "val").value_or("single");
      f.underline = s == "double" ? -4119 : s == "single" ? 2 : s == "none" ? -4142 : 2;
      if (s == "singleAccounting") f.underline = 4;
      if (s == "doubleAccounting") f.underline = 5;
    }
    f.font_color = color_of(child(font, "color"));
  }
  if (std::string_view fill = child(dxf, "fill"); !fill.empty()) {
    if (std::string_view pf = child(fill, "patternFill"); !pf.empty()) {
      long c = color_of(child(pf, "bgColor"));
      if (c < 0) c = color_of(child(pf, "fgColor"));
      f.fill_color = c;
    }
  }
  if (std::string_view border = child(dxf, "border"); !border.empty()) {
    if (std::string_view right = child(border, "right"); !right.empty()) {
      auto style = attr(right, "style");
      if (style && *style != "none") {
        f.right_border = true;
        if (std::string_view c = child(right, "color"); !c.empty()) {
          if (auto th = attr(c, "theme")) f.right_border_theme = static_cast<int>(int_of(th)) + 1;
          else f.right_border_color = color_of(c);
        }
      }
    }
  }
  return f;
}

std::string_view record(std::string_view text, const Span& s) { return text.substr(s.first, s.second - s.first); }

std::map<int, std::string> custom_formats(std::string_view text, const Layout& layout) {
  std::map<int, std::string> out;
  for (const Span& s : layout.lists[kNumFmts].records) {
    std::string_view nf = record(text, s);
    out[static_cast<int>(int_of(attr(nf, "numFmtId")))] = attr(nf, "formatCode").value_or("");
  }
  return out;
}

std::string format_code(const std::map<int, std::string>& custom, int id) {
  auto it = custom.find(id);
  if (it != custom.end()) return it->second;
  std::string b = builtin_number_format(id);
  return b.empty() ? "General" : b;
}

// Reads what the model holds of a part scanned into `layout`.
StylesRead read_layout(std::string_view text, const Layout& layout) {
  StylesRead out;
  out.cell_formats = layout.lists[kCellXfs].records.size();
  out.differential_formats = layout.lists[kDxfs].records.size();
  const auto custom = custom_formats(text, layout);
  std::vector<FontProps> fonts;
  for (const Span& s : layout.lists[kFonts].records) fonts.push_back(font_props(record(text, s)));
  std::vector<long> fills;
  for (const Span& s : layout.lists[kFills].records) fills.push_back(fill_color(record(text, s)));
  int index = 0;
  for (const Span& s : layout.lists[kCellXfs].records) {
    std::string_view xf = record(text, s);
    CellStyle st;
    const std::string_view attrs = attrs_of(xf);
    auto get = [&](std::string_view name) {
      std::string_view v;
      return xml::find_attr(attrs, name, &v) ? std::optional<std::string>(xml::decoded(v)) : std::nullopt;
    };
    st.number_format = format_code(custom, static_cast<int>(int_of(get("numFmtId"))));
    const long long font_id = int_of(get("fontId"));
    if (font_id >= 0 && static_cast<std::size_t>(font_id) < fonts.size()) {
      const FontProps& p = fonts[static_cast<std::size_t>(font_id)];
      st.bold = p.bold;
      st.italic = p.italic;
      st.underline = p.underline;
      st.font_color = p.color;
    }
    const long long fill_id = int_of(get("fillId"));
    if (fill_id >= 0 && static_cast<std::size_t>(fill_id) < fills.size())
      st.fill_color = fills[static_cast<std::size_t>(fill_id)];
    st.source_xf = index++;
    out.xfs.push_back(std::move(st));
  }
  for (const Span& s : layout.lists[kDxfs].records) out.dxfs.push_back(dxf_format(record(text, s)));
  return out;
}

}  // namespace

StylesRead read_styles(std::string_view xml, std::size_t max_formats) {
  Layout layout;
  const ListKind* over = nullptr;
  if (xml.empty() || !scan_layout(xml, max_formats, &layout, &over)) {
    StylesRead out;
    if (over) {
      out.over_limit = true;
      out.over_limit_what = over->what;
      if (std::strcmp(over->list, "cellXfs") == 0) out.cell_formats = max_formats + 1;
      if (std::strcmp(over->list, "dxfs") == 0) out.differential_formats = max_formats + 1;
    }
    return out;
  }
  return read_layout(xml, layout);
}

namespace {

// Key of a differential format's settings, for finding an equal one.
std::string dxf_key(const CfFormat& f) {
  auto opt = [](const std::optional<bool>& b) { return b ? (*b ? '1' : '0') : '-'; };
  return std::to_string(f.fill_color) + ',' + std::to_string(f.font_color) + ',' + opt(f.bold) + opt(f.italic) + ',' +
         std::to_string(f.underline) + ',' + (f.right_border ? '1' : '0') + ',' + std::to_string(f.right_border_theme) +
         ',' + std::to_string(f.right_border_color);
}

// An attribute value as written between double quotes.
std::string quoted(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// `element` (a record's whole text) with the attributes of its start tag
// set to `values` (replaced where present, added after the others where
// not); the rest as it was.
std::string with_attributes(std::string_view element, const std::vector<std::pair<std::string, std::string>>& values) {
  xml::Scanner sc(element);
  Token t = sc.next();
  while (t.kind != Token::Kind::kStart && t.kind != Token::Kind::kError && t.kind != Token::Kind::kEnd_of_input)
    t = sc.next();
  if (t.kind != Token::Kind::kStart) return std::string(element);
  std::vector<std::pair<std::string, std::string>> attrs;
  xml::for_each_attr(t.attrs, [&](std::string_view n, std::string_view v) { attrs.emplace_back(n, quoted(v)); });
  for (const auto& [n, v] : values) {
    bool set = false;
    for (auto& a : attrs)
      if (a.first == n) a.second = v, set = true;
    if (!set) attrs.emplace_back(n, v);
  }
  std::string out = "<" + std::string(t.name);
  for (const auto& [n, v] : attrs) out += " " + n + "=\"" + v + "\"";
  out += t.self_closing ? "/>" : ">";
  out.append(element.substr(t.end));
  return out;
}

}  // namespace

// The writer keeps the part's text as it was and adds to it: records the
// model made go at the end of their lists, whose counts are set; lists the
// part lacks are added where they belong. Every lookup goes through an
// index (the records of each list by position, the number format codes,
// the keys of records made here), so a save costs the same per cell format
// however many the workbook holds.
struct StylesWriter::Impl {
  std::string text;
  Layout layout;
  StylesRead original;
  std::vector<FontProps> font_props;  // of the part's fonts
  std::vector<long> fill_colors;      // of the part's fills
  std::map<int, std::string> custom;
  std::unordered_map<std::string, int> custom_ids;  // code -> id, the lowest id for a code
  int next_fmt_id = 164;
  std::unordered_map<std::string, int> xf_cache, font_cache, fill_cache, dxf_cache;
  std::unordered_map<std::string, int> original_dxfs;  // key -> first index
  std::vector<std::string> added[kDxfs + 1];           // by list: the records made here

  // The prefix new records of list `k` are written with.
  std::string prefix(int k) const {
    const ListAt& l = layout.lists[k];
    return l.present ? prefix_of(name_at(l.start.first)) : layout.prefix;
  }
  std::string name_at(std::size_t at) const {
    std::size_t e = at + 1;
    while (e < text.size() && text[e] != ' ' && text[e] != '>' && text[e] != '/' && text[e] != '\t' &&
           text[e] != '\n' && text[e] != '\r')
      ++e;
    return text.substr(at + 1, e - at - 1);
  }
  std::size_t count(int k) const { return layout.lists[k].records.size() + added[k].size(); }

  int number_format_id(const std::string& code) {
    int b = builtin_number_format_id(code);
    if (b >= 0) return b;
    if (auto it = custom_ids.find(code); it != custom_ids.end()) return it->second;
    int id = next_fmt_id++;
    custom[id] = code;
    custom_ids.emplace(code, id);
    const std::string p = prefix(kNumFmts);
    added[kNumFmts].push_back("<" + p + "numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
                              xml::escaped(code, true) + "\"/>");
    return id;
  }

  // The font `base` (a record of the part) with the model's settings.
  std::string font_with(std::string_view base, const CellStyle& s) const {
    std::string name = "font", p = prefix(kFonts);
    std::string_view attrs;
    {
      xml::Scanner sc(base);
      for (Token t = sc.next(); t.kind != Token::Kind::kError && t.kind != Token::Kind::kEnd_of_input; t = sc.next())
        if (t.kind == Token::Kind::kStart) {
          name = std::string(t.name);
          attrs = t.attrs;
          p = prefix_of(t.name);
          break;
        }
    }
    std::string out = "<" + name + std::string(attrs) + ">";
    if (s.bold) out += "<" + p + "b/>";
    if (s.italic) out += "<" + p + "i/>";
    std::string_view u = child(base, "u");
    if (s.underline) {
      auto v = u.empty() ? std::nullopt : attr(u, "val");
      out += !u.empty() && (!v || *v != "none") ? std::string(u) : "<" + p + "u/>";
    }
    const std::string color = s.font_color >= 0 ? "<" + p + "color rgb=\"" + color_to_argb(s.font_color) + "\"/>" : "";
    bool color_put = false;
    for_children(base, [&](const Token& t, std::string_view whole) {
      const std::string_view ln = xml::local_name(t.name);
      if (ln == "b" || ln == "i" || ln == "u" || ln == "color") return;
      if (ln == "name" && !color_put) {
        out += color;
        color_put = true;
      }
      out += whole;
    });
    if (!color_put) out += color;
    out += "</" + name + ">";
    return out;
  }

  int font_for(int base_id, const CellStyle& s) {
    const auto& fonts = layout.lists[kFonts].records;
    if (base_id < 0 || static_cast<std::size_t>(base_id) >= fonts.size()) base_id = 0;
    FontProps want{s.bold, s.italic, s.underline, s.font_color};
    if (!fonts.empty() && font_props[static_cast<std::size_t>(base_id)] == want) return base_id;
    const std::string base = fonts.empty() ? "<" + prefix(kFonts) + "font/>"
                                           : std::string(record(text, fonts[static_cast<std::size_t>(base_id)]));
    std::string f = font_with(base, s);
    auto it = font_cache.find(f);
    if (it != font_cache.end()) return it->second;
    int id = static_cast<int>(count(kFonts));
    font_cache[f] = id;
    added[kFonts].push_back(std::move(f));
    return id;
  }

  int fill_for(int base_id, long color) {
    if (base_id >= 0 && static_cast<std::size_t>(base_id) < fill_colors.size() &&
        fill_colors[static_cast<std::size_t>(base_id)] == color)
      return base_id;
    if (color < 0) return 0;
    std::string key = std::to_string(color);
    auto it = fill_cache.find(key);
    if (it != fill_cache.end()) return it->second;
    const std::string p = prefix(kFills);
    int id = static_cast<int>(count(kFills));
    added[kFills].push_back("<" + p + "fill><" + p + "patternFill patternType=\"solid\"><" + p + "fgColor rgb=\"" +
                            color_to_argb(color) + "\"/><" + p + "bgColor indexed=\"64\"/></" + p + "patternFill></" +
                            p + "fill>");
    fill_cache[key] = id;
    return id;
  }

  // The list `k`'s start tag with its count set.
  std::string counted_start(int k, bool open) const {
    const ListAt& l = layout.lists[k];
    std::string tag = with_attributes(record(text, l.start), {{"count", std::to_string(count(k))}});
    if (open && l.self_closing && tag.size() >= 2 && tag.compare(tag.size() - 2, 2, "/>") == 0)
      tag.replace(tag.size() - 2, 2, ">");
    return tag;
  }
};

StylesWriter::StylesWriter(const std::string& original) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  const ListKind* over = nullptr;
  bool ok = !original.empty() && scan_layout(original, kMaxCellFormats, &m.layout, &over) &&
            m.layout.lists[kCellXfs].present;
  if (ok) {
    m.text = original;
  } else {
    m.text = kDefaultStyles;
    m.layout = Layout();
    scan_layout(m.text, kMaxCellFormats, &m.layout, &over);
  }
  m.original = read_layout(m.text, m.layout);
  for (const Span& s : m.layout.lists[kFonts].records) m.font_props.push_back(font_props(record(m.text, s)));
  for (const Span& s : m.layout.lists[kFills].records) m.fill_colors.push_back(fill_color(record(m.text, s)));
  m.custom = custom_formats(m.text, m.layout);
  for (const auto& [id, code] : m.custom) {
    m.next_fmt_id = std::max(m.next_fmt_id, id + 1);
    m.custom_ids.emplace(code, id);  // ids ascend: the first one of a code stays
  }
  for (std::size_t i = 0; i < m.original.dxfs.size(); ++i)
    m.original_dxfs.emplace(dxf_key(m.original.dxfs[i]), static_cast<int>(i));
}

StylesWriter::~StylesWriter() = default;

int StylesWriter::xf_for(const CellStyle& s) {
  Impl& m = *impl_;
  if (s.source_xf >= 0 && static_cast<std::size_t>(s.source_xf) < m.original.xfs.size() &&
      m.original.xfs[s.source_xf] == s)
    return s.source_xf;
  const auto& xfs = m.layout.lists[kCellXfs].records;
  if (s == CellStyle{} && !xfs.empty() && m.original.xfs.size() > 0) {
    CellStyle first = m.original.xfs[0];
    first.source_xf = -1;
    if (first == s) return 0;
  }
  std::string key = std::to_string(s.source_xf) + '\x1f' + s.number_format + '\x1f' + std::to_string(s.bold) +
                    std::to_string(s.italic) + std::to_string(s.underline) + '\x1f' +
                    std::to_string(s.font_color) + '\x1f' + std::to_string(s.fill_color);
  auto it = m.xf_cache.find(key);
  if (it != m.xf_cache.end()) return it->second;
  const int base = (s.source_xf >= 0 && static_cast<std::size_t>(s.source_xf) < xfs.size()) ? s.source_xf : 0;
  const std::string base_xf =
      xfs.empty() ? "<" + m.prefix(kCellXfs) + "xf/>"
                  : std::string(record(m.text, xfs[static_cast<std::size_t>(base)]));
  const std::string_view attrs = attrs_of(base_xf);
  auto has = [&](std::string_view name) {
    std::string_view v;
    return xml::find_attr(attrs, name, &v);
  };
  auto value = [&](std::string_view name) {
    std::string_view v;
    return xml::find_attr(attrs, name, &v) ? std::optional<std::string>(xml::decoded(v)) : std::nullopt;
  };
  int fmt = m.number_format_id(s.number_format);
  int font = m.font_for(static_cast<int>(int_of(value("fontId"))), s);
  int fill = m.fill_for(static_cast<int>(int_of(value("fillId"))), s.fill_color);
  std::vector<std::pair<std::string, std::string>> set = {
      {"numFmtId", std::to_string(fmt)}, {"fontId", std::to_string(font)}, {"fillId", std::to_string(fill)}};
  if (!has("borderId")) set.emplace_back("borderId", "0");
  if (!has("xfId")) set.emplace_back("xfId", "0");
  if (fmt != 0) set.emplace_back("applyNumberFormat", "1");
  if (font != 0) set.emplace_back("applyFont", "1");
  if (fill != 0) set.emplace_back("applyFill", "1");
  int id = static_cast<int>(m.count(kCellXfs));
  m.added[kCellXfs].push_back(with_attributes(base_xf, set));
  m.xf_cache[key] = id;
  return id;
}

int StylesWriter::dxf_for(const CfFormat& f) {
  Impl& m = *impl_;
  if (auto it = m.original_dxfs.find(dxf_key(f)); it != m.original_dxfs.end()) return it->second;
  const std::string p = m.prefix(kDxfs);
  auto el = [&](const std::string& name) { return p + name; };
  std::string dxf = "<" + el("dxf") + ">";
  if (f.bold || f.italic || f.underline != 0 || f.font_color >= 0) {
    dxf += "<" + el("font") + ">";
    if (f.bold) dxf += *f.bold ? "<" + el("b") + "/>" : "<" + el("b") + " val=\"0\"/>";
    if (f.italic) dxf += *f.italic ? "<" + el("i") + "/>" : "<" + el("i") + " val=\"0\"/>";
    if (f.underline != 0) {
      const char* v = f.underline == -4119 ? "double" : f.underline == 4 ? "singleAccounting"
                      : f.underline == 5   ? "doubleAccounting" : f.underline == -4142 ? "none" : "single";
      dxf += std::strcmp(v, "single") != 0 ? "<" + el("u") + " val=\"" + v + "\"/>" : "<" + el("u") + "/>";
    }
    if (f.font_color >= 0) dxf += "<" + el("color") + " rgb=\"" + color_to_argb(f.font_color) + "\"/>";
    dxf += "</" + el("font") + ">";
  }
  if (f.fill_color >= 0)
    dxf += "<" + el("fill") + "><" + el("patternFill") + "><" + el("bgColor") + " rgb=\"" +
           color_to_argb(f.fill_color) + "\"/></" + el("patternFill") + "></" + el("fill") + ">";
  if (f.right_border) {
    std::string color = f.right_border_theme >= 1    ? " theme=\"" + std::to_string(f.right_border_theme - 1) + "\""
                        : f.right_border_color >= 0 ? " rgb=\"" + color_to_argb(f.right_border_color) + "\""
                                                    : std::string(" auto=\"1\"");
    dxf += "<" + el("border") + "><" + el("right") + " style=\"thin\"><" + el("color") + color + "/></" +
           el("right") + "></" + el("border") + ">";
  }
  dxf += "</" + el("dxf") + ">";
  auto it = m.dxf_cache.find(dxf);
  if (it != m.dxf_cache.end()) return it->second;
  int id = static_cast<int>(m.count(kDxfs));
  m.dxf_cache[dxf] = id;
  m.added[kDxfs].push_back(std::move(dxf));
  return id;
}

std::string StylesWriter::finish() {
  Impl& m = *impl_;
  const Layout& L = m.layout;
  // Edits of the text: at an offset, bytes replaced by new ones.
  struct Edit {
    std::size_t at, length;
    std::string with;
  };
  std::vector<Edit> edits;
  // Where a list the part lacks goes: before the first of `before` present,
  // else at the end of the root.
  auto place = [&](std::initializer_list<const char*> before) {
    for (const char* b : before)
      for (const auto& [name, at] : L.top)
        if (name == b) return at;
    return L.root_close;
  };
  const int written[] = {kNumFmts, kFonts, kFills, kCellXfs, kDxfs};
  for (int k : written) {
    const ListAt& l = L.lists[k];
    std::string records;
    for (const auto& r : m.added[k]) records += r;
    if (l.present) {
      if (l.self_closing && !records.empty()) {
        edits.push_back({l.start.first, l.start.second - l.start.first,
                         m.counted_start(k, true) + records + "</" + m.name_at(l.start.first) + ">"});
      } else {
        edits.push_back({l.start.first, l.start.second - l.start.first, m.counted_start(k, false)});
        if (!records.empty()) edits.push_back({l.close, 0, records});
      }
      continue;
    }
    // Lists the writer always has (fonts, fills, dxfs), and number formats
    // once one is made.
    if (k == kNumFmts && records.empty()) continue;
    std::size_t at = L.root_close;
    if (k == kNumFmts) at = place({"fonts", "fills", "borders", "cellStyleXfs", "cellXfs"});
    else if (k == kFonts) at = place({"fills", "borders", "cellStyleXfs", "cellXfs"});
    else if (k == kFills) at = place({"borders", "cellStyleXfs", "cellXfs"});
    else if (k == kDxfs) at = place({"tableStyles", "colors", "extLst"});
    const std::string name = L.prefix + kListKinds[k].list;
    edits.push_back(
        {at, 0, "<" + name + " count=\"" + std::to_string(m.count(k)) + "\">" + records + "</" + name + ">"});
  }
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  const std::size_t root_end = [&] {
    // Past the root's end tag.
    std::size_t e = m.text.find('>', L.root_close);
    return e == std::string::npos ? m.text.size() : e + 1;
  }();
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  out.reserve(out.size() + (root_end - L.root.first) + 1024);
  std::size_t at = L.root.first;
  for (const Edit& e : edits) {
    out.append(m.text, at, e.at - at);
    out += e.with;
    at = e.at + e.length;
  }
  out.append(m.text, at, root_end - at);
  return out;
}

}  // namespace bx::xlsx
