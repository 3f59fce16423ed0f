/*
 * Works out which formulas may move which others when a spilled result can change size. A
 * MoveGraph has three kinds of node: a formula's calculation, its result, and a last-row and a
 * last-column node for each sheet. Each result's possible reach is derived from the cells that
 * keep spills out, and the reach is linked to the formulas that read it, to spills it overlaps and
 * to the sheet's edge nodes. build() keeps only the nodes reachable from the sources, groups them
 * into strongly connected parts and counts what each part waits on. The calculation then drives
 * the parts with set_busy, clear_busy, park and take_released.
 */
#include "host/calc/may_move.h"

#include <algorithm>

#include "host/book/workbook.h"
#include "host/calc/formula.h"
#include "host/calc/registry.h"

namespace bx {

namespace {

// (A range of one column is not cut across, nor one of one row down.)
bool reads_down_to_last_row(const RangeRef& r) {
  // A read counts as running to the sheet's last row when it is whole columns, or when it is
  // larger than kHugeRange cells and spans more than one row.
  return r.whole_columns() || (r.count() > kHugeRange && r.rows() > 1);
}
bool reads_across_to_last_col(const RangeRef& r) { return r.whole_rows() || (r.count() > kHugeRange && r.cols() > 1); }

// A cell blocks a spill when it holds a formula or a non-empty value that was not itself spilled
// there.
bool keeps_spills_out(const Cell& c) { return c.has_formula() || (!c.spilled && !c.value.is_empty()); }

}  // namespace

// True when the expression's result at (row, col) is a single cell, so it cannot spill.
bool gives_one_value(const Expr& e, int row, int col) {
  switch (e.kind) {
    case Expr::Kind::kRef: {
      // A reference of several areas is never one value.
      if (e.ref.areas.size() > 1) return false;
      auto area = placed_area(e, row, col);
      // A reference that places to no area counts as one value.
      return !area || area->single_cell();
    }
    case Expr::Kind::kCall: {
      // Unregistered function names give false, so their calls are treated as possibly spilling.
      const FunctionSpec* f = Registry::global().function(e.name);
      return f && f->one_value;
    }
    case Expr::Kind::kArray:
      // An array constant of zero or one items, e.g. {5}, is one value; {1,2} is not.
      return e.args.size() <= 1;
    default:  // literals and operators: the evaluator's operators give one value
      return true;
  }
}

// True when the result is at most one column wide: either the function is flagged one_column, or
// the result is one value.
bool gives_one_column(const Expr& e, int row, int col) {
  if (e.kind == Expr::Kind::kCall)
    if (const FunctionSpec* f = Registry::global().function(e.name); f && f->one_column) return true;
  return gives_one_value(e, row, col);
}

namespace {

// Counts the work of building, polling every kPollEvery units of it.
class Steps {
 public:
  // Keeps a reference to the poll, which must outlive the counter; an empty poll is never called.
  explicit Steps(const MoveGraph::Poll& poll) : poll_(poll) {}
  // `n` more units done: true once the poll gave the work up.
  bool tick(std::size_t n = 1) {
    const std::size_t before = done_;
    done_ += n;
    // Polls only when the total crosses a multiple of kPollEvery. For example, done 4090 then
    // tick(10) gives 4100, so 4090/4096=0 and 4100/4096=1, and the poll runs once. Once the poll
    // gives up, that answer sticks.
    if (!given_up_ && poll_ && before / kPollEvery != done_ / kPollEvery) given_up_ = poll_();
    return given_up_;
  }

