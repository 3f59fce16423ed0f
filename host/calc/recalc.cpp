#include "host/calc/recalc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/bulk.h"
#include "core/stop.h"
#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/cell_error.h"
#include "host/calc/formula.h"
#include "host/services/services.h"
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
  bool kept = false;
};
static_assert(kMaxCols <= 65536, "a column fits Formula::col");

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

// Formula ids are 32-bit: a workbook holds far fewer formulas than that.
using FormulaId = std::uint32_t;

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

// Writes results into cells, spilling arrays: the one place that decides
// where a result may go. A writer remembers the spills it made (their
// cells keep every later spill out until their anchor writes again), the
// fixed areas that cut their results and the areas reserved for it
// (reserve()); merged areas come from the sheets. Host thread only.
class ResultWriter {
 public:
  explicit ResultWriter(std::size_t max_cells) : max_cells_(max_cells) {}

  // No spill writes into `area` of `ws` but the one anchored at (row, col).
  void reserve(const Worksheet* ws, const RangeRef& area, int row, int col) { areas_of(*ws).add({area, row, col}); }

  // A single value into the cell; into every cell of a fixed array area.
  // The spill the anchor made before goes.
  void write_value(Worksheet& ws, int row, int col, const Value& v) {
    blocked_.reset();
    Cell* cell = ws.cells().find(row, col);
    if (cell && !cell->array_range().single_cell()) {
      if (cell->array_formula) return write_array(ws, row, col, CellArray::column({v}));
      forget_spill(ws, row, col);
      cell = ws.cells().find(row, col);  // the row may have lost cells
    }
    Cell& target = cell ? *cell : ws.cell_mut(row, col);
    target.value = within_cell_limits(v);
    target.shows_time = false;
  }

