#include "host/xlsx/styles.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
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

// The namespaces in scope at a place of the part (xml::Bindings): only
// elements of the spreadsheet's namespace are read as styles; a list or a
// setting of another namespace named as one of them (an extension's) is
// kept as it is and read as nothing.
using Scope = xml::Bindings;

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in the part's text

// Where one list and its records lie in the part's text.
struct ListAt {
  bool present = false;
  Span start{0, 0};          // its start tag
  std::size_t close = 0;     // where its end tag begins (start.second when self-closing)
  bool self_closing = false;
  std::size_t children = 0;  // element children, records or not
  std::vector<Span> records; // kept for the lists the model reads and the style formats
  Scope scope;               // inside its start tag
};

// The part's layout: its root and lists, found by scanning the text (what
// the model does not read is skipped, never built into a tree).
struct Layout {
  Span root{0, 0};        // the root's start tag
  std::size_t root_close = 0;
  std::string prefix;     // the root's namespace prefix with its colon ("" mostly)
  Scope root_scope;       // inside the root's start tag
  ListAt lists[kLists];
  // Children of the root of the spreadsheet's namespace: local name, start.
  std::vector<std::pair<std::string, std::size_t>> top;
};

// "x:font" -> "x:".
std::string prefix_of(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(qname.substr(0, colon + 1));
}

// Scans a styles part. False when it is malformed or is no styles part
// (its root is not the spreadsheet's styleSheet), and when it is refused:
// then with *refusal saying why, as "holds ...": past `max_records`
// records of a kind (the scan stops at the first one past), or what the
// scanner refuses (a document type declaration, whose entities would make
// the part read otherwise than it says; an entity reference).
bool scan_layout(std::string_view text, std::size_t max_records, Layout* out, std::string* refusal) {
  xml::Scanner sc(text);
  auto failed = [&] {
    if (sc.refused()) *refusal = sc.error();
    return false;
  };
  Token root;
  do {
    root = sc.next();
    if (root.kind == Token::Kind::kError) return failed();
    if (root.kind == Token::Kind::kEnd_of_input) return false;
  } while (root.kind != Token::Kind::kStart);
  out->root = {root.begin, root.end};
  out->prefix = prefix_of(root.name);
  out->root_scope = sc.bindings();
  if (root.local != "styleSheet" || !is_main_ns(root.ns)) return false;
  if (root.self_closing) {
    out->root_close = root.end;
    return true;
  }
  while (true) {
    Token t = sc.next();
    if (t.kind == Token::Kind::kError) return failed();
    if (t.kind == Token::Kind::kEnd_of_input) return false;
    if (t.kind == Token::Kind::kEnd) {
      out->root_close = t.begin;
      // The rest: blanks, comments, instructions.
      for (Token r = sc.next(); r.kind != Token::Kind::kEnd_of_input; r = sc.next())
        if (r.kind == Token::Kind::kError) return failed();
      return true;
    }
    if (t.kind != Token::Kind::kStart) continue;
    const bool main = is_main_ns(t.ns);
    const std::string_view ln = t.local;
    if (main) out->top.emplace_back(std::string(ln), t.begin);
    int kind = -1;
    for (int k = 0; main && k < kLists; ++k)
      if (ln == kListKinds[k].list && !out->lists[k].present) kind = k;
    if (kind < 0) {
      if (!t.self_closing && !sc.skip_element()) return failed();
      continue;
    }
    ListAt& l = out->lists[kind];
    l.present = true;
    l.start = {t.begin, t.end};
    l.self_closing = t.self_closing;
    l.close = t.end;
    l.scope = sc.bindings();
    if (t.self_closing) continue;
    std::size_t count = 0;
    while (true) {
      Token r = sc.next();
      if (r.kind == Token::Kind::kError) return failed();
      if (r.kind == Token::Kind::kEnd_of_input) return false;
      if (r.kind == Token::Kind::kEnd) {
        l.close = r.begin;
        break;
      }
      if (r.kind != Token::Kind::kStart) continue;
      ++l.children;
      const std::size_t begin = r.begin;
      const bool record = r.local == kListKinds[kind].record && is_main_ns(r.ns);
      if (!r.self_closing && !sc.skip_element()) return failed();
      if (!record) continue;
      if (++count > max_records) {
        *refusal = "holds more than the " + std::to_string(max_records) + " " + kListKinds[kind].what +
                   " a workbook may hold";
        return false;
      }
      if (kind < kBorders || kind == kCellStyleXfs) l.records.emplace_back(begin, sc.pos());
    }
  }
}

