// What the .xlsx reader keeps of a file so that the writer can put back
// everything the workbook model does not hold: the package's other parts
// (charts, images, themes, comments, ...), raw XML of sheet and workbook
// elements the model does not know, relationships and the drawing parts.
// Also the small conversions both sides share (colours, built-in number
// formats, paths inside the package, dates).
//
// Plain data owned by the Workbook / Worksheet through shared pointers.
// Host thread only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/status.h"
#include "core/value.h"
#include "host/xlsx/xml_scan.h"

namespace bx {

// One relationship of a part.
struct XlsxRel {
  std::string id;
  std::string type;    // full type URI
  std::string target;  // as written (relative to the part's folder, or absolute with "/")
  bool external = false;
};

// A text read with formatting runs (bold, coloured parts): the runs as the
// content of a string item, written back for the cells that still hold the
// very value read (`value`, which keeps its text alive).
struct XlsxRichText {
  Value value;
  std::string runs_xml;  // "<r><rPr>..</rPr><t ..>..</t></r>..."
};

// One part read in pieces.
class XlsxPartReader {
 public:
  virtual ~XlsxPartReader() = default;
  // Appends the next piece (at least one byte) to *out and returns true;
  // false at the end, or when the part cannot be read, then with *error
  // saying why (a part that holds other bytes than it declares among them).
  virtual bool read(std::string* out, std::string* error) = 0;
};

// The package file a workbook was read from, kept open while the workbook
// lives: the parts carried unchanged stay in it (XlsxPackage::archived) and
// a save copies them from it a piece at a time, so that a part of any size
// is never whole in memory.
class XlsxArchive {
 public:
  virtual ~XlsxArchive() = default;
  // The part's bytes as it holds them; nullptr when it has no such part.
  virtual std::unique_ptr<XlsxPartReader> open(const std::string& part) = 0;
};

struct XlsxPackage {
  // Every part of the file (path inside the zip, no leading "/") -> bytes,
  // "" for those in `archived` and those the reader streamed. The writer
  // copies those it does not write itself.
  std::map<std::string, std::string> parts;
  // Parts whose bytes were left in `archive` (their `parts` entry is "").
  std::set<std::string> archived;
  std::shared_ptr<XlsxArchive> archive;
  // The bytes of part `name`, held or read from the archive: NotFound when
  // there is no such part, Corruption when it cannot be read or holds more
  // than `limit` bytes (then only `limit` and a piece are read).
  Result<std::string> part_bytes(const std::string& name, std::size_t limit) const;