 private:
  static constexpr std::size_t kPollEvery = 4096;
  const MoveGraph::Poll& poll_;
  std::size_t done_ = 0;
  bool given_up_ = false;
};

}  // namespace

// Columns of the fixed cells in row r, found by binary search over the ascending rows; row_start
// carries a closing sentinel so k+1 is always valid. An empty span means the row has no fixed
// cell.
std::span<const int> MoveGraph::Fixed::cols_of_row(int r) const {
  auto it = std::lower_bound(rows.begin(), rows.end(), r);
  if (it == rows.end() || *it != r) return {};
  const std::size_t k = static_cast<std::size_t>(it - rows.begin());
  return std::span<const int>(cols).subspan(row_start[k], row_start[k + 1] - row_start[k]);
}

// Rows of the fixed cells in column c, ascending, taken from the column-wise copy built at the end
// of make_fixed.
std::span<const int> MoveGraph::Fixed::rows_of_col(int c) const {
  auto it = std::lower_bound(columns.begin(), columns.end(), c);
  if (it == columns.end() || *it != c) return {};
  const std::size_t k = static_cast<std::size_t>(it - columns.begin());
  return std::span<const int>(col_rows).subspan(col_start[k], col_start[k + 1] - col_start[k]);
}

// Builds the sheet's fixed cells on first use with an empty poll, so this build always completes.
const MoveGraph::Fixed& MoveGraph::fixed(std::size_t sheet) {
  if (sheet >= fixed_.size() || !fixed_[sheet].made) make_fixed(sheet, Poll());
  return fixed_[sheet];
}

// Returns false, and leaves the entry unmade, when the poll gives up; a later call starts again
// from nothing.
bool MoveGraph::make_fixed(std::size_t sheet, const Poll& poll) {
  // Sizes the table for every sheet of the layout at once, or up to this sheet if the index is
  // past the layout's count.
  if (fixed_.size() <= sheet) fixed_.resize(layout_.sheet_count() > sheet ? layout_.sheet_count() : sheet + 1);
  Fixed& f = fixed_[sheet];
  if (f.made) return true;
  // Clears any half-built entry left by an earlier abandoned pass.
  f = Fixed();
  const Worksheet& ws = layout_.sheet_at(sheet);
  const std::optional<RangeRef> used = ws.used_range();
  Steps steps(poll);
  // Row by row (the sheet's own order), a few rows at a time.
  constexpr int kRows = 256;
  std::vector<std::uint32_t> per_col;
  // A sheet with no used range gets an empty Fixed whose rows hold only the sentinel.
  for (int r0 = used ? used->r0 : 0; used && r0 <= used->r1; r0 += kRows) {
    std::size_t cells = 0;
    ws.for_each_cell_in(RangeRef{r0, 0, std::min(used->r1, r0 + kRows - 1), kMaxCols - 1},
                        [&](int r, int c, const Cell& cell) {
                          ++cells;
                          if (!keeps_spills_out(cell)) return;
                          // A new row opens a row_start entry. The binary searches over
                          // cols_of_row rely on each row's columns arriving in ascending order.
                          if (f.rows.empty() || f.rows.back() != r) {
                            f.rows.push_back(r);
                            f.row_start.push_back(static_cast<std::uint32_t>(f.cols.size()));
                          }
                          f.cols.push_back(c);
                          if (per_col.size() <= static_cast<std::size_t>(c)) per_col.resize(static_cast<std::size_t>(c) + 1, 0);
                          ++per_col[static_cast<std::size_t>(c)];
                          f.last_row = std::max(f.last_row, r);
                          f.last_col = std::max(f.last_col, c);
                        });
    // Counts one more than the cells visited, so that chunks of empty rows still advance the poll
    // counter.
    if (steps.tick(cells + 1)) {
      f = Fixed();
      return false;
    }
  }
  // Closing sentinel, so the row_start list is one longer than the rows list.
  f.row_start.push_back(static_cast<std::uint32_t>(f.cols.size()));
  // By column: counted, then placed in the rows' order (so each column's
  // rows come ascending).
  std::vector<std::uint32_t> at(per_col.size(), 0);
  std::uint32_t total = 0;
  // Counting sort: at[c] becomes the first slot of column c in col_rows, and only columns with
  // cells get an entry in columns and col_start.
  for (std::size_t c = 0; c < per_col.size(); ++c) {
    at[c] = total;
    if (!per_col[c]) continue;
    f.columns.push_back(static_cast<int>(c));
    f.col_start.push_back(total);
    total += per_col[c];
  }
  f.col_start.push_back(total);
  f.col_rows.resize(total);
  // Walking rows in ascending order fills each column's slots with ascending rows.
  for (std::size_t k = 0; k < f.rows.size(); ++k) {
    for (std::uint32_t j = f.row_start[k]; j < f.row_start[k + 1]; ++j)
      f.col_rows[at[static_cast<std::size_t>(f.cols[j])]++] = f.rows[k];
    if (steps.tick(f.row_start[k + 1] - f.row_start[k] + 1)) {
      f = Fixed();
      return false;
    }
  }
  f.made = true;
  return true;
}

bool MoveGraph::all_fixed(std::size_t sheet, const RangeRef& area) {
  // An empty or inverted area has nothing to fill and counts as fixed.
  if (area.r0 > area.r1 || area.c0 > area.c1) return true;
  // Areas wider than 256 columns are not checked and count as open.
  if (area.cols() > 256) return false;  // not worth looking: taken as open
  const Fixed& f = fixed(sheet);
  for (int c = area.c0; c <= area.c1; ++c) {
    const std::span<const int> rows = f.rows_of_col(c);
    if (rows.empty()) return false;
    auto lo = std::lower_bound(rows.begin(), rows.end(), area.r0);
    auto hi = std::upper_bound(rows.begin(), rows.end(), area.r1);
    // Because a column's rows are distinct and ascending, the count inside [r0, r1] equals the
    // area's height only when every cell of that column in the area is fixed.
    if (hi - lo != area.rows()) return false;
  }
  return true;
}

// The returned span points into reach_pool_ or own_cell_, and is valid only until the next call to
// reach().
std::span<const RangeRef> MoveGraph::reach(FormulaId x) {
  if (reach_at_.size() <= x) {
    // Caches grow to the layout's formula count in one step. A length of 0 means not worked out
    // yet.
    reach_at_.resize(std::max<std::size_t>(layout_.formula_count(), x + 1), 0);
    reach_len_.resize(reach_at_.size(), 0);
  }
  const int row = layout_.row_of(x), col = layout_.col_of(x);
  // kOwnCell marks a reach that is only the formula's own cell; nothing is stored in the pool for
  // it.
  if (reach_len_[x] == kOwnCell) {
    own_cell_ = RangeRef{row, col, row, col};
    return std::span<const RangeRef>(&own_cell_, 1);
  }
  if (reach_len_[x]) return std::span<const RangeRef>(reach_pool_).subspan(reach_at_[x], reach_len_[x]);
  const std::size_t at = reach_pool_.size();
  // A formula with a held area reaches exactly that area.
  if (auto held = layout_.held_area(x)) {
    reach_pool_.push_back(*held);
  } else if (const Expr* form = layout_.form_of(x); !form || gives_one_value(*form, row, col)) {
    reach_len_[x] = kOwnCell;
    own_cell_ = RangeRef{row, col, row, col};
    return std::span<const RangeRef>(&own_cell_, 1);
  } else {
    const Fixed& f = fixed(layout_.sheet_index_of(x));
    // Unblocked, a spill runs to the sheet's last row and column.
    int last_row = kMaxRows - 1, width_to = kMaxCols - 1;
    const std::span<const int> below_rows = f.rows_of_col(col);
    // The first fixed cell below the anchor in its column ends the reach one row above it.
    if (auto below = std::upper_bound(below_rows.begin(), below_rows.end(), row); below != below_rows.end())
      last_row = *below - 1;
    const std::span<const int> right_cols = f.cols_of_row(row);
    // The first fixed cell right of the anchor in its row limits the width.
    if (auto right = std::upper_bound(right_cols.begin(), right_cols.end(), col); right != right_cols.end())
      width_to = *right - 1;
    if (gives_one_column(*form, row, col)) width_to = col;
    // Down the rows holding such cells: each one right of the anchor's
    // column and within the width so far narrows the rows from it on.
    constexpr int kMaxSteps = 64;
    int from = row, looked = 0;
    // Builds a staircase of rectangles. For example, take an anchor at (2,1), a fixed cell at
    // (5,1) and one at (2,6). Then last_row is 4 and width_to is 5. A fixed cell at (3,4) gives
    // {2,1,2,5}, and the last push adds {3,1,4,3}. At most 64 rows are examined.
    for (auto r = std::upper_bound(f.rows.begin(), f.rows.end(), row);
         r != f.rows.end() && *r <= last_row && looked < kMaxSteps; ++r, ++looked) {
      const std::span<const int> cols = f.cols_of_row(*r);
      auto first = std::lower_bound(cols.begin(), cols.end(), col);
      // A fixed cell left of the anchor's column, or past the current width, does not narrow the
      // reach.
      if (first == cols.end() || *first - 1 >= width_to) continue;
      reach_pool_.push_back({from, col, *r - 1, width_to});
      from = *r;
      width_to = *first - 1;
    }
    reach_pool_.push_back({from, col, last_row, width_to});
  }
  reach_at_[x] = static_cast<std::uint32_t>(at);
  // The stored length fits a byte because there are at most 65 rectangles, one per examined row
  // plus the last.
  reach_len_[x] = static_cast<std::uint8_t>(reach_pool_.size() - at);
  return std::span<const RangeRef>(reach_pool_).subspan(at, reach_len_[x]);
}

// Every sheet's index is assigned together, only after all are built, so a give-up leaves
// reach_index_ empty and the next call retries.
bool MoveGraph::make_reach_index(const Poll& poll) {
  if (!reach_index_.empty()) return true;
  // Every sheet's at once: the formulas that may spill, by their reaches.
  Steps steps(poll);
  std::vector<std::vector<AreaIndex::Entry>> by_sheet(layout_.sheet_count());
  for (FormulaId x = 0; x < n_formulas_; ++x) {
    if (steps.tick()) return false;
    // Held areas are left out of the index; successors also skips the index lookup for them.
    if (layout_.held_area(x)) continue;
    const std::span<const RangeRef> r = reach(x);
    // Only reaches larger than one cell are indexed, since a single own cell cannot meet another
    // spill.
    if (r.size() > 1 || !r[0].single_cell())
      for (const RangeRef& step : r)
        by_sheet[layout_.sheet_index_of(x)].push_back({step, layout_.row_of(x), layout_.col_of(x), x});
  }
  std::vector<AreaIndex> made(layout_.sheet_count());
  for (std::size_t s = 0; s < made.size(); ++s)
    if (!made[s].add_all(std::move(by_sheet[s]), poll)) return false;
  reach_index_ = std::move(made);
  return true;
}

// Builds the index with an empty poll when it is still missing.
AreaIndex& MoveGraph::reach_index(std::size_t sheet) {
  make_reach_index(Poll());
  return reach_index_[sheet];
}

// Appends the nodes that a change at n may move; out may already hold entries.
void MoveGraph::successors(Node n, std::vector<Node>& out) {
  if (is_formula(n)) {  // a calculation moves its result
    out.push_back(result_node(n));
    return;
  }
  if (!is_result(n)) {
    // Sheet nodes follow the 2 × n_formulas_ formula and result nodes in pairs: even offsets are a
    // sheet's last-row node and odd offsets its last-column node.
    const std::size_t s = (n - 2 * n_formulas_) / 2;
    const bool rows = (n - 2 * n_formulas_) % 2 == 0;
    layout_.whole_readers_of(s, [&](FormulaId y) {
      if (layout_.reads_whole_by_values(y)) return;
      bool moved = false;
      layout_.reads_of(y, [&](std::size_t at, const RangeRef& area) {
        // A reader moves only if one of its reads of this sheet runs to the edge that changed.
        if (at == s && (rows ? reads_down_to_last_row(area) : reads_across_to_last_col(area))) moved = true;
      });
      if (moved) out.push_back(y);
    });
    return;
  }
  const FormulaId x = formula_of(n);
  const std::size_t s = layout_.sheet_index_of(x);
  const std::span<const RangeRef> found = reach(x);
  reach_copy_.assign(found.begin(), found.end());  // reach_index() may work out more reaches
  const std::vector<RangeRef>& r = reach_copy_;
  const RangeRef own{layout_.row_of(x), layout_.col_of(x), layout_.row_of(x), layout_.col_of(x)};
  // A reach of one rectangle that is a single cell does not spill.
  const bool spills = r.size() > 1 || !r[0].single_cell();
  int last_row = -1, last_col = -1;
  for (const RangeRef& step : r) {
    layout_.readers_meeting(s, step, [&](FormulaId y, const RangeRef& read) {
      const RangeRef meet = intersection(read, step);
      // Readers of the formula's own cell always depend on it.
      if (AreaIndex::meets(meet, own)) {
        if (y != x) out.push_back(y);  // its cell (reading its own cell is no move: it never goes)
        return;
      }
      // A reader of spill area moves only where the overlap is not wholly blocked by fixed cells,
      // since a spill could land there.
      if (!all_fixed(s, meet)) out.push_back(y);
    });
    if (spills && !layout_.held_area(x))
      reach_index(s).any_meeting(step, [&](const AreaIndex::Entry& e) {
        const FormulaId y = e.tag;
        if (y == x) return false;
        // A formula that may calculate again can end anywhere in its reach, so its result always
        // counts as met.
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
  // A reach past the last fixed row or column can move the sheet's extent.
  if (last_row > f.last_row) out.push_back(last_row_node(s));
  if (last_col > f.last_col) out.push_back(last_col_node(s));
}

bool MoveGraph::may_recalculate(FormulaId y) const {
  // During build, a formula may recalculate when it has been reached so far. After build, it may
  // recalculate when it belongs to a part.
  if (!local_.empty()) return local_[y] != kNoNode;
  return built_ && y < part_.size() && part_[y] != kNoNode;
}

bool MoveGraph::build(const std::vector<FormulaId>& sources, const std::function<bool(FormulaId)>& busy,
                      const Poll& poll) {
  n_formulas_ = layout_.formula_count();
  // The node count: a calculation and a result node per formula, and two edge nodes per sheet.
  const std::size_t total = 2 * n_formulas_ + 2 * layout_.sheet_count();
  built_ = false;
  part_.clear();
  // What the moves are read from, made first, each in steps: the cells of
  // every sheet that keep spills out and the reaches of the formulas that
  // may spill.
  for (std::size_t s = 0; s < layout_.sheet_count(); ++s)
    if (!make_fixed(s, poll)) return false;
  if (!make_reach_index(poll)) return false;
  Steps steps(poll);
  // The nodes reachable from the sources, numbered as met, with their moves
  // (from, to), by their numbers.
  local_.assign(total, kNoNode);
  std::vector<std::uint32_t>& local = local_;
  meets_if_recalculated_.clear();
  std::vector<Node> nodes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moves;
  // Numbers a node on first meeting; the nodes list doubles as the breadth-first queue walked
  // below.
  auto hold = [&](Node n) {
    if (local[n] != kNoNode) return;
    local[n] = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(n);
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
        }
        // Moves are recorded as pairs of local numbers, which the loop below turns into adjacency
        // lists.
        for (Node m : by) moves.push_back({local[m], local[r]});
      }
  };
  auto give_up = [&] {
    local_ = {};
    meets_if_recalculated_.clear();
    return false;
  };
  for (FormulaId s : sources) {
    if (steps.tick()) return give_up();
    hold(s);
  }
  // nodes.size() is read on each pass, so nodes held during the loop are visited too.
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    scratch_.clear();
    successors(nodes[k], scratch_);
    if (steps.tick(1 + scratch_.size())) return give_up();
    for (Node t : scratch_) {
      hold(t);
      moves.push_back({static_cast<std::uint32_t>(k), local[t]});
    }
  }
  local_ = {};
  meets_if_recalculated_.clear();
  const std::size_t m = nodes.size();
  // The moves of each node, together (counted, then placed).
  std::vector<std::uint32_t> next_start(m + 1, 0), next(moves.size());
  for (const auto& [from, to] : moves) ++next_start[from + 1];
  for (std::size_t k = 0; k < m; ++k) next_start[k + 1] += next_start[k];
  {
    std::vector<std::uint32_t> at(next_start.begin(), next_start.end() - 1);
    for (std::size_t e = 0; e < moves.size(); ++e) {
      if (e % 4096 == 0 && steps.tick(4096)) return false;
      next[at[moves[e].first]++] = moves[e].second;
    }
  }
  moves = {};
  // Their parts (Tarjan's strongly connected components, without recursion).
  std::vector<std::uint32_t> index(m, 0), low(m, 0), part(m, kNoNode);
  std::vector<bool> on_stack(m, false);
  std::vector<std::uint32_t> stack;
  struct Frame {
    std::uint32_t v;
    std::uint32_t next;
  };
  std::vector<Frame> frames;
  std::uint32_t counter = 0, parts = 0;
  std::vector<std::vector<Node>> members;
  auto enter = [&](std::uint32_t v) {
    // Numbering starts at 1, so an index of 0 means the node is unvisited.
    index[v] = low[v] = ++counter;
    stack.push_back(v);
    on_stack[v] = true;
    frames.push_back({v, next_start[v]});
  };
  // Tarjan's walk uses explicit frames, each remembering how far through its node's moves it has
  // got.
  for (std::uint32_t root = 0; root < m; ++root) {
    if (index[root]) continue;
    enter(root);
    while (!frames.empty()) {
      if (steps.tick()) return false;
      Frame& f = frames.back();
      if (f.next < next_start[f.v + 1]) {
        const std::uint32_t w = next[f.next++];
        if (!index[w]) enter(w);
        else if (on_stack[w]) low[f.v] = std::min(low[f.v], index[w]);
        continue;
      }
      const std::uint32_t v = f.v;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().v] = std::min(low[frames.back().v], low[v]);
      // A node whose low link equals its own index closes a part, made of everything above it on
      // the stack.
      if (low[v] != index[v]) continue;
      members.emplace_back();
      std::uint32_t w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        part[w] = parts;
        members.back().push_back(nodes[w]);
      } while (w != v);
      ++parts;
    }
  }
  std::vector<bool> self(parts, false);
  std::vector<std::vector<std::uint32_t>> next_parts(parts);
  for (std::uint32_t v = 0; v < m; ++v) {
    if (steps.tick(1 + next_start[v + 1] - next_start[v])) return false;
    for (std::uint32_t e = next_start[v]; e < next_start[v + 1]; ++e) {
      const std::uint32_t w = next[e];
      if (part[v] == part[w]) {
        // Only a move from a node to itself is a self-loop. Other moves inside a part are already
        // implied by the part having several members.
        if (v == w) self[part[v]] = true;
      } else {
        next_parts[part[v]].push_back(part[w]);
      }
    }
  }
  std::vector<std::uint32_t> waiting_on(parts, 0);
  for (auto& after : next_parts) {
    if (steps.tick(1 + after.size())) return false;
    // Duplicate part-to-part moves are removed, so waiting_on counts each earlier part once.
    std::sort(after.begin(), after.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    for (std::uint32_t q : after) ++waiting_on[q];
  }
  // Built: what the calculation asks from here on.
  part_.assign(total, kNoNode);
  for (std::size_t k = 0; k < m; ++k) part_[nodes[k]] = part[k];
  members_ = std::move(members);
  self_ = std::move(self);
  next_parts_ = std::move(next_parts);
  waiting_on_ = std::move(waiting_on);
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
  // Settles at once every part that waits on nothing and holds no busy formula.
  for (std::uint32_t p = 0; p < parts; ++p)
    if (waiting_on_[p] == 0 && busy_count_[p] == 0) settle_part(p);
  return true;
}

