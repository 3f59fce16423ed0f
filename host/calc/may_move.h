// What may still move in a calculation: which formulas may still change
// what another formula reads. The calculation asks it two questions, and
// nothing else decides them:
//   - settling: may a formula made dirty be calculated again now, or would a
//     formula not yet final still change what it reads (then it waits, and
//     goes once, after them);
//   - acting: may a formula that acts outside the book act now, every cell
//     it reads holding its final value (host/calc/acting.h decides from the
//     parts this analysis builds).
//
// Decided from structure alone: the forms of the formulas (what each reads),
// the cells that keep every spill out for the whole calculation (a value
// typed in the book, a formula: nothing a calculation writes is one) and the
// functions' registrations (FunctionSpec::one_value). Never from results not
// yet known, from counts of runs, or from positions.
//
// Where a result may lie (its reach): its own cell, when its form always
// gives one value (a call of a function registered as giving one value, an
// operator, a literal, a reference to one cell); its own column down to
// the first cell that keeps spills out, when it gives one column
// (FunctionSpec::one_column); the area of a fixed array
// formula or of another program's formula; otherwise every cell that a
// rectangle from its anchor holding no cell that keeps spills out can
// cover: a staircase of rectangles, down to the first such cell in its
// column, each as wide as the cells that keep spills out allow (past the
// first 64 rows below it that hold such cells, the rest is one rectangle
// as wide as the last step: wider than the reach may be, never narrower). A formula x may move formula y when
//   - y reads x's cell, or a cell x's reach covers that no calculation can
//     fix (a reach over a whole column read included: only results that may
//     lie in that column move it);
//   - both may spill and x's reach meets where y's result may lie: its
//     reach when y may be calculated again (it is not final, or something
//     not final moves what it reads), else the cells it covers now or was
//     kept out of (one may take the other's cells or keep it out);
//   - y reads whole columns (rows) of a sheet whose last row (column) x may
//     change: x's reach goes past the last row (column) of the sheet's fixed
//     cells. Not a formula that acts reading whole columns only as the
//     arguments of its acting call, which read a range by its values: an
//     empty cell gained past the last value changes nothing it sends.
//
// A formula is two nodes of the graph: its calculation (what it reads) and
// its result (the cells it fills). A read moves the reader's calculation;
// a meeting of reaches moves the other's result, not what it reads; a
// calculation moves its own result.
//
// The graph of these moves, over the formulas reachable from those not yet
// final when settling begins (dirty, waiting to act, streaming, not yet
// calculated), is built once and split into parts (strongly connected
// components). A part is open once every part that may move it has
// settled: its members then read only final values from outside the part.
// A part settles once it is open and none of its members is busy (dirty,
// running, waiting to act or acting, not yet calculated); nothing can make
// it busy again but a ring through a result that already acted. A member of
// a part of its own that cannot move what it reads (alone) goes as soon as
// its part opens; the members of a larger part settle among themselves.
//
// Building the graph costs about linear time in the formulas it holds, the
// moves between them and the cells of the sheets; it goes in steps, each
// followed by a poll that may give it up (a calculation that was stopped).
//
// The analysis never calculates, writes or changes a cell, and never marks a
// formula: it answers from what the calculation tells it (busy or not).
// Host thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "host/book/a1.h"
#include "host/book/area_index.h"

