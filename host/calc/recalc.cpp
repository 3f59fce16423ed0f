#include "host/calc/recalc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/bulk.h"
#include "core/stop.h"
#include "host/application.h"
#include "host/calc/acting.h"
#include "host/calc/binding.h"
#include "host/calc/cell_error.h"
#include "host/calc/formula.h"
#include "host/calc/may_move.h"
#include "host/calc/rings.h"
#include "host/calc/row_blocks.h"
#include "host/files/test_fifo.h"
#include "host/services/services.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/run/stream.h"
#include "host/run/stream_runner.h"
#include "host/book/area_index.h"
#include "host/book/cell_picture.h"
#include "host/book/workbook.h"

namespace bx {

namespace {

// One formula cell (16 bytes: a calculation may hold millions). Its sheet
// follows from its id (formulas are numbered sheet by sheet); its reads are
// placed from its form when needed.
struct Formula {
  const Expr* expr = nullptr;  // its parsed form, kept alive by the calculation; nullptr: the text did not parse
  int row = 0;
  std::uint16_t col = 0;
  // Calls functions that are not the add-in's (SUM, VLOOKUP ...): its saved
  // value stays as the program that wrote the file calculated it.
  bool kept : 1 = false;
  bool acts : 1 = false;   // calls a function that acts outside the workbook
  bool whole : 1 = false;  // reads whole rows or columns
};
static_assert(kMaxCols <= 65536, "a column fits Formula::col");
static_assert(sizeof(Formula) == 16, "a formula of the calculation in two words");

std::string cell_name(const Worksheet& ws, int r, int c) {
  return quote_sheet_name(ws.name()) + "!" + column_name(c) + std::to_string(r + 1);
}

// The add-in's own functions: registered ones, and the chart/tool/quote
// prefixes (a name of those families that is not built here still answers
// with its own error rather than keeping a stale value).
bool is_addin_function(const std::string& name) {
  if (Registry::global().function(name)) return true;
  if (name.size() > 3 && name[2] == '_') {
    char a = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    char b = static_cast<char>(std::tolower(static_cast<unsigned char>(name[1])));
    if (a == 'b' && (b == 'c' || b == 't' || b == 'q')) return true;
  }
  return false;
}

bool calls_foreign_function(const ExprPtr& root) {
  std::vector<const Expr*> todo{root.get()};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (e->kind == Expr::Kind::kCall && !is_addin_function(e->name)) return true;
    for (const auto& a : e->args) todo.push_back(a.get());
  }
  return false;
}

// Whether the form calls a function that reaches outside the workbook,
// looked up by name as the evaluator looks it up.
bool calls_reaching_out(const ExprPtr& root) {
  std::vector<const Expr*> todo{root.get()};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (e->kind == Expr::Kind::kCall)
      if (const FunctionSpec* f = Registry::global().function(e->name); f && f->reaches_out) return true;
    for (const auto& a : e->args) todo.push_back(a.get());
  }
  return false;
}

// A formula this engine cannot parse (structured references, defined names,
// intersections ...) is another program's unless it names an add-in function.
bool names_addin_function(std::string_view f) { return calls_name(f, is_addin_function); }

// Array-formula areas larger than this are filled only as far as the result reaches.
constexpr long long kMaxArrayFill = 1'000'000;

// Formula cells of one sheet by column, rows sorted: finds formulas inside a range.
struct SheetIndex {
  std::map<int, std::vector<std::pair<int, FormulaId>>> by_col;  // col -> (row, formula id)
  std::vector<std::pair<int, FormulaId>>* last = nullptr;
  int last_col = -1;
  void add(int r, int c, FormulaId id) {
    if (c != last_col || !last) {
      last = &by_col[c];
      last_col = c;
    }
    last->push_back({r, id});
  }
  void sort() {
    for (auto& [c, v] : by_col)
      if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
  }
  template <class Fn>
  void within(const RangeRef& r, Fn&& fn) const {
    for (auto it = by_col.lower_bound(r.c0); it != by_col.end() && it->first <= r.c1; ++it) {
      auto& v = it->second;
      auto lo = std::lower_bound(v.begin(), v.end(), std::make_pair(r.r0, FormulaId{0}));
      for (; lo != v.end() && lo->first <= r.r1; ++lo) fn(lo->second);
    }
  }
};

// Calls fn(sheet, area) for every area formula `f` of sheet `own` reads, left
// to right. `todo` is scratch space for the walk (long chains do not recurse).
template <class Fn>
void for_each_read(const Workbook& book, Worksheet* own, const Formula& f, std::vector<const Expr*>& todo, Fn&& fn) {
  if (!f.expr) return;
  todo.assign(1, f.expr);
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (e->kind == Expr::Kind::kRef) {
      Worksheet* target = e->ref.sheet.empty() ? own : book.sheet(e->ref.sheet);
      if (!target) continue;
      if (auto area = placed_area(*e, f.row, f.col)) fn(target, *area);
      continue;
    }
    for (auto a = e->args.rbegin(); a != e->args.rend(); ++a) todo.push_back(a->get());
  }
}

std::string cell_address(int r, int c) { return column_name(c) + std::to_string(r + 1); }

// Two values no reader can tell apart (an error's message included).
bool same_value(const Value& a, const Value& b) {
  if (!(a == b)) return false;
  return !a.is_error() || a.as_error().message == b.as_error().message;
}

// Writes results into cells, spilling arrays: the one place that decides
// where a result may go. A writer remembers the spills it made (their
// cells keep every later spill out until their anchor writes again), the
// fixed areas that cut their results and the areas reserved for it
// (reserve()); merged areas come from the sheets. Host thread only.
class ResultWriter {
 public:
  explicit ResultWriter(std::size_t max_cells) : max_cells_(max_cells) {}

  // Whether the spill anchored at (row, col) of `ws` gives way to the result
  // being written: its cells are then taken (see evicted()). Without it,
  // the spill written first keeps its cells.
  using Yields = std::function<bool(const Worksheet& ws, int row, int col)>;
  void set_yields(Yields yields) { yields_ = std::move(yields); }

  // A spill the last result written took the cells of: its anchor now shows
  // #SPILL! naming that result, its other cells are empty; `area` is where it
  // lay.
  struct Evicted {
    Worksheet* ws;
    int row, col;
    RangeRef area;
  };
  const std::vector<Evicted>& evicted() const { return evicted_; }

  // Whether the last write changed what a reader of its cells sees: a value,
  // or the area the result covers.
  bool content_changed() const { return changed_; }

  // No spill writes into `area` of `ws` but the one anchored at (row, col).
  void reserve(const Worksheet* ws, const RangeRef& area, int row, int col) { areas_of(*ws).add({area, row, col}); }

  // A single value into the cell; into every cell of a fixed array area.
  // The spill the anchor made before goes.
  void write_value(Worksheet& ws, int row, int col, const Value& v) {
    blocked_.reset();
    evicted_.clear();
    changed_ = false;
    Cell* cell = ws.cells().find(row, col);
    if (cell && !cell->array_range().single_cell()) {
      if (cell->array_formula) return write_array(ws, row, col, CellArray::column({v}));
      forget_spill(ws, row, col);
      changed_ = true;
      cell = ws.cells().find(row, col);  // the row may have lost cells
    }
    Cell& target = cell ? *cell : ws.cell_mut(row, col);
    set(target, within_cell_limits(v));
  }

  // An array: fills a fixed array area, or spills right and down (see
  // recalc.h); the spill the anchor made before goes first.
  void write_array(Worksheet& ws, int row, int col, const CellArray& given) {
    blocked_.reset();
    evicted_.clear();
    changed_ = false;
    // Cells over a cell's limits (a table's or a stream's) become their errors.
    CellArray bounded;
    const CellArray* source = &given;
    for (const Value& v : given.cells())
      if ((v.is_number() && !std::isfinite(v.as_number())) || (v.is_text() && v.as_text().size() > kMaxCellTextChars)) {
        bounded = given;
        bound_cells(&bounded);
        source = &bounded;
        break;
      }
    const CellArray& a = *source;
    if (Cell* c = ws.cells().find(row, col); c && c->array_formula) {
      if (a.empty()) set(*c, Value());
      else fill_fixed(ws, row, col, a);
      return;
    }
    if (rewrite_in_place(ws, row, col, a)) return;
    if (Cell* c = ws.cells().find(row, col); c && !c->array_range().single_cell()) changed_ = true;
    forget_spill(ws, row, col);
    Cell& anchor = ws.cell_mut(row, col);
    // A formula whose result is an array is a spilling formula from now on,
    // also when this result is empty, a single value or blocked.
    anchor.set_dynamic_array(true);
    if (a.empty()) {
      set(anchor, Value());
      return;
    }
    spill(ws, row, col, a);
  }

  // The area the last result written wanted when something in its way (a
  // value, a formula, another result, a merged or reserved area) kept it out:
  // the result goes there once that area frees.
  const std::optional<RangeRef>& blocked() const { return blocked_; }

  // The report line of a fixed area that cut the last result written into
  // it, or nullptr.
  const std::string* cut(const Worksheet* ws, int row, int col) const {
    auto it = cuts_.find({ws, row, col});
    return it == cuts_.end() ? nullptr : &it->second;
  }

 private:
  AreaIndex& areas_of(const Worksheet& ws) {
    auto [it, fresh] = areas_.try_emplace(&ws);
    if (fresh)
      for (const RangeRef& m : ws.merged_areas()) it->second.add({m, -1, -1});
    return it->second;
  }

  // A value of a result into its cell. A date shows as the other dates of
  // its column do: with its time of day, midnight's too, when one of them
  // has one (an hourly forecast), else as the day. The format is the
  // value's own (see Cell::shows_time): it goes with the value.
  void set(Cell& cell, Value v, bool column_has_times = false) {
    cell.shows_time = column_has_times && v.is_date();
    if (!changed_ && !same_value(cell.value, v)) changed_ = true;
    cell.value = std::move(v);
  }

  // A result of the size of the anchor's spill goes into the same cells,
  // value by value (nothing else can have taken them), so that a result
  // calculated again and found equal changes nothing. False when the
  // anchor spills over another area (or none), or new cells would pass the
  // workbook's limit: the result is then written afresh.
  bool rewrite_in_place(Worksheet& ws, int row, int col, const CellArray& a) {
    Cell* anchor = ws.cells().find(row, col);
    if (!anchor || anchor->array_formula || a.empty()) return false;
    const RangeRef area = anchor->array_range();
    if (area.single_cell() || static_cast<std::size_t>(area.rows()) != a.rows() ||
        static_cast<std::size_t>(area.cols()) != a.cols())
      return false;
    long long adding = 0;
    for (std::size_t i = 0; i < a.rows(); ++i)
      for (std::size_t j = 0; j < a.cols(); ++j) adding += !a.at(i, j).is_empty() && (i || j);
    ws.for_each_cell_in(area, [&](int r, int c, const Cell&) {
      adding -= (r != row || c != col) && !a.at(r - row, c - col).is_empty();
    });
    if (past_limit(ws, adding)) return false;
    const std::vector<bool> times = columns_with_times(a);
    for (int i = area.r0; i <= area.r1; ++i)
      for (int j = area.c0; j <= area.c1; ++j) {
        const Value& v = a.at(i - row, j - col);
        Cell* c = ws.cells().find(i, j);
        if (!c && v.is_empty()) continue;
        if (!c) c = &ws.cell_mut(i, j);
        set(*c, v, times[j - col]);
        if (i != row || j != col) c->spilled = true;
      }
    return true;
  }
  // Which columns of `a` hold a date with a time of day.
  static std::vector<bool> columns_with_times(const CellArray& a) {
    std::vector<bool> out(a.cols(), false);
    for (std::size_t i = 0; i < a.rows(); ++i)
      for (std::size_t j = 0; j < a.cols(); ++j)
        if (const Value& v = a.at(i, j); v.is_date() && v.as_date().serial != std::floor(v.as_date().serial))
          out[j] = true;
    return out;
  }

  void forget_spill(Worksheet& ws, int row, int col) { ws.empty_anchored_area(row, col); }

  // The spill of this writer holding cell (r, c), or nullptr.
  const AreaIndex::Entry* spill_holding(const Worksheet& ws, int r, int c) {
    auto it = spills_.find(&ws);
    if (it == spills_.end()) return nullptr;
    Spills& sp = it->second;
    for (const AreaIndex::Entry& e : sp.pending) sp.index.add(e);
    sp.pending.clear();
    const AreaIndex::Entry* found = nullptr;
    sp.index.any_meeting({r, c, r, c}, [&](const AreaIndex::Entry& e) {
      const Cell* anchor = ws.cells().find(e.row, e.col);
      if (anchor && !anchor->array_formula && anchor->array_range() == e.area) found = &e;
      return found != nullptr;
    });
    return found;
  }

  // Why `adding` more cells are too many for the workbook (the text of the
  // error naming its limit); nullopt when they fit.
  std::optional<std::string> past_limit(const Worksheet& ws, long long adding) const {
    const Workbook* book = ws.workbook();
    const long long held = book ? static_cast<long long>(book->cell_count()) : 0;
    if (adding <= 0 || held + adding <= static_cast<long long>(max_cells_)) return std::nullopt;
    return "the result would take the workbook to " + std::to_string(held + adding) + " cells, past its limit of " +
           std::to_string(max_cells_) + " (setting xlsx.max_cells)";
  }

