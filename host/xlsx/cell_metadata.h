// The workbook's metadata part (xl/metadata.xml) as far as spills need it:
// which cell metadata records mark a dynamic-array formula, and making or
// extending the part so that a spill can be saved in that form.
//
// How the spreadsheet program saves a spilling (dynamic-array) formula: the
// anchor cell carries `cm="N"` and `<f t="array" ref="AREA">`, the other
// cells of AREA only their values. N is a one-based index into the part's
// <cellMetadata> blocks; the block holds `<rc t="T" v="V"/>`, T a one-based
// index into <metadataTypes> naming the type "XLDAPR", V a zero-based index
// into the blocks of <futureMetadata name="XLDAPR">, whose block holds
// <xda:dynamicArrayProperties fDynamic="1" .../> in the extension
// {bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}. The part is reached from the
// workbook part by a relationship of type .../sheetMetadata. An array
// formula without such a `cm` is a fixed-area array formula.
//
// Plain functions of text; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace bx::xlsx {

inline constexpr const char* kCtSheetMetadata =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";
inline constexpr const char* kRelSheetMetadata =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata";

// What a metadata part says about dynamic arrays.
struct DynamicArrayMarks {
  // Cell metadata indices (one-based, the values of `cm`) that mark a
  // dynamic-array formula.
  std::set<long long> dynamic_cms;
  // The index to give a spill when saving: a block holding the dynamic-array
  // record alone, not collapsed; 0 when the part has none.
  long long write_cm = 0;
};

// Reads the marks of a metadata part. nullopt when the part is not
// well-formed XML (then it marks nothing).
std::optional<DynamicArrayMarks> read_dynamic_array_marks(std::string_view xml);

// A metadata part holding the dynamic-array record alone (index 1), as the
// spreadsheet program writes it.
std::string new_dynamic_array_metadata();

// `xml` with a dynamic-array record added after everything it holds, so that
// every index already used by cells keeps its meaning; *cm receives the new
// block's index. Reuses the part's XLDAPR type and future-metadata list when
// it has them. nullopt (and *cm untouched) when the part is not well-formed
// XML or its root is not <metadata>.
std::optional<std::string> add_dynamic_array_metadata(std::string_view xml, long long* cm);

}  // namespace bx::xlsx
