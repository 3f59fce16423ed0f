#include "host/calc/recalc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <unordered_map>

#include "core/stop.h"
#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/cell_error.h"
#include "host/calc/formula.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/run/stream.h"
#include "host/run/stream_runner.h"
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

void clear_spill(Worksheet& ws, int row, int col) {
  Cell* anchor = ws.cells().find(row, col);
  if (!anchor || anchor->array_formula) return;
  RangeRef old = anchor->array_range();
  if (old.single_cell()) return;
  anchor->set_array_range(RangeRef{row, col, row, col});
  std::vector<std::pair<int, int>> emptied;
  ws.for_each_cell_in_mut(old, [&](int r, int c, Cell& cell) {
    if ((r == row && c == col) || !cell.spilled) return;
    cell.value = Value();
    cell.spilled = false;
    if (cell.style == 0 && !cell.has_formula()) emptied.emplace_back(r, c);
  });
  for (auto [r, c] : emptied) ws.cells().erase(r, c);
}

// Forgets a value an earlier result spilled into the cell; the cell goes
// when nothing else is left of it.
void forget_spilled(Worksheet& ws, int r, int c) {
  Cell* m = ws.cells().find(r, c);
  if (!m) return;
  if (m->style == 0 && !m->has_formula()) {
    ws.cells().erase(r, c);
    return;
  }
  m->value = Value();
  m->spilled = false;
}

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
  // One look-up for the common case: a cell that spilled nothing before.
  Cell* cell = sheet.cells().find(row, col);
  if (cell && !cell->array_formula && !cell->array_range().single_cell()) {
    clear_spill(sheet, row, col);
    cell = sheet.cells().find(row, col);  // the row may have lost cells
  }
  (cell ? *cell : sheet.cell_mut(row, col)).value = within_cell_limits(v);
}

void write_array_result(Worksheet& sheet, int row, int col, const CellArray& given) {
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
  clear_spill(sheet, row, col);
  Cell& anchor = sheet.cell_mut(row, col);
  // A formula whose result is an array is a spilling formula from now on,
  // also when this result is empty, a single value or blocked.
  if (!anchor.array_formula) anchor.set_dynamic_array(true);
  if (a.empty()) {
    anchor.value = Value();
    return;
  }
  if (anchor.array_formula) {
    // A fixed array formula: fill its own range; cells beyond the result get
    // #N/A. An area far larger than the result (a whole-grid ref in a hostile
    // file) is refused rather than filled.
    RangeRef r = anchor.array_range();
    if (r.count() > kMaxArrayFill && r.count() > static_cast<long long>(a.size())) {
      anchor.value = Value::error(ErrorCode::kValue, "the array formula's area " + area_address(r, false) +
                                                         " holds " + std::to_string(r.count()) +
                                                         " cells, far more than its result of " +
                                                         std::to_string(a.rows()) + "x" + std::to_string(a.cols()));
      return;
    }
    for (int i = r.r0; i <= r.r1; ++i)
      for (int j = r.c0; j <= r.c1; ++j) {
        std::size_t ai = i - r.r0, aj = j - r.c0;
        Value v = (ai < a.rows() && aj < a.cols()) ? a.at(ai, aj)
                  : (a.rows() == 1 && a.cols() == 1) ? a.at(0, 0)
                                                     : Value::error(ErrorCode::kNA);
        sheet.cell_mut(i, j).value = v;
      }
    return;
  }
  int r1 = row + static_cast<int>(a.rows()) - 1, c1 = col + static_cast<int>(a.cols()) - 1;
  if (r1 >= kMaxRows || c1 >= kMaxCols) {
    sheet.cell_mut(row, col).value = Value::error(ErrorCode::kSpill, "the result does not fit on the sheet");
    return;
  }
  for (int i = row; i <= r1; ++i)
    for (int j = col; j <= c1; ++j) {
      if (i == row && j == col) continue;
      const Cell* x = sheet.cell(i, j);
      if (x && (!x->value.is_empty() || x->has_formula())) {
        sheet.cell_mut(row, col).value = Value::error(
            ErrorCode::kSpill, "the result needs " + area_address(RangeRef{row, col, r1, c1}) + " but " +
                                   column_name(j) + std::to_string(i + 1) + " is not empty");
        return;
      }
    }
  for (int i = row; i <= r1; ++i)
    for (int j = col; j <= c1; ++j) {
      Cell& c = sheet.cell_mut(i, j);
      c.value = a.at(i - row, j - col);
      if (!(i == row && j == col)) c.spilled = true;
    }
  sheet.cell_mut(row, col).set_array_range(RangeRef{row, col, r1, c1});
}