  // A fixed array formula: fills its own area, #N/A beyond the result, a
  // 1x1 result repeated; never another formula's cell. An area far larger
  // than the result (a whole-grid ref in a hostile file) is refused rather
  // than filled. A result larger than the area is cut, as the spreadsheet
  // program cuts it, and the cut is remembered for the report.
  void fill_fixed(Worksheet& ws, int row, int col, const CellArray& a) {
    const RangeRef r = ws.cell(row, col)->array_range();
    const std::tuple<const Worksheet*, int, int> key{&ws, row, col};
    cuts_.erase(key);
    auto fail = [&](Value error) { set(ws.cell_mut(row, col), std::move(error)); };
    if (r.count() > kMaxArrayFill && r.count() > static_cast<long long>(a.size()))
      return fail(Value::error(ErrorCode::kValue, "the array formula's area " + area_address(r, false) + " holds " +
                                                      std::to_string(r.count()) + " cells, far more than its result of " +
                                                      std::to_string(a.rows()) + "x" + std::to_string(a.cols())));
    long long stored = 0;
    ws.for_each_cell_in(r, [&](int, int, const Cell&) { ++stored; });
    if (auto over = past_limit(ws, r.count() - stored)) return fail(Value::error(ErrorCode::kValue, *over));
    const bool repeat = a.rows() == 1 && a.cols() == 1;
    const std::vector<bool> times = columns_with_times(a);
    for (int i = r.r0; i <= r.r1; ++i)
      for (int j = r.c0; j <= r.c1; ++j) {
        const bool at_anchor = i == row && j == col;
        const std::size_t ai = i - r.r0, aj = j - r.c0;
        Value v = (ai < a.rows() && aj < a.cols()) ? a.at(ai, aj)
                  : repeat                         ? a.at(0, 0)
                                                   : Value::error(ErrorCode::kNA);
        Cell* c = ws.cells().find(i, j);
        if (c && c->has_formula() && !at_anchor) continue;
        if (!c && v.is_empty()) continue;
        Cell& cell = c ? *c : ws.cell_mut(i, j);
        set(cell, std::move(v), times[repeat ? 0 : std::min<std::size_t>(aj, a.cols() - 1)]);
        if (!at_anchor) cell.spilled = true;
      }
    if (!repeat && (a.rows() > static_cast<std::size_t>(r.rows()) || a.cols() > static_cast<std::size_t>(r.cols())))
      cuts_[key] = "the " + std::to_string(a.rows()) + "x" + std::to_string(a.cols()) +
                   " result is cut to its array area " + area_address(r) + " (" + std::to_string(r.rows()) + "x" +
                   std::to_string(r.cols()) + ")";
  }

  // What keeps a spill out of `area` (which the anchor at (row, col) needs),
  // said for the #SPILL! text; nullopt when it is free. In the way: a merged
  // area, an area reserved for another formula, a value or a formula (a
  // value another spill of this writer wrote included: the first spill
  // keeps its cells).
  std::optional<std::string> in_the_way(Worksheet& ws, int row, int col, const RangeRef& area) {
    if (const AreaIndex::Entry* e = areas_of(ws).meeting(area, row, col))
      return e->row < 0 ? area_address(e->area, false) + " is merged"
                        : area_address(e->area, false) + " is the area of the array formula in " +
                              cell_address(e->row, e->col);
    std::optional<std::string> why;
    // Spills that give way to this result: their anchors and the first cell
    // of theirs it needs.
    yielding_.clear();
    ws.for_each_cell_in(area, [&](int r, int c, const Cell& x) {
      if (why || (r == row && c == col) || (x.value.is_empty() && !x.has_formula())) return;
      if (x.spilled && !x.has_formula()) {
        for (const auto& y : yielding_)
          if (AreaIndex::meets(y.area, RangeRef{r, c, r, c})) return;
        if (const AreaIndex::Entry* other = spill_holding(ws, r, c)) {
          if (yields_ && yields_(ws, other->row, other->col)) {
            yielding_.push_back({other->area, other->row, other->col, r, c});
            return;
          }
          why = cell_address(r, c) + " holds the result of " + cell_address(other->row, other->col);
          return;
        }
      }
      why = cell_address(r, c) + " is not empty";
    });
    return why;
  }

  // The spills that gave way to the result at (row, col) lose their cells.
  void evict_yielding(Worksheet& ws, int row, int col, const RangeRef& area) {
    for (const auto& y : yielding_) {
      Cell* anchor = ws.cells().find(y.row, y.col);
      if (!anchor || anchor->array_range() != y.area) continue;
      forget_spill(ws, y.row, y.col);
      anchor = ws.cells().find(y.row, y.col);
      anchor->value = Value::error(ErrorCode::kSpill, "the result needs " + area_address(y.area) + " but " +
                                                          cell_address(y.r, y.c) + " holds the result of " +
                                                          cell_address(row, col));
      anchor->shows_time = false;
      evicted_.push_back({&ws, y.row, y.col, y.area});
    }
    (void)area;
    yielding_.clear();
  }

  void spill(Worksheet& ws, int row, int col, const CellArray& a) {
    auto fail = [&](const std::string& why) { set(ws.cell_mut(row, col), Value::error(ErrorCode::kSpill, why)); };
    const long long r1 = row + static_cast<long long>(a.rows()) - 1, c1 = col + static_cast<long long>(a.cols()) - 1;
    if (r1 >= kMaxRows || c1 >= kMaxCols) return fail("the result does not fit on the sheet");
    const RangeRef area{row, col, static_cast<int>(r1), static_cast<int>(c1)};
    if (!area.single_cell()) {
      if (auto why = in_the_way(ws, row, col, area)) {
        blocked_ = area;
        return fail("the result needs " + area_address(area) + " but " + *why);
      }
      if (!yielding_.empty()) evict_yielding(ws, row, col, area);
      // The cells the spill adds: its values where no cell is stored yet.
      long long adding = 0;
      for (std::size_t i = 0; i < a.rows(); ++i)
        for (std::size_t j = 0; j < a.cols(); ++j) adding += !a.at(i, j).is_empty() && (i || j);
      ws.for_each_cell_in(area, [&](int r, int c, const Cell&) {
        adding -= (r != row || c != col) && !a.at(r - row, c - col).is_empty();
      });
      if (auto over = past_limit(ws, adding)) return fail(*over);
    }
    const std::vector<bool> times = columns_with_times(a);
    std::vector<int>& made = new_columns_;
    for (int i = row; i <= area.r1; ++i) {
      // The row's new cells first, at once: a long row moves its later cells once.
      made.clear();
      for (int j = col + (i == row); j <= area.c1; ++j)
        if (!a.at(i - row, j - col).is_empty()) made.push_back(j);
      if (made.size() > 1) ws.cells().add_cells(i, made);
      for (int j = col; j <= area.c1; ++j) {
        const Value& v = a.at(i - row, j - col);
        if (i == row && j == col) {
          set(ws.cell_mut(i, j), v, times[0]);
          continue;
        }
        Cell* c = v.is_empty() ? ws.cells().find(i, j) : &ws.cell_mut(i, j);
        if (!c) continue;
        set(*c, v, times[j - col]);
        c->spilled = true;
      }
    }
    ws.cell_mut(row, col).set_array_range(area);
    if (!area.single_cell()) spills_[&ws].pending.push_back({area, row, col});
  }

  std::size_t max_cells_;
  // Areas of each sheet that no spill may write into: merged areas, the
  // areas of fixed array formulas and of formulas kept from another program
  // (their cells keep the values saved with them).
  std::map<const Worksheet*, AreaIndex> areas_;
  // The spills this writer made, by their areas. They join the index only
  // when a blocked spill asks whose result a cell holds (most calculations
  // never ask); an entry whose anchor no longer spills over its area is
  // passed over.
  struct Spills {
    AreaIndex index;
    std::vector<AreaIndex::Entry> pending;
  };
  std::map<const Worksheet*, Spills> spills_;
  std::map<std::tuple<const Worksheet*, int, int>, std::string> cuts_;
  std::optional<RangeRef> blocked_;
  std::vector<int> new_columns_;  // spill()'s scratch: a row's new cells
  Yields yields_;
  struct Yielding {
    RangeRef area;
    int row, col;  // its anchor
    int r, c;      // the first cell of it the new result needs
  };
  std::vector<Yielding> yielding_;
  std::vector<Evicted> evicted_;
  bool changed_ = false;
};

// One calculation of a workbook, in phases:
//   read_spills        the formulas, their forms, and what the last
//                      calculation left: the cells its spills filled, the
//                      areas of fixed array formulas and of kept formulas;
//   clear_old_extents  every old spill emptied before any result is
//                      written, so that no result depends on the order in
//                      which anchors come, and what follows is what a
//                      first calculation of the book would meet;
//   order              the formulas in dependency order;
//   first_pass         each formula evaluated in that order and its result
//                      written and checked by the ResultWriter (where a
//                      spill may go is decided there alone); a formula that
//                      acts outside the book waits for the final values of
//                      what it reads;
//   look, settle_and_act
//                      the formulas that read a cell changed after them go
//                      again until none has; rings are found; the formulas
//                      that act go, once each, when nothing that may still
//                      change what they read is left, and what reads them
//                      settles after them;
//   report             what the calculation gives back.
class Calculation : private MoveLayout {
 public:
  Calculation(Application& app, Workbook& book, const CalcOptions& options)
      : app_(app),
        book_(book),
        options_(options),
        writer_(max_workbook_cells(Settings::global())),
        parser_(&book.formula_terms()),
        graph_(*this) {}

  CalcReport run() {
    // The stop reaches streams through the runner, long kernels (distinct
    // rows, groups) through their polls and the phases here through
    // checkpoint(); all go through one StopCheck, which calls should_stop
    // from one thread at a time.
    if (options_.should_stop) stop_check_.emplace(options_.should_stop);
    grace_ = options_.stop_grace_seconds;
    begin_step("reading the formulas");
    read_spills();
    if (halted_) return unstarted();
    log::info("calculation: " + std::to_string(fs_.size()) + " formulas read");
    hold_at_test_fifo("BRIVEX_TEST_CALC_BEGUN_FIFO");
    begin_step("emptying the last calculation's spills");
    clear_old_extents();
    if (halted_) return unstarted();
    watch_extents();
    begin_step("ordering the formulas");
    order();
    if (halted_) return unstarted();
    if (!calculate()) return unstarted();
    end_phase();
    begin_step("reporting");
    CalcReport r = report();
    log_halt(r);
    return r;
  }

 private:
  // What each phase is called in its progress (CalcOptions::on_phase).
  static constexpr const char* kReading = "reading formulas";
  static constexpr const char* kOrdering = "ordering formulas";
  static constexpr const char* kCalculating = "calculating";
  static constexpr const char* kCalculatingAgain = "calculating again";
  // A phase looks at the stop and the clock every this many steps.
  static constexpr std::size_t kCheckEvery = 1024;
  static constexpr FormulaId kNone = ~FormulaId{0};
  static constexpr std::uint32_t kUnvisited = ~std::uint32_t{0};

  // What is known of each formula (st_).
  enum : std::uint16_t {
    kVisited = 1 << 0,    // taken in dependency order: it has a position
    kEvaluated = 1 << 1,  // calculated at least once (an acting one: it acted)
    kCompleted = 1 << 2,  // the formulas reading its cell may be calculated
    kStreamed = 1 << 3,   // its result is a stream
    kStopped = 1 << 4,    // the stop ended its stream
    kUnfinished = 1 << 5, // the halt left it without its result
    kDirty = 1 << 6,      // to be calculated again
    kFrozen = 1 << 7,     // a member of a ring: shows it, and keeps it
    kActs = 1 << 8,       // waits to act (deferred_)
    kActed = 1 << 9,      // acted: never calculated again
    kRespill = 1 << 10,   // acted, kept out, may spill again: its result is written again
    kRedo = 1 << 11,      // made dirty again while its stream ran
    kArea = 1 << 12,      // its result covers more than its own cell (area_of)
    kPending = 1 << 13,   // not calculated yet: waits for one that acts (or streams) first
  };
  bool is(FormulaId i, std::uint16_t f) const { return (st_[i] & f) != 0; }
  void mark(FormulaId i, std::uint16_t f) { st_[i] |= f; }
  void unmark(FormulaId i, std::uint16_t f) { st_[i] &= static_cast<std::uint16_t>(~f); }

  // Step `done` of `total` of a phase's loop: true once the calculation
  // halts. Once the stop is asked (seen at any step, asked of should_stop
  // every kCheckEvery steps at least), the calculation goes on for
  // CalcOptions::stop_grace_seconds of processor time, less what the halt
  // itself will take (grace_: the quick formulas still calculate, as when
  // only streams and long functions saw the stop; the clock is read every
  // kClockEvery steps), then halts: every phase
  // left does only what keeps the book whole, and the formulas not
  // calculated show #N/A "stopped before it finished". The progress goes to
  // CalcOptions::on_phase every kCheckEvery steps.
  bool checkpoint(const char* phase, std::size_t done, std::size_t total) {
    if (halted_) return true;
    if (done % kCheckEvery == 0) {
      heap_.tick();
      if (phase != phase_) {
        end_phase();
        phase_ = phase;
      }
      phase_total_ = total;
      if (options_.on_phase) options_.on_phase(phase, done, total);
    }
    return halting(phase, done);
  }
  // The stop at step `k` of some work of `phase`, without progress (asked of
  // should_stop every kCheckEvery steps, the clock read every kClockEvery):
  // true once the calculation halts.
  bool halting(const char* phase, std::size_t k) {
    if (halted_) return true;
    if (!stop_check_) return false;
    if (!stop_cpu_) {
      if (!(k % kCheckEvery == 0 ? stop_check_->check_now() : stop_requested())) return false;
      stop_cpu_ = processor_seconds();
      stop_phase_ = phase;
      stop_before_any_ = stamp_ == 0;
      log::info(std::string("calculation: the stop came while ") + phase + " (" + step_ + ", at " +
                std::to_string(*stop_cpu_) + " s of processor time)");
    }
    if (k % kClockEvery == 0) halted_ = processor_seconds() - *stop_cpu_ >= grace_;
    return halted_;
  }
  static constexpr std::size_t kClockEvery = 16;
  // The phase's last progress (all of it done); none when halted.
  void end_phase() {
    if (phase_ && options_.on_phase && !halted_) options_.on_phase(phase_, phase_total_, phase_total_);
    phase_ = nullptr;
  }
  static double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