// The direct children of the element `element` (its whole text), which
// sits in `outer`: fn(start tag, the child's whole text, the child's
// scope). False when it is malformed.
template <class Fn>
bool for_children(std::string_view element, const Scope& outer, Fn&& fn) {
  xml::Scanner sc(element, &outer);
  // Scopes of their own only where a namespace is declared inside (seldom:
  // records mostly declare none).
  const bool declares = element.find("xmlns") != std::string_view::npos;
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
    std::optional<Scope> own;
    if (declares) own = sc.bindings();
    if (!c.self_closing && !sc.skip_element()) return false;
    fn(start, element.substr(begin, sc.pos() - begin), own ? *own : outer);
  }
}

// fn(its whole text, its scope) for the first direct child of `element`
// of the spreadsheet's namespace named `name`, if any.
template <class Fn>
void with_child(std::string_view element, const Scope& outer, std::string_view name, Fn&& fn) {
  bool found = false;
  for_children(element, outer, [&](const Token& t, std::string_view whole, const Scope& s) {
    if (found || t.local != name || !is_main_ns(t.ns)) return;
    found = true;
    fn(whole, s);
  });
}

// The attributes of the element's start tag.
std::string_view attrs_of(std::string_view element) {
  std::string_view name, attrs;
  bool self_closing = false;
  return xml::start_tag(element, &name, &attrs, &self_closing) ? attrs : std::string_view();
}

