/*
 * Reads a drawing part's anchors into the sheet's Shape list in points and writes the list back as
 * drawing XML. read_drawing turns cell markers (column, row and EMU offsets) or absolute EMU
 * positions into points, numbers each anchor, and records its geometry and name in XlsxSheetState
 * along with the whole XML. write_drawing reparses that XML and copies each shape's anchor as it
 * was, rewriting position only when the geometry differs from what was read and cNvPr only when
 * the name changed. Shapes with no anchor of origin get a new two-cell anchor holding a picture or
 * a rectangle. Elements are found by local name within the drawing namespaces, so prefixes do not
 * matter.
 */
#include "host/xlsx/drawing.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include <pugixml.hpp>

#include "host/xlsx/xml_tree.h"

namespace bx::xlsx {

namespace {

// Standard DrawingML unit: 12,700 EMU per point, so 10 points is 127,000 EMU.
constexpr double kEmuPerPoint = 12700.0;
constexpr const char* kNsXdr = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr const char* kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";

// Name after the prefix: "xdr:from" gives "from"; an unprefixed name is returned as it is.
const char* local(const pugi::xml_node& n) {
  const char* q = n.name();
  const char* c = std::strchr(q, ':');
  return c ? c + 1 : q;
}

// A drawing's own elements are of the spreadsheet drawing's namespace or
// DrawingML's; an element of another (an extension's) is not read as one.
bool drawing_element(const pugi::xml_node& n) {
  // Text, comments and other non-element nodes are rejected before their namespace is looked up.
  return n.type() == pugi::node_element && [](std::string_view ns) { return is_drawing_ns(ns) || is_drawingml_ns(ns); }(xml::ns_of(n));
}

// First direct child with this local name in the drawing namespaces; an empty node when there is
// none, which tests false.
pugi::xml_node child(const pugi::xml_node& n, const char* name) {
  for (auto c : n.children())
    if (drawing_element(c) && std::strcmp(local(c), name) == 0) return c;
  return {};
}

// Depth-first, pre-order search that never enters an element of another namespace, so an
// extension's subtree is not searched.
pugi::xml_node descendant(const pugi::xml_node& n, const char* name) {
  for (auto c : n.children()) {
    if (!drawing_element(c)) continue;
    if (std::strcmp(local(c), name) == 0) return c;
    if (auto d = descendant(c, name)) return d;
  }
  return {};
}

// An attribute of no namespace.
pugi::xml_attribute attr(const pugi::xml_node& n, const char* name) { return n.attribute(name); }

// A chart's reference in a graphic frame: <c:chart r:id="..."/>.
pugi::xml_node chart_of(const pugi::xml_node& n) {
  // Unlike descendant, this walks through elements of any namespace, since the chart reference
  // sits under DrawingML's graphic elements; it accepts both the transitional and the strict chart
  // namespace.
  for (auto c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view ns = xml::ns_of(c);
    if (std::strcmp(local(c), "chart") == 0 &&
        (ns == "http://schemas.openxmlformats.org/drawingml/2006/chart" || ns == "http://purl.oclc.org/ooxml/drawingml/chart"))
      return c;
    if (auto d = chart_of(c)) return d;
  }
  return {};
}

// An absent element reads as 0, and text strtod cannot parse also gives 0.
double emu(const pugi::xml_node& n) { return n ? std::strtod(xml::text_of(n).c_str(), nullptr) : 0.0; }
struct Marker {
  int col = 0, row = 0;
  double col_off = 0, row_off = 0;  // EMU
};

Marker read_marker(const pugi::xml_node& m) {
  Marker k;
  // Column and row are clamped to the sheet's grid, so a negative or oversized index in a file
  // lands on the first or last column or row.
  k.col = std::max(0, std::min(kMaxCols - 1, static_cast<int>(emu(child(m, "col")))));
  k.row = std::max(0, std::min(kMaxRows - 1, static_cast<int>(emu(child(m, "row")))));
  k.col_off = emu(child(m, "colOff"));
  k.row_off = emu(child(m, "rowOff"));
  return k;
}

// The object an anchor holds (sp, pic, graphicFrame, grpSp, cxnSp, ...).
pugi::xml_node anchored_object(const pugi::xml_node& anchor) {
  for (auto c : anchor.children()) {
    if (!drawing_element(c)) continue;
    const char* n = local(c);
    if (std::strcmp(n, "from") && std::strcmp(n, "to") && std::strcmp(n, "pos") && std::strcmp(n, "ext") &&
        std::strcmp(n, "clientData"))
      return c;
  }
  return {};
}

bool is_anchor(const pugi::xml_node& n) {
  if (!drawing_element(n)) return false;
  const char* l = local(n);
  return !std::strcmp(l, "twoCellAnchor") || !std::strcmp(l, "oneCellAnchor") || !std::strcmp(l, "absoluteAnchor");
}

// Column and offset (EMU) for a distance from the sheet's left edge.
Marker locate(const Worksheet& ws, double left, double top) {
  Marker m;
  left = std::max(0.0, left);
  top = std::max(0.0, top);
  // The first guess is clamped to the sheet before it becomes an int (a
  // distance of 1e12 points is past the last column, not an overflow).
  const double unit = std::max(1.0, ws.column_left(1));
  int c = static_cast<int>(std::min<double>(kMaxCols - 1, left / unit));
  while (c > 0 && ws.column_left(c) > left) --c;
  while (c + 1 < kMaxCols && ws.column_left(c + 1) <= left) ++c;
  // The same walk for rows, guessed from the default row height; the loops correct the guess when
  // rows differ in height.
  int r = static_cast<int>(std::min<double>(kMaxRows - 1, top / std::max(1.0, ws.default_row_height())));
  while (r > 0 && ws.row_top(r) > top) --r;
  while (r + 1 < kMaxRows && ws.row_top(r + 1) <= top) ++r;
  m.col = c;
  m.row = r;
  // Offsets are rounded to whole EMU, because markers are written as integers.
  m.col_off = std::round((left - ws.column_left(c)) * kEmuPerPoint);
  m.row_off = std::round((top - ws.row_top(r)) * kEmuPerPoint);
  return m;
}

// Creates the child with the writer's prefix when it is missing, and writes the value with no
// decimals ("%.0f"), so 279400.0 becomes "279400".
void set_text(pugi::xml_node parent, const char* name, const std::string& prefix, double v) {
  auto n = child(parent, name);
  if (!n) n = parent.append_child((prefix + name).c_str());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  n.text().set(buf);
}

// When a marker is empty, its children are appended in the schema's order: col, colOff, row,
// rowOff.
void write_marker(pugi::xml_node m, const std::string& prefix, const Marker& k) {
  set_text(m, "col", prefix, k.col);
  set_text(m, "colOff", prefix, k.col_off);
  set_text(m, "row", prefix, k.row);
  set_text(m, "rowOff", prefix, k.row_off);
}

void set_num_attr(pugi::xml_node n, const char* name, double v) {
  auto a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  a.set_value(buf);
}

// Writes the shape's point geometry into an anchor of any kind. A two-cell anchor gets from/to
// markers at the top-left and bottom-right corners. A one-cell anchor gets a from marker, and an
// absolute anchor gets pos in EMU. Both then have ext set to the size, but only when ext already
// exists. For example, left=10 and width=20 give x=127000 and cx=254000. A missing from or pos is
// prepended and to is inserted after from, so they stay first.
void place(const Worksheet& ws, pugi::xml_node anchor, const Shape& s, const std::string& xdr) {
  std::string kind = local(anchor);
  if (kind == "twoCellAnchor") {
    auto from = child(anchor, "from");
    auto to = child(anchor, "to");
    if (!from) from = anchor.prepend_child((xdr + "from").c_str());
    if (!to) to = anchor.insert_child_after((xdr + "to").c_str(), from);
    write_marker(from, xdr, locate(ws, s.left, s.top));
    write_marker(to, xdr, locate(ws, s.left + s.width, s.top + s.height));
  } else {
    if (kind == "oneCellAnchor") {
      auto from = child(anchor, "from");
      if (!from) from = anchor.prepend_child((xdr + "from").c_str());
      write_marker(from, xdr, locate(ws, s.left, s.top));
    } else {
      auto pos = child(anchor, "pos");
      if (!pos) pos = anchor.prepend_child((xdr + "pos").c_str());
      set_num_attr(pos, "x", std::round(s.left * kEmuPerPoint));
      set_num_attr(pos, "y", std::round(s.top * kEmuPerPoint));
    }
    auto ext = child(anchor, "ext");
    if (ext) {
      set_num_attr(ext, "cx", std::round(s.width * kEmuPerPoint));
      set_num_attr(ext, "cy", std::round(s.height * kEmuPerPoint));
    }
  }
  // Keep the object's own transform in step with the anchor.
  if (auto obj = anchored_object(anchor)) {
    // The first xfrm found in pre-order under the object has its off and ext rewritten in EMU,
    // matching the anchor's absolute position and size.
    if (auto xfrm = descendant(obj, "xfrm")) {
      if (auto off = child(xfrm, "off")) {
        set_num_attr(off, "x", std::round(s.left * kEmuPerPoint));
        set_num_attr(off, "y", std::round(s.top * kEmuPerPoint));
      }
      if (auto ext = child(xfrm, "ext")) {
        set_num_attr(ext, "cx", std::round(s.width * kEmuPerPoint));
        set_num_attr(ext, "cy", std::round(s.height * kEmuPerPoint));
      }
    }
  }
}

}  // namespace

bool read_drawing(Worksheet& ws, XlsxSheetState& st, const std::string& part, const std::string& xml,
                  const std::vector<XlsxRel>& rels) {
  pugi::xml_document doc;
  // A part that fails to parse adds nothing to ws or st.
  if (!xml::load_checked(doc, xml)) return false;
  auto root = doc.document_element();
  // Chart parts by relationship id (of those inside the package, the last of
  // an id wins), made when a chart first names one.
  std::unordered_map<std::string_view, const XlsxRel*> by_id;
  // Counts only element children that are anchors. write_drawing collects the original's anchors
  // with the same filter, so source_index indexes that list.
  int index = 0;
  for (auto anchor : root.children()) {
    if (anchor.type() != pugi::node_element || !is_anchor(anchor)) continue;
    Shape s;
    std::string kind = local(anchor);
    if (kind == "twoCellAnchor") {
      s.anchor = Shape::Anchor::kTwoCell;
      Marker f = read_marker(child(anchor, "from")), t = read_marker(child(anchor, "to"));
      // A two-cell shape's size is the distance between its corners: a from marker at column 1
      // with offset 127000, where column_left(1)=64, gives left = 64 + 10 = 74 points.
      s.left = ws.column_left(f.col) + f.col_off / kEmuPerPoint;
      s.top = ws.row_top(f.row) + f.row_off / kEmuPerPoint;
      s.width = ws.column_left(t.col) + t.col_off / kEmuPerPoint - s.left;
      s.height = ws.row_top(t.row) + t.row_off / kEmuPerPoint - s.top;
    } else {
      // One-cell and absolute anchors take their size from ext, in EMU; a missing ext gives width
      // and height 0.
      auto ext = child(anchor, "ext");
      s.width = attr(ext, "cx").as_double() / kEmuPerPoint;
      s.height = attr(ext, "cy").as_double() / kEmuPerPoint;
      if (kind == "oneCellAnchor") {
        s.anchor = Shape::Anchor::kOneCell;
        Marker f = read_marker(child(anchor, "from"));
        s.left = ws.column_left(f.col) + f.col_off / kEmuPerPoint;
        s.top = ws.row_top(f.row) + f.row_off / kEmuPerPoint;
      } else {
        s.anchor = Shape::Anchor::kAbsolute;
        auto pos = child(anchor, "pos");
        s.left = attr(pos, "x").as_double() / kEmuPerPoint;
        s.top = attr(pos, "y").as_double() / kEmuPerPoint;
      }
    }
    auto obj = anchored_object(anchor);
    std::string on = obj ? local(obj) : "";
    // cxnSp counts as a shape; a graphicFrame is kOther unless a chart reference is found in it
    // below.
    s.kind = on == "sp" || on == "cxnSp" ? Shape::Kind::kShape
             : on == "pic"               ? Shape::Kind::kPicture
             : on == "grpSp"             ? Shape::Kind::kGroup
                                         : Shape::Kind::kOther;
    if (on == "graphicFrame") {
      if (auto chart = chart_of(obj)) {
        s.kind = Shape::Kind::kChart;
        // Built once, at the first chart. External targets are skipped, and a later relationship
        // with the same id overwrites an earlier one. Keys view the ids held in `rels`.
        if (by_id.empty())
          for (const auto& r : rels)
            if (!r.external) by_id[r.id] = &r;
        auto id = xml::attribute_of(chart, "id", [](std::string_view ns) { return is_rel_ns(ns); });
        if (auto it = by_id.find(id.value()); it != by_id.end())
          s.chart_part = resolve_target(part, it->second->target);
      }
    }
    if (auto nv = descendant(obj, "cNvPr")) {
      s.name = attr(nv, "name").value();
      s.id = attr(nv, "id").as_int();
    }
    // source_index and the geometry and name kept in shape_sources let write_drawing find this
    // anchor again and tell whether the model changed it.
    s.source_index = index++;
    st.shape_sources.push_back({s.name, s.top, s.left, s.width, s.height});
    ws.shapes().push_back(std::move(s));
  }
  st.drawing_xml = xml;
  return true;
}

// Gives an empty string when the sheet has no shapes.
std::string write_drawing(const Worksheet& ws, const XlsxSheetState* st, const std::vector<std::string>* picture_rels) {
  if (ws.shapes().empty()) return {};
  pugi::xml_document original;
  std::vector<pugi::xml_node> anchors;
  pugi::xml_document doc;
  pugi::xml_node root;
  std::string xdr = "xdr:";
  // With no state, no kept XML, or XML that fails to parse, a fresh wsDr root with the xdr prefix
  // is built, and every shape is written as new.
  if (st && !st->drawing_xml.empty() &&
      original.load_buffer(st->drawing_xml.data(), st->drawing_xml.size(), pugi::parse_default)) {
    auto oroot = original.document_element();
    for (auto a : oroot.children())
      if (a.type() == pugi::node_element && is_anchor(a)) anchors.push_back(a);
    // The copy keeps the root's name and all its attributes, namespace declarations included, so
    // the prefixes of copied anchors stay bound.
    root = doc.append_child(oroot.name());
    for (auto a : oroot.attributes()) root.append_attribute(a.name()).set_value(a.value());
    std::string rn = oroot.name();
    auto colon = rn.find(':');
    // The prefix for new elements follows the original root: "xdr:wsDr" gives "xdr:", while an
    // unprefixed root gives "" (its default namespace).
    xdr = colon == std::string::npos ? "" : rn.substr(0, colon + 1);
  } else {
    root = doc.append_child("xdr:wsDr");
    root.append_attribute("xmlns:xdr").set_value(kNsXdr);
  }
  // New elements use the literal prefixes "a:" and "r:", so both are declared when the root lacks
  // them.
  if (!root.attribute("xmlns:a")) root.append_attribute("xmlns:a").set_value(kNsA);
  if (!root.attribute("xmlns:r"))
    root.append_attribute("xmlns:r").set_value("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
  for (std::size_t si = 0; si < ws.shapes().size(); ++si) {
    const Shape& s = ws.shapes()[si];
    // Compared exactly with the values recorded at read time, an unmoved shape keeps its original
    // markers. Passing it through locate would round its offsets again.
    if (st && s.source_index >= 0 && static_cast<std::size_t>(s.source_index) < anchors.size()) {
      auto a = root.append_copy(anchors[s.source_index]);
      const auto& src = st->shape_sources[s.source_index];
      if (src.top != s.top || src.left != s.left || src.width != s.width || src.height != s.height)
        place(ws, a, s, xdr);
      if (src.name != s.name)
        if (auto nv = descendant(anchored_object(a), "cNvPr")) attr(nv, "name").set_value(s.name.c_str());
      continue;
    }
    // A new object: a picture (with its part's relationship) or a shape,
    // in a two-cell anchor.
    auto a = root.append_child((xdr + "twoCellAnchor").c_str());
    a.append_child((xdr + "from").c_str());
    a.append_child((xdr + "to").c_str());
    // picture_rels is indexed by position in ws.shapes(), not by source_index; an empty entry
    // means the shape is not a picture.
    const std::string* rel = picture_rels && si < picture_rels->size() && !(*picture_rels)[si].empty()
                                 ? &(*picture_rels)[si]
                                 : nullptr;
    if (rel) a.append_attribute("editAs").set_value("oneCell");
    auto obj = a.append_child((xdr + (rel ? "pic" : "sp")).c_str());
    if (!rel) {
      obj.append_attribute("macro").set_value("");
      obj.append_attribute("textlink").set_value("");
    }
    auto nv = obj.append_child((xdr + (rel ? "nvPicPr" : "nvSpPr")).c_str());
    auto c = nv.append_child((xdr + "cNvPr").c_str());
    // Uses the shape's own id when positive. Otherwise a picture takes its position plus 2
    // (position 0 gives 2), and a shape takes 2.
    c.append_attribute("id").set_value(s.id > 0 ? s.id : rel ? static_cast<int>(si) + 2 : 2);
    c.append_attribute("name").set_value(s.name.c_str());
    auto locks = nv.append_child((xdr + (rel ? "cNvPicPr" : "cNvSpPr")).c_str());
    if (rel) {
      locks.append_child("a:picLocks").append_attribute("noChangeAspect").set_value("1");
      auto fill = obj.append_child((xdr + "blipFill").c_str());
      fill.append_child("a:blip").append_attribute("r:embed").set_value(rel->c_str());
      fill.append_child("a:stretch").append_child("a:fillRect");
    }
    // off and ext are created empty so that place fills them in EMU, along with the anchor's
    // markers.
    auto pr = obj.append_child((xdr + "spPr").c_str());
    auto xfrm = pr.append_child("a:xfrm");
    xfrm.append_child("a:off");
    xfrm.append_child("a:ext");
    auto geom = pr.append_child("a:prstGeom");
    geom.append_attribute("prst").set_value("rect");
    geom.append_child("a:avLst");
    a.append_child((xdr + "clientData").c_str());
    place(ws, a, s, xdr);
  }
  std::ostringstream os;
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  // Printing the root node rather than the document leaves out the XML declaration, so it is
  // written by hand above; format_raw adds no indentation or line breaks.
  root.print(os, "", pugi::format_raw);
  return os.str();
}

}  // namespace bx::xlsx