  // A step of the calculation begins: logged, so that what the stop met
  // can be told from the log.
  void begin_step(const char* step) {
    step_ = step;
    log::info(std::string("calculation: ") + step);
  }

  // Halted after a stop that came before any formula was calculated (those
  // of its grace aside): nothing acted, and the book is not to be saved,
  // so that no result it held is lost to the stop's mark.
  CalcReport unstarted() {
    CalcReport r;
    r.stopped_before_calculating = true;
    log_halt(r);
    return r;
  }
  void log_halt(CalcReport& r) {
    if (!stop_cpu_) return;
    const double now = processor_seconds();
    r.stop_phase = stop_phase_;
    r.seconds_after_stop = now - *stop_cpu_;
    log::info("calculation: " + std::string(halted_ ? "halted" : "ended") + " " + std::to_string(r.seconds_after_stop) +
              " s of processor time after the stop (at " + std::to_string(now) + " s)");
  }

  // Whether a stop was asked (CalcOptions::stop_asked, or should_stop): from
  // then on no formula acts. Once true, true for good.
  bool acting_stopped() {
    if (acts_refused_) return true;
    acts_refused_ = stop_cpu_ || (options_.stop_asked && options_.stop_asked()) ||
                    (stop_check_ && stop_check_->check_now());
    if (acts_refused_) {
      refused_cpu_ = processor_seconds();
      log::info("calculation: the stop was asked: no formula acts from now on");
    }
    return acts_refused_;
  }

  // A formula the halt left without its result: its cell shows the stop.
  void leave_unfinished(FormulaId i) {
    if (is(i, kUnfinished)) return;
    Worksheet& ws = sheet_of(i);
    writer_.write_value(ws, fs_[i].row, fs_[i].col, stopped_);
    if (area_of(ws, fs_[i]).single_cell()) unmark(i, kArea);
    mark(i, kUnfinished);
  }

  Worksheet& sheet_of(std::size_t id) const {
    auto it = std::upper_bound(sheet_start_.begin(), sheet_start_.end(), static_cast<FormulaId>(id));
    return *book_.sheet(static_cast<std::size_t>(it - sheet_start_.begin()) - 1);
  }

  // The formula anchored at (row, col) of `ws`; kNone when none is.
  FormulaId id_at(const Worksheet& ws, int row, int col) const {
    auto it = index_.find(&ws);
    if (it == index_.end()) return kNone;
    FormulaId found = kNone;
    it->second.within(RangeRef{row, col, row, col}, [&](FormulaId id) { found = id; });
    return found;
  }

