#include "host/xlsx/styles.h"

#include <cstring>
#include <sstream>
#include <unordered_map>

#include <pugixml.hpp>

#include "host/xlsx/package.h"

namespace bx::xlsx {

namespace {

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

bool is_local(const pugi::xml_node& n, const char* name) {
  const char* q = n.name();
  const char* colon = std::strchr(q, ':');
  return std::strcmp(colon ? colon + 1 : q, name) == 0;
}

pugi::xml_node child(const pugi::xml_node& n, const char* name) {
  for (auto c : n.children())
    if (c.type() == pugi::node_element && is_local(c, name)) return c;
  return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& n, const char* name) {
  std::vector<pugi::xml_node> out;
  for (auto c : n.children())
    if (c.type() == pugi::node_element && is_local(c, name)) out.push_back(c);
  return out;
}

pugi::xml_attribute attr(const pugi::xml_node& n, const char* name) {
  for (auto a : n.attributes()) {
    const char* q = a.name();
    const char* colon = std::strchr(q, ':');
    if (std::strcmp(colon ? colon + 1 : q, name) == 0) return a;
  }
  return {};
}

// <b/>, <b val="1"/>, <b val="true"/> are on; val="0"/"false" off.
std::optional<bool> flag(const pugi::xml_node& font, const char* name) {
  auto n = child(font, name);
  if (!n) return std::nullopt;
  auto v = attr(n, "val");
  if (!v) return true;
  std::string s = v.value();
  return !(s == "0" || s == "false");
}

long color_of(const pugi::xml_node& c) {
  if (!c) return -1;
  if (auto rgb = attr(c, "rgb")) return argb_to_color(rgb.value());
  return -1;
}

struct FontProps {
  bool bold = false, italic = false, underline = false;
  long color = -1;
  bool operator==(const FontProps&) const = default;
};

FontProps font_props(const pugi::xml_node& font) {
  FontProps p;
  p.bold = flag(font, "b").value_or(false);
  p.italic = flag(font, "i").value_or(false);
  if (auto u = child(font, "u")) {
    auto v = attr(u, "val");
    p.underline = !v || std::string(v.value()) != "none";
  }
  p.color = color_of(child(font, "color"));
  return p;
}

long fill_color(const pugi::xml_node& fill) {
  auto pf = child(fill, "patternFill");
  if (!pf) return -1;
  auto type = attr(pf, "patternType");
  if (!type || std::string(type.value()) != "solid") return -1;
  return color_of(child(pf, "fgColor"));
}

CfFormat dxf_format(const pugi::xml_node& dxf) {
  CfFormat f;
  if (auto font = child(dxf, "font")) {
    f.bold = flag(font, "b");
    f.italic = flag(font, "i");
    if (auto u = child(font, "u")) {
      auto v = attr(u, "val");
      std::string s = v ? v.value() : "single";
      f.underline = s == "double" ? -4119 : s == "single" ? 2 : s == "none" ? -4142 : 2;
      if (s == "singleAccounting") f.underline = 4;
      if (s == "doubleAccounting") f.underline = 5;
    }
    f.font_color = color_of(child(font, "color"));
  }
  if (auto fill = child(dxf, "fill")) {
    if (auto pf = child(fill, "patternFill")) {
      long c = color_of(child(pf, "bgColor"));
      if (c < 0) c = color_of(child(pf, "fgColor"));
      f.fill_color = c;
    }
  }
  if (auto border = child(dxf, "border")) {
    if (auto right = child(border, "right")) {
      auto style = attr(right, "style");
      if (style && std::string(style.value()) != "none") {
        f.right_border = true;
        if (auto c = child(right, "color")) {
          if (auto th = attr(c, "theme")) f.right_border_theme = th.as_int() + 1;
          else f.right_border_color = color_of(c);
        }
      }
    }
  }
  return f;
}

std::map<int, std::string> custom_formats(const pugi::xml_node& sheet) {
  std::map<int, std::string> out;
  for (auto nf : children(child(sheet, "numFmts"), "numFmt"))
    out[attr(nf, "numFmtId").as_int()] = attr(nf, "formatCode").value();
  return out;
}

std::string format_code(const std::map<int, std::string>& custom, int id) {
  auto it = custom.find(id);
  if (it != custom.end()) return it->second;
  std::string b = builtin_number_format(id);
  return b.empty() ? "General" : b;
}

void set_count(pugi::xml_node n) {
  if (!n) return;
  int count = 0;
  for (auto c : n.children())
    if (c.type() == pugi::node_element) ++count;
  auto a = n.attribute("count");
  if (!a) a = n.append_attribute("count");
  a.set_value(count);
}

std::string serialize(const pugi::xml_node& n) {
  std::ostringstream os;
  n.print(os, "", pugi::format_raw);
  return os.str();
}

}  // namespace

StylesRead read_styles(std::string_view xml, std::size_t max_formats) {
  StylesRead out;
  pugi::xml_document doc;
  if (xml.empty() || !doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return out;
  auto sheet = doc.document_element();
  auto count = [&](const char* list, const char* item) {
    std::size_t n = 0;
    for (auto c : child(sheet, list).children())
      if (c.type() == pugi::node_element && is_local(c, item)) ++n;
    return n;
  };
  out.cell_formats = count("cellXfs", "xf");
  out.differential_formats = count("dxfs", "dxf");
  if (out.cell_formats > max_formats || out.differential_formats > max_formats) {
    out.over_limit = true;
    return out;
  }
  auto custom = custom_formats(sheet);
  auto fonts = children(child(sheet, "fonts"), "font");
  auto fills = children(child(sheet, "fills"), "fill");
  int index = 0;
  for (auto xf : children(child(sheet, "cellXfs"), "xf")) {
    CellStyle s;
    s.number_format = format_code(custom, attr(xf, "numFmtId").as_int());
    std::size_t font_id = attr(xf, "fontId").as_uint();
    if (font_id < fonts.size()) {
      FontProps p = font_props(fonts[font_id]);
      s.bold = p.bold;
      s.italic = p.italic;
      s.underline = p.underline;
      s.font_color = p.color;
    }
    std::size_t fill_id = attr(xf, "fillId").as_uint();
    if (fill_id < fills.size()) s.fill_color = fill_color(fills[fill_id]);
    s.source_xf = index++;
    out.xfs.push_back(s);
  }
  for (auto dxf : children(child(sheet, "dxfs"), "dxf")) out.dxfs.push_back(dxf_format(dxf));
  return out;
}

namespace {

// Key of a differential format's settings, for finding an equal one.
std::string dxf_key(const CfFormat& f) {
  auto opt = [](const std::optional<bool>& b) { return b ? (*b ? '1' : '0') : '-'; };
  return std::to_string(f.fill_color) + ',' + std::to_string(f.font_color) + ',' + opt(f.bold) + opt(f.italic) + ',' +
         std::to_string(f.underline) + ',' + (f.right_border ? '1' : '0') + ',' + std::to_string(f.right_border_theme) +
         ',' + std::to_string(f.right_border_color);
}

}  // namespace

// Every lookup goes through an index (the formats of each list by position,
// the number format codes, the keys of formats made here), so a save costs
// the same per cell format however many the workbook holds.
struct StylesWriter::Impl {
  pugi::xml_document doc;
  pugi::xml_node sheet, num_fmts, fonts, fills, cell_xfs, dxfs;
  StylesRead original;
  std::map<int, std::string> custom;
  std::unordered_map<std::string, int> custom_ids;  // code -> id, the lowest id for a code
  int next_fmt_id = 164;
  std::unordered_map<std::string, int> xf_cache, font_cache, fill_cache, dxf_cache;
  std::unordered_map<std::string, int> original_dxfs;  // key -> first index
  // The elements of each list, by index, as the part holds them.
  std::vector<pugi::xml_node> xf_nodes, font_nodes, fill_nodes;
  std::size_t dxf_count = 0;

  pugi::xml_node ensure(const char* name, const char* before_names[]) {
    if (auto n = child(sheet, name)) return n;
    for (int i = 0; before_names[i]; ++i)
      if (auto b = child(sheet, before_names[i])) return sheet.insert_child_before(name, b);
    return sheet.append_child(name);
  }

  int number_format_id(const std::string& code) {
    int b = builtin_number_format_id(code);
    if (b >= 0) return b;
    if (auto it = custom_ids.find(code); it != custom_ids.end()) return it->second;
    int id = next_fmt_id++;
    custom[id] = code;
    custom_ids.emplace(code, id);
    if (!num_fmts) {
      const char* before[] = {"fonts", "fills", "borders", "cellStyleXfs", "cellXfs", nullptr};
      num_fmts = ensure("numFmts", before);
    }
    auto nf = num_fmts.append_child("numFmt");
    nf.append_attribute("numFmtId").set_value(id);
    nf.append_attribute("formatCode").set_value(code.c_str());
    return id;
  }

  static void set_flag(pugi::xml_node font, const char* name, bool on) {
    auto n = child(font, name);
    if (on && !n) {
      font.prepend_child(name);
    } else if (!on && n) {
      font.remove_child(n);
    }
  }

  int font_for(int base_id, const CellStyle& s) {
    if (base_id < 0 || static_cast<std::size_t>(base_id) >= font_nodes.size()) base_id = 0;
    FontProps want{s.bold, s.italic, s.underline, s.font_color};
    if (!font_nodes.empty() && font_props(font_nodes[base_id]) == want) return base_id;
    pugi::xml_document tmp;
    pugi::xml_node f = font_nodes.empty() ? tmp.append_child("font") : tmp.append_copy(font_nodes[base_id]);
    // Order inside <font>: b, i, ..., u, ..., sz, color, name.
    set_flag(f, "u", s.underline);
    set_flag(f, "i", s.italic);
    set_flag(f, "b", s.bold);
    if (auto b = child(f, "b")) b.remove_attribute("val");
    if (auto i = child(f, "i")) i.remove_attribute("val");
    if (auto c = child(f, "color")) f.remove_child(c);
    if (s.font_color >= 0) {
      pugi::xml_node c;
      if (auto name = child(f, "name")) c = f.insert_child_before("color", name);
      else c = f.append_child("color");
      c.append_attribute("rgb").set_value(color_to_argb(s.font_color).c_str());
    }
    std::string key = serialize(f);
    auto it = font_cache.find(key);
    if (it != font_cache.end()) return it->second;
    int id = static_cast<int>(font_nodes.size());
    font_nodes.push_back(fonts.append_copy(f));
    font_cache[key] = id;
    return id;
  }

  int fill_for(int base_id, long color) {
    if (base_id >= 0 && static_cast<std::size_t>(base_id) < fill_nodes.size() &&
        fill_color(fill_nodes[base_id]) == color)
      return base_id;
    if (color < 0) return 0;
    std::string key = std::to_string(color);
    auto it = fill_cache.find(key);
    if (it != fill_cache.end()) return it->second;
    auto fill = fills.append_child("fill");
    auto f = fill.append_child("patternFill");
    f.append_attribute("patternType").set_value("solid");
    f.append_child("fgColor").append_attribute("rgb").set_value(color_to_argb(color).c_str());
    f.append_child("bgColor").append_attribute("indexed").set_value(64);
    int id = static_cast<int>(fill_nodes.size());
    fill_nodes.push_back(fill);
    fill_cache[key] = id;
    return id;
  }
};

StylesWriter::StylesWriter(const std::string& original) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  bool ok = !original.empty() && m.doc.load_buffer(original.data(), original.size(), pugi::parse_default) &&
            child(m.doc.document_element(), "cellXfs");
  if (ok) {
    m.original = read_styles(original);
  } else {
    m.doc.reset();
    m.doc.load_string(kDefaultStyles);
    m.original = read_styles(kDefaultStyles);
  }
  m.sheet = m.doc.document_element();
  m.custom = custom_formats(m.sheet);
  for (const auto& [id, code] : m.custom) {
    m.next_fmt_id = std::max(m.next_fmt_id, id + 1);
    m.custom_ids.emplace(code, id);  // ids ascend: the first one of a code stays
  }
  m.num_fmts = child(m.sheet, "numFmts");
  const char* before_fonts[] = {"fills", "borders", "cellStyleXfs", "cellXfs", nullptr};
  m.fonts = m.ensure("fonts", before_fonts);
  const char* before_fills[] = {"borders", "cellStyleXfs", "cellXfs", nullptr};
  m.fills = m.ensure("fills", before_fills);
  m.cell_xfs = child(m.sheet, "cellXfs");
  const char* before_dxfs[] = {"tableStyles", "colors", "extLst", nullptr};
  m.dxfs = m.ensure("dxfs", before_dxfs);
  m.xf_nodes = children(m.cell_xfs, "xf");
  m.font_nodes = children(m.fonts, "font");
  m.fill_nodes = children(m.fills, "fill");
  m.dxf_count = children(m.dxfs, "dxf").size();
  for (std::size_t i = 0; i < m.original.dxfs.size(); ++i)
    m.original_dxfs.emplace(dxf_key(m.original.dxfs[i]), static_cast<int>(i));
}

StylesWriter::~StylesWriter() = default;

int StylesWriter::xf_for(const CellStyle& s) {
  Impl& m = *impl_;
  if (s.source_xf >= 0 && static_cast<std::size_t>(s.source_xf) < m.original.xfs.size() &&
      m.original.xfs[s.source_xf] == s)
    return s.source_xf;
  if (s == CellStyle{} && !m.xf_nodes.empty() && m.original.xfs.size() > 0) {
    CellStyle first = m.original.xfs[0];
    first.source_xf = -1;
    if (first == s) return 0;
  }
  std::string key = std::to_string(s.source_xf) + '\x1f' + s.number_format + '\x1f' + std::to_string(s.bold) +
                    std::to_string(s.italic) + std::to_string(s.underline) + '\x1f' +
                    std::to_string(s.font_color) + '\x1f' + std::to_string(s.fill_color);
  auto it = m.xf_cache.find(key);
  if (it != m.xf_cache.end()) return it->second;
  const auto& xfs = m.xf_nodes;
  int base = (s.source_xf >= 0 && static_cast<std::size_t>(s.source_xf) < xfs.size()) ? s.source_xf : 0;
  pugi::xml_node xf = xfs.empty() ? m.cell_xfs.append_child("xf") : m.cell_xfs.append_copy(xfs[base]);
  auto set = [&](const char* name, int v) {
    auto a = xf.attribute(name);
    if (!a) a = xf.append_attribute(name);
    a.set_value(v);
  };
  int fmt = m.number_format_id(s.number_format);
  set("numFmtId", fmt);
  int font = m.font_for(xf.attribute("fontId").as_int(), s);
  set("fontId", font);
  int fill = m.fill_for(xf.attribute("fillId").as_int(), s.fill_color);
  set("fillId", fill);
  if (!xf.attribute("borderId")) set("borderId", 0);
  if (!xf.attribute("xfId")) set("xfId", 0);
  if (fmt != 0) set("applyNumberFormat", 1);
  if (font != 0) set("applyFont", 1);
  if (fill != 0) set("applyFill", 1);
  int id = static_cast<int>(m.xf_nodes.size());
  m.xf_nodes.push_back(xf);
  m.xf_cache[key] = id;
  return id;
}

int StylesWriter::dxf_for(const CfFormat& f) {
  Impl& m = *impl_;
  if (auto it = m.original_dxfs.find(dxf_key(f)); it != m.original_dxfs.end()) return it->second;
  pugi::xml_document tmp;
  auto dxf = tmp.append_child("dxf");
  if (f.bold || f.italic || f.underline != 0 || f.font_color >= 0) {
    auto font = dxf.append_child("font");
    if (f.bold) {
      auto b = font.append_child("b");
      if (!*f.bold) b.append_attribute("val").set_value("0");
    }
    if (f.italic) {
      auto i = font.append_child("i");
      if (!*f.italic) i.append_attribute("val").set_value("0");
    }
    if (f.underline != 0) {
      const char* v = f.underline == -4119 ? "double" : f.underline == 4 ? "singleAccounting"
                      : f.underline == 5   ? "doubleAccounting" : f.underline == -4142 ? "none" : "single";
      auto u = font.append_child("u");
      if (std::strcmp(v, "single") != 0) u.append_attribute("val").set_value(v);
    }
    if (f.font_color >= 0) font.append_child("color").append_attribute("rgb").set_value(color_to_argb(f.font_color).c_str());
  }
  if (f.fill_color >= 0) {
    auto pf = dxf.append_child("fill").append_child("patternFill");
    pf.append_child("bgColor").append_attribute("rgb").set_value(color_to_argb(f.fill_color).c_str());
  }
  if (f.right_border) {
    auto border = dxf.append_child("border");
    auto right = border.append_child("right");
    right.append_attribute("style").set_value("thin");
    auto c = right.append_child("color");
    if (f.right_border_theme >= 1) c.append_attribute("theme").set_value(f.right_border_theme - 1);
    else if (f.right_border_color >= 0) c.append_attribute("rgb").set_value(color_to_argb(f.right_border_color).c_str());
    else c.append_attribute("auto").set_value(1);
  }
  std::string key = serialize(dxf);
  auto it = m.dxf_cache.find(key);
  if (it != m.dxf_cache.end()) return it->second;
  int id = static_cast<int>(m.dxf_count++);
  m.dxfs.append_copy(dxf);
  m.dxf_cache[key] = id;
  return id;
}

std::string StylesWriter::finish() {
  Impl& m = *impl_;
  set_count(m.num_fmts);
  set_count(m.fonts);
  set_count(m.fills);
  set_count(m.cell_xfs);
  set_count(m.dxfs);
  std::ostringstream os;
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  m.doc.document_element().print(os, "", pugi::format_raw);
  return os.str();
}

}  // namespace bx::xlsx
