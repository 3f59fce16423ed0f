// Writing one worksheet of the model as a worksheet part of an .xlsx
// package: cells (shared strings, numbers, booleans, errors, formulas with
// cached values, array formulas, spills in the dynamic-array form with the
// cell metadata kept from the file), column widths and row heights, the sheet
// view, hyperlinks, conditional formats and the drawing reference, with the
// raw elements the reader kept put back in their schema order. Used by the
// .xlsx writer. Host thread only; cannot fail.
//
// The part is not built whole: write_sheet prepares what surrounds the
// cells (the elements kept as they were read stay where they are held), and
// SheetPartWriter then gives the document in pieces of about a fixed size,
// serialising the rows of each piece only when it is asked for, so a sheet
// of any size is written through a bounded buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/book/workbook.h"
#include "host/xlsx/package.h"
#include "host/xlsx/styles.h"

namespace bx::xlsx {

// The workbook's shared string table being built. A text is hashed when its
// value is made (Value::text_hash), and the cells that share its value find
// its item by that hash and the text's address: however many cells name a
// text, it is read once (and once more for each other copy of it).
class SharedStrings {
 public:
  // Index of the text of `v` (REQUIRES: v.is_text()); the value's text must
  // stay as it is until the table is written.
  std::size_t add(const Value& v);
  // Index of an item written with formatting runs: `runs` is the item's
  // content, `text` its plain text. One item per `runs` (texts equal to a
  // plain one still get their own). Both must stay valid until the table
  // is written.
  std::size_t add_rich(std::string_view text, const std::string* runs);
  std::size_t count() const { return refs_; }
  std::string xml() const;
  // The table's part in pieces: appends the next piece (about `budget`
  // bytes) to *out, starting at *next (0 at first, advanced by the call);
  // false, appending nothing, once the part is complete. The table must not
  // grow between the first call and the last.
  bool xml_piece(std::size_t* next, std::string* out, std::size_t budget) const;

 private:
  // Open addressing, at most half full: a slot holds the text's hash and
  // its index + 1 (0: free), so the table grows without hashing a text
  // again. The texts, by index, are views kept in fixed-size blocks (no copy
  // of the whole list as it grows).
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t id = 0;
  };
  static constexpr int kBlockBits = 16;
  // Texts from this long on that equal an item under another address are
  // remembered by that address, so that they are compared once.
  static constexpr std::size_t kLongText = 256;
  std::string_view text(std::size_t i) const { return blocks_[i >> kBlockBits][i & ((1u << kBlockBits) - 1)]; }
  std::size_t append(std::string_view s);
  void grow();
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<std::string_view[]>> blocks_;
  std::unordered_map<const char*, std::uint32_t> copies_;  // a long text's address -> its index
  std::size_t size_ = 0;
  std::size_t refs_ = 0;
  // Items with runs: their index by runs, their runs by index.
  std::unordered_map<const std::string*, std::size_t> rich_index_;
  std::unordered_map<std::size_t, const std::string*> rich_runs_;
};

struct SheetWriteContext {
  StylesWriter* styles = nullptr;
  SharedStrings* strings = nullptr;
  const Workbook* book = nullptr;
  // Texts read with formatting runs (none when null or empty).
  const std::unordered_map<const std::string*, XlsxRichText>* rich_texts = nullptr;
  std::vector<int> xf_of_style;       // model style -> written format (-1 unknown)
  std::vector<int> date_xf_of_style;  // same, for date-times under a non-date format
  std::vector<int> day_xf_of_style;   // same, for whole days under a non-date format
  // The cell metadata index that marks a spill (host/xlsx/cell_metadata.h):
  // spill anchors are written in the dynamic-array form with cm="spill_cm".
  // 0 when the package cannot hold the mark: a spill is then written as an
  // array formula over its extent (a single-cell one as a plain formula).
  long long spill_cm = 0;
  // Gives an unused package path for a new part ("xl/drawings/drawing", ".xml").
  std::function<std::string(const std::string& stem, const std::string& ext)> new_part;
};

// A text made of pieces held elsewhere (elements kept as they were read,
// texts made for the part), handed out a bounded piece at a time: a long
// element is written from where it is held, never copied whole. The pieces
// must outlive it.
class HeldPieces {
 public:
  void add(std::string_view piece) {
    if (!piece.empty()) pieces_.push_back(piece);
  }
  // Appends the next pieces, up to about `budget` bytes, to *out; false,
  // appending nothing, once all were given.
  bool next(std::string* out, std::size_t budget);

 private:
  std::vector<std::string_view> pieces_;
  std::size_t at_ = 0, offset_ = 0;  // the piece and the place in it to give next
};

// The worksheet part, made as it is read. Keeps references to the
// worksheet, the workbook and the context's styles and strings, which must
// outlive it and not change while it is read.
class SheetPartWriter {
 public:
  // `head` and `tail` (the part before and after the cells) are views into
  // the sheet's kept elements and into `made`.
  SheetPartWriter(const Worksheet& ws, SheetWriteContext& ctx, HeldPieces head, HeldPieces tail,
                  std::vector<std::unique_ptr<const std::string>> made);
  // Appends the next piece of the part to *out, about `budget` bytes: of
  // the part up to the cells, then rows, then the rest. False, appending
  // nothing, once the part is complete.
  bool next(std::string* out, std::size_t budget);

 private:
  void write_row_start(int r, bool empty, std::string* out);
  void write_row(int r, const CellRow& row, std::string* out);
  // How a cell's date value needs showing when its own format shows none.
  enum class DateShown { kNone, kDay, kTime };
  int xf_of(int style, DateShown date);
  // Index in the shared strings of a cell's text (with its runs when it
  // still holds a value read with them).
  std::size_t shared_string_of(const Value& v);

  const Worksheet& ws_;
  SheetWriteContext& ctx_;
  HeldPieces head_, tail_;
  std::vector<std::unique_ptr<const std::string>> made_;  // the texts made for the part
  enum class Stage { kHead, kRows, kTail, kDone } stage_ = Stage::kHead;
  int next_row_ = 0;
  std::map<int, double>::const_iterator height_;
  // Cell metadata kept from the file (XlsxSheetState::cell_metadata), met in
  // the order the cells are written.
  const std::map<std::pair<int, int>, XlsxCellMetadata>* kept_metadata_ = nullptr;
  std::map<std::pair<int, int>, XlsxCellMetadata>::const_iterator next_metadata_;
  std::vector<std::string> names_;  // column letters by index, made when first used
};

struct SheetWriteResult {
  std::unique_ptr<SheetPartWriter> xml;
  std::vector<XlsxRel> rels;
  std::string drawing_part;  // "" when the sheet has no shapes
  std::string drawing_xml;
  // Further parts: the media of pictures made here and, with them, the
  // drawing's relationships; `media_types` maps their extensions to types.
  std::vector<std::pair<std::string, std::string>> extra_parts;
  std::map<std::string, std::string> media_types;
};

SheetWriteResult write_sheet(const Worksheet& ws, bool active, const std::string& part, SheetWriteContext& ctx);

}  // namespace bx::xlsx