  // ---- What the move graph reads of the calculation (MoveLayout).
  std::size_t formula_count() const override { return fs_.size(); }
  std::size_t sheet_count() const override { return book_.sheet_count(); }
  std::size_t sheet_index_of(FormulaId x) const override {
    return static_cast<std::size_t>(std::upper_bound(sheet_start_.begin(), sheet_start_.end(), x) -
                                    sheet_start_.begin()) - 1;
  }
  const Worksheet& sheet_at(std::size_t s) const override { return *book_.sheet(s); }
  int row_of(FormulaId x) const override { return fs_[x].row; }
  int col_of(FormulaId x) const override { return fs_[x].col; }
  const Expr* form_of(FormulaId x) const override { return fs_[x].expr; }
  std::optional<RangeRef> held_area(FormulaId x) const override {
    const Worksheet& ws = sheet_of(x);
    const Cell* c = ws.cell(fs_[x].row, fs_[x].col);
    if (fs_[x].kept || (c && c->array_formula)) return area_of(ws, fs_[x]);
    return std::nullopt;
  }
  void reads_of(FormulaId x, const std::function<void(std::size_t, const RangeRef&)>& fn) override {
    std::vector<const Expr*> todo;
    for_each_read(book_, &sheet_of(x), fs_[x], todo, [&](Worksheet* ws, const RangeRef& area) {
      fn(book_.index_of(ws), area);
    });
  }
  void readers_meeting(std::size_t s, const RangeRef& area,
                       const std::function<void(FormulaId, const RangeRef&)>& fn) override {
    if (auto it = reads_.find(book_.sheet(s)); it != reads_.end())
      it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
        fn(e.tag, e.area);
        return false;
      });
  }
  void whole_readers_of(std::size_t s, const std::function<void(FormulaId)>& fn) override {
    if (auto it = whole_readers_.find(book_.sheet(s)); it != whole_readers_.end())
      for (FormulaId y : it->second) fn(y);
  }
  // A formula that acts, reading whole rows or columns only as arguments of
  // its acting call to parameters that take a range by its values (a list,
  // a table, its cells): what it sends does not change with the empty
  // cells a sheet gains past its values.
  bool reads_whole_by_values(FormulaId y) const override {
    if (!fs_[y].acts || !fs_[y].expr) return false;
    struct At {
      const Expr* e;
      const FunctionSpec* call;  // the call it is an argument of
      std::size_t arg;
    };
    std::vector<At> todo{{fs_[y].expr, nullptr, 0}};
    while (!todo.empty()) {
      const At at = todo.back();
      todo.pop_back();
      if (at.e->kind == Expr::Kind::kRef) {
        auto area = placed_area(*at.e, fs_[y].row, fs_[y].col);
        if (!area || !is_whole(*area)) continue;
        if (!at.call || !at.call->acts || at.arg >= at.call->params.size()) return false;
        const ParamKind k = at.call->params[at.arg].kind;
        if (k != ParamKind::kList && k != ParamKind::kTable && k != ParamKind::kCells && k != ParamKind::kArray)
          return false;
        continue;
      }
      const FunctionSpec* f = at.e->kind == Expr::Kind::kCall ? Registry::global().function(at.e->name) : nullptr;
      for (std::size_t k = 0; k < at.e->args.size(); ++k) todo.push_back({at.e->args[k].get(), f, k});
    }
    return true;
  }
  RangeRef area_now(FormulaId x) const override { return area_of(sheet_of(x), fs_[x]); }
  std::optional<RangeRef> kept_out_of(FormulaId x) const override {
    if (auto w = wanted_.find(x); w != wanted_.end()) return w->second;
    return std::nullopt;
  }

  // What a form does, worked out once for a run of formulas sharing it;
  // every form met is held until the end.
  struct Seen {
    const Expr* expr = nullptr;
    bool foreign = false;  // calls another program's functions
    bool acts = false;     // calls a function that acts outside the book
    bool whole = false;    // reads whole rows or columns (or a range as large)
  };
  const Seen& form(const ExprPtr& expr) {
    Seen& s = seen_[(reinterpret_cast<std::uintptr_t>(expr.get()) >> 4) % seen_.size()];
    if (s.expr != expr.get()) {
      s.expr = expr.get();
      s.foreign = calls_foreign_function(expr);
      s.acts = false;
      s.whole = false;
      std::vector<const Expr*> todo{expr.get()};
      while (!todo.empty()) {
        const Expr* e = todo.back();
        todo.pop_back();
        if (e->kind == Expr::Kind::kCall)
          if (const FunctionSpec* f = Registry::global().function(e->name); f && f->acts) s.acts = true;
        if (e->kind == Expr::Kind::kRef && !e->ref.areas.empty() && is_whole(e->ref.areas[0])) s.whole = true;
        for (const auto& a : e->args) todo.push_back(a.get());
      }
      held_.push_back(expr);
    }
    return s;
  }
  static bool is_whole(const RangeRef& r) { return r.whole_columns() || r.whole_rows() || r.count() > kHugeRange; }

  // The formulas (numbered sheet by sheet), the spills and areas left by the
  // last calculation. A formula filled down a column is parsed once; its
  // cells keep that one form for later calculations (until their text
  // changes).
  void read_spills() {
    std::size_t count = 0;
    for (std::size_t s = 0; s < book_.sheet_count(); ++s)
      book_.sheet(s)->for_each_cell([&](int, int, const Cell& cell) { count += cell.has_formula(); });
    grace_ = std::max(0.0, options_.stop_grace_seconds - kHaltSecondsPerFormula * static_cast<double>(count));
    fs_.reserve(count);
    sheet_start_.assign(book_.sheet_count(), 0);
    for (std::size_t s = 0; s < book_.sheet_count() && !halted_; ++s) {
      Worksheet* ws = book_.sheet(s);
      SheetIndex& idx = index_[ws];
      sheet_start_[s] = static_cast<FormulaId>(fs_.size());
      ws->for_each_cell([&](int r, int c, const Cell& cell) {
        if (halted_) return;  // nothing more is read: nothing will be calculated
        if (cell.spilled) spilled_.push_back({ws, {r, c}});
        if (!cell.has_formula()) return;
        const auto id = static_cast<FormulaId>(fs_.size());
        ExprPtr expr = cell.parsed(r, c);
        // Parsing is what costs: the stop is looked at before each.
        if ((!expr || id % kCheckEvery == 0) && checkpoint(kReading, id, count)) return;
        Formula f;
        f.row = r;
        f.col = static_cast<std::uint16_t>(c);
        idx.add(r, c, id);
        if (!expr) {
          auto parsed = parser_.parse(cell.formula(), r, c);
          if (!parsed.ok()) {
            // A formula past a limit (Excel's length, the terms the forms
            // may hold) is this cell's error, never another program's
            // formula to keep; the cells past one limit share its error.
            const bool refused = parsed.status().code() == Status::Code::kUnsupported;
            if (refused && (!refusal_.is_error() || refusal_.as_error().message != parsed.status().message()))
              refusal_ = Value::error(ErrorCode::kValue, parsed.status().message());
            f.kept = !refused && !names_addin_function(cell.formula());
            // A kept formula keeps its saved value; cells whose texts fail
            // alike share one error.
            if (!f.kept && !refused && parsed.status().message() != last_syntax_) {
              last_syntax_ = parsed.status().message();
              syntax_error_ = syntax_error_value(last_syntax_);
            }
            if (!f.kept) parse_errors_.emplace(id, refused ? refusal_ : syntax_error_);
          } else {
            expr = std::move(*parsed);
            cell.set_parsed(expr, r, c);
          }
        }
        if (expr) {
          f.expr = expr.get();
          const Seen& s = form(expr);
          f.kept = s.foreign;
          f.acts = s.acts;
          f.whole = s.whole;
        }
        fs_.push_back(f);
        const RangeRef& area = cell.array_range();
        if (area.single_cell()) return;
        // A kept formula's area keeps its saved values, a fixed area is its
        // formula's for good: no spill writes into either. A spill's old
        // extent is cleared below.
        if (f.kept || cell.array_formula) writer_.reserve(ws, area, r, c);
        if (f.kept) kept_areas_[ws].add({area, r, c});
        else if (cell.array_formula) {
          fixed_areas_.push_back({ws, area});
          with_area_.push_back(id);
        } else {
          old_spills_.push_back({ws, {r, c}});
        }
      });
    }
    if (halted_) return;
    for (auto& [ws, idx] : index_) idx.sort();
  }

  // Every value an earlier calculation spilled goes (but in the areas of
  // kept formulas: an Excel-made {=...} keeps every cell's saved value),
  // and every spill anchor's area shrinks to its own cell: a result is
  // written and checked against the cells as the user left them. A fixed
  // area's cells stay until its formula fills the area again (every cell of
  // it), so an area the writer refuses (one past the limits) keeps them.
  void clear_old_extents() {
    std::vector<std::tuple<Worksheet*, int, int>> fixed;
    for (auto& [ws, area] : fixed_areas_)
      ws->for_each_cell_in_mut(area, [&](int r, int c, Cell& cell) {
        if (!cell.spilled) return;
        cell.spilled = false;  // for the sweep below
        fixed.emplace_back(ws, r, c);
      });
    std::size_t k = 0;
    for (auto& [ws, rc] : spilled_) {
      // Halted here, the book is left half emptied: it is not saved.
      if (++k % 64 == 0 && halting(kOrdering, k / 64)) break;
      auto [r, c] = rc;
      if (auto it = kept_areas_.find(ws); it != kept_areas_.end() && it->second.meeting({r, c, r, c}, -1, -1)) continue;
      Cell* m = ws->cells().find(r, c);
      if (!m || !m->spilled) continue;
      if (m->style == 0 && !m->has_formula()) {
        ws->cells().erase(r, c);
        continue;
      }
      m->value = Value();
      m->spilled = false;
      m->shows_time = false;
    }
    for (auto& [ws, rc] : old_spills_) {
      if (halted_) break;
      if (Cell* anchor = ws->cells().find(rc.first, rc.second))
        anchor->set_array_range(RangeRef{rc.first, rc.second, rc.first, rc.second});
    }
    for (auto& [ws, r, c] : fixed)
      if (Cell* m = ws->cells().find(r, c)) m->spilled = true;
    spilled_ = {};
    old_spills_ = {};
    fixed_areas_ = {};
  }

  // Whole rows and columns are read as far as their sheet's cells reach
  // (the evaluator cuts them there), so a formula reading them reads the
  // extent of that sheet too: the sheets such formulas read are watched.
  struct Extent {
    int last_row = -1, last_col = -1;
    bool operator==(const Extent&) const = default;
  };
  static Extent extent_of(const Worksheet& ws) {
    Extent x;
    if (auto used = ws.used_range()) x = {used->r1, used->c1};
    return x;
  }
  void watch_extents() {
    if (halted_) return;
    for (std::size_t i = 0; i < fs_.size(); ++i)
      if (i % 64 == 0 && halting(kOrdering, i / 64)) return;
      else if (fs_[i].whole && !fs_[i].kept)
        for_each_read(book_, &sheet_of(i), fs_[i], scratch_, [&](Worksheet* ws, const RangeRef& area) {
          if (is_whole(area) && !extents_.count(ws)) extents_.emplace(ws, extent_of(*ws));
        });
  }

  // Dependency order (Kahn), stable in sheet and row-major order. A formula
  // is complete when its value is written; for a stream, when the stream
  // ends; for a formula that acts, when it has acted. Only then may the
  // formulas reading it run. The formulas reading formula j are
  // users_[first_[j] .. first_[j + 1]), in ascending order (both empty when
  // no formula reads another).
  void order() {
    const std::size_t n = fs_.size();
    st_.assign(n, 0);
    for (FormulaId i : with_area_) mark(i, kArea);
    with_area_ = {};
    position_.assign(n, kUnvisited);
    eval_stamp_.assign(n, 0);
    if (halted_) return;
    pending_.assign(n, 0);
    auto each_dependency = [&](std::size_t i, auto&& fn) {
      for_each_read(book_, &sheet_of(i), fs_[i], scratch_, [&](Worksheet* ws, const RangeRef& area) {
        auto it = index_.find(ws);
        if (it == index_.end()) return;
        // A formula that reads its own cell is a cycle too.
        it->second.within(area, fn);
      });
    };
    // Three walks over the formulas' reads; progress counts them all.
    std::size_t edges = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (checkpoint(kOrdering, i, 3 * n)) return;
      each_dependency(i, [&](FormulaId) { ++pending_[i]; });
      edges += pending_[i];
    }
    if (edges > 0) {
      first_.assign(n + 1, 0);
      for (std::size_t i = 0; i < n; ++i) {
        if (checkpoint(kOrdering, n + i, 3 * n)) return;
        if (pending_[i] > 0) each_dependency(i, [&](FormulaId j) { ++first_[j]; });
      }
      for (std::size_t j = 0, total = 0; j <= n; ++j) {
        if (j < n) total += first_[j];
        first_[j] = total;
      }
      users_.resize(edges);
      for (std::size_t i = n; i-- > 0;) {
        if (checkpoint(kOrdering, 3 * n - i, 3 * n)) return;
        if (pending_[i] > 0) each_dependency(i, [&](FormulaId j) { users_[--first_[j]] = static_cast<FormulaId>(i); });
      }
    }
    ready_.initial.resize(n);
    for (std::size_t i = 0; i < n; ++i) ready_.initial[i] = pending_[i] == 0;
    ready_.skip();
    order_.reserve(n);
  }

  // The formulas reading formula i's cell may run now.
  void complete(FormulaId i) {
    if (is(i, kCompleted)) return;
    mark(i, kCompleted);
    if (first_.empty()) return;
    for (std::size_t k = first_[i]; k < first_[i + 1]; ++k)
      if (--pending_[users_[k]] == 0) ready_.push(users_[k]);
  }
  template <class Fn>
  void for_each_user(FormulaId i, Fn&& fn) const {
    if (first_.empty()) return;
    for (std::size_t k = first_[i]; k < first_[i + 1]; ++k) fn(users_[k]);
  }

  // One context for consecutive plain calls; a stream keeps the context it
  // was made with until the calculation ends.
  std::unique_ptr<HostCallContext> new_context() {
    auto c = std::make_unique<HostCallContext>(app_, Settings::global(), services(), std::nullopt, &status_);
    c->allow_reaching_out(options_.trusted);
    return c;
  }

  // Evaluates formula `i` and writes its result; false when a stream now runs
  // for it (its value is final only when the stream ends). A formula that
  // acts is evaluated here once, by act(), and never again.
  bool evaluate_one(FormulaId i) {
    Formula& f = fs_[i];
    Worksheet& ws = sheet_of(i);
    if (f.kept) return true;
    if (is(i, kActed) && is(i, kEvaluated)) return true;
    mark(i, kEvaluated);
    eval_stamp_[i] = ++stamp_;
    if (!f.expr) {
      write_value(i, parse_errors_.at(i));
      return true;
    }
    spare_->set_caller(Caller{&book_, &ws, f.row, f.col});
    CallResult r = evaluate(*spare_, ExprPtr(ExprPtr(), f.expr));  // held in held_
    try {
      if (auto* v = std::get_if<Value>(&r)) {
        write_value(i, *v);
      } else if (auto* a = std::get_if<CellArray>(&r)) {
        write_array(i, *a);
      } else if (auto* t = std::get_if<DataTable>(&r)) {
        write_array(i, t->to_cell_array());
      } else if (auto* s = std::get_if<std::shared_ptr<Stream>>(&r)) {
        run_stream(i, *s);
        return false;
      }
    } catch (const std::bad_alloc&) {
      write_value(i, Value::error(ErrorCode::kValue, "MemoryError: not enough memory for the result"));
    }
    return true;
  }

  // Formula i's result into its cells, through the writer; what changed is
  // told to changed(). The result of a formula that acted is kept: should
  // another result take its cells and later give them back, it is written
  // again without acting again.
  void write_value(FormulaId i, const Value& v) {
    if (is(i, kActed)) acted_results_[i] = v;
    written(i, [&](Worksheet& ws, const Formula& f) { writer_.write_value(ws, f.row, f.col, v); });
  }
  void write_array(FormulaId i, const CellArray& a) {
    if (is(i, kActed)) acted_results_[i] = a;
    written(i, [&](Worksheet& ws, const Formula& f) { writer_.write_array(ws, f.row, f.col, a); });
  }
  template <class Fn>
  void written(FormulaId i, Fn&& write) {
    Worksheet& ws = sheet_of(i);
    const Formula& f = fs_[i];
    const RangeRef before = is(i, kArea) ? area_of(ws, f) : RangeRef{f.row, f.col, f.row, f.col};
    writing_ = i;
    write(ws, f);
    const RangeRef after = area_of(ws, f);
    after.single_cell() ? unmark(i, kArea) : mark(i, kArea);
    const bool content = writer_.content_changed() || before != after;
    note_blocked(i, writer_.blocked());
    const std::vector<ResultWriter::Evicted> evicted = writer_.evicted();
    changed(i, ws, before, after, content);
    for (const ResultWriter::Evicted& e : evicted) {
      const FormulaId y = id_at(*e.ws, e.row, e.col);
      if (y == kNone) continue;
      unmark(y, kArea);
      note_blocked(y, e.area);
      changed(y, *e.ws, e.area, RangeRef{e.row, e.col, e.row, e.col}, true);
    }
  }
  // The cells formula f's result covers: its own, or its spill's or fixed
  // area.
  static RangeRef area_of(const Worksheet& ws, const Formula& f) {
    const Cell* c = ws.cell(f.row, f.col);
    if (c && !c->array_range().single_cell()) return c->array_range();
    return RangeRef{f.row, f.col, f.row, f.col};
  }
  // The same, looked up only when formula i has an area (kArea).
  RangeRef area_of(FormulaId i) const {
    return is(i, kArea) ? area_of(sheet_of(i), fs_[i]) : RangeRef{fs_[i].row, fs_[i].col, fs_[i].row, fs_[i].col};
  }

  void run_stream(FormulaId i, const std::shared_ptr<Stream>& s) {
    Formula& f = fs_[i];
    Worksheet& ws = sheet_of(i);
    stream_contexts_.push_back(std::move(spare_));
    spare_ = new_context();
    write_value(i, Value::error(ErrorCode::kGettingData));
    auto name = std::make_shared<std::string>(cell_name(ws, f.row, f.col));
    auto any_value = std::make_shared<bool>(false);
    const CalcOptions& options = options_;
    StreamRunner::Callbacks cb;
    cb.on_start = [&options, name] {
      if (options.on_stream_start) options.on_stream_start(*name);
    };
    cb.on_value = [this, &options, &ws, &f, i, name, any_value](const Value& v) {
      *any_value = true;
      write_value(i, v);
      if (options.on_progress) {
        // A picture placed over the cell leaves it empty: the line names the picture, not "None".
        const std::string picture = v.is_empty() ? cell_picture_text(ws, f.row, f.col) : "";
        options.on_progress(*name, picture.empty() ? v : Value(picture));
      }
    };
    cb.on_array = [this, &options, name, any_value, i](const CellArray& a) {
      *any_value = true;
      write_array(i, a);
      if (options.on_progress)
        options.on_progress(*name, Value(std::to_string(a.rows()) + "x" + std::to_string(a.cols()) +
                                         (a.empty() ? std::string() : " " + py_str(a.at(0, 0)))));
    };
    cb.on_end = [this, i, name, any_value](const StreamRunner::Ending& e) {
      if (e.how == StreamRunner::End::kStopped) mark(i, kStopped);
      if (e.how == StreamRunner::End::kFailed)
        write_value(i, failure_value(e.error, *name));
      else if (!*any_value)
        write_value(i, e.how == StreamRunner::End::kStopped ? stopped_stream_value() : Value());
      if (e.started && options_.on_stream_end) options_.on_stream_end(*name);
      ++streams_ended_;
      streaming_.erase(i);
      if (is(i, kActed)) {
        complete(i);
        graph_.clear_busy(i);
      } else if (settling_) {
        settled(i);
      } else {
        complete(i);
      }
    };
    mark(i, kStreamed);
    streaming_.insert(i);
    runner_->add(s, std::move(cb));
  }

  // The calculation: the formulas in dependency order (the rings of cells
  // among them found on the way), then settling and acting. Every formula
  // is reached unless the halt came first. False when it halted before any
  // formula was calculated (nothing acted, nothing written).
  bool calculate() {
    if (options_.on_status)
      status_ = [this](const std::optional<Caller>& c, const std::string& line) {
        options_.on_status(c ? cell_name(*c->sheet, c->row, c->col) : std::string(), line);
      };
    spare_ = new_context();
    std::function<bool()> should_stop;
    if (stop_check_) should_stop = [this] { return stop_check_->check_now(); };
    runner_.emplace(max_network_streams(Settings::global()), should_stop);
    // Of two results that would overlap, the one whose formula comes first
    // in the calculation's order keeps the cells.
    writer_.set_yields([this](const Worksheet& ws, int row, int col) {
      const FormulaId y = id_at(ws, row, col);
      return y != kNone && y != writing_ && position_[y] > position_[writing_];
    });
    begin_step("calculating");
    first_pass();
    if (halted_ && stop_before_any_) return false;
    if (!halted_) {
      begin_step("looking for the formulas to calculate again");
      if (look() && !halted_) {
        begin_step("settling");
        settle_and_act();
      }
    }
    // Once halted, the streams running still end (the runner sees the stop).
    runner_->run_until();
    // Formulas the stop kept from acting: the calculation halts there.
    if (!deferred_.empty() && !halted_) {
      halted_ = true;
      if (!stop_cpu_) {
        stop_cpu_ = refused_cpu_;
        stop_phase_ = kCalculatingAgain;
      }
    }
    if (halted_ && stop_before_any_) return false;
    if (halted_) {
      begin_step("halting");
      halt();
    }
    // Never so: a formula left unreached would keep a stale value unmarked.
    for (std::size_t i = 0; i < fs_.size(); ++i)
      if (!is(i, kVisited | kUnfinished) && !fs_[i].kept) {
        log::warning("calculation: " + cell_name(sheet_of(i), fs_[i].row, fs_[i].col) + " was never reached");
        writer_.write_value(sheet_of(i), fs_[i].row, fs_[i].col,
                            Value::error(ErrorCode::kCalc, "not calculated: what it reads was never calculated"));
      }
    return true;
  }

  void visit(FormulaId i) {
    position_[i] = static_cast<std::uint32_t>(order_.size());
    order_.push_back(i);
    mark(i, kVisited);
  }

  // Every formula in dependency order, streams to their end. A formula that
  // acts waits (deferred_) with the formulas reading its cell.
  void first_pass() {
    const std::size_t n = fs_.size();
    auto go = [&] {
      while (!ready_.empty() && !checkpoint(kCalculating, order_.size(), n)) {
        const FormulaId i = ready_.pop();
        visit(i);
        if (fs_[i].acts) {
          mark(i, kActs);
          deferred_.push_back(i);
          continue;
        }
        if (evaluate_one(i)) complete(i);
      }
    };
    if (!halted_) {
      go();
      if (!halted_ && rings_of_cells()) go();
    }
    // Streams run to their end here, unless formulas wait to act: those may
    // go meanwhile (the streams then end while settling).
    while (!runner_->idle() && (deferred_.empty() || halted_)) {
      runner_->run_until([&] { return !halted_ && !ready_.empty(); });
      go();
    }
  }

  // Settling. A formula that read a cell before another formula's result
  // reached it (a spill calculated after it, a result that then grew,
  // shrank or moved, a formula that acted) is calculated again, and so on
  // until no formula has read a cell that changed after it was calculated:
  // every formula then shows what follows from the final values of the
  // cells it reads, whatever the layout, in a first calculation and a
  // recalculation alike.
  //
  // While the formulas go in dependency order (first_pass()), every write
  // whose result covers more than its own cell, before or after, is noted
  // with its time (stamp_), and so is every change of the extent of a sheet
  // whose whole rows or columns are read. The look then finds each formula
  // that read a range one of those writes met after the formula was
  // calculated: those are dirty. Dirty formulas go in the order they became
  // dirty; one that reads the cells of a dirty formula waits for it, so it
  // goes once after everything it reads has settled, and a chain laid
  // against the order of positions settles link by link in one go. From
  // then on every write that changes what a reader sees (a value, or an
  // area grown, shrunk or moved) makes the formulas that read any cell of
  // its old or new area dirty, found in an index of every range read; a
  // result kept out of its area (#SPILL!) is dirty again when what kept it
  // out changes.
  //
  // Rings. A result that reads its own cells, directly or through others
  // (A1 spills over B2, which C1 reads, whose result covers what A1 reads)
  // can never be calculated after what it reads: every member of such a
  // ring shows #CALC! naming the ring, and keeps it. A ring is found where
  // a formula's own write changes a cell it reads, where a formula goes
  // again kCheckRuns times (and again at twice that), where the dirty
  // formulas all wait for one another, and once everything has settled,
  // from every formula that was made dirty: each time the formulas whose
  // results read one another's cells, as their areas are then, are looked
  // for (RingFinder over ResultReads). A formula that only reads a ring is
  // not part of it: it is calculated on the ring's final cells. (Rings of
  // cells, found before settling: rings_of_cells().)
  static constexpr std::uint16_t kCheckRuns = 3;
  static constexpr std::uint16_t kMaxRuns = 64;

  // Finds the formulas that read a range changed after they were calculated,
  // and indexes every range read; false when none did and none waits to act
  // (nothing more to do: no index is made).
  bool look() {
    // No write of the first pass met more than its own cell and no sheet's
    // extent moved: no formula can have read a change, and nothing is indexed.
    if (events_.empty() && extent_stamp_.empty() && deferred_.empty()) return false;
    // The formulas are walked from the last calculated back; the writes
    // after each (those of a later time) are gathered as the walk passes
    // their times, so each formula is asked only about those.
    const AreaIndex::Poll poll = [this] { return halting(kCalculatingAgain, 0); };
    std::map<const Worksheet*, RowBlocks> later;
    std::size_t gathered = events_.size();  // events_[gathered..] are in `later`
    std::map<const Worksheet*, std::vector<AreaIndex::Entry>> by_sheet;
    // Room for a read a formula on each sheet: most read their own sheet.
    for (std::size_t s = 0; s < sheet_start_.size(); ++s)
      if (sheet_end(s) > sheet_start_[s]) by_sheet[book_.sheet(s)].reserve(sheet_end(s) - sheet_start_[s]);
    std::vector<std::pair<const Worksheet*, FormulaId>> whole;
    const std::size_t n = order_.size();
    std::vector<FormulaId> stale;
    for (std::size_t k = 0; k < n; ++k) {
      if (checkpoint(kCalculatingAgain, k, 2 * n)) return false;
      const FormulaId i = order_[n - 1 - k];
      if (fs_[i].kept || !fs_[i].expr) continue;
      const bool evaluated = is(i, kEvaluated);
      if (evaluated)
        for (; gathered > 0 && events_[gathered - 1].stamp > eval_stamp_[i]; --gathered)
          later[events_[gathered - 1].ws].add(events_[gathered - 1].area);
      Worksheet* own = &sheet_of(i);
      bool hit = false;
      auto meets_later_change = [&](const Worksheet* ws, const RangeRef& area) {
        auto it = later.find(ws);
        return it != later.end() && it->second.meets(area, poll);
      };
      for_each_read(book_, own, fs_[i], scratch_, [&](Worksheet* ws, const RangeRef& area) {
        by_sheet[ws].push_back({area, fs_[i].row, fs_[i].col, i});
        hit = hit || (evaluated && meets_later_change(ws, area));
        if (is_whole(area)) {
          whole.push_back({ws, i});
          if (auto x = extent_stamp_.find(ws); x != extent_stamp_.end() && x->second > eval_stamp_[i]) hit = true;
        }
      });
      if (auto w = wanted_.find(i); w != wanted_.end()) {
        blocked_[own].add({w->second, fs_[i].row, fs_[i].col, i});
        hit = hit || (evaluated && meets_later_change(own, w->second));
      }
      if (hit && evaluated) stale.push_back(i);
    }
    later.clear();
    std::reverse(stale.begin(), stale.end());
    for (auto w = whole.rbegin(); w != whole.rend(); ++w) note_whole_reader(w->first, w->second);
    whole = {};
    if (stale.empty() && deferred_.empty()) {  // every formula read its cells' final values
      events_ = {};
      return false;
    }
    // The formulas not calculated yet are read too: what may move them is
    // known before they are (those waiting for a formula that acts, and
    // the readers of their cells, are marked pending).
    std::vector<FormulaId> pending;
    for (FormulaId a : deferred_) pending.push_back(a);
    for (FormulaId a : streaming_) pending.push_back(a);
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (k % 64 == 0 && halting(kCalculatingAgain, k / 64)) return false;
      for_each_user(pending[k], [&](FormulaId u) {
        if (is(u, kVisited) || is(u, kPending)) return;
        mark(u, kPending);
        pending.push_back(u);
      });
    }
    for (FormulaId u = 0; u < fs_.size(); ++u) {
      if (u % 1024 == 0 && halting(kCalculatingAgain, u / 1024)) return false;
      if (is(u, kVisited) || fs_[u].kept || !fs_[u].expr) continue;
      for_each_read(book_, &sheet_of(u), fs_[u], scratch_, [&](Worksheet* ws, const RangeRef& area) {
        by_sheet[ws].push_back({area, fs_[u].row, fs_[u].col, u});
        if (is_whole(area)) note_whole_reader(ws, u);
      });
    }
    // The indexes of settling are made in steps, each followed by a look at
    // the stop. Halted here, nothing is settled yet: the first pass's
    // writes (events_, kept until settling begins) decide.
    for (auto& [ws, v] : by_sheet) {
      // The walk back met the reads last first: reversed, most lie in order
      // (which add_all merges fastest; it sorts them either way).
      std::reverse(v.begin(), v.end());
      if (!reads_[ws].add_all(std::move(v), poll)) return false;
      v = {};
    }
    by_sheet.clear();
    // The results' areas, and the dirty formulas'.
    std::map<const Worksheet*, std::vector<AreaIndex::Entry>> areas, dirty;
    ever_.reserve(ever_.size() + n / 4);
    for (std::size_t k = 0; k < n; ++k) {
      const FormulaId i = order_[k];
      if (k % 64 == 0 && halting(kCalculatingAgain, k / 64)) return false;
      if (!is(i, kEvaluated) || fs_[i].kept || !is(i, kArea)) continue;
      const Worksheet& ws = sheet_of(i);
      if (const RangeRef a = area_of(ws, fs_[i]); !a.single_cell()) {
        areas[&ws].push_back({a, fs_[i].row, fs_[i].col, i});
        ever_.emplace(i, a);
      }
    }
    for (auto& [ws, v] : areas) {
      AreaIndex& ever = ever_areas_[ws];
      if (!ever.empty() && !ever.add_all(v, poll)) return false;
      if (!areas_[ws].add_all(std::move(v), poll)) return false;
      if (ever.empty()) ever = areas_[ws];  // the same areas
    }
    areas.clear();
    runs_.assign(fs_.size(), 0);
    dirty_batch_ = &dirty;  // indexed below
    for (std::size_t k = 0; k < stale.size(); ++k) {
      if (k % 64 == 0 && halting(kCalculatingAgain, k / 64)) {
        dirty_batch_ = nullptr;
        return false;
      }
      make_dirty(stale[k], kNone, false);
    }
    dirty_batch_ = nullptr;
    for (auto& [ws, v] : dirty)
      if (!dirty_areas_[ws].add_all(std::move(v), poll)) return false;
    // What may still move, from every formula not final now.
    std::vector<FormulaId> sources = stale;
    sources.insert(sources.end(), pending.begin(), pending.end());
    if (!graph_.build(sources, [&](FormulaId x) { return state_of(x) != FormulaState::kFinal; }, poll)) return false;
    settling_ = true;
    events_ = {};
    return true;
  }

  // What a formula is now, as the acting rule and the move graph see it.
  FormulaState state_of(FormulaId x) const {
    if (is(x, kActs)) return FormulaState::kWaitsToAct;
    if (streaming_.count(x)) return FormulaState::kStreams;
    if (is(x, kDirty) || running_.count(x)) return FormulaState::kSettling;
    if (!is(x, kVisited) && is(x, kPending)) return FormulaState::kNotYetCalculated;
    return FormulaState::kFinal;
  }

  // The writes of the first pass that met more than their own cells, by
  // sheet, each tagged with its time.
  std::map<const Worksheet*, AreaIndex> changes_index() {
    std::map<const Worksheet*, std::vector<AreaIndex::Entry>> by_sheet;
    for (const Change& e : events_) by_sheet[e.ws].push_back({e.area, fs_[e.id].row, fs_[e.id].col, e.stamp});
    std::map<const Worksheet*, AreaIndex> changes;
    for (auto& [ws, v] : by_sheet) changes[ws].add_all(std::move(v));
    return changes;
  }

  void note_whole_reader(const Worksheet* ws, FormulaId i) {
    std::vector<FormulaId>& v = whole_readers_[ws];
    if (v.empty() || v.back() != i) v.push_back(i);
    if (!extents_.count(ws)) extents_.emplace(ws, extent_of(*ws));
  }

  // Settles the dirty formulas, finds rings, lets the formulas that act go
  // when what they read is final, and calculates the formulas reading them,
  // until nothing is left to do.
  void settle_and_act() {
    const std::size_t n = fs_.size();
    std::size_t steps = 0;
    for (;;) {
      if (checkpoint(kCalculatingAgain, n + std::min(steps++, n - 1), 2 * n)) return;
      for (FormulaId x : graph_.take_released()) queue_.push_back(x);
      if (!queue_.empty()) {
        step();
      } else if (!rings_due_.empty()) {
        rings_due();
      } else if (!waiting_.empty() && dirty_running_ == 0) {
        break_wait_ring();
      } else if (!ready_.empty()) {
        visit_ready();
      } else if (!ring_candidates_.empty() && waiting_.empty() && dirty_running_ == 0) {
        check_rings();
      } else if (!deferred_.empty() && waiting_.empty() && dirty_running_ == 0 && !acting_stopped() && act_ready()) {
        continue;
      } else if (!runner_->idle()) {
        const std::size_t ended = streams_ended_;
        runner_->run_until([&] {
          return halted_ || !queue_.empty() || !ready_.empty() || !rings_due_.empty() || streams_ended_ != ended;
        });
      } else if ((!deferred_.empty() && !acts_refused_) || graph_.parked()) {
        // Nothing left that could free them (the rule leaves none so): none
        // acts on a guess, what waits to be calculated goes. (After a stop
        // what waits to act shows the stop instead.)
        log::info("calculation: " + std::to_string(deferred_.size()) + " formulas left waiting to act, " +
                  std::to_string(graph_.parked()) + " to be calculated again");
        if (!deferred_.empty() && !acts_refused_) tie(std::vector<FormulaId>(deferred_));
        unparked_ = true;
        for (FormulaId x : graph_.release_all()) queue_.push_back(x);
      } else {
        break;
      }
    }
  }

  // The formulas whose cells a formula that acted (or a ring) freed to go:
  // calculated for the first time, in turn with the dirty ones.
  void visit_ready() {
    while (!ready_.empty()) {
      const FormulaId i = ready_.pop();
      visit(i);
      if (fs_[i].acts) {
        mark(i, kActs);
        deferred_.push_back(i);
        continue;
      }
      mark(i, kDirty);
      const Worksheet& ws = sheet_of(i);
      dirty_areas_[&ws].add({area_of(ws, fs_[i]), fs_[i].row, fs_[i].col, i});
      queue_.push_back(i);
    }
  }

  void step() {
    const FormulaId i = queue_.front();
    queue_.pop_front();
    if (!is(i, kDirty) || running_.count(i) || is(i, kFrozen)) return;
    if (!unparked_ && !graph_.open(i)) {  // what may still move what it reads is not final
      graph_.park(i);
      return;
    }
    if (!is(i, kRespill))
      if (const FormulaId g = waits_for(i); g != kNone) {
        waiters_[g].push_back(i);
        waiting_.insert({position_[i], i});
        return;
      }
    run_again(i);
  }

  // A dirty formula whose cells formula i reads (or whose cells lie where
  // i's result was kept out); kNone when none.
  FormulaId waits_for(FormulaId i) {
    FormulaId found = kNone;
    auto look_in = [&](const Worksheet* ws, const RangeRef& area) {
      if (found != kNone) return;
      auto it = dirty_areas_.find(ws);
      if (it == dirty_areas_.end()) return;
      it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
        // One whose part is not open may not move i (the graph would hold
        // i back with it): it goes after.
        if (e.tag == i || !graph_.open(e.tag)) return false;
        found = e.tag;
        return true;
      });
    };
    for_each_read(book_, &sheet_of(i), fs_[i], scratch_, look_in);
    if (auto w = wanted_.find(i); w != wanted_.end()) look_in(&sheet_of(i), w->second);
    return found;
  }

  void run_again(FormulaId i) {
    if (is(i, kRespill)) {
      unmark(i, kRespill);
      respill(i);
      return settled(i);
    }
    if (is(i, kEvaluated) && ++runs_[i] % kCheckRuns == 0) {
      // Many runs: a ring, or a formula whose inputs kept changing.
      if (freeze_ring_of(i)) return;
      if (runs_[i] >= kMaxRuns) return never_settles(i);
    }
    if (runner_->stopped() && is(i, kStreamed)) return settled(i);  // a stopped stream keeps its last value
    if (evaluate_one(i)) return settled(i);
    running_.insert(i);  // settled when its stream ends
    ++dirty_running_;
  }

  // A formula that acted, whose cells another result took and gave back:
  // its result is written again.
  void respill(FormulaId i) {
    auto it = acted_results_.find(i);
    if (it == acted_results_.end()) return;
    if (auto* v = std::get_if<Value>(&it->second)) {
      const Value copy = *v;
      write_value(i, copy);
    } else {
      const CellArray copy = std::get<CellArray>(it->second);
      write_array(i, copy);
    }
  }

  // Formula i's cells changed (its result covered `before`, now `after`;
  // `content`: a reader sees a difference): noted while the formulas go in
  // order; once settling, the formulas that read them are dirty.
  void changed(FormulaId id, Worksheet& ws, const RangeRef& before, const RangeRef& after, bool content) {
    if (halted_) return;
    if (content) note_extent(ws, before, after);
    if (!settling_) {
      if (before.single_cell() && after.single_cell()) return;  // its own cell: its readers come after it
      events_.push_back({&ws, after, id, ++stamp_});
      if (!before.single_cell() && before != after) events_.push_back({&ws, before, id, stamp_});
      return;
    }
    if (before != after) {
      if (!before.single_cell()) areas_[&ws].remove_tagged(before, id);
      if (!after.single_cell()) areas_[&ws].add({after, fs_[id].row, fs_[id].col, id});
      note_ever(id, ws, after);
      if (is(id, kDirty)) {
        dirty_areas_[&ws].remove_tagged(before, id);
        dirty_areas_[&ws].add({after, fs_[id].row, fs_[id].col, id});
      }
    }
    if (!content) return;
    touch(ws, after, id);
    if (before != after) touch(ws, before, id, &after);
  }
  // The area holding every area formula id's result covered while settling.
  void note_ever(FormulaId id, const Worksheet& ws, const RangeRef& area) {
    auto [it, fresh] = ever_.try_emplace(id, area);
    RangeRef& box = it->second;
    if (!fresh) {
      const RangeRef grown{std::min(box.r0, area.r0), std::min(box.c0, area.c0), std::max(box.r1, area.r1),
                           std::max(box.c1, area.c1)};
      if (grown == box) return;
      if (!box.single_cell()) ever_areas_[&ws].remove_tagged(box, id);
      box = grown;
    }
    if (!box.single_cell()) ever_areas_[&ws].add({box, fs_[id].row, fs_[id].col, id});
  }

  // `area` is what `by`'s result covered before; `now`, when given, what
  // it covers now: `by` itself goes again when it left cells it reads.
  void touch(const Worksheet& ws, const RangeRef& area, FormulaId by, const RangeRef* now = nullptr) {
    if (auto it = reads_.find(&ws); it != reads_.end())
      it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
        if (e.tag == by && now && !covers(*now, intersection(e.area, area)))
          make_dirty(by, kNone, false);
        else
          make_dirty(e.tag, by, false);
        return false;
      });
    if (auto it = blocked_.find(&ws); it != blocked_.end())
      it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
        if (e.tag != by) make_dirty(e.tag, by, true);
        return false;
      });
  }

  // A write of formula `id` on `ws` may have moved the last row or column
  // holding a value, which the readers of its whole rows and columns read.
  void note_extent(const Worksheet& ws, const RangeRef& before, const RangeRef& after) {
    auto it = extents_.find(&ws);
    if (it == extents_.end()) return;
    Extent& x = it->second;
    const Extent was = x;
    if (before.single_cell()) {
      // Only grown: cells were added (the anchor holds its formula either way).
      ws.for_each_cell_in(after, [&](int r, int c, const Cell& cell) {
        if (cell.value.is_empty() && !cell.has_formula()) return;
        x.last_row = std::max(x.last_row, r);
        x.last_col = std::max(x.last_col, c);
      });
    } else if (before.r1 >= was.last_row || before.c1 >= was.last_col || after.r1 >= was.last_row ||
               after.c1 >= was.last_col) {
      x = extent_of(ws);
    }
    if (x == was) return;
    if (!settling_) {
      extent_stamp_[&ws] = ++stamp_;
      return;
    }
    // One that acted reading whole columns by their values alone is not
    // moved by empty cells the sheet gains or loses past them (a value in
    // its columns reaches it as any write does).
    if (auto w = whole_readers_.find(&ws); w != whole_readers_.end())
      for (FormulaId r : w->second)
        if (!is(r, kActed) || !reads_whole_by_values(r)) make_dirty(r, kNone, false);
  }

  // While settling, where formula i's result was kept out (#SPILL!): it is
  // dirty again when something there changes.
  void note_blocked(FormulaId i, const std::optional<RangeRef>& blocked) {
    auto old = wanted_.find(i);
    if (!blocked && old == wanted_.end()) return;
    const Worksheet* ws = &sheet_of(i);
    if (settling_ && old != wanted_.end()) blocked_[ws].remove_tagged(old->second, i);
    if (!blocked) {
      wanted_.erase(old);
      return;
    }
    wanted_[i] = *blocked;
    if (settling_) blocked_[ws].add({*blocked, fs_[i].row, fs_[i].col, i});
  }

  // Formula r reads a cell that changed (`via_wanted`: one where its result
  // was kept out), by the write of formula `cause`.
  void make_dirty(FormulaId r, FormulaId cause, bool via_wanted) {
    const std::uint16_t s = st_[r];
    if (!(s & kEvaluated) || (s & (kFrozen | kUnfinished)) || fs_[r].kept || !fs_[r].expr) return;
    if (s & kActed) {
      if (via_wanted) {
        if (!(s & kDirty)) {
          mark(r, kRespill);
          dirty(r);
        }
      } else {
        rings_due_.push_back(r);  // what it read changed after it acted
      }
      return;
    }
    if (cause == r && !via_wanted) {
      if (reads_own_result(r)) rings_due_.push_back(r);  // its own result changed a cell it reads
      return;
    }
    if (s & kDirty) {
      // Made dirty while its stream runs, or by what its own write did
      // (another result it took the cells of): it goes once more.
      if (running_.count(r) || r == writing_) mark(r, kRedo);
      return;
    }
    dirty(r);
  }
  void dirty(FormulaId r) {
    mark(r, kDirty);
    graph_.set_busy(r);
    const Worksheet& ws = sheet_of(r);
    const AreaIndex::Entry e{area_of(ws, fs_[r]), fs_[r].row, fs_[r].col, r};
    if (dirty_batch_)
      (*dirty_batch_)[&ws].push_back(e);
    else
      dirty_areas_[&ws].add(e);
    queue_.push_back(r);
    ring_candidates_.push_back(r);
  }

  // Formula i is calculated: the formulas waiting for it go on.
  void settled(FormulaId i) {
    if (running_.erase(i)) --dirty_running_;
    waiting_.erase({position_[i], i});
    complete(i);
    if (!is(i, kDirty)) {
      graph_.clear_busy(i);
      return;
    }
    if (is(i, kRedo)) {
      unmark(i, kRedo);
      queue_.push_back(i);
      return;
    }
    unmark(i, kDirty);
    graph_.clear_busy(i);
    const Worksheet& ws = sheet_of(i);
    dirty_areas_[&ws].remove_tagged(area_of(ws, fs_[i]), i);
    auto w = waiters_.find(i);
    if (w == waiters_.end()) return;
    std::vector<FormulaId> released = std::move(w->second);
    waiters_.erase(w);
    for (FormulaId r : released) {
      waiting_.erase({position_[r], r});
      if (is(r, kDirty)) queue_.push_back(r);
    }
  }

  // The dirty formulas left all wait for one another: follow the waits from
  // the first to the ring they end in; its first member goes now.
  void break_wait_ring() {
    FormulaId x = waiting_.begin()->second;
    std::unordered_map<FormulaId, std::size_t> seen;
    std::vector<FormulaId> path;
    while (!seen.count(x)) {
      seen.emplace(x, path.size());
      path.push_back(x);
      const FormulaId g = waits_for(x);
      if (g == kNone) {  // it may go after all
        waiting_.erase({position_[x], x});
        queue_.push_back(x);
        return;
      }
      x = g;
    }
    FormulaId first = x;
    for (std::size_t k = seen[x]; k < path.size(); ++k)
      if (position_[path[k]] < position_[first]) first = path[k];
    waiting_.erase({position_[first], first});
    run_again(first);
  }

  void rings_due() {
    std::vector<FormulaId> due;
    due.swap(rings_due_);
    for (FormulaId r : due) {
      if (is(r, kFrozen) || is(r, kUnfinished)) continue;
      if (freeze_ring_of(r)) continue;
      if (is(r, kActed)) {
        // It acted on cells that changed since, yet reads no result of its
        // own: it does not act again, and says so.
        freeze({r}, Value::error(ErrorCode::kCalc, "what it reads changed after it ran; it does not run twice in a "
                                                   "calculation (calculate again)"));
      } else if (!is(r, kDirty)) {
        dirty(r);
      }
    }
  }

  // Formula i went round kMaxRuns times and belongs to no ring: it shows so,
  // and keeps it.
  void never_settles(FormulaId i) {
    freeze({i}, Value::error(ErrorCode::kCalc, "the result never settles"));
  }

  // The ring through formula x (see ring_through); false when x is on
  // none. Every member shows the ring.
  bool freeze_ring_of(FormulaId x) {
    std::vector<FormulaId> ring = ring_through(x, true);
    if (ring.empty()) return false;
    freeze(ring, ring_error(ring));
    return true;
  }

  // The members of a ring show `error` and keep it; the formulas reading
  // them go on.
  void freeze(std::vector<FormulaId> ring, const Value& error) {
    for (FormulaId m : ring) mark(m, kFrozen);
    for (FormulaId m : ring) {
      unmark(m, kRespill | kRedo);
      write_value(m, error);
      if (is(m, kDirty)) {
        unmark(m, kDirty);
        const Worksheet& ws = sheet_of(m);
        dirty_areas_[&ws].remove_tagged(area_of(ws, fs_[m]), m);
      }
      if (running_.erase(m)) --dirty_running_;
      waiting_.erase({position_[m], m});
      complete(m);
      if (auto w = waiters_.find(m); w != waiters_.end()) {
        std::vector<FormulaId> released = std::move(w->second);
        waiters_.erase(w);
        for (FormulaId r : released) {
          waiting_.erase({position_[r], r});
          if (is(r, kDirty)) queue_.push_back(r);
        }
      }
      graph_.clear_busy(m);
    }
  }

  // What the members of a ring show: of results that read one another's
  // cells (`results`), or of formula cells. The first members (by their
  // places in the order) are named.
  Value ring_error(std::vector<FormulaId> ring, bool results = true) const {
    if (ring.size() == 1)
      return Value::error(ErrorCode::kCalc, results ? std::string("circular reference: its result covers cells it reads")
                                                    : "circular reference: " + cell_name(sheet_of(ring[0]), fs_[ring[0]].row,
                                                                                         fs_[ring[0]].col) +
                                                          " reads its own cell");
    std::sort(ring.begin(), ring.end(), [&](FormulaId a, FormulaId b) { return position_[a] < position_[b]; });
    constexpr std::size_t kNamed = 5;
    std::string names;
    const std::size_t shown = std::min(ring.size(), kNamed);
    for (std::size_t k = 0; k < shown; ++k) {
      const Worksheet& ws = sheet_of(ring[k]);
      if (k) names += k + 1 == shown && ring.size() == shown ? " and " : ", ";
      names += cell_name(ws, fs_[ring[k]].row, fs_[ring[k]].col);
    }
    if (ring.size() > shown) names += " and " + std::to_string(ring.size() - shown) + " more";
    return Value::error(ErrorCode::kCalc, std::string("circular reference: ") + (results ? "the results of " : "") +
                                              names + " read one another's cells");
  }

  // Rings of cells. A formula the dependency order cannot reach reads its
  // own cell through others (A1 reads B1, which reads A1), or reads the
  // cell of such a formula, directly or through others. Once nothing is
  // ready in the first pass, the rings among the formulas not reached are
  // found from the reads of formula cells (CellReads): every member shows
  // the ring and keeps it, a formula of another program among them keeps its
  // saved value, and what reads them goes on in order, reading the members'
  // errors as it reads any error. A formula waiting for a stream or for a
  // formula that acts is on no such ring: it is left to wait. True when a
  // ring was found.
  bool rings_of_cells() {
    if (order_.size() == fs_.size()) return false;
    std::vector<FormulaId> starts;
    for (FormulaId i = 0; i < fs_.size(); ++i)
      if (!is(i, kVisited)) starts.push_back(i);
    std::vector<std::vector<FormulaId>> rings = rings_.rings_from(CellReads(*this), starts);
    for (auto& ring : rings) freeze_cells(std::move(ring));
    return !rings.empty();
  }
  // The members of a ring of cells take their place in the order (by their
  // positions) and show the ring; the formulas reading them may go.
  void freeze_cells(std::vector<FormulaId> ring) {
    std::sort(ring.begin(), ring.end());
    for (FormulaId m : ring) pending_[m] = kNeverReady;  // what it reads never releases it
    for (FormulaId m : ring) visit(m);
    const Value error = ring_error(ring, false);
    for (FormulaId m : ring) {
      if (!fs_[m].kept) {
        mark(m, kFrozen);
        write_value(m, error);
      }
      complete(m);
    }
  }
  static constexpr std::uint32_t kNeverReady = std::uint32_t{1} << 31;

  // The reads of formula cells among the formulas the dependency order has
  // not reached: y reads x when a range of y's meets x's cell (a formula
  // reading its own cell reads itself).
  class CellReads final : public ReadGraph {
   public:
    explicit CellReads(Calculation& c) : c_(c) {}
    std::size_t size() const override { return c_.fs_.size(); }
    void each_reader(Node x, const Visit& fn) const override {
      c_.for_each_user(x, [&](FormulaId y) {
        if (!c_.is(y, kVisited)) fn(y);
      });
    }

   private:
    Calculation& c_;
  };

  // The reads of the areas results cover, now or (`ever`) at any time of
  // this calculation, among the formulas calculated and not yet frozen
  // (for_each_reader, for_each_source).
  class ResultReads final : public TwoWayReadGraph {
   public:
    ResultReads(Calculation& c, bool ever) : c_(c), ever_(ever) {}
    std::size_t size() const override { return c_.fs_.size(); }
    void each_reader(Node x, const Visit& fn) const override { c_.for_each_reader(x, fn, ever_); }
    void each_source(Node x, const Visit& fn) const override { c_.for_each_source(x, fn, ever_); }

   private:
    Calculation& c_;
    bool ever_;
  };

  // Whether formula y takes part in rings (calculated, not kept, not frozen).
  bool in_play(FormulaId y) const {
    return is(y, kEvaluated) && !is(y, kFrozen) && !is(y, kUnfinished) && !fs_[y].kept && fs_[y].expr;
  }
  // The cells formula x's result covers now, or (`ever`) the smallest
  // area holding every area it covered in this calculation.
  RangeRef covered(FormulaId x, bool ever) const {
    if (ever)
      if (auto it = ever_.find(x); it != ever_.end()) return it->second;
    return area_of(sheet_of(x), fs_[x]);
  }
  // fn(y) for each formula y that reads a cell of x's result (or has its
  // result kept out by it).
  template <class Fn>
  void for_each_reader(FormulaId x, Fn&& fn, bool ever = false) const {
    const Worksheet& ws = sheet_of(x);
    const RangeRef area = covered(x, ever);
    if (auto it = reads_.find(&ws); it != reads_.end())
      it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
        if (in_play(e.tag) && (e.tag != x || reads_own_result(x))) fn(e.tag);
        return false;
      });
    if (auto it = blocked_.find(&ws); it != blocked_.end())
      it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
        if (e.tag != x && in_play(e.tag)) fn(e.tag);
        return false;
      });
  }
  // Whether formula x reads a cell its result covers (besides its own): a
  // cell of a fixed area holding a formula of its own is that formula's.
  bool reads_own_result(FormulaId x) const {
    const Worksheet& own = sheet_of(x);
    const RangeRef area = area_of(own, fs_[x]);
    bool found = false;
    std::vector<const Expr*> todo;
    for_each_read(book_, const_cast<Worksheet*>(&own), fs_[x], todo, [&](const Worksheet* ws, const RangeRef& read) {
      if (found || ws != &own || !AreaIndex::meets(read, area)) return;
      const RangeRef meet = intersection(read, area);
      long long others = meet.count();  // the cells of the meeting that are not x's result
      own.for_each_cell_in(meet, [&](int r, int c, const Cell& cell) {
        if ((r == fs_[x].row && c == fs_[x].col) || cell.has_formula()) --others;
      });
      found = others > 0;
    });
    return found;
  }
  // fn(y) for each formula y whose result covers a cell x reads (or where
  // x's result was kept out).
  template <class Fn>
  void for_each_source(FormulaId x, Fn&& fn, bool ever = false) {
    auto look_in = [&](const Worksheet* ws, const RangeRef& area, bool wanted) {
      if (auto it = index_.find(ws); it != index_.end())
        it->second.within(area, [&](FormulaId y) {
          if (in_play(y) && !(wanted && y == x)) fn(y);
        });
      auto& areas = ever ? ever_areas_ : areas_;
      if (auto it = areas.find(ws); it != areas.end())
        it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
          if (in_play(e.tag) && !(wanted && e.tag == x)) fn(e.tag);
          return false;
        });
    };
    std::vector<const Expr*> todo;
    for_each_read(book_, &sheet_of(x), fs_[x], todo,
                  [&](const Worksheet* ws, const RangeRef& area) { look_in(ws, area, false); });
    if (auto w = wanted_.find(x); w != wanted_.end()) look_in(&sheet_of(x), w->second, true);
  }

  // The ring through x (see RingFinder::ring_through), by the areas the
  // results cover now or (`ever`) covered at any time of this calculation:
  // two results that keep moving each other read one another's cells only
  // by turns. Empty when x is on none.
  std::vector<FormulaId> ring_through(FormulaId x, bool ever) {
    if (!in_play(x)) return {};
    return rings_.ring_through(ResultReads(*this, ever), x);
  }

  // Once everything has settled: the rings among the formulas that were
  // made dirty and every formula their results reach, by the areas the
  // results cover now. Each ring found is frozen.
  void check_rings() {
    std::vector<FormulaId> starts;
    starts.swap(ring_candidates_);
    std::erase_if(starts, [&](FormulaId s) { return !in_play(s); });
    for (auto& ring : rings_.rings_from(ResultReads(*this, false), starts)) freeze(ring, ring_error(ring));
  }

  // Acting (host/calc/acting.h): the formulas waiting to act that the rule
  // lets go act now, in the order of their positions; those of a tie show
  // it and never act.
  bool act_ready() {
    const ActChoice choice = choose_acts(graph_, deferred_, [this](FormulaId x) { return state_of(x); });
    if (choice.go.empty() && choice.ties.empty()) return false;
    for (const auto& t : choice.ties) tie(t);
    std::vector<FormulaId> go = choice.go;
    std::sort(go.begin(), go.end(), [&](FormulaId a, FormulaId b) { return position_[a] < position_[b]; });
    for (FormulaId a : go) unmark(a, kActs);
    deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(), [&](FormulaId a) { return !is(a, kActs); }),
                    deferred_.end());
    for (FormulaId a : go) act(a);
    return true;
  }

  void act(FormulaId a) {
    mark(a, kActed);
    if (evaluate_one(a)) {
      complete(a);
      graph_.clear_busy(a);
    }
  }

  // The members of a tie: each shows it, none acts (or is calculated).
  void tie(const std::vector<FormulaId>& members) {
    // Each names at most kNamed of the others (the first ones), and how
    // many more there are.
    constexpr std::size_t kNamed = 5;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < members.size() && k <= kNamed; ++k)
      names.push_back(cell_name(sheet_of(members[k]), fs_[members[k]].row, fs_[members[k]].col));
    for (std::size_t k = 0; k < members.size(); ++k) {
      const FormulaId a = members[k];
      std::vector<std::string> others;
      for (std::size_t j = 0; j < names.size() && others.size() < kNamed; ++j)
        if (j != k) others.push_back(names[j]);
      if (const std::size_t more = members.size() - 1 - others.size())
        others.push_back(std::to_string(more) + " more");
      unmark(a, kActs);
      mark(a, kActed | kEvaluated);
      freeze({a}, Value::error(ErrorCode::kCalc, tie_text(others)));
    }
    deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(), [&](FormulaId a) { return !is(a, kActs); }),
                    deferred_.end());
  }

  static bool covers(const RangeRef& outer, const RangeRef& inner) {
    return inner.r0 >= outer.r0 && inner.c0 >= outer.c0 && inner.r1 <= outer.r1 && inner.c1 <= outer.c1;
  }

  // The calculation halted: a formula the calculation cannot vouch for
  // shows the stop: one never calculated, waiting to act or to be
  // calculated again, one that read a cell changed after it, and every one
  // reading such a formula's cells. A stopped stream keeps its last value;
  // a ring its error.
  void halt() {
    settling_ ? halt_settling() : halt_first_pass();
  }

  // Halted before settling began: a formula calculated in the first pass
  // is right unless a later write met what it read or it read the cells of
  // one that is not (in evaluation order, so one walk decides). The first
  // pass goes sheet by sheet and row by row: of the writes after a formula,
  // the one whose area starts first (row, then column) tells most formulas
  // apart at once (they read before it); the others are looked up in an
  // index of the writes, made only when there are few enough to index
  // within the halt's time (kLookedUpWrites), else they show the stop too
  // (not known to be right). The walk has CalcOptions::halt_vouch_seconds:
  // the formulas it did not reach by then show the stop.
  static constexpr std::size_t kLookedUpWrites = 1 << 16;
  void halt_first_pass() {
    struct Later {
      std::vector<std::uint32_t> stamps;
      std::vector<FormulaId> ids;
      std::vector<std::pair<int, int>> first;  // the first top-left corner of the writes from here on
      std::size_t hint = 0;                     // where the last search ended (formulas go in stamp order)
      // The first write after `stamp`.
      std::size_t after(std::uint32_t stamp) {
        const std::size_t n = stamps.size();
        for (std::size_t k = hint, steps = 0; steps < 8 && k <= n; ++k, ++steps)
          if ((k == 0 || stamps[k - 1] <= stamp) && (k == n || stamps[k] > stamp)) return hint = k;
        return hint = static_cast<std::size_t>(std::upper_bound(stamps.begin(), stamps.end(), stamp) - stamps.begin());
      }
    };
    std::map<const Worksheet*, Later> later;
    Later* last = nullptr;
    const Worksheet* last_ws = nullptr;
    for (const Change& e : events_) {
      if (e.ws != last_ws || !last) {
        last = &later[e.ws];
        last_ws = e.ws;
        if (last->stamps.empty()) {
          last->stamps.reserve(events_.size());
          last->ids.reserve(events_.size());
          last->first.reserve(events_.size());
        }
      }
      Later& l = *last;
      l.stamps.push_back(e.stamp);
      l.ids.push_back(e.id);
      l.first.push_back({e.area.r0, e.area.c0});
    }
    for (auto& [ws, l] : later)
      for (std::size_t k = l.first.size(); k-- > 1;) l.first[k - 1] = std::min(l.first[k - 1], l.first[k]);
    const bool look_up = events_.size() <= kLookedUpWrites;
    std::optional<std::map<const Worksheet*, AreaIndex>> changes;  // made when first needed
    std::map<const Worksheet*, RowBlocks> unknown;                   // the areas of the formulas not vouched for
    std::vector<bool> reads_unknown(fs_.size(), false);              // reads the cell of one
    std::vector<FormulaId> out;
    const double vouch_from = processor_seconds();
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const FormulaId i = order_[k];
      if (k % 1024 == 0 && k > 0 && processor_seconds() - vouch_from >= options_.halt_vouch_seconds) {
        // Out of time: the formulas not looked at are not vouched for.
        for (; k < order_.size(); ++k)
          if (const FormulaId j = order_[k]; !fs_[j].kept && !is(j, kStreamed) && !is(j, kFrozen)) out.push_back(j);
        break;
      }
      if (fs_[i].kept || is(i, kStreamed) || is(i, kFrozen)) continue;  // a ring keeps its error
      bool bad = !is(i, kEvaluated);
      if (!bad && fs_[i].expr) {
        auto meets = [&](const Worksheet* ws, const RangeRef& area) {
          if (auto l = later.find(ws); l != later.end()) {
            const auto& st = l->second.stamps;
            std::size_t k = l->second.after(eval_stamp_[i]);
            while (k < st.size() && l->second.ids[k] == i) ++k;  // its own writes
            if (k < st.size() && l->second.first[k] <= std::pair<int, int>{area.r1, area.c1}) {
              if (!look_up) return true;
              if (!changes) changes = changes_index();
              auto it = changes->find(ws);
              if (it != changes->end() && it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
                    return e.tag > eval_stamp_[i];
                  }))
                return true;
            }
          }
          if (auto u = unknown.find(ws); u != unknown.end() && u->second.meets(area)) return true;
          if (auto x = extent_stamp_.find(ws); is_whole(area) && x != extent_stamp_.end() && x->second > eval_stamp_[i])
            return true;
          return false;
        };
        for_each_read(book_, &sheet_of(i), fs_[i], scratch_, [&](Worksheet* ws, const RangeRef& area) {
          bad = bad || meets(ws, area);
        });
        if (!bad && !wanted_.empty())
          if (auto w = wanted_.find(i); w != wanted_.end()) bad = meets(&sheet_of(i), w->second);
      }
      if (!bad && !reads_unknown[i]) continue;
      // Its readers are not vouched for either: those of its cell (later in
      // the order) are marked, the rest of its area (when it has one) asked.
      for_each_user(i, [&](FormulaId r) { reads_unknown[r] = true; });
      const Worksheet& ws = sheet_of(i);
      if (const RangeRef area = area_of(i); !area.single_cell()) unknown[&ws].add(area);
      out.push_back(i);
    }
    std::vector<bool> stop(fs_.size(), false);
    for (FormulaId i : out) stop[i] = true;
    for (std::size_t i = 0; i < fs_.size(); ++i)
      if (!is(i, kVisited) && !fs_[i].kept) stop[i] = true;
    leave_unfinished(stop);
  }

  // The formulas marked show the stop: each cell written in place, a
  // spill's other cells emptied first; a fixed array area through the
  // writer (which fills it).
  void leave_unfinished(const std::vector<bool>& stop) {
    std::vector<FormulaId> fixed;
    for (std::size_t sheet = 0; sheet < book_.sheet_count(); ++sheet) {
      Worksheet& ws = *book_.sheet(sheet);
      for (FormulaId i = sheet_start_[sheet]; i < sheet_end(sheet); ++i) {
        if (!stop[i] || is(i, kUnfinished)) continue;
        const Formula& f = fs_[i];
        Cell* cell = ws.cells().find(f.row, f.col);
        if (!cell) continue;
        if (is(i, kArea)) {
          if (cell->array_formula) {
            fixed.push_back(i);
            continue;
          }
          ws.empty_anchored_area(f.row, f.col);
          unmark(i, kArea);
          cell = ws.cells().find(f.row, f.col);  // the row may have lost cells
        }
        cell->value = stopped_;
        cell->shows_time = false;
        mark(i, kUnfinished);
      }
    }
    for (FormulaId i : fixed) leave_unfinished(i);
  }

  // The formulas of sheet `sheet` are ids sheet_start_[sheet] ..
  // sheet_end(sheet) - 1, numbered in the order of its cells, row by row.
  FormulaId sheet_end(std::size_t sheet) const {
    return sheet + 1 < sheet_start_.size() ? sheet_start_[sheet + 1] : static_cast<FormulaId>(fs_.size());
  }
  // fn(id, cell) for each formula of `sheet` with an id in [from, to), in
  // order: their cells are found by walking the sheet's cells row by row,
  // not by a search each. fn must not add or remove cells.
  template <class Fn>
  void walk_formulas(std::size_t sheet, FormulaId from, FormulaId to, Fn&& fn) {
    if (from >= to) return;
    FormulaId next = from;
    book_.sheet(sheet)->for_each_cell_in_mut(
        RangeRef{fs_[from].row, 0, fs_[to - 1].row, kMaxCols - 1}, [&](int r, int c, Cell& cell) {
          while (next < to && (fs_[next].row < r || (fs_[next].row == r && fs_[next].col < c))) ++next;
          if (next < to && fs_[next].row == r && fs_[next].col == c) fn(next++, cell);
        });
  }

  // Halted while settling or acting: the formulas not settled, and every
  // formula reading their cells, show the stop.
  void halt_settling() {
    std::vector<FormulaId> out;
    std::vector<bool> seen(fs_.size(), false);
    auto add = [&](FormulaId i) {
      if (seen[i] || fs_[i].kept || is(i, kFrozen) || (is(i, kStreamed) && !is(i, kDirty))) return;
      seen[i] = true;
      out.push_back(i);
    };
    for (std::size_t i = 0; i < fs_.size(); ++i)
      if (!is(i, kEvaluated) || is(i, kDirty) || is(i, kActs)) add(static_cast<FormulaId>(i));
    for (std::size_t k = 0; k < out.size(); ++k) {
      const FormulaId u = out[k];
      for_each_user(u, add);  // the readers of its cell
      // The readers of the rest of its area, when it has one.
      if (is(u, kEvaluated) && is(u, kArea)) for_each_reader(u, add);
    }
    settling_ = false;
    std::vector<bool> stop(fs_.size(), false);
    for (FormulaId i : out) stop[i] = true;
    leave_unfinished(stop);
  }

  CalcReport report() {
    CalcReport report;
    for (std::size_t sheet = 0; sheet < book_.sheet_count(); ++sheet) {
      const Worksheet& ws = *book_.sheet(sheet);
      walk_formulas(sheet, sheet_start_[sheet], sheet_end(sheet), [&](FormulaId i, const Cell& cell) {
        const Formula& f = fs_[i];
        if (f.kept) {
          if (report.kept++ < CalcReport::kCellsNamed) report.kept_cells.push_back(cell_name(ws, f.row, f.col));
          return;
        }
        if (is(i, kUnfinished)) {
          ++report.errors;
          if (report.not_calculated++ < CalcReport::kCellsNamed)
            report.not_calculated_cells.push_back(cell_name(ws, f.row, f.col));
          return;
        }
        ++report.formulas;
        if (is(i, kStopped)) {
          ++report.stopped;
          report.stopped_cells.push_back(cell_name(ws, f.row, f.col));
        }
        if (cell.value.is_error()) {
          ++report.errors;
          report.messages.add(ws.name(), f.row, f.col, cell.value);
        } else if (const std::string* cut = writer_.cut(&ws, f.row, f.col)) {
          report.cut.push_back(cell_name(ws, f.row, f.col) + ": " + *cut);
        }
      });
    }
    return report;
  }

  Application& app_;
  Workbook& book_;
  const CalcOptions& options_;
  ResultWriter writer_;
  const Value stopped_ = stopped_kernel_value();  // what a formula the halt left shows

  // read_spills
  std::vector<Formula> fs_;
  std::vector<FormulaId> sheet_start_;  // the first formula id of each sheet
  std::map<const Worksheet*, SheetIndex> index_;
  std::unordered_map<FormulaId, Value> parse_errors_;
  FormulaForms parser_;
  Value refusal_;  // the error of the last formula refused for a limit
  std::string last_syntax_;  // the last text's problem, and its error
  Value syntax_error_;
  std::vector<ExprPtr> held_;
  std::array<Seen, 64> seen_{};
  std::vector<const Expr*> scratch_;
  std::vector<std::pair<Worksheet*, std::pair<int, int>>> spilled_;     // cells filled by earlier spills
  std::vector<std::pair<Worksheet*, std::pair<int, int>>> old_spills_;  // their anchors
  std::map<const Worksheet*, AreaIndex> kept_areas_;
  std::vector<std::pair<Worksheet*, RangeRef>> fixed_areas_;  // of fixed array formulas
  std::vector<FormulaId> with_area_;                          // those formulas (kArea once st_ is made)

  // order and calculate
  std::vector<std::uint32_t> pending_;
  std::vector<std::size_t> first_;
  std::vector<FormulaId> users_;
  // The ready formulas, lowest id first: those reading no formula, taken in
  // id order, and those released by the formulas they read.
  struct Ready {
    std::vector<bool> initial;
    std::size_t next = 0;  // the first initial formula not yet taken
    std::priority_queue<FormulaId, std::vector<FormulaId>, std::greater<>> released;
    void skip() {
      while (next < initial.size() && !initial[next]) ++next;
    }
    bool empty() const { return next >= initial.size() && released.empty(); }
    FormulaId pop() {
      if (!released.empty() && (next >= initial.size() || released.top() < next)) {
        FormulaId i = released.top();
        released.pop();
        return i;
      }
      FormulaId i = static_cast<FormulaId>(next++);
      skip();
      return i;
    }
    void push(FormulaId i) { released.push(i); }
  } ready_;
  std::vector<FormulaId> order_;       // evaluation order
  std::vector<std::uint32_t> position_;  // in evaluation order (kUnvisited)
  std::vector<std::uint16_t> st_;
  // The results' cells and texts take the heap in large steps (one
  // calculation at a time: the host thread's).
  HeapGrowth heap_;
  bool halted_ = false;
  std::optional<double> stop_cpu_;  // processor seconds when the stop was first seen
  const char* stop_phase_ = "";     // the phase it came in
  bool stop_before_any_ = false;    // before any formula was calculated
  const char* step_ = "";           // the step of the calculation running (begin_step)
  bool acts_refused_ = false;       // a stop was asked: nothing acts (acting_stopped)
  double refused_cpu_ = 0;          // processor seconds when that was first seen
  // The processor time the calculation goes on for after the stop: the
  // grace asked, less the halt's own walk over the formulas (about
  // kHaltSecondsPerFormula each), so that a book of millions of formulas
  // halts about as soon after the stop as a small one.
  double grace_ = 0;
  // While set, the areas of formulas made dirty are gathered here, to be
  // indexed at once, rather than added to dirty_areas_ one by one.
  std::map<const Worksheet*, std::vector<AreaIndex::Entry>>* dirty_batch_ = nullptr;
  static constexpr double kHaltSecondsPerFormula = 2e-7;
  const char* phase_ = nullptr;     // the phase of the last checkpoint
  std::size_t phase_total_ = 0;
  // The time of each evaluation and of each write of the first pass that
  // changed more than a formula's own cell.
  std::uint32_t stamp_ = 0;
  std::vector<std::uint32_t> eval_stamp_;
  struct Change {
    const Worksheet* ws;
    RangeRef area;
    FormulaId id;
    std::uint32_t stamp;
  };
  std::vector<Change> events_;
  std::map<const Worksheet*, Extent> extents_;                  // of the sheets whose whole rows or columns are read
  std::map<const Worksheet*, std::uint32_t> extent_stamp_;      // its last change in the first pass
  std::map<const Worksheet*, std::vector<FormulaId>> whole_readers_;
  std::unordered_map<FormulaId, RangeRef> wanted_;  // where a result was kept out (#SPILL!)
  FormulaId writing_ = kNone;                       // whose result the writer writes now
  // Settling
  bool settling_ = false;
  std::vector<std::uint16_t> runs_;  // calculated again this many times
  std::map<const Worksheet*, AreaIndex> reads_, blocked_, dirty_areas_, areas_;
  std::unordered_map<FormulaId, RangeRef> ever_;      // see covered()
  std::map<const Worksheet*, AreaIndex> ever_areas_;  // those of ever_ past one cell
  std::deque<FormulaId> queue_;
  std::set<std::pair<std::uint32_t, FormulaId>> waiting_;
  std::unordered_map<FormulaId, std::vector<FormulaId>> waiters_;
  std::unordered_set<FormulaId> running_;  // streams calculated again, not yet ended
  std::size_t dirty_running_ = 0;
  std::vector<FormulaId> rings_due_, ring_candidates_;
  RingFinder rings_;
  // Acting
  std::vector<FormulaId> deferred_;          // waiting to act, in evaluation order
  std::unordered_set<FormulaId> streaming_;  // whose streams run
  std::unordered_map<FormulaId, std::variant<Value, CellArray>> acted_results_;
  std::size_t streams_ended_ = 0;
  MoveGraph graph_;  // what may still move: built by the look
  bool unparked_ = false;  // nothing else was left: the parked formulas went
  HostCallContext::StatusChannel status_;
  std::unique_ptr<HostCallContext> spare_;
  std::vector<std::unique_ptr<HostCallContext>> stream_contexts_;
  // Declared after the contexts: streams still open when it goes (only if
  // something threw) are closed while their contexts live.
  std::optional<StopCheck> stop_check_;
  std::optional<StreamRunner> runner_;
};

}  // namespace