// Attribute `name` of no namespace (the styles' own attributes have none)
// in a start tag's attributes, decoded.
std::optional<std::string> attr_in(std::string_view attrs, std::string_view name) {
  std::optional<std::string> out;
  xml::for_each_attr(attrs, [&](std::string_view n, std::string_view v) {
    if (!out && n == name) out = xml::attr_value(v);
  });
  return out;
}
std::optional<std::string> attr(std::string_view element, std::string_view name) {
  if (element.empty()) return std::nullopt;
  return attr_in(attrs_of(element), name);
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
bool on(std::string_view attrs) {
  auto v = attr_in(attrs, "val");
  return !v || !(*v == "0" || *v == "false");
}

long color_in(std::string_view attrs) {
  if (auto rgb = attr_in(attrs, "rgb")) return argb_to_color(*rgb);
  return -1;
}

struct FontProps {
  bool bold = false, italic = false, underline = false;
  long color = -1;
  bool operator==(const FontProps&) const = default;
};

// The settings the model reads of a font (the first of each kind).
FontProps font_props(std::string_view font, const Scope& at) {
  FontProps p;
  bool b = false, i = false, u = false, c = false;
  for_children(font, at, [&](const Token& t, std::string_view, const Scope&) {
    if (!is_main_ns(t.ns)) return;
    const std::string_view ln = t.local;
    if (ln == "b" && !b) {
      b = true;
      p.bold = on(t.attrs);
    } else if (ln == "i" && !i) {
      i = true;
      p.italic = on(t.attrs);
    } else if (ln == "u" && !u) {
      u = true;
      auto v = attr_in(t.attrs, "val");
      p.underline = !v || *v != "none";
    } else if (ln == "color" && !c) {
      c = true;
      p.color = color_in(t.attrs);
    }
  });
  return p;
}

long fill_color(std::string_view fill, const Scope& at) {
  long color = -1;
  with_child(fill, at, "patternFill", [&](std::string_view pf, const Scope& s) {
    auto type = attr(pf, "patternType");
    if (!type || *type != "solid") return;
    with_child(pf, s, "fgColor", [&](std::string_view c, const Scope&) { color = color_in(attrs_of(c)); });
  });
  return color;
}

CfFormat dxf_format(std::string_view dxf, const Scope& at) {
  CfFormat f;
  with_child(dxf, at, "font", [&](std::string_view font, const Scope& fs) {
    with_child(font, fs, "b", [&](std::string_view b, const Scope&) { f.bold = on(attrs_of(b)); });
    with_child(font, fs, "i", [&](std::string_view i, const Scope&) { f.italic = on(attrs_of(i)); });
    with_child(font, fs, "u", [&](std::string_view u, const Scope&) {
      const std::string s = attr(u, "val").value_or("single");
      f.underline = s == "double" ? -4119 : s == "single" ? 2 : s == "none" ? -4142 : 2;
      if (s == "singleAccounting") f.underline = 4;
      if (s == "doubleAccounting") f.underline = 5;
    });
    with_child(font, fs, "color", [&](std::string_view c, const Scope&) { f.font_color = color_in(attrs_of(c)); });
  });
  with_child(dxf, at, "fill", [&](std::string_view fill, const Scope& fs) {
    with_child(fill, fs, "patternFill", [&](std::string_view pf, const Scope& ps) {
      long c = -1;
      with_child(pf, ps, "bgColor", [&](std::string_view e, const Scope&) { c = color_in(attrs_of(e)); });
      if (c < 0) with_child(pf, ps, "fgColor", [&](std::string_view e, const Scope&) { c = color_in(attrs_of(e)); });
      f.fill_color = c;
    });
  });
  with_child(dxf, at, "border", [&](std::string_view border, const Scope& bs) {
    with_child(border, bs, "right", [&](std::string_view right, const Scope& rs) {
      auto style = attr(right, "style");
      if (!style || *style == "none") return;
      f.right_border = true;
      with_child(right, rs, "color", [&](std::string_view c, const Scope&) {
        if (auto th = attr(c, "theme")) f.right_border_theme = static_cast<int>(int_of(th)) + 1;
        else f.right_border_color = color_in(attrs_of(c));
      });
    });
  });
  return f;
}

std::string_view record(std::string_view text, const Span& s) { return text.substr(s.first, s.second - s.first); }

std::map<int, std::string> custom_formats(std::string_view text, const Layout& layout) {
  std::map<int, std::string> out;
  for (const Span& s : layout.lists[kNumFmts].records) {
    const std::string_view attrs = attrs_of(record(text, s));
    out[static_cast<int>(int_of(attr_in(attrs, "numFmtId")))] = attr_in(attrs, "formatCode").value_or("");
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
  const auto custom = custom_formats(text, layout);
  std::vector<FontProps> fonts;
  for (const Span& s : layout.lists[kFonts].records)
    fonts.push_back(font_props(record(text, s), layout.lists[kFonts].scope));
  std::vector<long> fills;
  for (const Span& s : layout.lists[kFills].records)
    fills.push_back(fill_color(record(text, s), layout.lists[kFills].scope));
  int index = 0;
  for (const Span& s : layout.lists[kCellXfs].records) {
    const std::string_view attrs = attrs_of(record(text, s));
    CellStyle st;
    st.number_format = format_code(custom, static_cast<int>(int_of(attr_in(attrs, "numFmtId"))));
    const long long font_id = int_of(attr_in(attrs, "fontId"));
    if (font_id >= 0 && static_cast<std::size_t>(font_id) < fonts.size()) {
      const FontProps& p = fonts[static_cast<std::size_t>(font_id)];
      st.bold = p.bold;
      st.italic = p.italic;
      st.underline = p.underline;
      st.font_color = p.color;
    }
    const long long fill_id = int_of(attr_in(attrs, "fillId"));
    if (fill_id >= 0 && static_cast<std::size_t>(fill_id) < fills.size())
      st.fill_color = fills[static_cast<std::size_t>(fill_id)];
    st.source_xf = index++;
    out.xfs.push_back(std::move(st));
  }
  for (const Span& s : layout.lists[kDxfs].records)
    out.dxfs.push_back(dxf_format(record(text, s), layout.lists[kDxfs].scope));
  return out;
}

}  // namespace

StylesRead read_styles(std::string_view xml, std::size_t max_formats) {
  Layout layout;
  std::string refusal;
  if (xml.empty() || !scan_layout(xml, max_formats, &layout, &refusal)) {
    StylesRead out;
    out.refusal = std::move(refusal);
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

// An attribute's value as read, decoded where it holds a reference.
std::string value_of(std::string_view raw) {
  return xml::attr_value(raw);
}
long long int_of(std::optional<std::string_view> raw) {
  return raw ? int_of(std::optional<std::string>(value_of(*raw))) : 0;
}

// A truth attribute's value in one form: "1", "0", "-" when absent, else
// as written.
std::string flag_key(std::optional<std::string_view> raw) {
  if (!raw) return "-";
  const std::string v = value_of(*raw);
  if (v == "1" || v == "true") return "1";
  if (v == "0" || v == "false") return "0";
  return v;
}

bool is_declaration(std::string_view name) {
  return name == "xmlns" || (name.size() > 6 && name.substr(0, 6) == "xmlns:");
}

// An element's name in one form: of the spreadsheet's namespace, its
// local name; of another, with its namespace.
void element_key(const Token& t, std::string* out) {
  if (is_main_ns(t.ns)) {
    *out += t.local;
    return;
  }
  *out += '{';
  *out += t.ns;
  *out += '}';
  *out += t.local;
}

// Appends the attributes `attrs` (raw name and value) of the start tag
// `sc` read last, other than namespace declarations, in one form: sorted
// by name, an unprefixed one by its name, another by its namespace and
// local name; values decoded.
void append_attributes(const xml::Scanner& sc, std::vector<std::pair<std::string_view, std::string_view>>& attrs,
                       std::string* out) {
  std::sort(attrs.begin(), attrs.end());
  for (const auto& [n, v] : attrs) {
    *out += '\x1e';
    if (xml::prefix_of(n).empty()) {
      *out += n;
    } else {
      *out += '{';
      *out += sc.attr_ns(n);
      *out += '}';
      *out += xml::local_name(n);
    }
    *out += '\x1f';
    xml::decode_attr(v, out);
  }
}

// Appends the key of an element (its whole text, sitting in `outer`):
// equal for elements a reader cannot tell apart by their markup: names by
// namespace and local name, attributes in any order and quoting, entities
// decoded, blanks between elements left out. (Attributes of another
// namespace are ordered by their names as written: the same element
// written with other prefixes for them is taken for another.)
void canonical(std::string_view element, const Scope& outer, std::string* out) {
  xml::Scanner sc(element, &outer);
  int depth = 0;
  std::vector<std::pair<std::string_view, std::string_view>> attrs;
  for (Token t = sc.next(); t.kind != Token::Kind::kError && t.kind != Token::Kind::kEnd_of_input; t = sc.next()) {
    if (t.kind == Token::Kind::kStart) {
      ++depth;
      *out += '<';
      element_key(t, out);
      attrs.clear();
      xml::for_each_attr(t.attrs, [&](std::string_view n, std::string_view v) {
        if (!is_declaration(n)) attrs.emplace_back(n, v);
      });
      append_attributes(sc, attrs, out);
      *out += '>';
      if (!t.self_closing) continue;
    } else if (t.kind == Token::Kind::kText) {
      const std::string text = t.cdata ? std::string(t.text) : xml::decoded(t.text);
      if (text.find_first_not_of(" \t\r\n") != std::string::npos) *out += '"' + text + '"';
      continue;
    }
    *out += "</>";
    if (--depth == 0) break;
  }
}

using xml::with_attributes;

}  // namespace

// The writer keeps the part's text as it was and adds to it: records the
// model made go at the end of their lists, whose counts are set; lists the
// part lacks are added where they belong. A record is added only when the
// part holds none equal to it (by its key, see canonical(); a cell format's
// number format, font and fill compared by what they are, not by index),
// and only while its list stays within what a reader takes
// (kMaxCellFormats); past that the writer refuses (refusal()). Every
// lookup goes through an index (the records of each list by position, the
// number format codes, the keys of records), so a save costs the same per
// cell format however many the workbook holds.
struct StylesWriter::Impl {
  std::string text;
  Layout layout;  // its views point into `text`
  StylesRead original;
  std::vector<FontProps> font_props;  // of the part's fonts
  std::vector<long> fill_colors;      // of the part's fills
  std::map<int, std::string> custom;
  std::unordered_map<std::string, int> custom_ids;  // code -> id, the lowest id for a code
  std::optional<std::set<int>> format_ids;          // taken, made with the first new number format
  std::unordered_map<std::string, int> xf_cache, dxf_cache;
  std::unordered_map<std::string, int> original_dxfs;  // key -> first index
  std::vector<std::string> added[kDxfs + 1];           // by list: the records made here
  std::string refusal;
  std::size_t max_bytes = static_cast<std::size_t>(-1);  // of the finished part
  // The fonts, fills and cell formats (the part's and those made here) by
  // the hash of their keys, the first of each set of equal ones alone,
  // made when the first record would be added; and by index, the first
  // index of an equal font or fill. A key is made again to be compared:
  // the index holds no texts.
  bool indexed = false;
  std::unordered_multimap<std::size_t, int> found_by[kCellXfs + 1];  // by list: fonts, fills, cell formats
  std::vector<int> font_class, fill_class;

  // The scope inside list `k` (where a list the part lacks is added).
  const Scope& scope(int k) const { return layout.lists[k].present ? layout.lists[k].scope : layout.root_scope; }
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

  // Whether list `k` takes one more record; when not, the save is refused.
  bool room(int k) {
    if (count(k) < kMaxCellFormats) return true;
    if (refusal.empty())
      refusal = "it would hold more than the " + std::to_string(kMaxCellFormats) + " " + kListKinds[k].what +
                " a workbook may hold";
    return false;
  }

  std::string numfmt_key(long long id) const {
    if (id >= 0 && id <= std::numeric_limits<int>::max())
      if (auto it = custom.find(static_cast<int>(id)); it != custom.end()) return "c" + it->second;
    return "b" + std::to_string(id);
  }
  static std::string class_key(const std::vector<int>& classes, long long id) {
    if (id >= 0 && static_cast<std::size_t>(id) < classes.size()) return std::to_string(classes[id]);
    return "?" + std::to_string(id);
  }

  // The key of a cell format (its whole text), equal for formats that show
  // a cell alike: number format, font and fill by what they are; an
  // apply... flag only where the format's own setting differs from its
  // named style's (where they agree, applying it or not shows the same).
  std::string xf_key(std::string_view xf) const {
    const Scope& at = scope(kCellXfs);
    const std::string_view attrs = attrs_of(xf);
    std::vector<std::pair<std::string_view, std::string_view>> plain, others;  // of no namespace; the rest
    xml::for_each_attr(attrs, [&](std::string_view n, std::string_view v) {
      if (is_declaration(n)) return;
      (n.find(':') == std::string_view::npos ? plain : others).emplace_back(n, v);
    });
    auto take = [&](std::string_view n) -> std::optional<std::string_view> {
      for (auto it = plain.begin(); it != plain.end(); ++it)
        if (it->first == n) {
          const std::string_view v = it->second;
          plain.erase(it);
          return v;
        }
      return std::nullopt;
    };
    const std::string nf = numfmt_key(int_of(take("numFmtId")));
    const std::string font = class_key(font_class, int_of(take("fontId")));
    const std::string fill = class_key(fill_class, int_of(take("fillId")));
    const long long style = int_of(take("xfId"));
    std::string key;
    for (const std::string& part : {nf, font, fill, std::to_string(int_of(take("borderId"))), std::to_string(style)}) {
      key += part;
      key += '\x1f';
    }
    const auto& [style_nf, style_font, style_fill] = style_values(style);
    auto flag = [&](const char* name, bool counts) {
      const std::string v = flag_key(take(name));
      if (!counts) return;
      key += '\x1e';
      key += name;
      key += '=';
      key += v;
    };
    flag("applyNumberFormat", nf != style_nf);
    flag("applyFont", font != style_font);
    flag("applyFill", fill != style_fill);
    for (const char* n : {"applyBorder", "applyAlignment", "applyProtection", "quotePrefix", "pivotButton"}) flag(n, true);
    // The attributes' namespaces, as the record's start tag has them.
    xml::Scanner own(xf, &at);
    own.next();
    append_attributes(own, plain, &key);
    append_attributes(own, others, &key);
    key += '>';
    for_children(xf, at, [&](const Token&, std::string_view whole, const Scope& s) { canonical(whole, s, &key); });
    return key;
  }

  // The number format, font class and fill class of named style `id` (a
  // style format; the first one's defaults when there is none such).
  using StyleValues = std::tuple<std::string, std::string, std::string>;
  const StyleValues& style_values(long long id) const {
    const auto& styles = layout.lists[kCellStyleXfs].records;
    if (id < 0 || static_cast<std::size_t>(id) >= styles.size()) {
      if (!no_style) no_style = StyleValues{numfmt_key(0), class_key(font_class, 0), class_key(fill_class, 0)};
      return *no_style;
    }
    auto& v = style_cache[id];
    if (!v) {
      const std::string_view sa = attrs_of(record(text, styles[static_cast<std::size_t>(id)]));
      v = StyleValues{numfmt_key(int_of(attr_in(sa, "numFmtId"))), class_key(font_class, int_of(attr_in(sa, "fontId"))),
                      class_key(fill_class, int_of(attr_in(sa, "fillId")))};
    }
    return *v;
  }

  mutable std::unordered_map<long long, std::optional<StyleValues>> style_cache;
  mutable std::optional<StyleValues> no_style;

  std::string key_of(int k, std::string_view made) const {
    std::string key;
    if (k == kCellXfs) key = xf_key(made);
    else canonical(made, scope(k), &key);
    return key;
  }
  std::string_view record_at(int k, int id) const {
    const auto& records = layout.lists[k].records;
    if (static_cast<std::size_t>(id) < records.size()) return record(text, records[static_cast<std::size_t>(id)]);
    return added[k][static_cast<std::size_t>(id) - records.size()];
  }
  // The record of list `k` whose key is `key`, or -1; `hash` the key's.
  int find(int k, const std::string& key, std::size_t hash) const {
    auto [b, e] = found_by[k].equal_range(hash);
    for (auto it = b; it != e; ++it)
      if (key_of(k, record_at(k, it->second)) == key) return it->second;
    return -1;
  }
  // Finds the record `id` of list `k`, whose key is `key`, among those
  // before it: the first equal one's index, else `id` (then indexed).
  int enter(int k, int id, const std::string& key) {
    const std::size_t hash = std::hash<std::string>{}(key);
    if (int found = find(k, key, hash); found >= 0) return found;
    found_by[k].emplace(hash, id);
    return id;
  }

  void index() {
    if (indexed) return;
    indexed = true;
    for (int k : {kFonts, kFills, kCellXfs}) {
      const auto& records = layout.lists[k].records;
      for (std::size_t i = 0; i < records.size(); ++i) {
        const int first = enter(k, static_cast<int>(i), key_of(k, record(text, records[i])));
        if (k == kFonts) font_class.push_back(first);
        if (k == kFills) fill_class.push_back(first);
      }
    }
  }

  // Index of the record `made` of list `k` (font, fill or cell format):
  // an equal one's, or a new one's; -1 when the list is full.
  int add(int k, std::string made) {
    index();
    const std::string key = key_of(k, made);
    const std::size_t hash = std::hash<std::string>{}(key);
    if (int found = find(k, key, hash); found >= 0) return found;
    if (!room(k)) return -1;
    const int id = static_cast<int>(count(k));
    found_by[k].emplace(hash, id);
    if (k == kFonts) font_class.push_back(id);
    if (k == kFills) fill_class.push_back(id);
    added[k].push_back(std::move(made));
    return id;
  }

  // An id for a new number format: past every id the part defines and
  // every id a format names (a format naming an id the part does not
  // define shows "General", and would show the new code), or, when that
  // passes the largest id, the lowest one free from 164 on.
  int new_format_id() {
    if (!format_ids) {
      format_ids.emplace();
      for (const auto& [id, code] : custom) format_ids->insert(id);
      for (int k : {kCellXfs, kCellStyleXfs})
        for (const Span& s : layout.lists[k].records)
          format_ids->insert(static_cast<int>(int_of(attr_in(attrs_of(record(text, s)), "numFmtId"))));
    }
    long long id = format_ids->empty() ? 164 : std::max<long long>(164, *format_ids->rbegin() + 1LL);
    if (id > std::numeric_limits<int>::max())
      for (id = 164; format_ids->count(static_cast<int>(id));) ++id;
    format_ids->insert(static_cast<int>(id));
    return static_cast<int>(id);
  }

  int number_format_id(const std::string& code) {
    int b = builtin_number_format_id(code);
    if (b >= 0) return b;
    if (auto it = custom_ids.find(code); it != custom_ids.end()) return it->second;
    if (!room(kNumFmts)) return 0;
    const int id = new_format_id();
    custom[id] = code;
    custom_ids.emplace(code, id);
    const std::string p = prefix(kNumFmts);
    added[kNumFmts].push_back("<" + p + "numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
                              xml::escaped(code, true) + "\"/>");
    return id;
  }

  // The font `base` (a record of the part) with the model's settings.
  std::string font_with(std::string_view base, const CellStyle& s) const {
    const Scope& at = scope(kFonts);
    std::string name = "font", p = prefix(kFonts);
    std::string_view attrs;
    {
      std::string_view n;
      bool self_closing = false;
      if (xml::start_tag(base, &n, &attrs, &self_closing)) {
        name = std::string(n);
        p = prefix_of(n);
      }
    }
    std::string out = "<" + name + std::string(attrs) + ">";
    if (s.bold) out += "<" + p + "b/>";
    if (s.italic) out += "<" + p + "i/>";
    if (s.underline) {
      std::string_view u;
      with_child(base, at, "u", [&](std::string_view whole, const Scope&) { u = whole; });
      auto v = u.empty() ? std::nullopt : attr(u, "val");
      out += !u.empty() && (!v || *v != "none") ? std::string(u) : "<" + p + "u/>";
    }
    const std::string color = s.font_color >= 0 ? "<" + p + "color rgb=\"" + color_to_argb(s.font_color) + "\"/>" : "";
    bool color_put = false;
    for_children(base, at, [&](const Token& t, std::string_view whole, const Scope&) {
      const std::string_view ln = t.local;
      const bool main = is_main_ns(t.ns);
      if (main && (ln == "b" || ln == "i" || ln == "u" || ln == "color")) return;
      if (main && ln == "name" && !color_put) {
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
    // The base font (none in a part without fonts, read as the default)
    // already shows what the style wants: kept.
    FontProps want{s.bold, s.italic, s.underline, s.font_color};
    if ((fonts.empty() ? FontProps{} : font_props[static_cast<std::size_t>(base_id)]) == want) return base_id;
    const std::string base = fonts.empty() ? "<" + prefix(kFonts) + "font/>"
                                           : std::string(record(text, fonts[static_cast<std::size_t>(base_id)]));
    return add(kFonts, font_with(base, s));
  }

  int fill_for(int base_id, long color) {
    if (base_id >= 0 && static_cast<std::size_t>(base_id) < fill_colors.size() &&
        fill_colors[static_cast<std::size_t>(base_id)] == color)
      return base_id;
    if (color < 0) return 0;
    const std::string p = prefix(kFills);
    return add(kFills, "<" + p + "fill><" + p + "patternFill patternType=\"solid\"><" + p + "fgColor rgb=\"" +
                           color_to_argb(color) + "\"/><" + p + "bgColor indexed=\"64\"/></" + p + "patternFill></" +
                           p + "fill>");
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

StylesWriter::StylesWriter(const std::string& original, std::size_t max_bytes) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.max_bytes = max_bytes;
  std::string refusal;
  m.text = original;
  const bool ok = !m.text.empty() && scan_layout(m.text, kMaxCellFormats, &m.layout, &refusal) &&
                  m.layout.lists[kCellXfs].present;
  if (!ok) {
    m.text = kDefaultStyles;
    m.layout = Layout();
    scan_layout(m.text, kMaxCellFormats, &m.layout, &refusal);
  }
  m.original = read_layout(m.text, m.layout);
  for (const Span& s : m.layout.lists[kFonts].records)
    m.font_props.push_back(font_props(record(m.text, s), m.layout.lists[kFonts].scope));
  for (const Span& s : m.layout.lists[kFills].records)
    m.fill_colors.push_back(fill_color(record(m.text, s), m.layout.lists[kFills].scope));
  m.custom = custom_formats(m.text, m.layout);
  for (const auto& [id, code] : m.custom) m.custom_ids.emplace(code, id);  // ids ascend: the first one of a code stays
  for (std::size_t i = 0; i < m.original.dxfs.size(); ++i)
    m.original_dxfs.emplace(dxf_key(m.original.dxfs[i]), static_cast<int>(i));
}

StylesWriter::~StylesWriter() = default;

const std::string& StylesWriter::refusal() const { return impl_->refusal; }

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
  int fmt = m.number_format_id(s.number_format);
  int font = m.font_for(static_cast<int>(int_of(attr_in(attrs, "fontId"))), s);
  int fill = m.fill_for(static_cast<int>(int_of(attr_in(attrs, "fillId"))), s.fill_color);
  if (!m.refusal.empty()) return 0;  // the save is refused
  std::vector<std::pair<std::string, std::string>> set = {
      {"numFmtId", std::to_string(fmt)}, {"fontId", std::to_string(font)}, {"fillId", std::to_string(fill)}};
  if (!attr_in(attrs, "borderId")) set.emplace_back("borderId", "0");
  if (!attr_in(attrs, "xfId")) set.emplace_back("xfId", "0");
  if (fmt != 0) set.emplace_back("applyNumberFormat", "1");
  if (font != 0) set.emplace_back("applyFont", "1");
  if (fill != 0) set.emplace_back("applyFill", "1");
  const int id = m.add(kCellXfs, with_attributes(base_xf, set));
  if (id < 0) return 0;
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
  if (!m.room(kDxfs)) return 0;  // the save is refused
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
  if (out.size() > m.max_bytes && m.refusal.empty())
    m.refusal = "its styles part would be larger than the " + std::to_string(m.max_bytes >> 20) +
                " MB such a part may hold (limit: setting xlsx.max_styles_mb)";
  return out;
}

}  // namespace bx::xlsx