  // An array: fills a fixed array area, or spills right and down (see
  // recalc.h); the spill the anchor made before goes first.
  void write_array(Worksheet& ws, int row, int col, const CellArray& given) {
    blocked_.reset();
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
  static void set(Cell& cell, Value v, bool column_has_times = false) {
    cell.shows_time = column_has_times && v.is_date();
    cell.value = std::move(v);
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
    ws.for_each_cell_in(area, [&](int r, int c, const Cell& x) {
      if (why || (r == row && c == col) || (x.value.is_empty() && !x.has_formula())) return;
      why = cell_address(r, c) + " is not empty";
      if (!x.spilled || x.has_formula()) return;
      if (const AreaIndex::Entry* other = spill_holding(ws, r, c))
        why = cell_address(r, c) + " holds the result of " + cell_address(other->row, other->col);
    });
    return why;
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
//   calculate          each formula evaluated and its result written and
//                      checked by the ResultWriter (where a spill may go is
//                      decided there alone), streams run to their end, and
//                      the formulas that read a spill made after them once
//                      more;
//   report             what the calculation gives back.
class Calculation {
 public:
  Calculation(Application& app, Workbook& book, const CalcOptions& options)
      : app_(app), book_(book), options_(options), writer_(max_workbook_cells(Settings::global())) {}

  CalcReport run() {
    // The stop reaches streams through the runner, long kernels (distinct
    // rows, groups) through their polls and the phases here through
    // checkpoint(); all go through one StopCheck, which calls should_stop
    // from one thread at a time.
    if (options_.should_stop) stop_check_.emplace(options_.should_stop);
    read_spills();
    clear_old_extents();
    order();
    calculate();
    calculate_again();
    end_phase();
    return report();
  }

 private:
  // What each phase is called in its progress (CalcOptions::on_phase).
  static constexpr const char* kReading = "reading formulas";
  static constexpr const char* kOrdering = "ordering formulas";
  static constexpr const char* kCalculating = "calculating";
  static constexpr const char* kCalculatingAgain = "calculating again";
  // A phase looks at the stop and the clock every this many steps.
  static constexpr std::size_t kCheckEvery = 1024;

  // Step `done` of `total` of a phase's loop: true once the calculation
  // halts. Once the stop is asked (seen at any step, asked of should_stop
  // every kCheckEvery steps at least), the calculation goes on for
  // CalcOptions::stop_grace_seconds of processor time (the quick formulas
  // still calculate, as when only streams and long functions saw the stop;
  // the clock is read every kClockEvery steps), then halts: every phase
  // left does only what keeps the book whole, and the formulas not
  // calculated show #N/A "stopped before it finished". The progress goes to
  // CalcOptions::on_phase every kCheckEvery steps.
  bool checkpoint(const char* phase, std::size_t done, std::size_t total) {
    if (halted_) return true;
    const bool every = done % kCheckEvery == 0;
    if (every) {
      heap_.tick();
      if (phase != phase_) {
        end_phase();
        phase_ = phase;
      }
      phase_total_ = total;
      if (options_.on_phase) options_.on_phase(phase, done, total);
    }
    if (!stop_check_) return false;
    if (!stop_cpu_) {
      if (!(every ? stop_check_->check_now() : stop_requested())) return false;
      stop_cpu_ = processor_seconds();
    }
    if (done % kClockEvery == 0 || every)
      halted_ = processor_seconds() - *stop_cpu_ >= options_.stop_grace_seconds;
    return halted_;
  }
  static constexpr std::size_t kClockEvery = 16;
  // The phase's last progress (all of it done); none when halted.
  void end_phase() {
    if (phase_ && options_.on_phase && !halted_) options_.on_phase(phase_, phase_total_, phase_total_);
    phase_ = nullptr;
  }
  static double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

  // A formula the halt left without its result: its cell shows the stop.
  void leave_unfinished(std::size_t i) {
    writer_.write_value(sheet_of(i), fs_[i].row, fs_[i].col, stopped_kernel_value());
    unfinished_[i] = true;
  }

  Worksheet& sheet_of(std::size_t id) const {
    auto it = std::upper_bound(sheet_start_.begin(), sheet_start_.end(), static_cast<FormulaId>(id));
    return *book_.sheet(static_cast<std::size_t>(it - sheet_start_.begin()) - 1);
  }

  // Whether the form calls another program's functions, worked out once for
  // a run of formulas sharing it; every form met is held until the end.
  bool foreign(const ExprPtr& expr) {
    Seen& s = seen_[(reinterpret_cast<std::uintptr_t>(expr.get()) >> 4) % seen_.size()];
    if (s.expr != expr.get()) {
      s.expr = expr.get();
      s.foreign = calls_foreign_function(expr);
      held_.push_back(expr);
    }
    return s.foreign;
  }

  // The formulas (numbered sheet by sheet), the spills and areas left by the
  // last calculation. A formula filled down a column is parsed once; its
  // cells keep that one form for later calculations (until their text
  // changes).
  void read_spills() {
    std::size_t count = 0;
    for (std::size_t s = 0; s < book_.sheet_count(); ++s)
      book_.sheet(s)->for_each_cell([&](int, int, const Cell& cell) { count += cell.has_formula(); });
    fs_.reserve(count);
    sheet_start_.assign(book_.sheet_count(), 0);
    for (std::size_t s = 0; s < book_.sheet_count(); ++s) {
      Worksheet* ws = book_.sheet(s);
      SheetIndex& idx = index_[ws];
      sheet_start_[s] = static_cast<FormulaId>(fs_.size());
      ws->for_each_cell([&](int r, int c, const Cell& cell) {
        if (cell.spilled) spilled_.push_back({ws, {r, c}});
        if (!cell.has_formula()) return;
        const auto id = static_cast<FormulaId>(fs_.size());
        Formula f;
        f.row = r;
        f.col = static_cast<std::uint16_t>(c);
        idx.add(r, c, id);
        ExprPtr expr = cell.parsed(r, c);
        if (!expr && checkpoint(kReading, id, count)) {
          // Halted: the formulas left are met, not parsed; none will be
          // calculated, and another program's keeps its saved value.
          f.kept = !names_addin_function(cell.formula());
        } else if (!expr) {
          auto parsed = parser_.parse(cell.formula(), r, c);
          if (!parsed.ok()) {
            // A formula over Excel's length limit is this cell's error, never
            // another program's formula to keep.
            auto too_long = formula_length_error(cell.formula());
            parse_errors_.emplace(id, too_long ? Value::error(ErrorCode::kValue, *too_long)
                                               : syntax_error_value(parsed.status().message()));
            f.kept = !too_long && !names_addin_function(cell.formula());
          } else {
            expr = std::move(*parsed);
            cell.set_parsed(expr, r, c);
          }
        }
        if (expr) {
          f.expr = expr.get();
          f.kept = foreign(expr);
        }
        fs_.push_back(f);
        const RangeRef& area = cell.array_range();
        if (area.single_cell()) return;
        // A kept formula's area keeps its saved values, a fixed area is its
        // formula's for good: no spill writes into either. A spill's old
        // extent is cleared below.
        if (f.kept || cell.array_formula) writer_.reserve(ws, area, r, c);
        if (f.kept) kept_areas_[ws].add({area, r, c});
        else if (cell.array_formula) fixed_areas_.push_back({ws, area});
        else old_spills_.push_back({ws, {r, c}});
      });
    }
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
    for (auto& [ws, rc] : spilled_) {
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
    for (auto& [ws, rc] : old_spills_)
      if (Cell* anchor = ws->cells().find(rc.first, rc.second))
        anchor->set_array_range(RangeRef{rc.first, rc.second, rc.first, rc.second});
    for (auto& [ws, r, c] : fixed)
      if (Cell* m = ws->cells().find(r, c)) m->spilled = true;
    spilled_ = {};
    old_spills_ = {};
    fixed_areas_ = {};
  }

  // Dependency order (Kahn), stable in sheet and row-major order. A formula
  // is complete when its value is written; for a stream, when the stream
  // ends. Only then may the formulas reading it run. The formulas reading
  // formula j are users_[first_[j] .. first_[j + 1]), in ascending order
  // (both empty when no formula reads another).
  void order() {
    const std::size_t n = fs_.size();
    done_.assign(n, false);
    eval_stamp_.assign(n, 0);
    streamed_.assign(n, false);
    stopped_.assign(n, false);
    unfinished_.assign(n, false);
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
    index_.clear();  // not needed past here
    ready_.initial.resize(n);
    for (std::size_t i = 0; i < n; ++i) ready_.initial[i] = pending_[i] == 0;
    ready_.skip();
    order_.reserve(n);
  }

  // The formulas reading formula i may run now.
  void complete(std::size_t i) {
    if (first_.empty()) return;
    for (std::size_t k = first_[i]; k < first_[i + 1]; ++k)
      if (--pending_[users_[k]] == 0) ready_.push(users_[k]);
  }

  // One context for consecutive plain calls; a stream keeps the context it
  // was made with until the calculation ends.
  std::unique_ptr<HostCallContext> new_context() {
    auto c = std::make_unique<HostCallContext>(app_, Settings::global(), services(), std::nullopt, &status_);
    c->allow_reaching_out(options_.trusted);
    return c;
  }

  // Evaluates formula `i` and writes its result; false when a stream now runs
  // for it (its value is final only when the stream ends).
  bool evaluate_one(std::size_t i) {
    Formula& f = fs_[i];
    Worksheet& ws = sheet_of(i);
    if (f.kept) return true;
    eval_stamp_[i] = ++stamp_;
    if (!f.expr) {
      write_value(i, parse_errors_.at(static_cast<FormulaId>(i)));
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
  // told to changed().
  void write_value(std::size_t i, const Value& v) {
    written(i, [&](Worksheet& ws, const Formula& f) { writer_.write_value(ws, f.row, f.col, v); });
  }
  void write_array(std::size_t i, const CellArray& a) {
    written(i, [&](Worksheet& ws, const Formula& f) { writer_.write_array(ws, f.row, f.col, a); });
  }
  template <class Fn>
  void written(std::size_t i, Fn&& write) {
    Worksheet& ws = sheet_of(i);
    const Formula& f = fs_[i];
    const RangeRef before = area_of(ws, f);
    write(ws, f);
    const RangeRef after = area_of(ws, f);
    const std::optional<RangeRef>& blocked = writer_.blocked();
    note_blocked(static_cast<FormulaId>(i), blocked);
    changed(i, ws, before, after);
  }
  // The cells formula f's result covers: its own, or its spill's or fixed
  // area.
  static RangeRef area_of(const Worksheet& ws, const Formula& f) {
    const Cell* c = ws.cell(f.row, f.col);
    if (c && !c->array_range().single_cell()) return c->array_range();
    return RangeRef{f.row, f.col, f.row, f.col};
  }

  void run_stream(std::size_t i, const std::shared_ptr<Stream>& s) {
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
      stopped_[i] = e.how == StreamRunner::End::kStopped;
      if (e.how == StreamRunner::End::kFailed)
        write_value(i, failure_value(e.error, *name));
      else if (!*any_value)
        write_value(i, e.how == StreamRunner::End::kStopped ? stopped_stream_value() : Value());
      if (e.started && options_.on_stream_end) options_.on_stream_end(*name);
      if (settling_) settled(i);
      else complete(i);
    };
    streamed_[i] = true;
    runner_->add(s, std::move(cb));
  }

  // Every formula in dependency order, streams to their end; a formula left
  // over reads itself through others: a circular reference.
  void calculate() {
    if (options_.on_status)
      status_ = [this](const std::optional<Caller>& c, const std::string& line) {
        options_.on_status(c ? cell_name(*c->sheet, c->row, c->col) : std::string(), line);
      };
    spare_ = new_context();
    std::function<bool()> should_stop;
    if (stop_check_) should_stop = [this] { return stop_check_->check_now(); };
    runner_.emplace(max_network_streams(Settings::global()), should_stop);
    const std::size_t n = fs_.size();
    auto evaluate_ready = [&] {
      while (!ready_.empty() && !checkpoint(kCalculating, order_.size(), n)) {
        FormulaId i = ready_.pop();
        order_.push_back(i);
        done_[i] = true;
        if (evaluate_one(i)) complete(i);
      }
    };
    if (!halted_) evaluate_ready();
    // Once halted, the streams running still end (the runner sees the stop).
    while (!runner_->idle()) {
      runner_->run_until([&] { return !halted_ && !ready_.empty(); });
      evaluate_ready();
    }
    // A formula left over reads itself through others, unless the halt
    // came first.
    for (std::size_t i = 0; i < n; ++i)
      if (!done_[i] && !fs_[i].kept) {
        if (halted_) leave_unfinished(i);
        else writer_.write_value(sheet_of(i), fs_[i].row, fs_[i].col, Value::error(ErrorCode::kCalc, "circular reference"));
      }
  }

  // Settling. A formula that read a cell before another formula's result
  // reached it (a spill calculated after it, a result that then grew,
  // shrank or moved) is calculated again, and so on until no formula has
  // read a cell that changed after it was calculated: every formula then
  // shows what follows from the final values of the cells it reads, whatever
  // the layout, in a first calculation and a recalculation alike.
  //
  // While the formulas go in dependency order (calculate()), every write
  // whose result covers more than its own cell, before or after, is noted
  // with its time (stamp_). The look then finds each formula that read a
  // range one of those writes met after the formula was calculated: those
  // are dirty. Dirty formulas go again lowest position first; one that
  // reads the cells of a dirty formula waits for it, so a chain laid against
  // the order of positions settles link by link in one go. From then on
  // every write makes the formulas reading the cells it changed (its old
  // area and its new) dirty, found in an index of every range read; a result
  // kept out of its area (#SPILL!) is dirty again when what kept it out
  // changes. A formula calculated again kMaxRuns times belongs to a layout
  // that never settles: it and the formula that last changed what it reads
  // show an error naming each other, and keep it.
  static constexpr std::uint8_t kMaxRuns = 24;
  static constexpr double kLookGraceSeconds = 0.5;
  static constexpr FormulaId kNone = ~FormulaId{0};

  void calculate_again() {
    if (events_.empty()) {
      runner_->run_until();
      return;
    }
    const std::size_t n = order_.size();
    position_.assign(fs_.size(), 0);
    for (std::size_t pos = 0; pos < n; ++pos) position_[order_[pos]] = static_cast<std::uint32_t>(pos);
    dirty_.assign(fs_.size(), false);
    if (const std::size_t looked = look(); looked < n || halted_) {
      halt_settling(looked);
    } else {
      settle();
      if (halted_) halt_settling(n);
    }
    runner_->run_until();
  }

  // Finds the formulas that read a range changed after they were calculated,
  // and indexes every range read. Returns how many formulas (in evaluation
  // order) it looked at: all of them, unless the calculation halted.
  std::size_t look() {
    std::map<const Worksheet*, std::vector<AreaIndex::Entry>> by_sheet;
    for (const Change& e : events_) {
      by_sheet[e.ws].push_back({e.area, fs_[e.id].row, fs_[e.id].col, e.stamp});
      last_change_ = std::max(last_change_, e.stamp);
    }
    events_ = {};
    std::map<const Worksheet*, AreaIndex> changes;
    for (auto& [ws, v] : by_sheet) changes[ws].add_all(std::move(v));
    by_sheet.clear();
    const std::size_t n = order_.size();
    std::vector<FormulaId> stale;
    for (std::size_t pos = 0; pos < n; ++pos) {
      // Once halted the look goes on a little longer (a formula calculated
      // before the halt keeps its result unless it read a cell changed
      // later); past that, what it did not reach is not known to be right.
      if (checkpoint(kCalculatingAgain, pos, 2 * n) && (pos % kClockEvery == 0) &&
          processor_seconds() - *stop_cpu_ >= options_.stop_grace_seconds + kLookGraceSeconds) {
        for (FormulaId i : stale) dirty_[i] = true;
        return pos;
      }
      const FormulaId i = order_[pos];
      if (fs_[i].kept || !fs_[i].expr) continue;
      Worksheet* own = &sheet_of(i);
      bool hit = false;
      auto meets_later_change = [&](const Worksheet* ws, const RangeRef& area) {
        auto it = changes.find(ws);
        return it != changes.end() && it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
          return e.tag > eval_stamp_[i] && !(ws == own && e.row == fs_[i].row && e.col == fs_[i].col);
        });
      };
      for_each_read(book_, own, fs_[i], scratch_, [&](Worksheet* ws, const RangeRef& area) {
        by_sheet[ws].push_back({area, -1, -1, i});
        hit = hit || meets_later_change(ws, area);
      });
      if (auto w = wanted_.find(i); w != wanted_.end()) {
        blocked_[own].add({w->second, -1, -1, i});
        hit = hit || meets_later_change(own, w->second);
      }
      if (hit) stale.push_back(i);
    }
    if (halted_) {
      for (FormulaId i : stale) dirty_[i] = true;
      return n;
    }
    if (stale.empty()) return n;  // every formula read its cells' final values: nothing to settle
    for (auto& [ws, v] : by_sheet) reads_[ws].add_all(std::move(v));
    runs_.assign(fs_.size(), 0);
    cause_.assign(fs_.size(), kNone);
    frozen_.assign(fs_.size(), false);
    for (FormulaId i : stale) make_dirty(i, kNone);
    return n;
  }

  // The dirty formulas, lowest position first; each waits while it reads the
  // cells of another dirty formula.
  void settle() {
    settling_ = true;
    const std::size_t n = order_.size();
    std::size_t steps = 0;
    for (;;) {
      while (!queue_.empty()) {
        if (checkpoint(kCalculatingAgain, n + std::min(steps++, n - 1), 2 * n)) return;
        const FormulaId i = queue_.top().second;
        queue_.pop();
        if (!dirty_[i] || running_.count(i)) continue;
        waiting_.erase({position_[i], i});
        if (i != forced_) {
          if (const FormulaId g = waits_for(i); g != kNone) {
            waiters_[g].push_back(i);
            waiting_.insert({position_[i], i});
            continue;
          }
        }
        forced_ = kNone;
        run_again(i);
      }
      if (!runner_->idle()) {
        runner_->run_until([&] { return !queue_.empty(); });
        continue;
      }
      if (waiting_.empty()) break;
      // What is left waits in a ring: each reads the result of another. The
      // first goes now; the runs it takes bound the ring.
      const auto [pos, first] = *waiting_.begin();
      waiting_.erase(waiting_.begin());
      if (!dirty_[first]) continue;
      forced_ = first;
      queue_.push({pos, first});
    }
    settling_ = false;
  }

  // A dirty formula whose cells formula i reads; kNone when none.
  FormulaId waits_for(FormulaId i) {
    FormulaId found = kNone;
    for_each_read(book_, &sheet_of(i), fs_[i], scratch_, [&](Worksheet* ws, const RangeRef& area) {
      if (found != kNone) return;
      auto it = dirty_areas_.find(ws);
      if (it == dirty_areas_.end()) return;
      it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
        if (e.tag == i) return false;
        found = e.tag;
        return true;
      });
    });
    return found;
  }

  void run_again(FormulaId i) {
    if (++runs_[i] > kMaxRuns) return never_settles(i);
    if (runner_->stopped() && streamed_[i]) return settled(i);  // a stopped stream keeps its last value
    if (evaluate_one(i)) settled(i);
    else running_.insert(i);  // settled when its stream ends
  }

  // Formula i's cells changed (its result covered `before`, now `after`):
  // noted while the formulas go in order; once settling, the formulas that
  // read them are dirty.
  void changed(std::size_t i, Worksheet& ws, const RangeRef& before, const RangeRef& after) {
    if (halted_) return;
    const auto id = static_cast<FormulaId>(i);
    if (!settling_) {
      if (before.single_cell() && after.single_cell()) return;  // its own cell: its readers come after it
      events_.push_back({&ws, after, id, ++stamp_});
      if (before != after) events_.push_back({&ws, before, id, stamp_});
      return;
    }
    if (dirty_[i] && before != after) {
      dirty_areas_[&ws].remove(before, fs_[i].row, fs_[i].col);
      dirty_areas_[&ws].add({after, fs_[i].row, fs_[i].col, id});
    }
    auto touch = [&](const RangeRef& area) {
      auto dirty_readers = [&](std::map<const Worksheet*, AreaIndex>& index) {
        if (auto it = index.find(&ws); it != index.end())
          it->second.any_meeting(area, [&](const AreaIndex::Entry& e) {
            if (e.tag != id) make_dirty(e.tag, id);
            return false;
          });
      };
      dirty_readers(reads_);
      dirty_readers(blocked_);
    };
    touch(after);
    if (before != after) touch(before);
  }

  // While settling, where formula i's result was kept out (#SPILL!): it is
  // dirty again when something there changes.
  void note_blocked(FormulaId i, const std::optional<RangeRef>& blocked) {
    auto old = wanted_.find(i);
    if (!blocked && old == wanted_.end()) return;
    Worksheet* ws = &sheet_of(i);
    if (settling_ && old != wanted_.end()) blocked_[ws].remove(old->second, -1, -1);
    if (!blocked) {
      wanted_.erase(old);
      return;
    }
    wanted_[i] = *blocked;
    if (settling_) blocked_[ws].add({*blocked, -1, -1, i});
  }

  void make_dirty(FormulaId r, FormulaId cause) {
    if (dirty_[r] || frozen_[r] || !done_[r] || fs_[r].kept || !fs_[r].expr) return;
    dirty_[r] = true;
    cause_[r] = cause;
    Worksheet& ws = sheet_of(r);
    dirty_areas_[&ws].add({area_of(ws, fs_[r]), fs_[r].row, fs_[r].col, r});
    queue_.push({position_[r], r});
  }

  // Formula i is calculated: the formulas waiting for it go on.
  void settled(FormulaId i) {
    running_.erase(i);
    waiting_.erase({position_[i], i});
    if (!dirty_[i]) return;
    dirty_[i] = false;
    Worksheet& ws = sheet_of(i);
    dirty_areas_[&ws].remove(area_of(ws, fs_[i]), fs_[i].row, fs_[i].col);
    auto w = waiters_.find(i);
    if (w == waiters_.end()) return;
    for (FormulaId r : w->second) {
      waiting_.erase({position_[r], r});
      if (dirty_[r]) queue_.push({position_[r], r});
    }
    waiters_.erase(w);
  }

  // Formula i went round kMaxRuns times: it and the formula that last made it
  // dirty keep each other moving. Both show it, and keep it.
  void never_settles(FormulaId i) {
    const FormulaId g = cause_[i];
    auto freeze = [&](FormulaId a, FormulaId b) {
      frozen_[a] = true;
      const Worksheet& other = sheet_of(b);
      write_value(a, Value::error(ErrorCode::kCalc, "the result never settles: it and the result of " +
                                                        cell_name(other, fs_[b].row, fs_[b].col) +
                                                        " keep changing each other"));
      settled(a);
    };
    if (g == kNone || g == i) {
      frozen_[i] = true;
      write_value(i, Value::error(ErrorCode::kCalc, "the result never settles"));
      return settled(i);
    }
    freeze(i, g);
    if (!frozen_[g] && !running_.count(g)) freeze(g, i);
  }

  // The calculation halted while settling: a formula that may have read a
  // cell changed after it shows the stop (a stopped stream keeps its last
  // value). `looked`: how many formulas (in evaluation order) the look saw;
  // those past it that were calculated before the last change are not
  // known to be right.
  void halt_settling(std::size_t looked) {
    settling_ = false;
    auto unfinished = [&](FormulaId i) {
      if (fs_[i].kept || unfinished_[i] || (streamed_[i] && runner_->stopped())) return;
      leave_unfinished(i);
    };
    for (std::size_t i = 0; i < dirty_.size(); ++i)
      if (dirty_[i]) unfinished(static_cast<FormulaId>(i));
    for (std::size_t pos = looked; pos < order_.size(); ++pos)
      if (eval_stamp_[order_[pos]] < last_change_) unfinished(order_[pos]);
  }

  CalcReport report() const {
    CalcReport report;
    for (std::size_t i = 0; i < fs_.size(); ++i) {
      const Formula& f = fs_[i];
      const Worksheet& ws = sheet_of(i);
      if (f.kept) {
        ++report.kept;
        report.kept_cells.push_back(cell_name(ws, f.row, f.col));
        continue;
      }
      if (unfinished_[i]) {
        ++report.errors;
        if (report.not_calculated++ < CalcReport::kCellsNamed)
          report.not_calculated_cells.push_back(cell_name(ws, f.row, f.col));
        continue;
      }
      ++report.formulas;
      if (stopped_[i]) {
        ++report.stopped;
        report.stopped_cells.push_back(cell_name(ws, f.row, f.col));
      }
      const Value& v = ws.value(f.row, f.col);
      if (v.is_error()) {
        ++report.errors;
        report.messages.push_back(cell_name(ws, f.row, f.col) + ": " + describe_error(v));
      } else if (const std::string* cut = writer_.cut(&ws, f.row, f.col)) {
        report.cut.push_back(cell_name(ws, f.row, f.col) + ": " + *cut);
      }
    }
    return report;
  }

  Application& app_;
  Workbook& book_;
  const CalcOptions& options_;
  ResultWriter writer_;

  // read_spills
  std::vector<Formula> fs_;
  std::vector<FormulaId> sheet_start_;  // the first formula id of each sheet
  std::map<Worksheet*, SheetIndex> index_;
  std::unordered_map<FormulaId, Value> parse_errors_;
  FormulaForms parser_;
  std::vector<ExprPtr> held_;
  struct Seen {
    const Expr* expr = nullptr;
    bool foreign = false;
  };
  std::array<Seen, 64> seen_{};
  std::vector<const Expr*> scratch_;
  std::vector<std::pair<Worksheet*, std::pair<int, int>>> spilled_;     // cells filled by earlier spills
  std::vector<std::pair<Worksheet*, std::pair<int, int>>> old_spills_;  // their anchors
  std::map<const Worksheet*, AreaIndex> kept_areas_;
  std::vector<std::pair<Worksheet*, RangeRef>> fixed_areas_;  // of fixed array formulas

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
  std::vector<FormulaId> order_;  // evaluation order
  std::vector<bool> done_, streamed_;
  std::vector<bool> stopped_;     // the stop ended its stream
  std::vector<bool> unfinished_;  // the halt left it without its result
  // The results' cells and texts take the heap in large steps (one
  // calculation at a time: the host thread's).
  HeapGrowth heap_;
  bool halted_ = false;
  std::optional<double> stop_cpu_;  // processor seconds when the stop was first seen
  const char* phase_ = nullptr;     // the phase of the last checkpoint
  std::size_t phase_total_ = 0;
  // Settling (see calculate_again): the time of each evaluation and of
  // each write that changed more than a formula's own cell.
  std::uint32_t stamp_ = 0, last_change_ = 0;
  std::vector<std::uint32_t> eval_stamp_;
  struct Change {
    const Worksheet* ws;
    RangeRef area;
    FormulaId id;
    std::uint32_t stamp;
  };
  std::vector<Change> events_;
  std::unordered_map<FormulaId, RangeRef> wanted_;  // where a result was kept out (#SPILL!)
  bool settling_ = false;
  std::vector<std::uint32_t> position_;  // in evaluation order
  std::vector<bool> dirty_, frozen_;
  std::vector<std::uint8_t> runs_;     // calculated again this many times
  std::vector<FormulaId> cause_;       // the formula that last made it dirty
  std::map<const Worksheet*, AreaIndex> reads_, blocked_, dirty_areas_;
  std::priority_queue<std::pair<std::uint32_t, FormulaId>, std::vector<std::pair<std::uint32_t, FormulaId>>,
                      std::greater<>>
      queue_;
  std::set<std::pair<std::uint32_t, FormulaId>> waiting_;
  std::unordered_map<FormulaId, std::vector<FormulaId>> waiters_;
  std::unordered_set<FormulaId> running_;  // streams calculated again, not yet ended
  FormulaId forced_ = kNone;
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
  FormulaForms parser;
  ExprPtr last_form;  // held: its address is never another form's
  bool last_reaches = false;
  for (std::size_t s = 0; s < book.sheet_count(); ++s) {
    const Worksheet& ws = *book.sheet(s);
    ws.for_each_cell([&](int r, int c, const Cell& cell) {
      if (!cell.has_formula()) return;
      ExprPtr expr = cell.parsed(r, c);
      if (!expr) {
        auto parsed = parser.parse(cell.formula(), r, c);
        if (!parsed.ok()) return;  // a text that does not parse runs nothing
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