std::vector<ReachingCell> cells_reaching_out(const Workbook& book) {
  std::vector<ReachingCell> out;
  // Read from the parsed form, the one the evaluator runs, so every
  // spelling it accepts (any blank, tab or line end before "(", any letter
  // case, a call nested anywhere, a quoted sheet name holding '"') is
  // listed. The forms stay in the cells for the calculation that follows;
  // a form shared by a filled column is walked once.
  FormulaForms parser(&book.formula_terms());
  ExprPtr last_form;  // held: its address is never another form's
  bool last_reaches = false;
  for (std::size_t s = 0; s < book.sheet_count(); ++s) {
    const Worksheet& ws = *book.sheet(s);
    ws.for_each_cell([&](int r, int c, const Cell& cell) {
      if (!cell.has_formula()) return;
      ExprPtr expr = cell.parsed(r, c);
      if (!expr) {
        auto parsed = parser.parse(cell.formula(), r, c);
        // A text that does not parse runs nothing; one refused for a limit
        // may still be run by another pass, so its text tells.
        if (!parsed.ok() && parsed.status().code() == Status::Code::kUnsupported &&
            calls_name(cell.formula(), [](const std::string& name) {
              const FunctionSpec* f = Registry::global().function(name);
              return f && f->reaches_out;
            }))
          out.push_back({cell_name(ws, r, c), "=" + std::string(cell.formula())});
        if (!parsed.ok()) return;
        expr = std::move(*parsed);
        cell.set_parsed(expr, r, c);
      }
      if (expr != last_form) {
        last_form = expr;
        last_reaches = calls_reaching_out(expr);
      }
      if (last_reaches) out.push_back({cell_name(ws, r, c), "=" + std::string(cell.formula())});
    });
  }
  return out;
}

void write_result(Worksheet& sheet, int row, int col, const Value& v) {
  ResultWriter(max_workbook_cells(Settings::global())).write_value(sheet, row, col, v);
}

void write_array_result(Worksheet& sheet, int row, int col, const CellArray& a) {
  ResultWriter(max_workbook_cells(Settings::global())).write_array(sheet, row, col, a);
}

CalcReport recalculate(Application& app, Workbook& book, const CalcOptions& options) {
  return Calculation(app, book, options).run();
}

}  // namespace bx