void MoveGraph::settle_part(std::uint32_t first) {
  std::vector<std::uint32_t> todo{first};
  while (!todo.empty()) {
    const std::uint32_t p = todo.back();
    todo.pop_back();
    // A part is settled once only; further pushes of it are skipped.
    if (settled_[p]) continue;
    settled_[p] = true;
    for (std::uint32_t q : next_parts_[p]) {
      // When the last waited-on part settles, the parked formulas are released; the part itself
      // settles only if none of its formulas is busy.
      if (--waiting_on_[q] != 0) continue;
      parked_count_ -= parked_[q].size();
      released_.insert(released_.end(), parked_[q].begin(), parked_[q].end());
      parked_[q] = {};
      if (busy_count_[q] == 0) todo.push_back(q);
    }
  }
}

bool MoveGraph::open(FormulaId x) const {
  // A formula outside the graph never waits.
  if (!built_ || x >= part_.size() || part_[x] == kNoNode) return true;
  return waiting_on_[part_[x]] == 0;
}

bool MoveGraph::alone(FormulaId x) const {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode) return true;
  const std::uint32_t p = part_[x];
  // A part of one member without a self-move is no cycle.
  return members_[p].size() == 1 && !self_[p];
}

void MoveGraph::set_busy(FormulaId x) {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode || busy_[x]) return;
  const std::uint32_t p = part_[x];
  // A formula in a settled part is not counted, so the part's settled state and its later parts
  // are left alone.
  if (settled_[p]) return;  // made busy by what settled: it goes, and what it moves is dirtied as it writes
  busy_[x] = true;
  ++busy_count_[p];
}

