// DataTable: a table with a header row of column names and typed cells,
// addressed by column name. What the binding layer passes for a table
// parameter (the range's first row becomes the column names, via column_name;
// the rows after the data are dropped, drop_rows_after_data) and what
// functions return to be written as header row + records.
//
// Column names may repeat (as in a sheet); lookups by name take the first.
// Operations that need a missing column throw CallError(kKey) naming it.
// Those that hash every row (distinct values, groups, pivots, joins) throw
// Stopped when a stop is asked while they run long (core/stop.h).
// Not thread-safe for concurrent mutation; const use from many threads is fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/table_column.h"
#include "core/value.h"

namespace bx {

class DataTable {
 public:
  DataTable() = default;
  DataTable(const DataTable&) = default;
  DataTable(DataTable&&) noexcept = default;
  DataTable& operator=(const DataTable&) = default;
  DataTable& operator=(DataTable&&) noexcept = default;
  ~DataTable();
  DataTable(std::vector<std::string> names, std::vector<std::vector<Value>> columns);
  // A table of columns in either form (see TableColumn).
  static DataTable from_columns(std::vector<std::string> names, std::vector<TableColumn> columns);

  // First row becomes the column names (column_name of each header value), the
  // remaining rows the records. An empty array gives an empty table.
  static DataTable from_cell_array(const CellArray& array);
  // Header row followed by the records.
  CellArray to_cell_array() const;

  // Drops the rows after the data: the rows after the last one holding a
  // cell that is not blank (is_blank_cell), every column counted. What a
  // range reaching past its data adds (A1:F100 over 60 rows of data, whole
  // columns cut to the sheet's used area, formulas filled down to "") are
  // such rows, so a table read from any of these ranges equals the one read
  // from the exact range. A blank row inside the data is kept: what it means
  // is the reader's business. Every row blank: no rows (the column names
  // stay). Returns the number of rows dropped.
  std::size_t drop_rows_after_data();

  // Packs every column whose cells allow it (see TableColumn): half the
  // memory for large tables of texts and numbers. Tables read for functions
  // that read their columns through cells() come packed already.
  void pack();

  std::size_t rows() const { return columns_.empty() ? 0 : columns_[0].size(); }
  std::size_t cols() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }

  bool has_column(const std::string& name) const;
  // Index of the first column with this name; throws CallError(kKey) with the
  // name when absent.
  std::size_t index_of(const std::string& name) const;
  // A column's cells as Values (a packed column unpacks a copy kept beside
  // it, see TableColumn::values).
  const std::vector<Value>& column(const std::string& name) const { return columns_[index_of(name)].values(); }
  const std::vector<Value>& column(std::size_t i) const { return columns_[i].values(); }
  std::vector<Value>& column(std::size_t i) { return columns_[i].values_mut(); }
  // A column in its own form, read cell by cell without unpacking.
  const TableColumn& cells(std::size_t i) const { return columns_[i]; }
  const TableColumn& cells(const std::string& name) const { return columns_[index_of(name)]; }
  const Value& at(std::size_t row, const std::string& name) const { return column(name)[row]; }
  const Value& at(std::size_t row, std::size_t col) const { return column(col)[row]; }

  // Adds or replaces a whole named column. REQUIRES: values.size() == rows()
  // unless the table has no columns yet.
  void set_column(const std::string& name, std::vector<Value> values);
  void add_row(const std::vector<Value>& row);  // REQUIRES: row.size() == cols()

  // ---- Operations shared by the chart, text and series modules ----------
  // Distinct values of a column in order of first appearance.
  std::vector<Value> unique(const std::string& name) const;
  // Distinct values sorted ascending (numbers before texts, empties last).
  std::vector<Value> unique_sorted(const std::string& name) const;

  struct SortKey {
    std::string column;
    bool ascending = true;
  };
  // Stable sort by one or more keys, rows with equal keys keep table order;
  // empty cells sort last whatever the direction.
  DataTable sorted(const std::vector<SortKey>& keys) const;
  // Row indices of a stable sort, without copying the table.
  std::vector<std::size_t> sort_order(const std::vector<SortKey>& keys) const;

  // Groups rows by the values of `key` (first-appearance order of groups);
  // each group lists its row indices in table order.
  struct Group {
    Value key;
    std::vector<std::size_t> rows;
  };
  std::vector<Group> group_by(const std::string& key) const;
  std::vector<Group> group_by(const std::vector<std::string>& keys) const;

  // The same groups as integer codes, for aggregating in one pass over the
  // rows: of_row[r] is row r's group, groups numbered in order of first
  // appearance, first_row[g] the first row of group g. No keys: one group of
  // every row (none for a table without rows).
  struct GroupCodes {
    std::vector<std::uint32_t> of_row;
    std::vector<std::size_t> first_row;
  };
  GroupCodes group_codes(const std::vector<std::string>& keys) const;

  // Rank of `value_column` within groups of `group_column`, largest first,
  // ties share the lowest rank ("min" method); empty values get an empty rank.
  std::vector<Value> rank_desc_min(const std::string& group_column, const std::string& value_column) const;

  // Wide to long: keep `id_columns`, turn every other column into rows of
  // (variable_name, value_name).
  DataTable melt(const std::vector<std::string>& id_columns, const std::string& variable_name,
                 const std::string& value_name) const;
  // Long to wide: one row per distinct `index` value (first-appearance
  // order), one column per distinct `columns` value (first-appearance order),
  // cells from `values` (last one wins), missing cells empty.
  DataTable pivot(const std::string& index, const std::string& columns, const std::string& values) const;

  // Full outer join on the key columns; result rows ordered by the keys.
  static DataTable outer_join(const DataTable& left, const DataTable& right, const std::vector<std::string>& keys);

  // Replaces empty cells of every column with `fill`.
  DataTable filled(const Value& fill) const;
  // New table of the given rows (in the order given).
  DataTable take(const std::vector<std::size_t>& rows) const&;
  // The same from a table about to be dropped: rows named once are moved
  // rather than copied.
  DataTable take(const std::vector<std::size_t>& rows) &&;

 private:
  std::vector<std::string> names_;
  std::vector<TableColumn> columns_;
};

// Whether a cell holds nothing a table counts as data: an empty cell or the
// empty text "" (what a formula returning "" leaves).
inline bool is_blank_cell(const Value& v) { return v.is_empty() || (v.is_text() && v.as_text().empty()); }

// Total order used by sorts: numbers (and dates, bools as numbers) < texts
// (by code points) < errors; empties are placed by the caller.
int compare_values(const Value& a, const Value& b);

}  // namespace bx
