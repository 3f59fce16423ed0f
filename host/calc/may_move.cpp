#include "host/calc/may_move.h"

#include <algorithm>

#include "host/book/workbook.h"
#include "host/calc/formula.h"
#include "host/calc/registry.h"

namespace bx {

namespace {

// A range this large is read only as far as its sheet's cells reach, like
// whole rows and columns (see the evaluator).
constexpr long long kHugeRange = 1'000'000;
// (A range of one column is not cut across, nor one of one row down.)
bool reads_down_to_last_row(const RangeRef& r) {
  return r.whole_columns() || (r.count() > kHugeRange && r.rows() > 1);
}
bool reads_across_to_last_col(const RangeRef& r) { return r.whole_rows() || (r.count() > kHugeRange && r.cols() > 1); }

RangeRef intersection(const RangeRef& a, const RangeRef& b) {
  return RangeRef{std::max(a.r0, b.r0), std::max(a.c0, b.c0), std::min(a.r1, b.r1), std::min(a.c1, b.c1)};
}

bool keeps_spills_out(const Cell& c) { return c.has_formula() || (!c.spilled && !c.value.is_empty()); }

}  // namespace

bool gives_one_value(const Expr& e, int row, int col) {
  switch (e.kind) {
    case Expr::Kind::kRef: {
      if (e.ref.areas.size() > 1) return false;
      auto area = placed_area(e, row, col);
      return !area || area->single_cell();
    }
    case Expr::Kind::kCall: {
      const FunctionSpec* f = Registry::global().function(e.name);
      return f && f->one_value;
    }
    case Expr::Kind::kArray:
      return e.args.size() <= 1;
    default:  // literals and operators: the evaluator's operators give one value
      return true;
  }
}

bool gives_one_column(const Expr& e, int row, int col) {
  if (e.kind == Expr::Kind::kCall)
    if (const FunctionSpec* f = Registry::global().function(e.name); f && f->one_column) return true;
  return gives_one_value(e, row, col);
}

const MoveGraph::Fixed& MoveGraph::fixed(std::size_t sheet) {
  auto [it, fresh] = fixed_.try_emplace(sheet);
  if (fresh) {
    Fixed& f = it->second;
    layout_.sheet_at(sheet).for_each_cell([&](int r, int c, const Cell& cell) {
      if (!keeps_spills_out(cell)) return;
      f.rows_by_col[c].push_back(r);
      f.cols_by_row[r].push_back(c);
      f.last_row = std::max(f.last_row, r);
      f.last_col = std::max(f.last_col, c);
    });
    for (auto& [c, rows] : f.rows_by_col) std::sort(rows.begin(), rows.end());
    for (auto& [r, cols] : f.cols_by_row) {
      std::sort(cols.begin(), cols.end());
      f.rows.push_back(r);
    }
    std::sort(f.rows.begin(), f.rows.end());
  }
  return it->second;
}

bool MoveGraph::all_fixed(std::size_t sheet, const RangeRef& area) {
  if (area.r0 > area.r1 || area.c0 > area.c1) return true;
  if (area.cols() > 256) return false;  // not worth looking: taken as open
  const Fixed& f = fixed(sheet);
  for (int c = area.c0; c <= area.c1; ++c) {
    auto it = f.rows_by_col.find(c);
    if (it == f.rows_by_col.end()) return false;
    auto lo = std::lower_bound(it->second.begin(), it->second.end(), area.r0);
    auto hi = std::upper_bound(it->second.begin(), it->second.end(), area.r1);
    if (hi - lo != area.rows()) return false;
  }
  return true;
}

const std::vector<RangeRef>& MoveGraph::reach(FormulaId x) {
  if (auto it = reach_.find(x); it != reach_.end()) return it->second;
  const int row = layout_.row_of(x), col = layout_.col_of(x);
  std::vector<RangeRef> steps;
  if (auto held = layout_.held_area(x)) {
    steps.push_back(*held);
  } else if (const Expr* form = layout_.form_of(x); !form || gives_one_value(*form, row, col)) {
    steps.push_back({row, col, row, col});
  } else {
    const Fixed& f = fixed(layout_.sheet_index_of(x));
    int last_row = kMaxRows - 1, width_to = kMaxCols - 1;
    if (auto c = f.rows_by_col.find(col); c != f.rows_by_col.end())
      if (auto below = std::upper_bound(c->second.begin(), c->second.end(), row); below != c->second.end())
        last_row = *below - 1;
    if (auto w = f.cols_by_row.find(row); w != f.cols_by_row.end())
      if (auto right = std::upper_bound(w->second.begin(), w->second.end(), col); right != w->second.end())
        width_to = *right - 1;
    if (gives_one_column(*form, row, col)) width_to = col;
    // Down the rows holding such cells: each one right of the anchor's
    // column and within the width so far narrows the rows from it on.
    constexpr int kMaxSteps = 64;
    int from = row, looked = 0;
    for (auto r = std::upper_bound(f.rows.begin(), f.rows.end(), row);
         r != f.rows.end() && *r <= last_row && looked < kMaxSteps; ++r, ++looked) {
      const std::vector<int>& cols = f.cols_by_row.at(*r);
      auto first = std::lower_bound(cols.begin(), cols.end(), col);
      if (first == cols.end() || *first - 1 >= width_to) continue;
      steps.push_back({from, col, *r - 1, width_to});
      from = *r;
      width_to = *first - 1;
    }
    steps.push_back({from, col, last_row, width_to});
  }
  return reach_.emplace(x, std::move(steps)).first->second;
}

AreaIndex& MoveGraph::reach_index(std::size_t sheet) {
  if (reach_index_.empty()) {
    // Every sheet's at once: the formulas that may spill, by their reaches.
    std::map<std::size_t, std::vector<AreaIndex::Entry>> by_sheet;
    for (FormulaId x = 0; x < n_formulas_; ++x) {
      if (layout_.held_area(x)) continue;
      const std::vector<RangeRef>& r = reach(x);
      if (r.size() > 1 || !r[0].single_cell())
        for (const RangeRef& step : r)
          by_sheet[layout_.sheet_index_of(x)].push_back({step, layout_.row_of(x), layout_.col_of(x), x});
    }
    for (std::size_t s = 0; s < layout_.sheet_count(); ++s) reach_index_[s].add_all(std::move(by_sheet[s]));
  }
  return reach_index_[sheet];
}

void MoveGraph::successors(Node n, std::vector<Node>& out) {
  if (is_formula(n)) {  // a calculation moves its result
    out.push_back(result_node(n));
    return;
  }
  if (!is_result(n)) {
    const std::size_t s = (n - 2 * n_formulas_) / 2;
    const bool rows = (n - 2 * n_formulas_) % 2 == 0;
    layout_.whole_readers_of(s, [&](FormulaId y) {
      if (layout_.reads_whole_by_values(y)) return;
      bool moved = false;
      layout_.reads_of(y, [&](std::size_t at, const RangeRef& area) {
        if (at == s && (rows ? reads_down_to_last_row(area) : reads_across_to_last_col(area))) moved = true;
      });
      if (moved) out.push_back(y);
    });
    return;
  }
  const FormulaId x = formula_of(n);
  const std::size_t s = layout_.sheet_index_of(x);
  const std::vector<RangeRef> r = reach(x);
  const RangeRef own{layout_.row_of(x), layout_.col_of(x), layout_.row_of(x), layout_.col_of(x)};
  const bool spills = r.size() > 1 || !r[0].single_cell();
  int last_row = -1, last_col = -1;
  for (const RangeRef& step : r) {
    layout_.readers_meeting(s, step, [&](FormulaId y, const RangeRef& read) {
      const RangeRef meet = intersection(read, step);
      if (AreaIndex::meets(meet, own)) {
        if (y != x) out.push_back(y);  // its cell (reading its own cell is no move: it never goes)
        return;
      }
      if (!all_fixed(s, meet)) out.push_back(y);
    });
    if (spills && !layout_.held_area(x))
      reach_index(s).any_meeting(step, [&](const AreaIndex::Entry& e) {
        const FormulaId y = e.tag;
        if (y == x) return false;
        if (may_recalculate(y)) {
          out.push_back(result_node(y));
          return false;
        }
        const std::optional<RangeRef> kept = layout_.kept_out_of(y);
        if (AreaIndex::meets(layout_.area_now(y), step) || (kept && AreaIndex::meets(*kept, step)))
          out.push_back(result_node(y));
        else if (!local_.empty())
          meets_if_recalculated_[y].push_back(n);
        return false;
      });
    last_row = std::max(last_row, step.r1);
    last_col = std::max(last_col, step.c1);
  }
  const Fixed& f = fixed(s);
  if (last_row > f.last_row) out.push_back(last_row_node(s));
  if (last_col > f.last_col) out.push_back(last_col_node(s));
}

bool MoveGraph::may_recalculate(FormulaId y) const {
  if (!local_.empty()) return local_[y] != kNoNode;
  return built_ && y < part_.size() && part_[y] != kNoNode;
}

void MoveGraph::build(const std::vector<FormulaId>& sources, const std::function<bool(FormulaId)>& busy) {
  n_formulas_ = layout_.formula_count();
  const std::size_t total = 2 * n_formulas_ + 2 * layout_.sheet_count();
  // The nodes reachable from the sources, numbered as met, with their moves.
  built_ = false;
  local_.assign(total, kNoNode);
  std::vector<std::uint32_t>& local = local_;
  meets_if_recalculated_.clear();
  std::vector<Node> nodes;
  std::vector<std::vector<std::uint32_t>> next;
  auto hold = [&](Node n) {
    if (local[n] != kNoNode) return;
    local[n] = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(n);
    next.emplace_back();
    // A result met by another's reach where it may lie once calculated
    // again: that one moves it.
    if (is_formula(n))
      if (auto it = meets_if_recalculated_.find(n); it != meets_if_recalculated_.end()) {
        const std::vector<Node> by = std::move(it->second);
        meets_if_recalculated_.erase(it);
        const Node r = result_node(n);
        if (local[r] == kNoNode) {
          local[r] = static_cast<std::uint32_t>(nodes.size());
          nodes.push_back(r);
          next.emplace_back();
        }
        for (Node m : by) next[local[m]].push_back(local[r]);
      }
  };
  for (FormulaId s : sources) hold(s);
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    scratch_.clear();
    successors(nodes[k], scratch_);
    const std::vector<Node> found = scratch_;
    for (Node t : found) {
      hold(t);
      next[k].push_back(local[t]);
    }
  }
  local_ = {};
  const std::size_t m = nodes.size();
  // Their parts (Tarjan's strongly connected components, without recursion).
  std::vector<std::uint32_t> index(m, 0), low(m, 0), part(m, kNoNode);
  std::vector<bool> on_stack(m, false);
  std::vector<std::uint32_t> stack;
  struct Frame {
    std::uint32_t v;
    std::size_t next;
  };
  std::vector<Frame> frames;
  std::uint32_t counter = 0, parts = 0;
  members_.clear();
  auto enter = [&](std::uint32_t v) {
    index[v] = low[v] = ++counter;
    stack.push_back(v);
    on_stack[v] = true;
    frames.push_back({v, 0});
  };
  for (std::uint32_t root = 0; root < m; ++root) {
    if (index[root]) continue;
    enter(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < next[f.v].size()) {
        const std::uint32_t w = next[f.v][f.next++];
        if (!index[w]) enter(w);
        else if (on_stack[w]) low[f.v] = std::min(low[f.v], index[w]);
        continue;
      }
      const std::uint32_t v = f.v;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().v] = std::min(low[frames.back().v], low[v]);
      if (low[v] != index[v]) continue;
      members_.emplace_back();
      std::uint32_t w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        part[w] = parts;
        members_.back().push_back(nodes[w]);
      } while (w != v);
      ++parts;
    }
  }
  part_.assign(total, kNoNode);
  for (std::size_t k = 0; k < m; ++k) part_[nodes[k]] = part[k];
  self_.assign(parts, false);
  next_parts_.assign(parts, {});
  for (std::uint32_t v = 0; v < m; ++v)
    for (const std::uint32_t w : next[v]) {
      if (part[v] == part[w]) {
        if (v == w) self_[part[v]] = true;
      } else {
        next_parts_[part[v]].push_back(part[w]);
      }
    }
  waiting_on_.assign(parts, 0);
  for (auto& next : next_parts_) {
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    for (std::uint32_t q : next) ++waiting_on_[q];
  }
  busy_.assign(total, false);
  busy_count_.assign(parts, 0);
  for (Node n : nodes)
    if (is_formula(n) && busy(n)) {
      busy_[n] = true;
      ++busy_count_[part_[n]];
    }
  settled_.assign(parts, false);
  parked_.assign(parts, {});
  parked_count_ = 0;
  released_.clear();
  built_ = true;
  for (std::uint32_t p = 0; p < parts; ++p)
    if (waiting_on_[p] == 0 && busy_count_[p] == 0) settle_part(p);
}