void MoveGraph::clear_busy(FormulaId x) {
  if (!built_ || x >= part_.size() || part_[x] == kNoNode || !busy_[x]) return;
  busy_[x] = false;
  const std::uint32_t p = part_[x];
  // Clearing the last busy formula of a part that waits on nothing settles it.
  if (--busy_count_[p] == 0 && waiting_on_[p] == 0) settle_part(p);
}

void MoveGraph::park(FormulaId x) {
  // An open formula goes straight to the released list; otherwise it waits in its part until
  // settle_part frees it.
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

// Releases every parked formula no matter what it waits on, and resets the parked count.
std::vector<FormulaId> MoveGraph::release_all() {
  for (auto& p : parked_) {
    released_.insert(released_.end(), p.begin(), p.end());
    p = {};
  }
  parked_count_ = 0;
  return take_released();
}

std::vector<MoveGraph::Node> MoveGraph::part_of(FormulaId x) const {
  // A formula outside the graph is its own part.
  if (!built_ || x >= part_.size() || part_[x] == kNoNode) return {x};
  return members_[part_[x]];
}

void MoveGraph::for_each_next(Node n, const std::function<void(Node)>& fn) {
  // A fresh list per call, so fn may itself call back into the graph.
  std::vector<Node> next;
  successors(n, next);
  for (Node m : next) fn(m);
}

}  // namespace bx
