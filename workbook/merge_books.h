// The workbook merge command: the used range of the active sheet of every
// chosen .xlsx file, each led by two columns (the file's label and a row
// number), stacked under one header row "列1", "列2", ... on a new sheet
// "合并工作薄" of the workbook that was active when the command started.
//
// Host thread. Workbooks the command opened are closed without saving;
// workbooks that were already open stay open. A file that cannot be read,
// whose sheet does not fit in the memory left, or whose sheet is too wide to
// take the two added columns within a sheet's 16,384 is reported by a status
// text and a closing message and left out whole; the others are merged. Other failures are thrown for the command's error wrapper.
#pragma once

#include <string>
#include <vector>

#include "core/cell_array.h"

namespace bx {
class CommandContext;
class Worksheet;
}

namespace bx::workbook {

// The label of a chosen path: its file name cut before the first dot.
std::string merge_label(const std::string& path);

// Stacks labelled blocks: each source block (first row its header) gets
// "文件名", "序号" before its header row and label, k before its row k; the
// narrower of table and block is widened with empty cells.
class MergedTable {
 public:
  // All or nothing: when it throws (out of memory), the table is as before.
  void add(const std::string& label, CellArray block);
  bool empty() const { return rows_.empty(); }
  // Writes the result from A1: the header row "列1".."列W" above the merged
  // rows. Each row is released once written, so the table is not held twice.
  void write_to(Worksheet& sheet) &&;

 private:
  std::vector<std::vector<Value>> rows_;
  std::size_t width_ = 0;
};

void mergeBooks(CommandContext& ctx);

}  // namespace bx::workbook
