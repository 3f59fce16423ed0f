#include "host/xlsx/cell_metadata.h"

#include <map>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "host/xlsx/package.h"
#include "host/xlsx/xml_tree.h"

namespace bx::xlsx {

namespace {

constexpr const char* kDynamicArrayType = "XLDAPR";
constexpr const char* kDynamicArrayExt = "{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}";
constexpr const char* kNsDynamicArray = "http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray";

// An element of the spreadsheet's namespace named `local` (the dynamic
// array's properties: of their own namespace).
bool named(const pugi::xml_node& n, std::string_view local) {
  return xml::is_element(n, local, [&](std::string_view ns) {
    return local == "dynamicArrayProperties" ? ns == kNsDynamicArray : is_main_ns(ns);
  });
}

std::vector<pugi::xml_node> elements(const pugi::xml_node& parent, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (auto c : parent.children())
    if (named(c, local)) out.push_back(c);
  return out;
}

// xsd:boolean as written: "1" or "true".
bool on(const pugi::xml_attribute& a) {
  std::string_view v = a.value();
  return v == "1" || v == "true";
}

// The dynamic-array properties of a future-metadata block, when it has them.
pugi::xml_node dynamic_properties(const pugi::xml_node& bk) {
  for (auto ext_list : elements(bk, "extLst"))
    for (auto ext : elements(ext_list, "ext")) {
      if (std::string_view(ext.attribute("uri").value()) != kDynamicArrayExt) continue;
      for (auto p : ext.children())
        if (named(p, "dynamicArrayProperties")) return p;
    }
  return {};
}

// The one-based position of the XLDAPR type in <metadataTypes>; 0 when absent.
long long dynamic_type_index(const pugi::xml_node& root) {
  long long i = 0;
  for (auto types : elements(root, "metadataTypes"))
    for (auto t : elements(types, "metadataType")) {
      ++i;
      if (std::string_view(t.attribute("name").value()) == kDynamicArrayType) return i;
    }
  return 0;
}

pugi::xml_node dynamic_future_metadata(const pugi::xml_node& root) {
  for (auto f : elements(root, "futureMetadata"))
    if (std::string_view(f.attribute("name").value()) == kDynamicArrayType) return f;
  return {};
}

// The root's prefix for the main namespace ("" or "x:").
std::string prefix_of(const pugi::xml_node& root) {
  std::string_view q = root.name();
  auto colon = q.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(q.substr(0, colon + 1));
}

void set_count(pugi::xml_node n, std::size_t count) {
  pugi::xml_attribute a = n.attribute("count");
  if (!a) a = n.append_attribute("count");
  a.set_value(static_cast<unsigned long long>(count));
}

// The first child of `root` whose name is one of `later` (in schema order,
// what must follow the element being placed); null when none.
pugi::xml_node first_of(const pugi::xml_node& root, std::initializer_list<std::string_view> later) {
  for (auto c : root.children())
    for (auto l : later)
      if (named(c, l)) return c;
  return {};
}

pugi::xml_node insert_before(pugi::xml_node root, const std::string& name, std::initializer_list<std::string_view> later) {
  pugi::xml_node next = first_of(root, later);
  return next ? root.insert_child_before(name.c_str(), next) : root.append_child(name.c_str());
}

// The metadataType of dynamic arrays, with the attributes the spreadsheet
// program gives it (how the record behaves when cells are copied, cleared,
// moved); minSupportedVersion and name are required by the schema.
void fill_dynamic_type(pugi::xml_node t) {
  t.append_attribute("name") = kDynamicArrayType;
  t.append_attribute("minSupportedVersion") = 120000;
  for (const char* a : {"copy", "pasteAll", "pasteValues", "merge", "splitFirst", "rowColShift", "clearFormats",
                        "clearComments", "assign", "coerce", "cellMeta"})
    t.append_attribute(a) = 1;
}

std::string serialise(const pugi::xml_document& doc) {
  std::ostringstream os;
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  doc.document_element().print(os, "", pugi::format_raw);
  return os.str();
}

}  // namespace

std::optional<DynamicArrayMarks> read_dynamic_array_marks(std::string_view xml) {
  pugi::xml_document doc;
  if (!xml::load_checked(doc, xml)) return std::nullopt;
  DynamicArrayMarks marks;
  pugi::xml_node root = doc.document_element();
  if (!named(root, "metadata")) return marks;
  const long long type = dynamic_type_index(root);
  pugi::xml_node future = dynamic_future_metadata(root);
  if (type == 0 || !future) return marks;
  // Future-metadata blocks (zero-based) -> dynamic, and whether collapsed.
  std::map<long long, bool> dynamic;
  long long k = 0;
  for (auto bk : elements(future, "bk")) {
    pugi::xml_node p = dynamic_properties(bk);
    if (p && on(p.attribute("fDynamic"))) dynamic[k] = on(p.attribute("fCollapsed"));
    ++k;
  }
  long long j = 0;
  for (auto cells : elements(root, "cellMetadata"))
    for (auto bk : elements(cells, "bk")) {
      ++j;
      auto records = elements(bk, "rc");
      for (auto rc : records) {
        if (rc.attribute("t").as_llong(-1) != type) continue;
        auto d = dynamic.find(rc.attribute("v").as_llong(-1));
        if (d == dynamic.end()) continue;
        marks.dynamic_cms.insert(j);
        if (marks.write_cm == 0 && !d->second && records.size() == 1) marks.write_cm = j;
      }
    }
  return marks;
}

std::string new_dynamic_array_metadata() {
  long long cm = 0;
  return *add_dynamic_array_metadata(
      "<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>", &cm);
}

std::optional<std::string> add_dynamic_array_metadata(std::string_view xml, long long* cm) {
  pugi::xml_document doc;
  if (!xml::load_checked(doc, xml)) return std::nullopt;
  pugi::xml_node root = doc.document_element();
  if (!named(root, "metadata")) return std::nullopt;
  const std::string p = prefix_of(root);
  // The xda prefix is declared on the root, as the spreadsheet program does,
  // unless the part already uses it for something else.
  std::string xda = "xda";
  if (pugi::xml_attribute decl = root.attribute("xmlns:xda"); !decl) {
    root.append_attribute("xmlns:xda") = kNsDynamicArray;
  } else if (std::string_view(decl.value()) != kNsDynamicArray) {
    xda.clear();
  }

  // Schema order of <metadata>: metadataTypes, metadataStrings, mdxMetadata,
  // futureMetadata*, cellMetadata, valueMetadata, extLst.
  long long type = dynamic_type_index(root);
  if (type == 0) {
    auto lists = elements(root, "metadataTypes");
    pugi::xml_node types =
        lists.empty() ? insert_before(root, p + "metadataTypes",
                                      {"metadataStrings", "mdxMetadata", "futureMetadata", "cellMetadata",
                                       "valueMetadata", "extLst"})
                      : lists[0];
    fill_dynamic_type(types.append_child((p + "metadataType").c_str()));
    type = static_cast<long long>(elements(types, "metadataType").size());
    set_count(types, static_cast<std::size_t>(type));
  }
  pugi::xml_node future = dynamic_future_metadata(root);
  if (!future) {
    future = insert_before(root, p + "futureMetadata", {"cellMetadata", "valueMetadata", "extLst"});
    future.append_attribute("name") = kDynamicArrayType;
  }
  pugi::xml_node bk = future.append_child((p + "bk").c_str());
  pugi::xml_node ext = bk.append_child((p + "extLst").c_str()).append_child((p + "ext").c_str());
  ext.append_attribute("uri") = kDynamicArrayExt;
  pugi::xml_node props = ext.append_child(xda.empty() ? "dynamicArrayProperties" : (xda + ":dynamicArrayProperties").c_str());
  if (xda.empty()) props.append_attribute("xmlns") = kNsDynamicArray;
  props.append_attribute("fDynamic") = 1;
  props.append_attribute("fCollapsed") = 0;
  const auto v = elements(future, "bk").size() - 1;
  set_count(future, v + 1);

  auto blocks = elements(root, "cellMetadata");
  pugi::xml_node cells = blocks.empty() ? insert_before(root, p + "cellMetadata", {"valueMetadata", "extLst"}) : blocks[0];
  pugi::xml_node rc = cells.append_child((p + "bk").c_str()).append_child((p + "rc").c_str());
  rc.append_attribute("t") = type;
  rc.append_attribute("v") = static_cast<unsigned long long>(v);
  const auto n = elements(cells, "bk").size();
  set_count(cells, n);
  *cm = static_cast<long long>(n);
  return serialise(doc);
}

}  // namespace bx::xlsx
