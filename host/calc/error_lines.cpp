#include "host/calc/error_lines.h"

#include "host/book/a1.h"
#include "host/calc/binding.h"

namespace bx {

namespace {

bool same_error(const Value& a, const Value& b) {
  return a.is_error() && b.is_error() && a.as_error().code == b.as_error().code &&
         a.as_error().message == b.as_error().message;
}

}  // namespace

void ErrorLines::add(const std::string& sheet, int row, int col, const Value& error) {
  // Lines come sheet by sheet: the last sheet named is nearly always this one.
  if (sheets_.empty() || last_sheet_ != sheet) {
    sheets_.push_back(quote_sheet_name(sheet) + "!");
    last_sheet_ = sheet;
  }
  // So do their errors: a run of cells showing one error holds it once.
  if (errors_.empty() || !same_error(errors_.back(), error)) errors_.push_back(error);
  lines_.push_back({static_cast<std::uint32_t>(sheets_.size() - 1), static_cast<std::uint32_t>(errors_.size() - 1),
                    row, col});
}

std::string ErrorLines::operator[](std::size_t i) const {
  const Line& l = lines_[i];
  return sheets_[l.sheet] + column_name(l.col) + std::to_string(l.row + 1) + ": " + describe_error(errors_[l.error]);
}

bool operator==(const ErrorLines& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace bx