  std::string workbook_part = "xl/workbook.xml";
  // Relationships of the workbook other than sheets, styles, shared strings
  // and the calculation chain (themes, external links, pivot caches, ...).
  std::vector<XlsxRel> workbook_rels;
  // Raw child elements of <workbook> the model does not write itself, by
  // local name (workbookPr, definedNames, calcPr, extLst, ...).
  std::vector<std::pair<std::string, std::string>> workbook_elements;
  // Namespace declarations and mc:Ignorable of the original <workbook>, as
  // the writer puts them on its own; the namespaces in scope inside it as
  // read (its elements above were kept in them).
  std::string workbook_root_attrs;
  xml::Bindings workbook_bindings;
  std::string styles_xml;  // the original styles part ("" when none)
  // Rich texts by the address of their value's text (&value.as_text()):
  // cells share the text of the value they were read with, so a cell whose
  // value was replaced (even by an equal text) is written plain, as is any
  // cell with a formula. The runs take no room in the cells.
  std::unordered_map<const std::string*, XlsxRichText> rich_texts;
  // The metadata part (reached by the workbook's sheetMetadata relationship;
  // "" when none) and, when it could be read, the index of its cell metadata
  // block to give a spill (0: it has none; see host/xlsx/cell_metadata.h).
  std::string metadata_part;
  bool metadata_readable = false;
  long long spill_cm = 0;
  // Parts the writer always writes itself or drops (sheets and their
  // relationships, styles, shared strings, calculation chain, drawings of
  // worksheets, the workbook part and its relationships, content types).
  std::set<std::string> regenerated;
};

struct XlsxShapeSource {
  std::string name;
  double top = 0, left = 0, width = 0, height = 0;
};

// Cell metadata of a cell the model does not use: value metadata (`vm`,
// e.g. a picture in a cell) and cell metadata of other kinds than dynamic
// arrays (`cm`), with the value and formula the cell was read with. Written
// back while the cell still holds both (an index into the metadata part
// stays valid: the writer only adds to that part).
struct XlsxCellMetadata {
  std::string cm, vm;  // the attributes as read ("" when absent)
  Value value;
  std::string formula;
};

struct XlsxSheetState {
  std::string part;          // package path of the sheet part
  int sheet_id = 0;          // sheetId in the workbook
  int original_index = -1;   // position in the file's sheet list
  std::string visibility;    // "" (visible), "hidden", "veryHidden"
  // Raw child elements of <worksheet> the model does not write itself, by
  // local name, in file order.
  std::vector<std::pair<std::string, std::string>> elements;
  std::string root_attrs;    // namespace declarations and mc:Ignorable of the root, as written
  // The namespaces in scope inside the root as read (the elements above
  // were kept in them), and where the writer's root puts them.
  xml::Bindings root_bindings, written_bindings;
  std::vector<XlsxRel> rels; // relationships other than hyperlinks and the drawing
  // The drawing part of the sheet and its original XML; shapes refer to its
  // anchors by index.
  std::string drawing_part;
  std::string drawing_xml;
  // The drawing part's relationships as read (pictures and charts it uses).
  std::string drawing_rels_xml;
  std::vector<XlsxShapeSource> shape_sources;  // geometry as read, by anchor index
  // By (row, col): the cells that carried metadata the model does not use.
  std::map<std::pair<int, int>, XlsxCellMetadata> cell_metadata;
};

namespace xlsx {

inline constexpr const char* kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kNsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kNsPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr const char* kNsContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* kNsMarkupCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// Whether a namespace name is the spreadsheet's (as every producer writes
// it, or its strict form), the relationships' of a part's attributes (r:id;
// either form), or a drawing's (spreadsheet drawing, DrawingML; either form).
bool is_main_ns(std::string_view ns);
bool is_rel_ns(std::string_view ns);
bool is_drawing_ns(std::string_view ns);
bool is_drawingml_ns(std::string_view ns);
// An element of the spreadsheet's namespace named `local`.
inline bool is_main(std::string_view ns, std::string_view local_name, std::string_view want) {
  return local_name == want && is_main_ns(ns);
}
// The key under which an element of a sheet or of the workbook part is
// kept: its local name when it is the spreadsheet's, else "{ns}local",
// which names no element the writer knows.
std::string element_key(std::string_view ns, std::string_view local_name);
// The relationship id attribute (r:id) of a start tag `sc` read last.
bool find_rel_id(const xml::Scanner& sc, std::string_view attrs, std::string_view* raw);

// Last path segment of a relationship type ("worksheet", "drawing", ...).
std::string_view rel_kind(std::string_view type_uri);
// Resolves a relationship target against the folder of `source_part`
// ("xl/worksheets/sheet1.xml" + "../drawings/drawing1.xml").
std::string resolve_target(std::string_view source_part, std::string_view target);
// Path of the relationships part of a part: "xl/_rels/workbook.xml.rels".
std::string rels_part_of(std::string_view part);
// Relative target from the folder of `source_part` to `part`.
std::string relative_target(std::string_view source_part, std::string_view part);
// Parses a .rels document already read (read_rels()); malformed input
// gives what could be read.
std::vector<XlsxRel> parse_rels(std::string_view xml);
// Reads a .rels document into *out: the relationships of the package's
// namespace. Fails with what is wrong, to follow "part NAME " (see
// xml_problem()).
Status read_rels(std::string_view xml, std::vector<XlsxRel>* out);
// The namespaces of a part's root element (the start tag `root` that `sc`
// read last) as the writer puts them on the root it writes, which binds
// the default namespace to the spreadsheet's and r to the relationships':
// the root's declarations (and mc:Ignorable) but those two where they bind
// otherwise. `inside`: the namespaces in scope inside the root as read;
// `written`: as the written root has them.
struct RootNamespaces {
  std::string attrs;
  xml::Bindings inside, written;
};
RootNamespaces root_namespaces(const xml::Scanner& sc, const xml::Token& root);
// `element` (an element's whole text, kept as it was read where the
// bindings `at` held) made to mean the same where `dest` holds: the
// bindings of `at` that `dest` lacks or holds otherwise are declared on its
// start tag (but for the prefixes the element declares itself).
std::string keep_meaning(std::string element, const xml::Bindings& at, const xml::Bindings& dest);

// What is wrong with a document whose scan `sc` (or check) stopped at an
// error, to follow "part NAME ": "holds ..." for a refusal, else "is not
// well-formed XML (why)".
std::string xml_problem(const xml::Scanner& sc);
std::string xml_problem(const xml::DocumentCheck& check);
std::string write_rels(const std::vector<XlsxRel>& rels);

// "FFRRGGBB" / "RRGGBB" <-> 0xBBGGRR (Excel's Color); -1 when malformed.
long argb_to_color(std::string_view argb);
std::string color_to_argb(long bgr);

// Code of a built-in number format id ("" when the id is not built in).
std::string builtin_number_format(int id);
// Id of a built-in code, -1 when the code is not built in.
int builtin_number_format_id(std::string_view code);

// Excel serial (1900 system) <-> ISO date-time text "YYYY-MM-DDTHH:MM:SS".
bool iso_to_serial(std::string_view iso, double* serial);

}  // namespace xlsx
}  // namespace bx
