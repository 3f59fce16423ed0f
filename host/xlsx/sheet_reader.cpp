#include "host/xlsx/sheet_reader.h"

#include "core/stop.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/bulk.h"
#include "host/calc/formula_shift.h"
#include "host/xlsx/xml_scan.h"

namespace bx::xlsx {

namespace {

using xml::Token;

// A raw attribute value as XML reads it: references decoded ("&#115;" is
// "s"), literal blanks of other kinds spaces.
std::string attr_text(std::string_view raw) { return xml::attr_value(raw); }

// Attribute `name`'s value (of no namespace), decoded; empty when absent.
std::string attr_or(std::string_view attrs, std::string_view name) {
  std::string_view v;
  return xml::find_attr(attrs, name, &v) ? attr_text(v) : std::string();
}

// `s` without the XML whitespace (blank, tab, line end) around it.
std::string_view xml_trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r";
  const std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// A set of bytes, looked for in a text one table lookup a byte.
struct ByteSet {
  std::array<bool, 256> in{};
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) in[static_cast<unsigned char>(c)] = true;
  }
  bool any_in(std::string_view s) const {
    for (char c : s)
      if (in[static_cast<unsigned char>(c)]) return true;
    return false;
  }
};
// What makes a fast path leave an attribute value, or a text, to the
// scanner and the general reader.
constexpr ByteSet kAttrSpecial("<&\t\n\r");
constexpr ByteSet kTextSpecial("&\r]");