void MoveGraph::settle_part(std::uint32_t first) {
  std::vector<std::uint32_t> todo{first};
  while (!todo.empty()) {
    const std::uint32_t p = todo.back();
    todo.pop_back();
    if (settled_[p]) continue;
    settled_[p] = true;
    for (std::uint32_t q : next_parts_[p]) {
      if (--waiting_on_[q] != 0) continue;
      parked_count_ -= parked_[q].size();
      released_.insert(released_.end(), parked_[q].begin(), parked_[q].end());
      parked_[q] = {};
      if (busy_count_[q] == 0) todo.push_back(q);
    }
  }
}

bool MoveGraph::open(FormulaId x) const {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode) return true;
  return waiting_on_[part_[x]] == 0;
}

bool MoveGraph::alone(FormulaId x) const {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode) return true;
  const std::uint32_t p = part_[x];
  return members_[p].size() == 1 && !self_[p];
}

void MoveGraph::set_busy(FormulaId x) {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode || busy_[x]) return;
  const std::uint32_t p = part_[x];
  if (settled_[p]) return;  // made busy by what settled: it goes, and what it moves is dirtied as it writes
  busy_[x] = true;
  ++busy_count_[p];
}

void MoveGraph::clear_busy(FormulaId x) {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode || !busy_[x]) return;
  busy_[x] = false;
  const std::uint32_t p = part_[x];
  if (--busy_count_[p] == 0 && waiting_on_[p] == 0) settle_part(p);
}

void MoveGraph::park(FormulaId x) {
  if (open(x)) {
    released_.push_back(x);
    return;
  }
  parked_[part_[x]].push_back(x);
  ++parked_count_;
}

std::vector<FormulaId> MoveGraph::take_released() {
  std::vector<FormulaId> out;
  out.swap(released_);
  return out;
}

std::vector<FormulaId> MoveGraph::release_all() {
  for (auto& p : parked_) {
    released_.insert(released_.end(), p.begin(), p.end());
    p = {};
  }
  parked_count_ = 0;
  return take_released();
}

std::vector<MoveGraph::Node> MoveGraph::part_of(FormulaId x) const {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode) return {x};
  return members_[part_[x]];
}

void MoveGraph::for_each_next(Node n, const std::function<void(Node)>& fn) {
  std::vector<Node> next;
  successors(n, next);
  for (Node m : next) fn(m);
}

}  // namespace bx
