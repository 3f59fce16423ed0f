// Trees of pugixml over the parts brivex edits as trees (drawings, the
// metadata part) or reads a little of (a chart's title), held to the rule of
// the scanner (host/xlsx/xml_scan.h): a part is loaded only when the scanner
// reads it whole without a problem, and elements and attributes are matched
// by namespace and local name, as the scanner's readers match them.
// Host thread only; plain functions.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "host/xlsx/xml_scan.h"

namespace bx::xml {

// Loads `text` into `doc` when the scanner reads it whole without a problem
// (check_document(): a refusal or malformed XML leaves `doc` empty, false).
inline bool load_checked(pugi::xml_document& doc, std::string_view text) {
  if (!check_document(text).ok()) return false;
  return static_cast<bool>(doc.load_buffer(text.data(), text.size(), pugi::parse_default));
}

// The namespace of the element or attribute name `qname` at element `n`:
// bound by the declarations on `n` and the elements around it ("" for none,
// and for an unprefixed attribute).
inline std::string_view ns_of(pugi::xml_node n, std::string_view qname, bool attribute = false) {
  const std::string_view prefix = prefix_of(qname);
  if (prefix == "xml") return kXmlNamespace;
  if (attribute && prefix.empty()) return {};
  const std::string decl = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (; n; n = n.parent())
    if (n.type() == pugi::node_element)
      if (pugi::xml_attribute a = n.attribute(decl.c_str())) return a.value();
  return {};
}
// The namespace of element `n`.
inline std::string_view ns_of(const pugi::xml_node& n) { return ns_of(n, n.name()); }

// Whether `n` is an element named `local` of a namespace `in_ns` takes.
template <class Pred>
bool is_element(const pugi::xml_node& n, std::string_view local, Pred&& in_ns) {
  return n.type() == pugi::node_element && local_name(n.name()) == local && in_ns(ns_of(n));
}

// The attribute of `n` named `local` of namespace `ns` ("" for the
// attributes of no namespace, which are unprefixed); null when none.
template <class Pred>
pugi::xml_attribute attribute_of(const pugi::xml_node& n, std::string_view local, Pred&& in_ns) {
  for (pugi::xml_attribute a : n.attributes()) {
    const std::string_view q = a.name();
    if (local_name(q) == local && q != "xmlns" && prefix_of(q) != "xmlns" && in_ns(ns_of(n, q, true))) return a;
  }
  return {};
}
inline pugi::xml_attribute plain_attribute(const pugi::xml_node& n, const char* name) { return n.attribute(name); }

// The text of element `n`: its texts and CDATA sections, joined.
inline std::string text_of(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

}  // namespace bx::xml