bool parse_int(std::string_view s, long long* out) {
  // Up to 18 digits (no sign), which cannot overflow, read here; the rest
  // as from_chars reads it.
  if (!s.empty() && s.size() <= 18) {
    long long v = 0;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (i == s.size()) {
      *out = v;
      return true;
    }
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "B12" -> row 11, col 1; false when malformed or off the sheet.
bool parse_cell_ref(std::string_view s, int* row, int* col) {
  std::size_t i = 0;
  int c = 0;
  while (i < s.size() && i < 4) {
    const char ch = s[i];
    if (ch >= 'A' && ch <= 'Z') c = c * 26 + (ch - 'A' + 1);
    else if (ch >= 'a' && ch <= 'z') c = c * 26 + (ch - 'a' + 1);
    else break;
    ++i;
  }
  if (i == 0 || i == s.size()) return false;
  long long r = 0;
  if (!parse_int(s.substr(i), &r) || r < 1 || r > kMaxRows || c < 1 || c > kMaxCols) return false;
  *row = static_cast<int>(r - 1);
  *col = c - 1;
  return true;
}

// How long one text may grow while it is read (bytes of UTF-8); `hit` is
// set when a text passed it.
struct TextLimit {
  std::size_t max = static_cast<std::size_t>(-1);
  bool hit = false;
};

// Reads the text content of the element just opened (a value, a formula,
// a string's text: texts and CDATA sections, references decoded, comments
// and instructions left out), up to its end tag. False on malformed input,
// at an element inside it (where readers take the text before it, or the
// texts around it, alike; no workbook program writes one), and once *out
// passes `limit` (limit->hit set).
bool element_text(xml::Scanner& sc, std::string* out, TextLimit* limit = nullptr) {
  while (true) {
    Token t = sc.next();
    switch (t.kind) {
      case Token::Kind::kEnd: return true;
      case Token::Kind::kText:
        if (t.cdata) xml::append_line_ends_normalized(t.text, out);
        else xml::decode(t.text, out);
        if (limit && out->size() > limit->max) {
          limit->hit = true;
          return false;
        }
        break;
      default: return false;
    }
  }
}

// Writes a start or end tag of the spreadsheet's namespace read inside a
// run's properties with its local name only (the item is written back under
// that namespace, unprefixed); prefixed attributes (extensions, namespace
// declarations) are left out.
void append_tag(const Token& t, std::string* out) {
  if (t.kind == Token::Kind::kEnd) {
    *out += "</";
    *out += xml::local_name(t.name);
    *out += '>';
    return;
  }
  *out += '<';
  *out += xml::local_name(t.name);
  xml::for_each_attr(t.attrs, [&](std::string_view n, std::string_view v) {
    if (n.find(':') != std::string_view::npos || n == "xmlns") return;
    *out += ' ';
    *out += n;
    *out += "=\"";
    for (char c : v) {
      if (c == '"') *out += "&quot;";
      else *out += c;
    }
    *out += '"';
  });
  *out += t.self_closing ? "/>" : ">";
}

// The text of an inline string / shared string item: only <t> contents count.
// With `runs` given, an item made of formatting runs (<r>) is also written
// there as the content of an item (run properties kept, texts as read,
// phonetic parts left out); *runs is left empty for a plain item. (Both
// strings may be buffers kept from item to item: what is held is copied
// out of them at its size.)
bool string_item(xml::Scanner& sc, std::string* out, std::string* runs = nullptr, TextLimit* limit = nullptr) {
  int depth = 1;
  int in_run = 0;      // depth of the <r> we are in (0: none)
  int in_props = 0;    // depth of the <rPr> we are in (0: none)
  bool any_run = false;
  std::string unused;
  std::string& xml = runs ? *runs : unused;
  xml.clear();
  // A text's place in *out, written into the runs once the item shows it has some.
  std::vector<std::pair<std::size_t, std::size_t>> before_runs;
  auto text_xml = [&](std::size_t from, std::size_t size) {
    xml += "<t xml:space=\"preserve\">";
    xml::escape_text(std::string_view(*out).substr(from, size), &xml, false, /*protect_escapes=*/false);
    xml += "</t>";
  };
  while (depth > 0) {
    Token t = sc.next();
    switch (t.kind) {
      case Token::Kind::kStart: {
        const bool main = is_main_ns(t.ns);
        const std::string_view ln = t.local;
        if (in_props) {
          // Settings of another namespace (an extension's) are not the
          // item's: left out with what they hold.
          if (!main) {
            if (!t.self_closing && !sc.skip_element()) return false;
            break;
          }
          if (runs) append_tag(t, &xml);
          if (!t.self_closing) ++depth;
          // The runs are the text escaped and their properties: bounded
          // with it (twice its limit).
          if (limit && xml.size() / 2 > limit->max) {
            limit->hit = true;
            return false;
          }
          break;
        }
        if (t.self_closing) break;
        if (!main) {
          // Not the item's: its texts are another namespace's.
          if (!sc.skip_element()) return false;
        } else if (ln == "t") {
          const std::size_t from = out->size();
          if (!element_text(sc, out, limit)) return false;
          if (runs) {
            if (any_run) text_xml(from, out->size() - from);
            else before_runs.emplace_back(from, out->size() - from);  // a plain item has none
          }
        } else if (ln == "rPh") {
          if (!sc.skip_element()) return false;
        } else {
          ++depth;
          if (ln == "r" && !in_run) {
            in_run = depth;
            if (!any_run)
              for (const auto& [from, size] : before_runs) text_xml(from, size);
            any_run = true;
            xml += "<r>";
          } else if (ln == "rPr" && in_run) {
            in_props = depth;
            xml += "<rPr>";
          }
        }
        break;
      }
      case Token::Kind::kEnd:
        if (in_props && depth == in_props) {
          in_props = 0;
          xml += "</rPr>";
        } else if (in_props && runs) {
          append_tag(t, &xml);
        } else if (in_run && depth == in_run) {
          in_run = 0;
          xml += "</r>";
        }
        --depth;
        break;
      case Token::Kind::kText: break;
      default: return false;
    }
  }
  if (!any_run) xml.clear();
  return true;
}

// "4 MB", or "1000 bytes" for a size that is not whole megabytes.
std::string size_words(std::size_t max) {
  return max >= (std::size_t{1} << 20) && max % (std::size_t{1} << 20) == 0 ? std::to_string(max >> 20) + " MB"
                                                                             : std::to_string(max) + " bytes";
}

// "a text longer than the 4 MB one text may hold (limit: ...)".
std::string text_limit_words(std::size_t max) {
  return "a text longer than the " + size_words(max) + " one text may hold (limit: setting xlsx.max_text_mb)";
}

}  // namespace

std::string WorkbookTexts::words() const {
  return "the workbook's texts past the " + size_words(max) +
         " all texts of a workbook may take together (limit: setting xlsx.max_texts_mb)";
}

namespace {

double file_width_to_chars(double w) { return (w * 7 - 5) / 7; }

std::vector<RangeRef> parse_sqref(std::string_view sqref) {
  std::vector<RangeRef> out;
  std::size_t i = 0;
  while (i < sqref.size()) {
    auto sp = sqref.find(' ', i);
    if (sp == std::string_view::npos) sp = sqref.size();
    if (sp > i) {
      auto a = parse_area(sqref.substr(i, sp - i));
      if (a.ok()) out.push_back(*a);
    }
    i = sp + 1;
  }
  return out;
}

struct SharedFormula {
  int row = 0, col = 0;
  std::string text;
};

// A cell's t attribute.
enum class Type { kNumber, kShared, kInline, kText, kBool, kError, kDate };

Type type_of(std::string_view t) {
  if (t.empty()) return Type::kNumber;
  if (t == "s") return Type::kShared;
  if (t == "inlineStr") return Type::kInline;
  if (t == "str") return Type::kText;
  if (t == "b") return Type::kBool;
  if (t == "e") return Type::kError;
  if (t == "d") return Type::kDate;
  return Type::kNumber;
}

struct CellReader {
  SheetReadContext& ctx;
  Worksheet& ws;
  Workbook& book;
  XlsxSheetState& st;
  std::map<long long, SharedFormula> shared;
  std::vector<RangeRef> arrays;
  std::vector<std::pair<int, Cell>> row_cells;  // the row being read
  // Set when reading stopped for a reason other than malformed XML.
  std::string problem;
  bool stopped = false;  // the stop was asked

  std::string v_buf, is_buf, f_buf;  // decoded texts of the cell read by fast_cell
  // Texts of the cell read by the general reader: buffers kept from cell to
  // cell (what is held is copied out at its size).
  std::string v_scratch, is_scratch, runs_scratch;

  // Whether a number under a file format reads as a date, decided once per
  // format from the file's own code.
  std::vector<signed char> date_xf;  // by file format index: -1 not yet known
  bool cell_date = false;            // the cell being read: its format shows dates
  bool cell_moment = false;          // ... under the format the writer gives a date with its time

  // The model style of a file format (a format the writer gave a date reads
  // as "General", see is_given_date_format); sets cell_date.
  int style_index(long long xf) {
    cell_date = cell_moment = false;
    auto& cache = *ctx.xf_to_style;
    if (xf < 0 || static_cast<std::size_t>(xf) >= ctx.styles->xfs.size()) return 0;
    int& idx = cache[xf];
    const CellStyle& file_style = ctx.styles->xfs[xf];
    if (idx < 0) {
      CellStyle s = file_style;
      if (is_given_date_format(s.number_format)) s.number_format = "General";
      idx = book.intern_style(s);
    }
    if (static_cast<std::size_t>(xf) >= date_xf.size()) date_xf.resize(static_cast<std::size_t>(xf) + 1, -1);
    signed char& d = date_xf[static_cast<std::size_t>(xf)];
    // A whole day saved with its time of day (00:00:00) is a date of a
    // column of times: it keeps showing its time (2: that format).
    if (d < 0) d = file_style.number_format == kGivenMomentFormat ? 2 : is_date_format(file_style.number_format) ? 1 : 0;
    cell_date = d >= 1;
    cell_moment = d == 2;
    return idx;
  }

  // The cell's place from its r attribute (empty: the column after the
  // last one read); false when it is malformed or out of order.
  bool place(std::string_view ref, int row, int* col, int* r, int* c) {
    *r = row;
    *c = *col + 1;
    if (!ref.empty() && !parse_cell_ref(ref, r, c)) return false;
    if (*r != row || *c >= kMaxCols) return false;
    *col = *c;
    return true;
  }

  // The value of a cell of any type but an inline string from its <v> text
  // as read (entities decoded, line ends normalized). A number, a truth
  // value and a shared-string index are read without the XML whitespace
  // around them (a pretty-printed sheet: "<v>\n3\n</v>"), as openpyxl reads
  // them; texts and the other types keep theirs.
  bool set_value(Cell& cell, Type type, bool has_v, std::string_view v_text, int r, int c) {
    if (!has_v) return true;
    const std::string_view as_read = v_text;
    if (type == Type::kShared || type == Type::kBool || type == Type::kNumber) v_text = xml_trimmed(v_text);
    switch (type) {
      case Type::kShared: {
        long long i = 0;
        if (!parse_int(v_text, &i) || i < 0 || static_cast<std::size_t>(i) >= ctx.shared_strings->size()) {
          problem = "cell " + column_name(c) + std::to_string(r + 1) + " refers to shared string '" +
                    std::string(v_text) + "', but the shared strings part holds " +
                    std::to_string(ctx.shared_strings->size());
          return false;
        }
        cell.value = (*ctx.shared_strings)[static_cast<std::size_t>(i)];
        return true;
      }
      case Type::kInline: return true;
      case Type::kText: cell.value = Value(xml::unescape_ooxml(std::string(v_text))); return true;
      case Type::kBool: cell.value = Value(v_text == "1" || v_text == "true"); return true;
      case Type::kError: {
        ErrorCode code;
        cell.value = parse_error_code(v_text, &code) ? Value::error(code) : Value::error(ErrorCode::kValue, std::string(v_text));
        return true;
      }
      case Type::kDate: {
        double serial;
        if (iso_to_serial(v_text, &serial)) cell.value = Value::date(serial);
        return true;
      }
      case Type::kNumber: break;
    }
    if (v_text.empty()) return true;
    double d = 0;
    auto res = std::from_chars(v_text.data(), v_text.data() + v_text.size(), d);
    if (res.ec == std::errc() && res.ptr == v_text.data() + v_text.size() && std::isfinite(d)) {
      if (cell_date && d >= 0 && d < 2958466) {
        cell.value = Value::date(ctx.date1904 ? d + 1462 : d);
        cell.shows_time = cell_moment;
      } else
        cell.value = Value(d);
    } else {
      cell.value = Value(std::string(as_read));  // not a number: the text as written
    }
    return true;
  }

  // Adds a finished cell to the row being read (an empty unformatted one
  // is left out); false past the workbook's cap on cells, or when the texts
  // the cell holds of its own (its value's unless that is a shared string,
  // its formula, and `more`: its runs, a copy kept with its metadata) take
  // the workbook's texts past their limit.
  bool keep(Cell&& cell, int c, bool shared_value, std::size_t more = 0) {
    if (cell.value.is_empty() && !cell.has_formula() && cell.style == 0) return true;
    if (ctx.cells_left == 0) {
      problem = "the workbook holds more cells than the limit (setting xlsx.max_cells)";
      return false;
    }
    // A stop asked (Ctrl-C, a run's time limit) ends the reading of a
    // large book (looked at every 65,536 cells read).
    if ((++ctx.cells_read & 0xffff) == 0 && stop_requested()) {
      stopped = true;
      problem = "stopped while reading";
      return false;
    }
    if (cell.has_formula()) {
      if (ctx.formulas_left == 0) {
        problem = "cell " + column_name(c) + std::to_string(row_read + 1) + " takes the workbook past the " +
                  std::to_string(ctx.formulas_max) + " formulas it may hold (limit: setting xlsx.max_formulas)";
        return false;
      }
      --ctx.formulas_left;
    }
    if (ctx.texts) {
      std::size_t bytes = cell.formula().size() + more;
      if (cell.value.is_text() && !shared_value) bytes += cell.value.as_text().size();
      else if (cell.value.is_error()) bytes += cell.value.as_error().message.size();
      if (!ctx.texts->take(bytes)) return texts_past(c);
    }
    --ctx.cells_left;
    row_cells.emplace_back(c, std::move(cell));
    return true;
  }

  int row_read = 0;  // the row being read, for messages
  bool texts_past(int c) {
    problem = "cell " + column_name(c) + std::to_string(row_read + 1) + " takes " + ctx.texts->words();
    return false;
  }

  // The common form of a cell, read straight from the scanner's buffer
  // where the default namespace is the spreadsheet's: <c> with plain r/s/t
  // attributes, each once, and nothing in it but a formula without
  // attributes, then one <v> or an inline string of one plain <t> (any of
  // them left out), every name unprefixed and every text one the scanner
  // reads alike. Returns false, having read
  // nothing, for anything else (the general reader then takes the cell, and
  // the scanner judges it); *ok is the outcome otherwise.
  bool fast_cell(xml::Scanner& sc, int row, int* col, bool* ok) {
    const std::string_view b = sc.buffered();
    const char* p = b.data();
    const char* const e = p + b.size();
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    while (p < e && space(*p)) ++p;
    if (e - p < 3 || p[0] != '<' || p[1] != 'c' || !(space(p[2]) || p[2] == '>' || p[2] == '/')) return false;
    p += 2;
    std::string_view ref, type_attr, style_attr;
    bool has_ref = false, has_type = false, has_style = false;
    bool closed = false;
    while (true) {
      while (p < e && space(*p)) ++p;
      if (p >= e) return false;
      if (*p == '>') {
        ++p;
        break;
      }
      if (*p == '/') {
        if (e - p < 2 || p[1] != '>') return false;
        p += 2;
        closed = true;
        break;
      }
      // r, s or t, each once; any other attribute (cell metadata, a
      // namespace declaration) is the general reader's.
      if (e - p < 3 || p[1] != '=') return false;
      const char name = *p;
      bool* seen = name == 'r' ? &has_ref : name == 't' ? &has_type : name == 's' ? &has_style : nullptr;
      if (!seen || *seen) return false;
      *seen = true;
      const char q = p[2];
      if (q != '"' && q != '\'') return false;
      p += 3;
      const auto* close = static_cast<const char*>(std::memchr(p, q, static_cast<std::size_t>(e - p)));
      if (!close) return false;
      const std::string_view value(p, static_cast<std::size_t>(close - p));
      // '<' is malformed; a reference is decoded, and a blank of another
      // kind than a space made one, by the general reader.
      if (kAttrSpecial.any_in(value)) return false;
      p = close + 1;
      if (p < e && !space(*p) && *p != '>' && *p != '/') return false;
      (name == 'r' ? ref : name == 't' ? type_attr : style_attr) = value;
    }
    bool has_v = false, has_is = false;
    std::string_view v;
    // Whether the buffer holds `tags` at `q` (a few bytes: compared here).
    auto at = [&](const char* q, std::string_view tags) {
      if (static_cast<std::size_t>(e - q) < tags.size()) return false;
      for (std::size_t k = 0; k < tags.size(); ++k)
        if (q[k] != tags[k]) return false;
      return true;
    };
    // A text element's content up to `end_tags`, decoded as the general
    // reader decodes it (into `buf` when it holds references or line ends).
    auto text_to = [&](std::string_view end_tags, std::string& buf, std::string_view* out) {
      const auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(e - p)));
      if (!lt || !at(lt, end_tags)) return false;
      *out = std::string_view(p, static_cast<std::size_t>(lt - p));
      if (out->size() > ctx.max_text_bytes) return false;  // the general reader refuses it
      if (kTextSpecial.any_in(*out)) {
        if (out->find("]]>") != std::string_view::npos) return false;  // the scanner refuses it
        buf.clear();
        if (!xml::decode_checked(*out, &buf)) return false;  // ... and a reference it does not read
        *out = buf;
      }
      p = lt + end_tags.size();
      return true;
    };
    auto starts = [&](std::string_view tag) { return at(p, tag); };
    std::string_view is_text, f;
    bool has_f = false;
    if (!closed) {
      while (p < e && space(*p)) ++p;
      // A formula without attributes (not shared, not an array's) first.
      if (starts("<f>")) {
        p += 3;
        if (!text_to("</f>", f_buf, &f)) return false;
        has_f = true;
        while (p < e && space(*p)) ++p;
      }
      if (starts("<v>")) {
        p += 3;
        if (!text_to("</v>", v_buf, &v)) return false;
        has_v = true;
        while (p < e && space(*p)) ++p;
      } else if (starts("<is><t>") || starts("<is><t xml:space=\"preserve\">")) {
        p += p[6] == '>' ? 7 : 28;
        if (!text_to("</t></is>", is_buf, &is_text)) return false;
        has_is = true;
        while (p < e && space(*p)) ++p;
      }
      if (!starts("</c>")) return false;
      p += 4;
    }
    // From here the cell is this reader's: what follows uses the views
    // before the scanner moves on.
    int r = 0, c = 0;
    *ok = place(ref, row, col, &r, &c);
    if (*ok) {
      long long xf = 0;
      if (!style_attr.empty() && !parse_int(style_attr, &xf)) xf = 0;
      Cell cell;
      cell.style = style_index(xf);
      const Type type = type_of(type_attr);
      if (type == Type::kInline) {
        if (has_is) cell.value = Value(xml::unescape_ooxml(std::string(is_text)));
      } else {
        *ok = set_value(cell, type, has_v, v, r, c);
      }
      if (*ok && has_f) cell.set_formula(xml::unescape_ooxml(std::string(f), /*only_unwritable=*/true));
      if (*ok) *ok = keep(std::move(cell), c, type == Type::kShared);
    }
    sc.consume(static_cast<std::size_t>(p - b.data()));
    return true;
  }

  // Parses one <c> element whose start tag is `t`.
  bool cell(xml::Scanner& sc, const Token& t, int row, int* col) {
    // The views of `t` end with the next token: what is needed is taken now.
    std::string ref, type_attr, style_attr, cm_attr, vm_attr;
    bool has_ref = false, has_type = false, has_style = false;
    // The cell's own attributes are of no namespace: a prefixed one is
    // another namespace's.
    xml::for_each_attr(t.attrs, [&](std::string_view n, std::string_view v) {
      if (n == "r" && !has_ref) ref = attr_text(v), has_ref = true;
      else if (n == "t" && !has_type) type_attr = attr_text(v), has_type = true;
      else if (n == "s" && !has_style) style_attr = attr_text(v), has_style = true;
      else if (n == "cm" && cm_attr.empty()) cm_attr = attr_text(v);
      else if (n == "vm" && vm_attr.empty()) vm_attr = attr_text(v);
    });
    std::string cm_text = std::move(cm_attr), vm_text = std::move(vm_attr);
    int r = 0, c = 0;
    if (!place(ref, row, col, &r, &c)) return false;
    const Type type = type_of(type_attr);
    long long xf = 0;
    if (!style_attr.empty() && !parse_int(style_attr, &xf)) xf = 0;
    Cell cell;
    cell.style = style_index(xf);
    std::string& v_text = v_scratch;
    std::string& is_text = is_scratch;
    std::string& is_runs = runs_scratch;
    v_text.clear();
    is_text.clear();
    is_runs.clear();
    bool has_v = false, has_is = false;
    std::string f_text;
    std::string f_type, f_ref, f_si;
    bool has_f = false, dynamic = false;
    TextLimit limit{ctx.max_text_bytes};
    auto too_long = [&] {
      if (limit.hit)
        problem = "cell " + column_name(c) + std::to_string(r + 1) + " holds " + text_limit_words(ctx.max_text_bytes);
      return false;
    };
    if (!t.self_closing) {
      int depth = 1;
      while (depth > 0) {
        Token k = sc.next();
        if (k.kind == Token::Kind::kError || k.kind == Token::Kind::kEnd_of_input) return false;
        if (k.kind == Token::Kind::kEnd) {
          --depth;
          continue;
        }
        if (k.kind != Token::Kind::kStart) continue;
        // Only the spreadsheet's elements are the cell's, the first of each
        // kind (as readers take them).
        std::string_view ln = is_main_ns(k.ns) ? k.local : std::string_view();
        if ((ln == "v" && has_v) || (ln == "f" && has_f) || (ln == "is" && has_is)) ln = {};
        if (ln == "v") {
          has_v = true;
          if (!k.self_closing && !element_text(sc, &v_text, &limit)) return too_long();
        } else if (ln == "f") {
          has_f = true;
          f_type = attr_or(k.attrs, "t");
          f_ref = attr_or(k.attrs, "ref");
          f_si = attr_or(k.attrs, "si");
          if (!k.self_closing && !element_text(sc, &f_text, &limit)) return too_long();
          f_text = xml::unescape_ooxml(std::move(f_text), /*only_unwritable=*/true);
        } else if (ln == "is") {
          has_is = true;
          if (!k.self_closing && !string_item(sc, &is_text, ctx.rich_texts ? &is_runs : nullptr, &limit))
            return too_long();
        } else if (!k.self_closing) {
          if (!sc.skip_element()) return false;
        }
      }
    }
    // Value.
    std::size_t runs_bytes = 0;
    if (type == Type::kInline) {
      if (has_is) {
        cell.value = Value(xml::unescape_ooxml(std::string(is_text)));
        if (!is_runs.empty() && ctx.rich_texts && cell.value.is_text() && !cell.value.as_text().empty()) {
          runs_bytes = is_runs.size();
          (*ctx.rich_texts)[&cell.value.as_text()] = XlsxRichText{cell.value, std::string(is_runs)};
        }
      }
    } else if (!set_value(cell, type, has_v, v_text, r, c)) {
      return false;
    }
    // Formula.
    if (has_f && f_type != "dataTable") {
      if (f_type == "shared") {
        long long si = -1;
        parse_int(f_si, &si);
        if (!f_text.empty()) {
          shared[si] = SharedFormula{r, c, f_text};
          cell.set_formula(std::move(f_text));
        } else if (auto it = shared.find(si); it != shared.end()) {
          // Each cell holds its own copy: one that would not fit is refused
          // before it is made.
          if (ctx.texts && !ctx.texts->fits(it->second.text.size())) return texts_past(c);
          cell.set_formula(shift_formula(it->second.text, r - it->second.row, c - it->second.col));
        }
      } else {
        cell.set_formula(std::move(f_text));
        if (f_type == "array") {
          long long cm = 0;
          dynamic = ctx.dynamic_cms && parse_int(cm_text, &cm) && ctx.dynamic_cms->count(cm) > 0;
          // A spill anchor's area is the extent of its last result; a
          // fixed-area array formula's is its own for good.
          cell.array_formula = !dynamic;
          cell.set_dynamic_array(dynamic);
          auto a = parse_area(f_ref);
          RangeRef ar = !f_ref.empty() && a.ok() ? *a : RangeRef{r, c, r, c};
          if (ar.r0 != r || ar.c0 != c) ar = RangeRef{r, c, r, c};
          cell.set_array_range(ar);
          if (!ar.single_cell()) arrays.push_back(ar);
        }
      }
    }
    // Metadata the model does not use is kept for the writer; the mark of
    // a dynamic array is the model's own (Cell::dynamic_array).
    std::size_t metadata_bytes = 0;
    if ((!cm_text.empty() && !dynamic) || !vm_text.empty()) {
      metadata_bytes = cell.formula().size();
      if (ctx.texts && !ctx.texts->fits(metadata_bytes)) return texts_past(c);
      st.cell_metadata[{r, c}] = XlsxCellMetadata{dynamic ? std::string() : std::move(cm_text), std::move(vm_text),
                                                  cell.value, std::string(cell.formula())};
    }
    return keep(std::move(cell), c, type == Type::kShared, runs_bytes + metadata_bytes);
  }

  bool sheet_data(xml::Scanner& sc) {
    HeapGrowth heap;
    int row = -1;
    int depth = 1;
    while (depth > 0) {
      heap.tick();
      Token t = sc.next();
      if (t.kind == Token::Kind::kError || t.kind == Token::Kind::kEnd_of_input) return false;
      if (t.kind == Token::Kind::kEnd) {
        --depth;
        continue;
      }
      if (t.kind != Token::Kind::kStart) continue;
      if (is_main(t.ns, t.local, "row")) {
        long long r = row + 2;
        const std::string rs = attr_or(t.attrs, "r");
        if (!rs.empty() && !parse_int(rs, &r)) return false;
        if (r > kMaxRows) {
          problem = "row " + std::to_string(r) + " is past the last row a sheet may have (1,048,576)";
          return false;
        }
        if (r < 1 || r - 1 <= row) return false;
        row = static_cast<int>(r - 1);
        row_read = row;
        const std::string ht = attr_or(t.attrs, "ht");
        if (!ht.empty()) {
          double h = 0;
          auto res = std::from_chars(ht.data(), ht.data() + ht.size(), h);
          if (res.ec == std::errc() && h >= 0 && h <= 409.5) ws.set_row_height(row, h);
        }
        if (t.self_closing) continue;
        // The fast path reads unprefixed names, which are the spreadsheet's
        // where its namespace is the default one.
        const bool fast = is_main_ns(sc.default_ns());
        int col = -1;
        while (true) {
          bool ok = true;
          if (fast && fast_cell(sc, row, &col, &ok)) {
            if (!ok) return false;
            continue;
          }
          Token k = sc.next();
          if (k.kind == Token::Kind::kError || k.kind == Token::Kind::kEnd_of_input) return false;
          if (k.kind == Token::Kind::kEnd) break;
          if (k.kind != Token::Kind::kStart) continue;
          if (is_main(k.ns, k.local, "c")) {
            if (!cell(sc, k, row, &col)) return false;
          } else if (!k.self_closing && !sc.skip_element()) {
            return false;
          }
        }
        if (!row_cells.empty()) ws.cells().set_row(row, row_cells);
      } else if (!t.self_closing) {
        if (!sc.skip_element()) return false;
      }
    }
    mark_results();
    return true;
  }

  // Marks the value cells inside the array areas read as results
  // (Cell::spilled): every stored cell in an area but formulas. One sweep
  // down the stored rows keeps, per column, the count of areas covering the
  // row (a Fenwick tree over the columns, added to where an area starts and
  // taken from where it ends), so areas of any size and number cost the
  // cells and areas there are, never the cells an area spans.
  void mark_results() {
    if (arrays.empty()) return;
    struct Edge {
      int row, c0, c1, delta;
    };
    std::vector<Edge> edges;
    edges.reserve(2 * arrays.size());
    int first = kMaxRows, last = -1;
    for (const auto& a : arrays) {
      edges.push_back({a.r0, a.c0, a.c1, 1});
      edges.push_back({a.r1 + 1, a.c0, a.c1, -1});
      first = std::min(first, a.r0);
      last = std::max(last, a.r1);
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.row < y.row; });
    std::vector<int> tree(kMaxCols + 2, 0);  // over column + 1, 1-based
    auto add = [&](int col, int delta) {
      for (int i = col + 1; i < static_cast<int>(tree.size()); i += i & -i) tree[i] += delta;
    };
    auto covering = [&](int col) {
      int n = 0;
      for (int i = col + 1; i > 0; i -= i & -i) n += tree[i];
      return n;
    };
    std::size_t next = 0;
    int at_row = -1;
    ws.cells().for_each_in(RangeRef{first, 0, last, kMaxCols - 1}, [&](int r, int c, Cell& cell) {
      if (r != at_row) {
        at_row = r;
        for (; next < edges.size() && edges[next].row <= r; ++next) {
          add(edges[next].c0, edges[next].delta);
          add(edges[next].c1 + 1, -edges[next].delta);
        }
      }
      if (!cell.has_formula() && cell.array_range().single_cell() && covering(c) > 0) cell.spilled = true;
    });
  }
};

