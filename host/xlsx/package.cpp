/*
 * Holds the part bytes of an opened .xlsx package and the shared helpers its reader and writer use
 * to move between the package's XML and the workbook model. part_bytes returns a part either from
 * the bytes held in `parts` or by streaming it from the open archive. The namespace tests, element
 * keys and root_namespaces/keep_meaning let raw elements that were read be written back under a
 * new root and keep their meaning. The path helpers, .rels reading and writing, colour,
 * number-format and date conversions are stateless free functions.
 */
#include "host/xlsx/package.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/xlsx/xml_scan.h"

namespace bx {

// Parts that are held, or any part when no archive is attached, come from `parts` directly. Parts
// in `archived` are streamed, so the limit is checked as the bytes arrive.
Result<std::string> XlsxPackage::part_bytes(const std::string& name, std::size_t limit) const {
  auto it = parts.find(name);
  if (it == parts.end()) return Status::NotFound("no part " + name);
  const bool in_archive = archived.count(name) > 0;
  if (!in_archive || !archive) {
    if (it->second.size() > limit) return Status::Corruption("part " + name + " is too large to be read");
    return it->second;
  }
  auto reader = archive->open(name);
  if (!reader) return Status::NotFound("no part " + name);
  std::string out, why;
  // The limit is checked after each appended piece, so at most `limit` plus one piece is ever read
  // before Corruption is returned.
  while (reader->read(&out, &why))
    if (out.size() > limit) return Status::Corruption("part " + name + " is too large to be read");
  // read() returns false both at the end and on failure, and only a non-empty reason tells them
  // apart.
  if (!why.empty()) return Status::Corruption("part " + name + ": " + why);
  return out;
}

}  // namespace bx

