/*
 * Decides which waiting formulas that act outside the book may act now, using the part of the move
 * graph each belongs to. A formula alone in its part goes at once. Others are grouped by part, and
 * a part with any formula still settling is skipped. Labels carries each acting or streaming
 * formula's mark forward through the part, so a formula is held back when something it reads
 * carries another formula's mark.
 */
#include "host/calc/acting.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace bx {

namespace {

// Which formulas not final move each formula of a part: at most two are
// kept, enough to tell that one other than a given formula does.
class Labels {
 public:
  // A repeated label or a third distinct one is dropped. Only a newly stored pair is queued, so
  // spread ends once each node holds at most two labels.
  void add(FormulaId x, FormulaId label) {
    auto& [a, b] = of_.try_emplace(x, kNoFormula, kNoFormula).first->second;
    if (a == label || b == label) return;
    if (a == kNoFormula) a = label;
    else if (b == kNoFormula) b = label;
    else return;
    todo_.push_back({x, label});
  }
  template <class Next>
  void spread(Next&& next) {
    while (!todo_.empty()) {
      const auto [x, label] = todo_.front();
      todo_.pop_front();
      // Each successor of x gets this label, which may queue more pairs: a breadth-first flood
      // over the part's edges.
      next(x, [&](FormulaId y) { add(y, label); });
    }
  }
  // Whether something other than `a` moves x.
  bool other_than(FormulaId x, FormulaId a) const {
    auto it = of_.find(x);
    if (it == of_.end()) return false;
    const auto [l1, l2] = it->second;
    // add never stores the same label twice, so when two labels are held at least one differs from
    // a.
    return (l1 != kNoFormula && l1 != a) || (l2 != kNoFormula && l2 != a);
  }

 private:
  std::unordered_map<FormulaId, std::pair<FormulaId, FormulaId>> of_;
  std::deque<std::pair<FormulaId, FormulaId>> todo_;
};

}  // namespace

ActChoice choose_acts(MoveGraph& graph, const std::vector<FormulaId>& waiting,
                      const std::function<FormulaState(FormulaId)>& state) {
  using Node = MoveGraph::Node;
  ActChoice out;
  // The waiting formulas of each open part shared with others, by the
  // part's number.
  std::map<Node, std::vector<FormulaId>> by_part;
  for (FormulaId a : waiting) {
    // A formula whose part is not open goes into neither go nor ties, so it keeps waiting.
    if (!graph.open(a)) continue;
    if (graph.alone(a)) {
      out.go.push_back(a);
      continue;
    }
    by_part[graph.part_number(a)].push_back(a);
  }
  for (auto& [first, here] : by_part) {
    const std::vector<Node> part = graph.part_of(here.front());
    bool settling = false, streams = false;
    for (Node m : part) {
      if (!graph.is_formula(m)) continue;
      const FormulaState s = state(m);
      settling = settling || s == FormulaState::kSettling;
      streams = streams || s == FormulaState::kStreams;
    }
    if (settling) continue;  // its other formulas settle first
    const std::unordered_set<Node> in(part.begin(), part.end());
    // Only edges inside the part are kept; before is the reverse of next, used to find what feeds
    // a node.
    std::unordered_map<Node, std::vector<Node>> next, before;
    for (Node m : part)
      graph.for_each_next(m, [&](Node y) {
        if (!in.count(y)) return;
        next[m].push_back(y);
        before[y].push_back(m);
      });
    Labels labels;
    for (Node m : part)
      if (graph.is_formula(m))
        if (const FormulaState s = state(m); s == FormulaState::kWaitsToAct || s == FormulaState::kStreams)
          labels.add(m, m);
    labels.spread([&](Node x, auto&& add) {
      if (auto it = next.find(x); it != next.end())
        for (Node y : it->second) add(y);
    });
    // A label that is only a's own, reaching a back through its own result, does not hold a back.
    auto held_back = [&](FormulaId a) {
      if (auto it = before.find(a); it != before.end())
        for (Node x : it->second)
          if (labels.other_than(x, a)) return true;
      return false;
    };
    std::vector<FormulaId> free;
    for (FormulaId a : here)
      if (!held_back(a)) free.push_back(a);
    if (!free.empty()) {
      out.go.insert(out.go.end(), free.begin(), free.end());
      continue;
    }
    if (streams) continue;  // what a stream of the part ends with may free one
    // A tie: the one whose cells the others read goes first.
    const std::unordered_set<FormulaId> waits(here.begin(), here.end());
    std::vector<FormulaId> first_go;
    for (FormulaId a : here) {
      bool read = false, reads = false;
      // read means some other non-final formula reads a's result; reads means a reads another
      // waiting formula's result. If B reads A's result and A reads nothing of B, A goes first.
      if (auto it = next.find(graph.result_node(a)); it != next.end())
        for (Node y : it->second)
          read = read || (graph.is_formula(y) && y != a && state(y) != FormulaState::kFinal);
      if (auto it = before.find(a); it != before.end())
        for (Node x : it->second)
          reads = reads || (graph.is_result(x) && graph.formula_of(x) != a && waits.count(graph.formula_of(x)));
      if (read && !reads) first_go.push_back(a);
    }
    if (!first_go.empty())
      out.go.insert(out.go.end(), first_go.begin(), first_go.end());
    else
      out.ties.push_back(here);
  }
  return out;
}

std::string tie_text(const std::vector<std::string>& others) {
  if (others.empty()) return "what it reads did not settle, so it did not act";
  std::string names;
  // With others {"F!C1", "G!D2"}, names becomes ", F!C1 and G!D2", so the text reads "it, F!C1 and
  // G!D2 may each change what another reads".
  for (std::size_t k = 0; k < others.size(); ++k)
    names += (k + 1 == others.size() ? " and " : ", ") + others[k];
  const bool two = others.size() == 1;
  return "it" + names + " may each change what " + (two ? "the other" : "another") + " reads, so " +
         (two ? "neither" : "none of them") + " acted (move a result out of the cells the other reads)";
}

}  // namespace bx