// How a walk over an element goes on past a start tag: into what it
// holds, over it, on after the walker's function read it to its end tag
// itself, or no further.
enum class Step { kInto, kOver, kRead, kStop };

// Walks the element `raw` (an element of a sheet kept as read, in the
// namespaces `outer` of the sheet's root): fn(scanner, start tag, depth)
// for each element in it, depth 1 for its own children (and 0 for itself).
// False when fn stops it; an element that cannot be read (which the scan
// of the sheet has ruled out) gives nothing.
template <class Fn>
bool walk(std::string_view raw, const xml::Bindings& outer, Fn&& fn) {
  xml::Scanner sc(raw, &outer);
  int depth = 0;
  for (Token t = sc.next(); t.kind != Token::Kind::kEnd_of_input; t = sc.next()) {
    if (t.kind == Token::Kind::kError) return true;
    if (t.kind == Token::Kind::kEnd) {
      --depth;
      continue;
    }
    if (t.kind != Token::Kind::kStart) continue;
    switch (fn(sc, t, depth)) {
      case Step::kStop: return false;
      case Step::kInto:
        if (!t.self_closing) ++depth;
        break;
      case Step::kOver:
        if (!t.self_closing && !sc.skip_element()) return true;
        break;
      case Step::kRead: break;
    }
  }
  return true;
}

