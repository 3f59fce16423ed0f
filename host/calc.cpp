#include "host/calc.h"

#include <algorithm>
#include <map>
#include <memory>
#include <queue>

#include "host/application.h"
#include "host/binding.h"
#include "host/cell_error.h"
#include "host/formula.h"
#include "host/services.h"
#include "host/settings.h"
#include "host/stream.h"
#include "host/stream_runner.h"
#include "host/workbook.h"

namespace bx {

namespace {

struct Formula {
  Worksheet* ws = nullptr;
  // Calls functions that are not the add-in's (SUM, VLOOKUP ...): its saved
  // value stays as the program that wrote the file calculated it.
  bool kept = false;
  int row = 0, col = 0;
  ExprPtr expr;
  std::vector<std::pair<Worksheet*, RangeRef>> reads;
  bool array = false;
  RangeRef array_range;
  bool parsed = false;
  std::string parse_error;
};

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

// A formula this engine cannot parse (structured references, defined names,
// intersections ...) is another program's unless it names an add-in function.
bool names_addin_function(std::string_view f) {
  for (std::size_t i = 0; i < f.size();) {
    unsigned char c = static_cast<unsigned char>(f[i]);
    if (c == '"') {
      std::size_t j = f.find('"', i + 1);
      i = j == std::string_view::npos ? f.size() : j + 1;
      continue;
    }
    if (std::isalpha(c) || c == '_' || c >= 0x80) {
      std::size_t j = i;
      while (j < f.size() && (std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '_' || f[j] == '.' ||
                              static_cast<unsigned char>(f[j]) >= 0x80))
        ++j;
      std::size_t k = j;
      while (k < f.size() && f[k] == ' ') ++k;
      if (k < f.size() && f[k] == '(' && is_addin_function(std::string(f.substr(i, j - i)))) return true;
      i = j;
      continue;
    }
    ++i;
  }
  return false;
}

// Array-formula areas larger than this are filled only as far as the result reaches.
constexpr long long kMaxArrayFill = 1'000'000;

// Formula cells of one sheet by column, rows sorted: finds formulas inside a range.
struct SheetIndex {
  std::map<int, std::vector<std::pair<int, std::size_t>>> by_col;  // col -> (row, formula id)
  void add(int r, int c, std::size_t id) { by_col[c].push_back({r, id}); }
  void sort() {
    for (auto& [c, v] : by_col) std::sort(v.begin(), v.end());
  }
  template <class Fn>
  void within(const RangeRef& r, Fn&& fn) const {
    for (auto it = by_col.lower_bound(r.c0); it != by_col.end() && it->first <= r.c1; ++it) {
      auto& v = it->second;
      auto lo = std::lower_bound(v.begin(), v.end(), std::make_pair(r.r0, std::size_t{0}));
      for (; lo != v.end() && lo->first <= r.r1; ++lo) fn(lo->second);
    }
  }
};

void clear_spill(Worksheet& ws, int row, int col) {
  Cell* anchor = const_cast<Cell*>(ws.cell(row, col));
  if (!anchor || anchor->array_formula) return;
  RangeRef old = anchor->array_range();
  if (old.single_cell()) return;
  ws.for_each_cell_in_mut(old, [&](int r, int c, Cell& cell) {
    if (r == row && c == col) return;
    if (cell.spilled) {
      cell.value = Value();
      cell.spilled = false;
    }
  });
  anchor->set_array_range(RangeRef{row, col, row, col});
}

}  // namespace

void write_result(Worksheet& sheet, int row, int col, const Value& v) {
  clear_spill(sheet, row, col);
  sheet.cell_mut(row, col).value = v;
}

void write_array_result(Worksheet& sheet, int row, int col, const CellArray& a) {
  clear_spill(sheet, row, col);
  Cell& anchor = sheet.cell_mut(row, col);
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

  // Collect formulas and the cells earlier results spilled into.
  std::vector<std::pair<Worksheet*, std::pair<int, int>>> spilled;
  for (std::size_t s = 0; s < book.sheet_count(); ++s) {
    Worksheet* ws = book.sheet(s);
    ws->for_each_cell([&](int r, int c, const Cell& cell) {
      if (cell.spilled) spilled.push_back({ws, {r, c}});
      if (!cell.has_formula()) return;
      Formula f;
      f.ws = ws;
      f.row = r;
      f.col = c;
      f.array = cell.array_formula;
      f.array_range = cell.array_range();
      fs.push_back(std::move(f));
    });
  }
  for (std::size_t i = 0; i < fs.size(); ++i) {
    Formula& f = fs[i];
    index[f.ws].add(f.row, f.col, i);
    // The parsed form is kept in the cell: a later calculation reuses it
    // until the formula text changes.
    const Cell* cell = f.ws->cell(f.row, f.col);
    f.expr = cell->parsed();
    if (!f.expr) {
      auto parsed = parse_formula(cell->formula());
      if (!parsed.ok()) {
        f.parse_error = parsed.status().message();
        f.kept = !names_addin_function(cell->formula());
        continue;
      }
      f.expr = *parsed;
      cell->set_parsed(f.expr);
    }
    f.parsed = true;
    f.kept = calls_foreign_function(f.expr);
    for (const auto& ref : formula_references(f.expr)) {
      Worksheet* target = ref.sheet.empty() ? f.ws : book.sheet(ref.sheet);
      if (!target) continue;
      for (const auto& area : ref.areas) f.reads.push_back({target, area});
    }
  }
  for (auto& [ws, idx] : index) idx.sort();

  // Forget values spilled by earlier calculations, except in the areas of
  // kept formulas (an Excel-made {=...} keeps every cell's saved value).
  {
    std::map<Worksheet*, std::vector<RangeRef>> kept_areas;
    for (const auto& f : fs)
      if (f.kept) {
        const Cell* c = f.ws->cell(f.row, f.col);
        if (c && !c->array_range().single_cell()) kept_areas[f.ws].push_back(c->array_range());
      }
    for (auto& [ws, rc] : spilled) {
      auto [r, c] = rc;
      bool keep = false;
      if (auto it = kept_areas.find(ws); it != kept_areas.end())
        for (const auto& a : it->second)
          if (r >= a.r0 && r <= a.r1 && c >= a.c0 && c <= a.c1) keep = true;
      if (keep) continue;
      Cell& m = ws->cell_mut(r, c);
      m.value = Value();
      m.spilled = false;
    }
  }

  // Dependency order (Kahn), stable in sheet and row-major order. A formula
  // is complete when its value is written; for a stream, when the stream
  // ends. Only then may the formulas reading it run.
  std::vector<std::vector<std::size_t>> users(fs.size());
  std::vector<int> pending(fs.size(), 0);
  for (std::size_t i = 0; i < fs.size(); ++i) {
    for (const auto& [ws, area] : fs[i].reads) {
      auto it = index.find(ws);
      if (it == index.end()) continue;
      // A formula that reads its own cell is a cycle too.
      it->second.within(area, [&](std::size_t j) {
        users[j].push_back(i);
        ++pending[i];
      });
    }
  }
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  for (std::size_t i = 0; i < fs.size(); ++i)
    if (pending[i] == 0) ready.push(i);
  std::vector<std::size_t> order;  // evaluation order
  std::vector<bool> done(fs.size(), false);
  std::vector<bool> streamed(fs.size(), false);
  bool release_users = true;  // off for the second pass below
  auto complete = [&](std::size_t i) {
    if (!release_users) return;
    for (std::size_t u : users[i])
      if (--pending[u] == 0) ready.push(u);
  };

  HostCallContext::StatusChannel status;
  if (options.on_status)
    status = [&options](const std::optional<Caller>& c, const std::string& line) {
      options.on_status(c ? cell_name(*c->sheet, c->row, c->col) : std::string(), line);
    };
  // One context for consecutive plain calls; a stream keeps the context it
  // was made with until the calculation ends.
  auto spare = std::make_unique<HostCallContext>(app, Settings::global(), services(), std::nullopt, &status);
  std::vector<std::unique_ptr<HostCallContext>> stream_contexts;
  // Declared after the contexts: streams still open when it goes (only if
  // something threw) are closed while their contexts live.
  StreamRunner runner(max_network_streams(Settings::global()), options.should_stop);

  // Evaluates formula `i` and writes its result; false when a stream now runs
  // for it (its value is final only when the stream ends).
  auto evaluate_one = [&](std::size_t i) -> bool {
    Formula& f = fs[i];
    Worksheet& ws = *f.ws;
    if (f.kept) return true;
    if (!f.parsed) {
      write_result(ws, f.row, f.col, syntax_error_value(f.parse_error));
      return true;
    }
    spare->set_caller(Caller{&book, &ws, f.row, f.col});
    CallResult r = evaluate(*spare, f.expr);
    try {
      if (auto* v = std::get_if<Value>(&r)) {
        write_result(ws, f.row, f.col, *v);
      } else if (auto* a = std::get_if<CellArray>(&r)) {
        write_array_result(ws, f.row, f.col, *a);
      } else if (auto* t = std::get_if<DataTable>(&r)) {
        write_array_result(ws, f.row, f.col, t->to_cell_array());
      } else if (auto* s = std::get_if<std::shared_ptr<Stream>>(&r)) {
        stream_contexts.push_back(std::move(spare));
        spare = std::make_unique<HostCallContext>(app, Settings::global(), services(), std::nullopt, &status);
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
          if (options.on_progress) options.on_progress(*name, v);
        };
        cb.on_array = [&options, &ws, &f, name, any_value](const CellArray& a) {
          *any_value = true;
          write_array_result(ws, f.row, f.col, a);
          if (options.on_progress)
            options.on_progress(*name, Value(std::to_string(a.rows()) + "x" + std::to_string(a.cols()) +
                                             (a.empty() ? std::string() : " " + py_str(a.at(0, 0)))));
        };
        cb.on_end = [&, i, name, any_value](const StreamRunner::Ending& e) {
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
      std::size_t i = ready.top();
      ready.pop();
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
    if (!done[i] && !fs[i].kept) write_result(*fs[i].ws, fs[i].row, fs[i].col, Value::error(ErrorCode::kCalc, "circular reference"));

  // A formula that read cells filled later (in evaluation order) by another
  // formula's spill is evaluated once more, now seeing the spilled values.
  std::vector<std::size_t> position(fs.size(), 0);
  for (std::size_t pos = 0; pos < order.size(); ++pos) position[order[pos]] = pos;
  std::vector<std::size_t> spilling;
  for (std::size_t g = 0; g < fs.size(); ++g) {
    const Cell* c = fs[g].ws->cell(fs[g].row, fs[g].col);
    if (done[g] && c && !c->array_formula && !c->array_range().single_cell()) spilling.push_back(g);
  }
  std::vector<std::size_t> again;
  for (std::size_t pos = 0; pos < order.size() && !spilling.empty(); ++pos) {
    const Formula& f = fs[order[pos]];
    bool hit = false;
    for (std::size_t g : spilling) {
      if (position[g] <= pos) continue;
      const RangeRef& sp = fs[g].ws->cell(fs[g].row, fs[g].col)->array_range();
      for (const auto& [ws, area] : f.reads)
        if (ws == fs[g].ws && !(area.r1 < sp.r0 || area.r0 > sp.r1 || area.c1 < sp.c0 || area.c0 > sp.c1)) hit = true;
    }
    if (hit) again.push_back(order[pos]);
  }
  release_users = false;
  for (std::size_t i : again)
    if (!(runner.stopped() && streamed[i])) evaluate_one(i);  // a stopped stream keeps its last value
  runner.run_until();

  for (const auto& f : fs) {
    if (f.kept) {
      ++report.kept;
      report.kept_cells.push_back(cell_name(*f.ws, f.row, f.col));
      continue;
    }
    ++report.formulas;
    const Value& v = f.ws->value(f.row, f.col);
    if (v.is_error()) {
      ++report.errors;
      report.messages.push_back(cell_name(*f.ws, f.row, f.col) + ": " + describe_error(v));
    }
  }
  return report;
}

}  // namespace bx