namespace bx {

// A range this large is taken as read only as far as its sheet's cells
// reach, like whole rows and columns (the evaluator cuts no range of this
// many cells or fewer).
inline constexpr long long kHugeRange = 1'000'000;

// The cells areas a and b share (r0 > r1 or c0 > c1 when they share none).
inline RangeRef intersection(const RangeRef& a, const RangeRef& b) {
  return RangeRef{std::max(a.r0, b.r0), std::max(a.c0, b.c0), std::min(a.r1, b.r1), std::min(a.c1, b.c1)};
}

struct Expr;
class Worksheet;

using FormulaId = std::uint32_t;
inline constexpr FormulaId kNoFormula = ~FormulaId{0};

// Whether a form always gives one value (never spills): an operator, a
// literal, a reference to one cell, a call of a function registered as
// giving one value (FunctionSpec::one_value). Placed at (row, col).
bool gives_one_value(const Expr& form, int row, int col);
// Whether it gives one column at most: one value, or a call of a function
// registered as giving one column (FunctionSpec::one_column).
bool gives_one_column(const Expr& form, int row, int col);

// What the analysis reads of a calculation.
class MoveLayout {
 public:
  virtual ~MoveLayout() = default;
  virtual std::size_t formula_count() const = 0;
  virtual std::size_t sheet_count() const = 0;
  virtual std::size_t sheet_index_of(FormulaId x) const = 0;
  virtual const Worksheet& sheet_at(std::size_t index) const = 0;
  virtual int row_of(FormulaId x) const = 0;
  virtual int col_of(FormulaId x) const = 0;
  // Its parsed form; nullptr for a text that did not parse.
  virtual const Expr* form_of(FormulaId x) const = 0;
  // The area its result keeps for the whole calculation when it never
  // moves: another program's formula, a fixed array formula's area.
  virtual std::optional<RangeRef> held_area(FormulaId x) const = 0;
  // fn(sheet index, area) for every range formula x reads, whole rows and
  // columns as written.
  virtual void reads_of(FormulaId x, const std::function<void(std::size_t, const RangeRef&)>& fn) = 0;
  // fn(y, area y reads) for every formula y reading a range that meets
  // `area` of sheet `s`.
  virtual void readers_meeting(std::size_t s, const RangeRef& area,
                               const std::function<void(FormulaId, const RangeRef&)>& fn) = 0;
  // fn(y) for every formula y reading whole rows or columns of sheet `s`.
  virtual void whole_readers_of(std::size_t s, const std::function<void(FormulaId)>& fn) = 0;
  // The cells formula x's result covers now, and where it was kept out
  // (#SPILL!), if it was.
  virtual RangeRef area_now(FormulaId x) const = 0;
  virtual std::optional<RangeRef> kept_out_of(FormulaId x) const = 0;
  // Whether formula y reads whole rows or columns only as arguments of its
  // acting call (see the head of this file).
  virtual bool reads_whole_by_values(FormulaId y) const = 0;
};

class MoveGraph {
 public:
  explicit MoveGraph(MoveLayout& layout) : layout_(layout) {}

  // The cells a calculation never writes into as a result: formulas, and
  // values that no spill left (read once, when first needed).
  bool all_fixed(std::size_t sheet, const RangeRef& area);
  // Where formula x's result may lie once the calculation ends: disjoint
  // rectangles, the first holding its anchor. Valid until the next call.
  std::span<const RangeRef> reach(FormulaId x);

  // Polled between the steps of building: true gives the building up.
  using Poll = std::function<bool()>;
  // Builds the moves reachable from `sources`; `busy(x)` tells which
  // formulas are not final now. Replaces what was built before. False when
  // the poll gave it up: nothing is built then (built() is false, and every
  // formula is open).
  bool build(const std::vector<FormulaId>& sources, const std::function<bool(FormulaId)>& busy,
             const Poll& poll = {});
  bool built() const { return built_; }

  // Whether every formula that may move x from outside its part has
  // settled (true for a formula the graph does not hold).
  bool open(FormulaId x) const;
  // Whether x's part is x alone and x cannot move what it reads.
  bool alone(FormulaId x) const;
  // x is (no longer) busy. A part that settles opens the parts it moves.
  void set_busy(FormulaId x);
  void clear_busy(FormulaId x);
  // x waits for its part to open; take_released() gives back the formulas
  // whose parts opened since it was last asked.
  void park(FormulaId x);
  std::vector<FormulaId> take_released();
  // Every parked formula, whatever its part (when nothing else is left).
  std::vector<FormulaId> release_all();
  std::size_t parked() const { return parked_count_; }