// An attribute of no namespace, decoded; `fallback` when absent.
std::string attr_of(const Token& t, std::string_view name, std::string fallback = {}) {
  std::string_view v;
  return xml::find_attr(t.attrs, name, &v) ? attr_text(v) : fallback;
}
// Numbers of attributes as they are read leniently: what a number starts with, else 0.
long long int_attr(const Token& t, std::string_view name) { return std::strtoll(attr_of(t, name).c_str(), nullptr, 10); }
double double_attr(const Token& t, std::string_view name, double fallback) {
  std::string_view v;
  return xml::find_attr(t.attrs, name, &v) ? std::strtod(attr_text(v).c_str(), nullptr) : fallback;
}

// What reading a sheet's elements into records may still make: records
// against what the workbook's sheets may make together, texts against the
// workbook's texts. Each is taken before it is made.
struct RecordsRoom {
  SheetReadContext& ctx;
  std::string element;  // the element being read, for messages
  std::string problem;  // why reading stopped

  bool records(std::size_t n) {
    if (n <= ctx.records_left) {
      ctx.records_left -= n;
      return true;
    }
    problem = "element " + element + " makes more than the " + std::to_string(ctx.records_max) +
              " records the elements of a workbook's sheets may make together (limit: setting xlsx.max_sheet_records)";
    return false;
  }
  bool texts(std::size_t bytes) {
    if (!ctx.texts || ctx.texts->take(bytes)) return true;
    problem = "element " + element + " takes " + ctx.texts->words();
    return false;
  }
};