namespace bx::xlsx {

bool is_main_ns(std::string_view ns) {
  return ns == kNsMain || ns == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}
bool is_rel_ns(std::string_view ns) {
  return ns == kNsRel || ns == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}
bool is_drawing_ns(std::string_view ns) {
  return ns == "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" ||
         ns == "http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing";
}
bool is_drawingml_ns(std::string_view ns) {
  return ns == "http://schemas.openxmlformats.org/drawingml/2006/main" || ns == "http://purl.oclc.org/ooxml/drawingml/main";
}

// The element "c" in the spreadsheet namespace keys as "c". The same local name in namespace U
// keys as "{U}c", which cannot match a plain local name.
std::string element_key(std::string_view ns, std::string_view local_name) {
  if (is_main_ns(ns)) return std::string(local_name);
  return "{" + std::string(ns) + "}" + std::string(local_name);
}

// The first attribute named id that carries a prefix bound to either relationships namespace wins.
// An unprefixed id is skipped, because unprefixed attributes have no namespace.
bool find_rel_id(const xml::Scanner& sc, std::string_view attrs, std::string_view* raw) {
  std::size_t pos = 0;
  std::string_view n, v;
  while (xml::next_attr(attrs, &pos, &n, &v))
    if (xml::local_name(n) == "id" && !xml::prefix_of(n).empty() && is_rel_ns(sc.attr_ns(n))) {
      *raw = v;
      return true;
    }
  return false;
}

// ".../relationships/worksheet" gives "worksheet", and text without a slash is returned whole.
std::string_view rel_kind(std::string_view type_uri) {
  auto slash = type_uri.rfind('/');
  return slash == std::string_view::npos ? type_uri : type_uri.substr(slash + 1);
}

// Traced example: source "xl/worksheets/sheet1.xml" gives the folder segments [xl, worksheets].
// The target "../drawings/drawing1.xml" pops to [xl] and then appends two segments, giving
// "xl/drawings/drawing1.xml". A target starting with "/" starts from the package root, and a ".."
// at the root is dropped.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::vector<std::string> segs;
  if (!target.empty() && target[0] == '/') {
    target.remove_prefix(1);
  } else {
    auto slash = source_part.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : source_part.substr(0, slash);
    std::size_t i = 0;
    while (i < dir.size()) {
      auto s = dir.find('/', i);
      if (s == std::string_view::npos) s = dir.size();
      segs.emplace_back(dir.substr(i, s - i));
      i = s + 1;
    }
  }
  std::size_t i = 0;
  // The bound is <= so the segment after the last slash is taken. When s reaches the end, i
  // becomes size+1 and the loop stops; an empty target yields one empty, skipped segment.
  while (i <= target.size()) {
    auto s = target.find('/', i);
    if (s == std::string_view::npos) s = target.size();
    std::string_view seg = target.substr(i, s - i);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.emplace_back(seg);
    }
    i = s + 1;
  }
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and a part at the root gives
// "_rels/NAME.rels".
std::string rels_part_of(std::string_view part) {
  auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// Source "xl/workbook.xml" and part "xl/worksheets/sheet1.xml" share the folder "xl/", giving
// "worksheets/sheet1.xml". Anything outside that folder, or any source at the root, gets an
// absolute "/" path, so ".." is never produced.
std::string relative_target(std::string_view source_part, std::string_view part) {
  auto slash = source_part.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : source_part.substr(0, slash + 1);
  if (!dir.empty() && part.substr(0, dir.size()) == dir) return std::string(part.substr(dir.size()));
  return "/" + std::string(part);
}

// `written` starts with the writer's default and r bindings. Root declarations that would bind
// either of them elsewhere are dropped so they cannot override those bindings.
RootNamespaces root_namespaces(const xml::Scanner& sc, const xml::Token& root) {
  RootNamespaces out;
  out.inside = sc.bindings();
  out.written.bind("", kNsMain);
  out.written.bind("r", kNsRel);
  xml::for_each_attr(root.attrs, [&](std::string_view n, std::string_view v) {
    const bool declaration = n == "xmlns" || xml::prefix_of(n) == "xmlns";
    // Only namespace declarations and the markup-compatibility Ignorable attribute are carried
    // over; every other root attribute is left out.
    if (!declaration && !(xml::local_name(n) == "Ignorable" && sc.attr_ns(n) == kNsMarkupCompatibility)) return;
    const std::string uri = xml::attr_value(v);
    // The writer's own elements are unprefixed and name relationships r:.
    if (n == "xmlns" && !is_main_ns(uri)) return;
    if (n == "xmlns:r" && !is_rel_ns(uri)) return;
    // Ignorable is copied but binds nothing, and copied values are unescaped and then escaped
    // again for output.
    if (declaration) out.written.bind(n == "xmlns" ? std::string_view() : xml::local_name(n), uri);
    out.attrs += " " + std::string(n) + "=\"" + xml::escaped(xml::attr_value(v), true) + "\"";
  });
  return out;
}

// Text that is not a start tag comes back unchanged.
std::string keep_meaning(std::string element, const xml::Bindings& at, const xml::Bindings& dest) {
  std::string_view name, attrs;
  bool self_closing = false;
  if (!xml::start_tag(element, &name, &attrs, &self_closing)) return element;
  // The prefixes in scope at the element (the last binding of each).
  std::vector<std::string_view> prefixes;
  for (const auto& [prefix, uri] : at.all())
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);
  if (std::find(prefixes.begin(), prefixes.end(), std::string_view()) == prefixes.end()) prefixes.push_back({});
  std::string decls;
  for (std::string_view prefix : prefixes) {
    const std::string_view uri = *at.uri_of(prefix);
    // A prefix that dest already binds to the same URI needs no declaration.
    if (dest.uri_of(prefix) == std::optional<std::string_view>(uri)) continue;
    const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    std::string_view own;
    // A prefix the element declares itself already means the right thing there, and declaring it
    // twice would give a duplicate attribute.
    if (xml::find_attr(attrs, attr, &own)) continue;
    decls += " " + attr + "=\"" + xml::escaped(uri, true) + "\"";
  }
  // The declarations go right after "<" and the name, so "<c r=..." becomes "<c xmlns:x=\"...\"
  // r=...".
  if (!decls.empty()) element.insert(1 + name.size(), decls);
  return element;
}

// Refusals and source failures already read as complete reasons, so only syntax errors are
// wrapped.
std::string xml_problem(const xml::Scanner& sc) {
  if (sc.refused() || sc.source_failed()) return sc.error();
  return "is not well-formed XML (" + sc.error() + ")";
}
std::string xml_problem(const xml::DocumentCheck& check) {
  return check.refused ? check.problem : "is not well-formed XML (" + check.problem + ")";
}

// A Relationship element without an Id is dropped, and missing attributes stay empty. On an error,
// the relationships read before it stay in *out.
Status read_rels(std::string_view doc, std::vector<XlsxRel>* out) {
  xml::Scanner sc(doc);
  for (auto t = sc.next(); t.kind != xml::Token::Kind::kEnd_of_input; t = sc.next()) {
    if (t.kind == xml::Token::Kind::kError) return Status::Corruption(xml_problem(sc));
    if (t.kind != xml::Token::Kind::kStart || t.local != "Relationship" || t.ns != kNsPkgRel) continue;
    XlsxRel r;
    std::string_view v;
    if (xml::find_attr(t.attrs, "Id", &v)) r.id = xml::attr_value(v);
    if (xml::find_attr(t.attrs, "Type", &v)) r.type = xml::attr_value(v);
    if (xml::find_attr(t.attrs, "Target", &v)) r.target = xml::attr_value(v);
    if (xml::find_attr(t.attrs, "TargetMode", &v)) r.external = xml::attr_value(v) == "External";
    if (!r.id.empty()) out->push_back(std::move(r));
  }
  return Status::Ok();
}