CalcReport recalculate(Application& app, Workbook& book, const CalcOptions& options) {
  CalcReport report;
  std::vector<Formula> fs;
  std::map<Worksheet*, SheetIndex> index;
  std::unordered_map<FormulaId, Value> parse_errors;

  // The forms of this calculation: a formula filled down a column is parsed
  // once; its cells keep that one form for later calculations (until their
  // text changes). Every form met is held here until the end, and whether it
  // calls another program's functions is worked out once for a run of
  // formulas sharing it.
  FormulaForms parser;
  std::vector<ExprPtr> held;
  struct Seen {
    const Expr* expr = nullptr;
    bool foreign = false;
  };
  std::array<Seen, 64> seen{};
  auto foreign = [&](const ExprPtr& expr) {
    Seen& s = seen[(reinterpret_cast<std::uintptr_t>(expr.get()) >> 4) % seen.size()];
    if (s.expr != expr.get()) {
      s.expr = expr.get();
      s.foreign = calls_foreign_function(expr);
      held.push_back(expr);
    }
    return s.foreign;
  };
  // Formulas are numbered sheet by sheet: sheet_start[s] is the first id of sheet s.
  std::vector<FormulaId> sheet_start(book.sheet_count(), 0);
  auto sheet_of = [&](std::size_t id) {
    auto it = std::upper_bound(sheet_start.begin(), sheet_start.end(), static_cast<FormulaId>(id));
    return book.sheet(static_cast<std::size_t>(it - sheet_start.begin()) - 1);
  };
  std::vector<const Expr*> scratch;

  // Collect formulas and the cells earlier results spilled into.
  std::vector<std::pair<Worksheet*, std::pair<int, int>>> spilled;
  {
    std::size_t count = 0;
    for (std::size_t s = 0; s < book.sheet_count(); ++s)
      book.sheet(s)->for_each_cell([&](int, int, const Cell& cell) { count += cell.has_formula(); });
    fs.reserve(count);
  }
  for (std::size_t s = 0; s < book.sheet_count(); ++s) {
    Worksheet* ws = book.sheet(s);
    SheetIndex& idx = index[ws];
    sheet_start[s] = static_cast<FormulaId>(fs.size());
    ws->for_each_cell([&](int r, int c, const Cell& cell) {
      if (cell.spilled) spilled.push_back({ws, {r, c}});
      if (!cell.has_formula()) return;
      const auto id = static_cast<FormulaId>(fs.size());
      Formula f;
      f.row = r;
      f.col = static_cast<std::uint16_t>(c);
      idx.add(r, c, id);
      // The parsed form is kept in the cell: a later calculation reuses it
      // until the formula text changes.
      ExprPtr expr = cell.parsed(r, c);
      if (!expr) {
        auto parsed = parser.parse(cell.formula(), r, c);
        if (!parsed.ok()) {
          // A formula over Excel's length limit is this cell's error, never
          // another program's formula to keep.
          auto too_long = formula_length_error(cell.formula());
          parse_errors.emplace(id, too_long ? Value::error(ErrorCode::kValue, *too_long)
                                            : syntax_error_value(parsed.status().message()));
          f.kept = !too_long && !names_addin_function(cell.formula());
          fs.push_back(f);
          return;
        }
        expr = std::move(*parsed);
        cell.set_parsed(expr, r, c);
      }
      f.expr = expr.get();
      f.kept = foreign(expr);
      fs.push_back(f);
    });
  }
  for (auto& [ws, idx] : index) idx.sort();

  // Forget values spilled by earlier calculations, except in the areas of
  // kept formulas (an Excel-made {=...} keeps every cell's saved value).
  {
    std::map<Worksheet*, std::vector<RangeRef>> kept_areas;
    for (std::size_t i = 0; i < fs.size(); ++i)
      if (const Formula& f = fs[i]; f.kept) {
        Worksheet* ws = sheet_of(i);
        const Cell* c = ws->cell(f.row, f.col);
        if (c && !c->array_range().single_cell()) kept_areas[ws].push_back(c->array_range());
      }
    for (auto& [ws, rc] : spilled) {
      auto [r, c] = rc;
      bool keep = false;
      if (auto it = kept_areas.find(ws); it != kept_areas.end())
        for (const auto& a : it->second)
          if (r >= a.r0 && r <= a.r1 && c >= a.c0 && c <= a.c1) keep = true;
      if (!keep) forget_spilled(*ws, r, c);
    }
  }

  // Dependency order (Kahn), stable in sheet and row-major order. A formula
  // is complete when its value is written; for a stream, when the stream
  // ends. Only then may the formulas reading it run. The formulas reading
  // formula j are users[first[j] .. first[j + 1]), in ascending order
  // (both empty when no formula reads another).
  const std::size_t n = fs.size();
  std::vector<std::uint32_t> pending(n, 0);
  std::vector<std::size_t> first;
  std::vector<FormulaId> users;
  auto each_dependency = [&](std::size_t i, auto&& fn) {
    for_each_read(book, sheet_of(i), fs[i], scratch, [&](Worksheet* ws, const RangeRef& area) {
      auto it = index.find(ws);
      if (it == index.end()) return;
      // A formula that reads its own cell is a cycle too.
      it->second.within(area, fn);
    });
  };
  std::size_t edges = 0;
  for (std::size_t i = 0; i < n; ++i) {
    each_dependency(i, [&](FormulaId) { ++pending[i]; });
    edges += pending[i];
  }
  if (edges > 0) {
    first.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
      if (pending[i] > 0) each_dependency(i, [&](FormulaId j) { ++first[j]; });
    for (std::size_t j = 0, total = 0; j <= n; ++j) {
      if (j < n) total += first[j];
      first[j] = total;
    }
    users.resize(edges);
    for (std::size_t i = n; i-- > 0;)
      if (pending[i] > 0) each_dependency(i, [&](FormulaId j) { users[--first[j]] = static_cast<FormulaId>(i); });
  }
  index.clear();  // not needed past here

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
  } ready;
  ready.initial.resize(n);
  for (std::size_t i = 0; i < n; ++i) ready.initial[i] = pending[i] == 0;
  ready.skip();
  std::vector<FormulaId> order;  // evaluation order
  order.reserve(n);
  std::vector<bool> done(n, false);
  std::vector<bool> streamed(n, false);
  std::vector<bool> stopped(n, false);  // the stop ended its stream
  bool release_users = true;  // off for the second pass below
  auto complete = [&](std::size_t i) {
    if (!release_users || first.empty()) return;
    for (std::size_t k = first[i]; k < first[i + 1]; ++k)
      if (--pending[users[k]] == 0) ready.push(users[k]);
  };

  HostCallContext::StatusChannel status;
  if (options.on_status)
    status = [&options](const std::optional<Caller>& c, const std::string& line) {
      options.on_status(c ? cell_name(*c->sheet, c->row, c->col) : std::string(), line);
    };
  // One context for consecutive plain calls; a stream keeps the context it
  // was made with until the calculation ends.
  auto new_context = [&] {
    auto c = std::make_unique<HostCallContext>(app, Settings::global(), services(), std::nullopt, &status);
    c->allow_reaching_out(options.trusted);
    return c;
  };
  auto spare = new_context();
  std::vector<std::unique_ptr<HostCallContext>> stream_contexts;
  // Declared after the contexts: streams still open when it goes (only if
  // something threw) are closed while their contexts live.
  // The stop reaches streams through the runner and long kernels (distinct
  // rows, groups) through their polls; both go through one StopCheck, which
  // calls should_stop from one thread at a time.
  std::optional<StopCheck> stop_check;
  if (options.should_stop) stop_check.emplace(options.should_stop);
  std::function<bool()> should_stop;
  if (stop_check) should_stop = [&stop_check] { return stop_check->check_now(); };
  StreamRunner runner(max_network_streams(Settings::global()), should_stop);

  // Evaluates formula `i` and writes its result; false when a stream now runs
  // for it (its value is final only when the stream ends).
  auto evaluate_one = [&](std::size_t i) -> bool {
    Formula& f = fs[i];
    Worksheet& ws = *sheet_of(i);
    if (f.kept) return true;
    if (!f.expr) {
      write_result(ws, f.row, f.col, parse_errors.at(static_cast<FormulaId>(i)));
      return true;
    }
    spare->set_caller(Caller{&book, &ws, f.row, f.col});
    CallResult r = evaluate(*spare, ExprPtr(ExprPtr(), f.expr));  // held in `held`
    try {
      if (auto* v = std::get_if<Value>(&r)) {
        write_result(ws, f.row, f.col, *v);
      } else if (auto* a = std::get_if<CellArray>(&r)) {
        write_array_result(ws, f.row, f.col, *a);
      } else if (auto* t = std::get_if<DataTable>(&r)) {
        write_array_result(ws, f.row, f.col, t->to_cell_array());
      } else if (auto* s = std::get_if<std::shared_ptr<Stream>>(&r)) {
        stream_contexts.push_back(std::move(spare));
        spare = new_context();
        write_result(ws, f.row, f.col, Value::error(ErrorCode::kGettingData));
        auto name = std::make_shared<std::string>(cell_name(ws, f.row, f.col));
        auto any_value = std::make_shared<bool>(false);
        StreamRunner::Callbacks cb;
        cb.on_start = [&options, name] {
          if (options.on_stream_start) options.on_stream_start(*name);
        };
        cb.on_value = [&options, &ws, &f, name, any_value](const Value& v) {
          *any_value = true;
          write_result(ws, f.row, f.col, v);
          if (options.on_progress) {
            // A picture placed over the cell leaves it empty: the line names the picture, not "None".
            const std::string picture = v.is_empty() ? cell_picture_text(ws, f.row, f.col) : "";
            options.on_progress(*name, picture.empty() ? v : Value(picture));
          }
        };
        cb.on_array = [&options, &ws, &f, name, any_value](const CellArray& a) {
          *any_value = true;
          write_array_result(ws, f.row, f.col, a);
          if (options.on_progress)
            options.on_progress(*name, Value(std::to_string(a.rows()) + "x" + std::to_string(a.cols()) +
                                             (a.empty() ? std::string() : " " + py_str(a.at(0, 0)))));
        };
        cb.on_end = [&, i, name, any_value](const StreamRunner::Ending& e) {
          stopped[i] = e.how == StreamRunner::End::kStopped;
          if (e.how == StreamRunner::End::kFailed)
            write_result(ws, f.row, f.col, failure_value(e.error, *name));
          else if (!*any_value)
            write_result(ws, f.row, f.col,
                         e.how == StreamRunner::End::kStopped ? stopped_stream_value() : Value());
          if (e.started && options.on_stream_end) options.on_stream_end(*name);
          complete(i);
        };
        streamed[i] = true;
        runner.add(*s, std::move(cb));
        return false;
      }
    } catch (const std::bad_alloc&) {
      write_result(ws, f.row, f.col, Value::error(ErrorCode::kValue, "MemoryError: not enough memory for the result"));
    }
    return true;
  };

  auto evaluate_ready = [&] {
    while (!ready.empty()) {
      FormulaId i = ready.pop();
      order.push_back(i);
      done[i] = true;
      if (evaluate_one(i)) complete(i);
    }
  };
  evaluate_ready();
  while (!runner.idle()) {
    runner.run_until([&] { return !ready.empty(); });
    evaluate_ready();
  }
  for (std::size_t i = 0; i < fs.size(); ++i)
    if (!done[i] && !fs[i].kept) write_result(*sheet_of(i), fs[i].row, fs[i].col, Value::error(ErrorCode::kCalc, "circular reference"));

  // A formula that read cells filled later (in evaluation order) by another
  // formula's spill is evaluated once more, now seeing the spilled values.
  std::vector<std::size_t> spilling;
  for (std::size_t g = 0; g < n; ++g) {
    const Cell* c = sheet_of(g)->cell(fs[g].row, fs[g].col);
    if (done[g] && c && !c->array_formula && !c->array_range().single_cell()) spilling.push_back(g);
  }
  std::vector<std::size_t> position(spilling.empty() ? 0 : n, 0);
  for (std::size_t pos = 0; pos < order.size() && !spilling.empty(); ++pos) position[order[pos]] = pos;
  std::vector<std::size_t> again;
  for (std::size_t pos = 0; pos < order.size() && !spilling.empty(); ++pos) {
    const Formula& f = fs[order[pos]];
    bool hit = false;
    for (std::size_t g : spilling) {
      if (position[g] <= pos) continue;
      Worksheet* gws = sheet_of(g);
      const RangeRef& sp = gws->cell(fs[g].row, fs[g].col)->array_range();
      for_each_read(book, sheet_of(order[pos]), f, scratch, [&](Worksheet* ws, const RangeRef& area) {
        if (ws == gws && !(area.r1 < sp.r0 || area.r0 > sp.r1 || area.c1 < sp.c0 || area.c0 > sp.c1)) hit = true;
      });
    }
    if (hit) again.push_back(order[pos]);
  }
  release_users = false;
  for (std::size_t i : again)
    if (!(runner.stopped() && streamed[i])) evaluate_one(i);  // a stopped stream keeps its last value
  runner.run_until();

  for (std::size_t i = 0; i < fs.size(); ++i) {
    const Formula& f = fs[i];
    const Worksheet& ws = *sheet_of(i);
    if (f.kept) {
      ++report.kept;
      report.kept_cells.push_back(cell_name(ws, f.row, f.col));
      continue;
    }
    ++report.formulas;
    if (stopped[i]) {
      ++report.stopped;
      report.stopped_cells.push_back(cell_name(ws, f.row, f.col));
    }
    const Value& v = ws.value(f.row, f.col);
    if (v.is_error()) {
      ++report.errors;
      report.messages.push_back(cell_name(ws, f.row, f.col) + ": " + describe_error(v));
    }
  }
  return report;
}

}  // namespace bx