bool read_cols(std::string_view raw, const xml::Bindings& outer, Worksheet& ws, RecordsRoom& room) {
  return walk(raw, outer, [&](xml::Scanner&, const Token& col, int depth) {
    if (depth == 0) return Step::kInto;
    if (depth > 1 || !is_main(col.ns, col.local, "col")) return Step::kOver;
    const long long lo = int_attr(col, "min");
    long long hi = int_attr(col, "max");
    const double w = double_attr(col, "width", -1);
    if (lo < 1 || hi < lo || w < 0) return Step::kOver;
    hi = std::min<long long>(hi, kMaxCols);
    if (hi - lo > 256 && std::abs(file_width_to_chars(w) - ws.default_column_width()) < 0.01) return Step::kOver;
    if (!room.records(static_cast<std::size_t>(hi - lo + 1))) return Step::kStop;
    for (long long c = lo; c <= hi; ++c) ws.set_column_width(static_cast<int>(c - 1), std::max(0.0, file_width_to_chars(w)));
    return Step::kOver;
  });
}

void read_format_pr(std::string_view raw, const xml::Bindings& outer, Worksheet& ws) {
  walk(raw, outer, [&](xml::Scanner&, const Token& n, int) {
    std::string_view v;
    double col = -1;
    if (xml::find_attr(n.attrs, "defaultColWidth", &v)) col = file_width_to_chars(std::strtod(attr_text(v).c_str(), nullptr));
    else if (xml::find_attr(n.attrs, "baseColWidth", &v)) col = std::strtod(attr_text(v).c_str(), nullptr) + 0.43;
    ws.set_default_sizes(col, double_attr(n, "defaultRowHeight", -1));
    return Step::kStop;
  });
}

