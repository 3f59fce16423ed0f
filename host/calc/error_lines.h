// The lines a calculation reports for its formulas that ended in an error,
// "Sheet1!B2: #VALUE! TypeError: ...", each made when it is read. A line is
// held as its cell and the number of its error, an error the line before
// gave held once for both: 16 bytes a line, so a book of millions of erring
// formulas reports every one in little room.
// A copy holds its own lines. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "core/value.h"

namespace bx {

class ErrorLines {
 public:
  // Reads the lines in order, each made as it is read.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;
    const_iterator() = default;
    std::string operator*() const { return (*lines_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    friend class ErrorLines;
    const_iterator(const ErrorLines* lines, std::size_t i) : lines_(lines), i_(i) {}
    const ErrorLines* lines_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string;

  // The line of the error value `error` in the cell (row, col) of the sheet
  // named `sheet`.
  void add(const std::string& sheet, int row, int col, const Value& error);

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Line i: the cell's name (its sheet's quoted where a formula quotes it),
  // ": " and the error as describe_error gives it. REQUIRES: i < size().
  std::string operator[](std::size_t i) const;
  std::string front() const { return (*this)[0]; }
  std::string back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, lines_.size()}; }
  std::vector<std::string> lines() const { return {begin(), end()}; }
  operator std::vector<std::string>() const { return lines(); }  // NOLINT: read as the lines it holds

  friend bool operator==(const ErrorLines& a, const std::vector<std::string>& b);

 private:
  struct Line {
    std::uint32_t sheet;  // in sheets_
    std::uint32_t error;  // in errors_
    std::int32_t row;
    std::int32_t col;
  };
  std::vector<std::string> sheets_;  // each as a cell's name begins: "'My Sheet'!"
  std::string last_sheet_;           // the name of the last of sheets_, as given
  std::vector<Value> errors_;
  std::deque<Line> lines_;  // grows without moving what it holds
};

}  // namespace bx