// The status is ignored, so the result holds whatever preceded the first error.
std::vector<XlsxRel> parse_rels(std::string_view doc) {
  std::vector<XlsxRel> out;
  (void)read_rels(doc, &out);
  return out;
}

std::string write_rels(const std::vector<XlsxRel>& rels) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& r : rels) {
    out += "<Relationship Id=\"" + xml::escaped(r.id, true) + "\" Type=\"" + xml::escaped(r.type, true) +
           "\" Target=\"" + xml::escaped(r.target, true) + "\"";
    if (r.external) out += " TargetMode=\"External\"";
    out += "/>";
  }
  out += "</Relationships>";
  return out;
}

// "FF112233" drops its alpha to become "112233", which gives r=0x11, g=0x22, b=0x33 and returns
// 0x332211. Any other length or non-hex digit returns -1.
long argb_to_color(std::string_view argb) {
  if (argb.size() == 8) argb.remove_prefix(2);
  if (argb.size() != 6) return -1;
  long rgb = 0;
  for (char c : argb) {
    int h = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (h < 0) return -1;
    rgb = rgb * 16 + h;
  }
  long r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return (b << 16) | (g << 8) | r;
}

// Only the low 24 bits are used and the alpha is always written as FF, so 0x332211 gives
// "FF112233".
std::string color_to_argb(long bgr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "FF%02lX%02lX%02lX", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
  return buf;
}

namespace {
struct Builtin {
  int id;
  const char* code;
};
constexpr Builtin kBuiltins[] = {
    {0, "General"},     {1, "0"},           {2, "0.00"},         {3, "#,##0"},
    {4, "#,##0.00"},    {9, "0%"},          {10, "0.00%"},       {11, "0.00E+00"},
    {12, "# ?/?"},      {13, "# ?\?/?\?"},  {14, "mm-dd-yy"},    {15, "d-mmm-yy"},
    {16, "d-mmm"},      {17, "mmm-yy"},     {18, "h:mm AM/PM"},  {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},       {21, "h:mm:ss"},    {22, "m/d/yy h:mm"}, {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"}, {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},      {46, "[h]:mm:ss"},  {47, "mmss.0"},      {48, "##0.0E+0"},
    {49, "@"},
};
}  // namespace

// Ids missing from the table but in the locale-dependent ranges share one date code; every other
// unknown id gives "".
std::string builtin_number_format(int id) {
  for (const auto& b : kBuiltins)
    if (b.id == id) return b.code;
  // East Asian built-in date formats (ids 27-36 and 50-58 depend on the locale).
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return "yyyy/m/d";
  return {};
}

// The match is exact, and the locale-dependent ids are never returned because only the table is
// searched.
int builtin_number_format_id(std::string_view code) {
  for (const auto& b : kBuiltins)
    if (code == b.code) return b.id;
  return -1;
}

bool iso_to_serial(std::string_view iso, double* serial) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  std::string str(iso);
  int n = std::sscanf(str.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &s);
  // When fewer than three date fields parse, the text is read as a time only. "12:00" gives
  // 43200/86400 = 0.5.
  if (n < 3) {
    n = std::sscanf(str.c_str(), "%d:%d:%lf", &h, &mi, &s);
    if (n < 2) return false;
    *serial = (h * 3600 + mi * 60 + s) / 86400.0;
    return true;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1 || y > 9999) return false;
  // Days from civil (Howard Hinnant's algorithm), then shift to the 1900 system.
  int yy = y - (mo <= 2);
  // This subtraction makes the division round down for negative years; days in the era are then
  // counted from its first year.
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  unsigned yoe = static_cast<unsigned>(yy - era * 400);
  // Months are counted from March. Month 3 gives (0+2)/5 = 0 and month 1 gives (153*10+2)/5 = 306,
  // so February is the year's last month.
  unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = era * 146097L + static_cast<long>(doe) - 719468;  // days since 1970-01-01
  double v = days + 25569.0;                                    // 1970-01-01 is serial 25569
  if (v < 61) v -= 1;                                           // before the fictitious 1900-02-29
  *serial = v + (h * 3600 + mi * 60 + s) / 86400.0;
  return true;
}

}  // namespace bx::xlsx