// The first sheet view's first selection: the active cell and the areas selected.
bool read_views(std::string_view raw, const xml::Bindings& outer, Worksheet& ws, RecordsRoom& room) {
  bool in_view = false, done = false;
  bool ok = true;
  walk(raw, outer, [&](xml::Scanner&, const Token& t, int depth) {
    if (depth == 0) return Step::kInto;
    if (depth == 1) {
      if (!is_main(t.ns, t.local, "sheetView")) return Step::kOver;
      in_view = true;
      return Step::kInto;
    }
    if (!in_view || depth != 2 || !is_main(t.ns, t.local, "selection")) return Step::kOver;
    int r, c;
    if (parse_cell_ref(attr_of(t, "activeCell"), &r, &c)) ws.set_active_cell({r, c});
    auto areas = parse_sqref(attr_of(t, "sqref"));
    if (!room.records(areas.size())) ok = false;
    else if (areas.size() > 1 || (areas.size() == 1 && !areas[0].single_cell())) ws.set_selected(std::move(areas));
    done = true;
    return Step::kStop;
  });
  (void)done;
  return ok;
}

// The merged cells, scanned from their text (they are many small records).
bool read_merges(std::string_view raw, const xml::Bindings& outer, Worksheet& ws, RecordsRoom& room) {
  std::vector<RangeRef> areas;
  const bool ok = walk(raw, outer, [&](xml::Scanner&, const Token& t, int depth) {
    if (depth == 0) return Step::kInto;
    if (depth > 1 || !is_main(t.ns, t.local, "mergeCell")) return Step::kOver;
    std::string_view ref;
    if (xml::find_attr(t.attrs, "ref", &ref)) {
      auto area = parse_area(attr_text(ref));
      if (area.ok() && !area->single_cell()) {
        if (!room.records(1)) return Step::kStop;
        areas.push_back(*area);
      }
    }
    return Step::kOver;
  });
  if (!ok) return false;
  ws.set_merged_areas(std::move(areas));
  return true;
}

bool read_hyperlinks(std::string_view raw, const xml::Bindings& outer, const std::vector<XlsxRel>& rels,
                     Worksheet& ws, RecordsRoom& room) {
  std::unordered_map<std::string_view, const XlsxRel*> by_id;  // made when a link first names one
  return walk(raw, outer, [&](xml::Scanner& sc, const Token& l, int depth) {
    if (depth == 0) return Step::kInto;
    if (depth > 1 || !is_main(l.ns, l.local, "hyperlink")) return Step::kOver;
    auto area = parse_area(attr_of(l, "ref"));
    if (!area.ok()) return Step::kOver;
    Hyperlink h;
    h.sub_address = attr_of(l, "location");
    h.display = attr_of(l, "display");
    h.tooltip = attr_of(l, "tooltip");
    std::string_view id;
    if (find_rel_id(sc, l.attrs, &id)) {
      if (by_id.empty())
        for (const auto& r : rels) by_id[r.id] = &r;  // the last of an id wins
      if (auto it = by_id.find(attr_text(id)); it != by_id.end()) h.address = it->second->target;
    }
    RangeRef a = *area;
    const std::size_t texts = h.address.size() + h.sub_address.size() + h.display.size() + h.tooltip.size();
    if (a.count() > 10000) {
      // Too many cells to hold one by one (a row's link B1:XFD1): one record
      // of its area, saved as that area again.
      if (!room.records(1) || !room.texts(texts)) return Step::kStop;
      ws.add_area_hyperlink(a, std::move(h));
      return Step::kOver;
    }
    // Every cell it covers holds the link, its texts included.
    const auto cells = static_cast<std::size_t>(a.count());
    if (!room.records(cells) || !room.texts(cells * texts)) return Step::kStop;
    for (int r = a.r0; r <= a.r1; ++r)
      for (int c = a.c0; c <= a.c1; ++c)
        ws.hyperlinks()[{r, c}] = h;
    return Step::kOver;
  });
}

// The drawing's relationship id.
std::string read_drawing_id(std::string_view raw, const xml::Bindings& outer) {
  std::string id;
  walk(raw, outer, [&](xml::Scanner& sc, const Token& t, int) {
    std::string_view v;
    if (find_rel_id(sc, t.attrs, &v)) id = attr_text(v);
    return Step::kStop;
  });
  return id;
}

struct RuleAt {
  long long priority;
  std::size_t order;
  ConditionalFormat cf;
};

// The rules of a conditional format. A rule's settings the model does not
// hold are kept: its other attributes, as written, and its other elements
// whole, each made to mean where the writer puts it (under its own rule,
// in its own root's namespaces) what it meant here.
bool read_cf(std::string_view raw, const xml::Bindings& outer, const xml::Bindings& written,
             const StylesRead& styles, std::vector<RuleAt>* out, RecordsRoom& room) {
  std::vector<RangeRef> ranges;
  ConditionalFormat* cf = nullptr;
  long long priority = 0;
  std::size_t text_bytes = 0;
  bool ok = true;
  auto close_rule = [&] {
    if (!cf) return true;
    if (!room.texts(text_bytes + cf->type.size() + cf->op.size() + cf->raw_xml.size())) return false;
    out->back().priority = priority;
    cf = nullptr;
    return true;
  };
  walk(raw, outer, [&](xml::Scanner& sc, const Token& t, int depth) {
    if (depth == 0) {
      ranges = parse_sqref(attr_of(t, "sqref"));
      return Step::kInto;
    }
    if (depth == 1) {
      if (!close_rule()) return ok = false, Step::kStop;
      if (!is_main(t.ns, t.local, "cfRule")) return Step::kOver;
      // Each rule holds the block's ranges.
      if (!room.records(std::max<std::size_t>(ranges.size(), 1))) return ok = false, Step::kStop;
      out->push_back({0, out->size(), {}});
      cf = &out->back().cf;
      cf->ranges = ranges;
      priority = 0;
      text_bytes = 0;
      xml::for_each_attr(t.attrs, [&](std::string_view n, std::string_view v) {
        if (n == "type") cf->type = attr_text(v);
        else if (n == "operator") cf->op = attr_text(v);
        else if (n == "stopIfTrue") cf->stop_if_true = attr_text(v) == "1" || attr_text(v) == "true";
        else if (n == "priority") priority = std::strtoll(attr_text(v).c_str(), nullptr, 10);
        else if (n == "dxfId") {
          const long long id = std::strtoll(attr_text(v).c_str(), nullptr, 10);
          if (id >= 0 && static_cast<std::size_t>(id) < styles.dxfs.size()) cf->format = styles.dxfs[id];
        } else if (n != "xmlns" && xml::prefix_of(n) != "xmlns") {
          cf->extra_attributes.emplace_back(n, attr_text(v));
          text_bytes += n.size() + cf->extra_attributes.back().second.size();
        }
      });
      // The namespaces its attributes and elements name, where the writer's differ.
      const xml::Bindings at = sc.bindings();
      const std::string declared = keep_meaning("<r>", at, written);
      if (declared.size() > 3)
        xml::for_each_attr(std::string_view(declared).substr(2, declared.size() - 3),
                           [&](std::string_view n, std::string_view v) {
                             cf->extra_attributes.emplace_back(n, xml::attr_value(v));
                           });
      return Step::kInto;
    }
    if (depth > 2 || !cf) return Step::kOver;
    if (is_main(t.ns, t.local, "formula")) {
      std::string f;
      if (!t.self_closing && !element_text(sc, &f)) return Step::kStop;
      cf->formulas.push_back("=" + f);
      text_bytes += cf->formulas.back().size();
      return Step::kRead;
    }
    const std::size_t begin = t.begin;
    if (!t.self_closing && !sc.skip_element()) return Step::kStop;
    cf->raw_xml += raw.substr(begin, sc.pos() - begin);
    return Step::kRead;
  });
  if (ok && !close_rule()) ok = false;
  return ok;
}

}  // namespace