  // The nodes: a formula's calculation (its id), its result, a sheet's
  // last row or column.
  using Node = std::uint32_t;
  static constexpr Node kNoNode = ~Node{0};
  Node result_node(FormulaId x) const { return static_cast<Node>(n_formulas_ + x); }
  bool is_formula(Node n) const { return n < n_formulas_; }
  bool is_result(Node n) const { return n >= n_formulas_ && n < 2 * n_formulas_; }
  FormulaId formula_of(Node n) const { return is_result(n) ? n - static_cast<Node>(n_formulas_) : n; }
  // The nodes of the part of x's calculation (x alone when not held).
  std::vector<Node> part_of(FormulaId x) const;
  // A number naming that part, the same for every formula of it (kNoNode
  // when x is not held).
  Node part_number(FormulaId x) const { return built_ && x < part_.size() ? part_[x] : kNoNode; }
  // fn(m) for every node that node n moves directly (n itself included when
  // it does).
  void for_each_next(Node n, const std::function<void(Node)>& fn);

 private:
  // The cells of a sheet that keep spills out, by row and by column.
  struct Fixed {
    std::vector<int> rows;                // the rows holding any, ascending
    std::vector<std::uint32_t> row_start;  // row rows[k]'s columns: cols[row_start[k] .. row_start[k + 1])
    std::vector<int> cols;
    std::vector<int> columns;              // the columns holding any, ascending
    std::vector<std::uint32_t> col_start;  // likewise, into col_rows
    std::vector<int> col_rows;
    int last_row = -1, last_col = -1;
    bool made = false;
    // The columns of row r holding one, ascending (empty when none); the rows of column c.
    std::span<const int> cols_of_row(int r) const;
    std::span<const int> rows_of_col(int c) const;
  };
  const Fixed& fixed(std::size_t sheet);
  // Makes fixed(sheet) in steps; false when the poll gave it up (nothing kept).
  bool make_fixed(std::size_t sheet, const Poll& poll);
  Node last_row_node(std::size_t sheet) const { return static_cast<Node>(2 * n_formulas_ + 2 * sheet); }
  Node last_col_node(std::size_t sheet) const { return static_cast<Node>(2 * n_formulas_ + 2 * sheet + 1); }
  void successors(Node n, std::vector<Node>& out);
  // Whether formula y may be calculated again (its calculation is held).
  bool may_recalculate(FormulaId y) const;
  AreaIndex& reach_index(std::size_t sheet);
  // Makes every sheet's reach index in steps; false when given up.
  bool make_reach_index(const Poll& poll);
  void settle_part(std::uint32_t part);

  MoveLayout& layout_;
  std::size_t n_formulas_ = 0;
  std::vector<Fixed> fixed_;  // by sheet
  std::vector<AreaIndex> reach_index_;  // by sheet, once made
  // The reaches worked out, by formula: reach_len_ rectangles from
  // reach_at_ in reach_pool_ (0: not worked out yet; kOwnCell: its own
  // cell, kept nowhere).
  static constexpr std::uint8_t kOwnCell = 255;
  std::vector<std::uint32_t> reach_at_;
  std::vector<std::uint8_t> reach_len_;
  std::vector<RangeRef> reach_pool_;
  std::vector<RangeRef> reach_copy_;  // successors()'s scratch
  RangeRef own_cell_;                 // what reach() gives for kOwnCell
  bool built_ = false;
  // The nodes held, their parts and the moves between parts.
  std::vector<std::uint32_t> part_;  // by node; kNoNode when not held
  std::vector<std::vector<Node>> members_;
  std::vector<bool> self_;           // a part of one that moves itself
  std::vector<std::vector<std::uint32_t>> next_parts_;
  std::vector<std::uint32_t> waiting_on_;  // parts not settled that move it
  std::vector<std::uint32_t> busy_count_;
  std::vector<bool> settled_;
  std::vector<bool> busy_;  // by node
  std::vector<std::vector<FormulaId>> parked_;
  std::size_t parked_count_ = 0;
  std::vector<FormulaId> released_;
  std::vector<Node> scratch_;
  // While building: the held nodes' numbers, and the results whose meeting
  // with another's reach counts once that one may be calculated again.
  std::vector<std::uint32_t> local_;
  std::unordered_map<FormulaId, std::vector<Node>> meets_if_recalculated_;
};

}  // namespace bx