namespace {

// The common form of a shared-string item, read straight from the
// scanner's buffer just past its unprefixed <si> of the spreadsheet's
// namespace: one <t> (with or without xml:space="preserve") holding text
// without references, carriage returns or ']', then </si>. False, having
// read nothing, for anything else.
bool fast_item(xml::Scanner& sc, std::vector<Value>* out, std::size_t max_text) {
  const std::string_view b = sc.buffered();
  std::size_t at;
  if (b.substr(0, 3) == "<t>") at = 3;
  else if (b.substr(0, 24) == "<t xml:space=\"preserve\">") at = 24;
  else return false;
  const std::size_t lt = b.find('<', at);
  if (lt == std::string_view::npos || b.substr(lt, 9) != "</t></si>") return false;
  const std::string_view text = b.substr(at, lt - at);
  if (text.size() > max_text || kTextSpecial.any_in(text)) return false;
  out->emplace_back(xml::unescape_ooxml(std::string(text)));
  sc.consume(lt + 9, /*closes=*/1);
  return true;
}

}  // namespace

// The items read last, by their text's hash (keyed per process, so a file
// cannot choose which items meet): an item equal to one of them, same text
// and same runs, shares its value. A table that repeats a few items
// (millions of them fit in a file of a few kilobytes) then holds one text
// for them, not one each. Real tables, whose items differ, only pass through.
class RecentItems {
 public:
  explicit RecentItems(const std::unordered_map<const std::string*, XlsxRichText>* rich)
      : rich_(rich), slots_(kSlots, 0) {}

  // Makes out->back(), just read with `runs` ("" for a plain item), the
  // value of an earlier equal item when one is still known; true then.
  bool share(std::vector<Value>* out, std::string_view runs) {
    const Value& v = out->back();
    if (!v.is_text() || v.as_text().empty()) return false;  // every empty text is one block already
    // A rich item and a plain one of the same text take different slots.
    const std::uint32_t key = runs.empty() ? v.text_hash() : v.text_hash() ^ text_hash32(runs);
    std::size_t& slot = slots_[key & (kSlots - 1)];
    if (slot != 0) {
      const Value& earlier = (*out)[slot - 1];
      if (earlier.text_hash() == v.text_hash() && earlier.as_text() == v.as_text() && runs_of(earlier) == runs) {
        out->back() = earlier;
        return true;
      }
    }
    slot = out->size();  // the index + 1
    return false;
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 14;
  std::string_view runs_of(const Value& v) const {
    if (!rich_) return {};
    auto it = rich_->find(&v.as_text());
    return it == rich_->end() ? std::string_view() : std::string_view(it->second.runs_xml);
  }
  const std::unordered_map<const std::string*, XlsxRichText>* rich_;
  std::vector<std::size_t> slots_;
};

namespace {

// A shared-strings part the scanner stopped at: a refusal names the part
// (the caller adds its name: "PART: holds ..."), else `otherwise`.
Status shared_strings_error(const xml::Scanner& sc, const std::string& otherwise) {
  if (sc.source_failed() || sc.refused()) return Status::Corruption(sc.error());
  return Status::Corruption(sc.error().empty() || otherwise.find(sc.error()) != std::string::npos
                                ? otherwise
                                : otherwise + ": " + sc.error());
}

}  // namespace

Status read_shared_strings(xml::Scanner& sc, std::vector<Value>* out,
                           std::unordered_map<const std::string*, XlsxRichText>* rich, std::size_t max_items,
                           std::size_t max_text, WorkbookTexts* texts) {
  std::string s, runs;  // the item being read: buffers kept from item to item
  HeapGrowth heap;
  RecentItems recent(rich);
  const std::size_t first = out->size();
  // Counts the item just read (unless it shares an earlier one's text).
  auto counted = [&](std::size_t runs_bytes) {
    const std::size_t bytes = out->back().is_text() ? out->back().as_text().size() + runs_bytes : 0;
    if (!texts || texts->take(bytes)) return Status::Ok();
    return Status::Corruption("shared string " + std::to_string(out->size() - 1 - first) + " takes " + texts->words());
  };
  while (true) {
    heap.tick();
    Token t = sc.next();
    if (t.kind == Token::Kind::kEnd_of_input) return Status::Ok();
    if (t.kind == Token::Kind::kError) return shared_strings_error(sc, "shared strings: " + sc.error());
    if (t.kind != Token::Kind::kStart) continue;
    // Only the spreadsheet's elements are the table's.
    const std::string_view ln = is_main_ns(t.ns) ? t.local : std::string_view();
    if (ln == "sst") {
      // Room for the items the table declares (bounded: a count is only a hint).
      std::string_view n;
      long long count = 0;
      if (xml::find_attr(t.attrs, "uniqueCount", &n) && parse_int(n, &count) && count > 0)
        reserve_bulk(*out, out->size() + std::min({static_cast<std::size_t>(count), std::size_t{1} << 24, max_items}));
      continue;
    }
    if (ln != "si") continue;
    if (out->size() - first >= max_items)
      return Status::Corruption("more shared strings than the workbook may hold cells (limit: setting xlsx.max_cells)");
    if (!t.self_closing && t.name == "si" && fast_item(sc, out, max_text)) {
      if (!recent.share(out, {}))
        if (Status st = counted(0); !st.ok()) return st;
      continue;
    }
    s.clear();
    runs.clear();
    TextLimit limit{max_text};
    if (!t.self_closing && !string_item(sc, &s, rich ? &runs : nullptr, &limit)) {
      if (limit.hit)
        return Status::Corruption("shared string " + std::to_string(out->size() - first) + " is " +
                                  text_limit_words(max_text));
      return shared_strings_error(sc, "shared strings: malformed item");
    }
    out->emplace_back(xml::unescape_ooxml(std::string(s)));
    if (recent.share(out, runs)) continue;
    const bool has_runs = !runs.empty() && out->back().is_text() && !out->back().as_text().empty();
    if (Status st = counted(has_runs ? runs.size() : 0); !st.ok()) return st;
    if (has_runs) (*rich)[&out->back().as_text()] = XlsxRichText{out->back(), std::string(runs)};
  }
}

Status read_shared_strings(std::string_view doc, std::vector<Value>* out,
                           std::unordered_map<const std::string*, XlsxRichText>* rich, std::size_t max_items,
                           std::size_t max_text, WorkbookTexts* texts) {
  xml::Scanner sc(doc);
  return read_shared_strings(sc, out, rich, max_items, max_text, texts);
}

Status read_sheet(std::string_view doc, const std::string& part, const std::vector<XlsxRel>& rels,
                  SheetReadContext& ctx, Worksheet& ws, XlsxSheetState& st) {
  xml::Scanner sc(doc);
  return read_sheet(sc, part, rels, ctx, ws, st);
}

namespace {

// The sheet's elements read into the model through a tree of their XML.
bool read_as_tree(std::string_view name) {
  return name == "dimension" || name == "cols" || name == "hyperlinks" || name == "conditionalFormatting" ||
         name == "drawing" || name == "sheetFormatPr" || name == "sheetViews" || name == "mergeCells";
}

}  // namespace

Status read_sheet(xml::Scanner& sc, const std::string& part, const std::vector<XlsxRel>& rels,
                  SheetReadContext& ctx, Worksheet& ws, XlsxSheetState& st) {
  auto corrupt = [&](const std::string& why) { return Status::Corruption(part + ": " + why); };
  // A document the scanner refuses is named in one line as a part; one it
  // finds malformed, as malformed sheet data or a malformed element.
  auto refused = [&](const std::string& otherwise) {
    if (sc.refused()) return Status::Corruption("part " + part + " " + sc.error());
    if (sc.source_failed()) return corrupt(sc.error());
    return corrupt(sc.error().empty() ? otherwise : otherwise + ": " + sc.error());
  };
  Token root;
  do {
    root = sc.next();
    if (root.kind == Token::Kind::kError) return refused("no worksheet element");
    if (root.kind == Token::Kind::kEnd_of_input) return corrupt("no worksheet element");
  } while (root.kind != Token::Kind::kStart);
  if (!is_main(root.ns, root.local, "worksheet")) return corrupt("no worksheet element");
  RootNamespaces names = root_namespaces(sc, root);
  st.root_attrs = std::move(names.attrs);
  st.root_bindings = std::move(names.inside);
  st.written_bindings = std::move(names.written);
  CellReader cells{ctx, ws, *ws.workbook(), st, {}, {}};
  if (!root.self_closing) {
    while (true) {
      Token t = sc.next();
      if (t.kind == Token::Kind::kError) return refused("malformed sheet");
      if (t.kind == Token::Kind::kEnd_of_input) return corrupt("unexpected end");
      if (t.kind == Token::Kind::kEnd) break;
      if (t.kind != Token::Kind::kStart) continue;
      std::string ln = element_key(t.ns, t.local);
      if (ln == "sheetData" && !t.self_closing) {
        if (!cells.sheet_data(sc)) {
          if (cells.stopped) return Status::Cancelled(part + ": " + cells.problem);
          if (!cells.problem.empty()) return corrupt(cells.problem);
          return refused("malformed sheet data");
        }
        continue;
      }
      // Kept raw: copied out as it is read (the scanner holds a token at a
      // time), and refused as soon as it passes what one element, or all of
      // the workbook's, may take.
      std::string raw(sc.text(t.begin, sc.pos()));
      const std::size_t room = std::min(kMaxWholePartBytes, ctx.kept_bytes_left);
      std::size_t records = 0;  // its elements, for those read into a tree
      for (int depth = t.self_closing ? 0 : 1; depth > 0;) {
        const std::size_t from = sc.pos();
        sc.hold(from);  // what lies between two tokens (a comment) goes with the second
        Token k = sc.next();
        if (k.kind == Token::Kind::kStart) {
          ++records;
          if (!k.self_closing) ++depth;
        } else if (k.kind == Token::Kind::kEnd) {
          --depth;
        } else if (k.kind != Token::Kind::kText) {
          return refused("malformed element " + ln);
        }
        raw.append(sc.text(from, sc.pos()));
        if (raw.size() > room) {
          if (room == kMaxWholePartBytes && ctx.kept_bytes_left >= kMaxWholePartBytes)
            return corrupt("element " + ln + " is larger than the " + std::to_string(kMaxWholePartBytes >> 20) +
                           " MB such an element may hold");
          return corrupt("element " + ln + " passes the " + std::to_string(ctx.kept_bytes_max >> 20) +
                         " MB the sheets' elements kept as they are may take in a workbook");
        }
      }
      if (records > kMaxTreeRecords && read_as_tree(ln))
        return corrupt("element " + ln + " holds more than the " + std::to_string(kMaxTreeRecords) +
                       " records such an element may hold");
      sc.release();
      ctx.kept_bytes_left -= raw.size();
      st.elements.emplace_back(ln, std::move(raw));
    }
  }
  // The rest of the part is read too, so that a source that fails at its
  // end (a damaged or short part) is not taken as whole. What follows the
  // root is otherwise ignored.
  for (Token t = sc.next(); t.kind != Token::Kind::kEnd_of_input; t = sc.next())
    if (t.kind == Token::Kind::kError) return refused("malformed sheet");
  // Elements the model holds; the rest stays raw.
  std::vector<RuleAt> rules;
  std::string drawing_rid;
  std::vector<std::pair<std::string, std::string>> kept;
  RecordsRoom room{ctx, {}, {}};
  for (auto& [name, raw] : st.elements) {
    bool modeled = name == "dimension" || name == "cols" || name == "hyperlinks" ||
                   name == "conditionalFormatting" || name == "drawing";
    room.element = name;
    const xml::Bindings& in = st.root_bindings;
    bool ok = true;
    if (name == "mergeCells") ok = read_merges(raw, in, ws, room);
    else if (name == "cols") ok = read_cols(raw, in, ws, room);
    else if (name == "sheetFormatPr") read_format_pr(raw, in, ws);
    else if (name == "sheetViews") ok = read_views(raw, in, ws, room);
    else if (name == "hyperlinks") ok = read_hyperlinks(raw, in, rels, ws, room);
    else if (name == "conditionalFormatting") ok = read_cf(raw, in, st.written_bindings, *ctx.styles, &rules, room);
    else if (name == "drawing") drawing_rid = read_drawing_id(raw, in);
    if (!ok) return corrupt(room.problem);
    if (modeled) {
      ctx.kept_bytes_left += raw.size();  // not kept: read into the model
      continue;
    }
    // Written back under the writer's root: it keeps its namespaces.
    const std::size_t was = raw.size();
    std::string held = keep_meaning(std::move(raw), in, st.written_bindings);
    if (held.size() > was) {
      const std::size_t more = held.size() - was;
      if (more > ctx.kept_bytes_left) return corrupt("element " + name + " passes the " +
                                                     std::to_string(ctx.kept_bytes_max >> 20) +
                                                     " MB the sheets' elements kept as they are may take in a workbook");
      ctx.kept_bytes_left -= more;
    }
    kept.emplace_back(std::move(name), std::move(held));
  }
  st.elements = std::move(kept);
  std::stable_sort(rules.begin(), rules.end(), [](const RuleAt& a, const RuleAt& b) {
    return a.priority < b.priority;
  });
  for (auto& r : rules) ws.conditional_formats().push_back(std::move(r.cf));
  for (const auto& r : rels) {
    auto kind = rel_kind(r.type);
    if (kind == "hyperlink") continue;
    if (kind == "drawing" && r.id == drawing_rid && !r.external) {
      st.drawing_part = resolve_target(part, r.target);
      continue;
    }
    st.rels.push_back(r);
  }
  return Status::Ok();
}

}  // namespace bx::xlsx
