#include "host/calc/rings.h"

#include <algorithm>

namespace bx {

void RingFinder::fit(std::size_t n) {
  if (index_.size() >= n) return;
  index_.resize(n, 0);
  low_.resize(n, 0);
  mark_.resize(n, 0);
  on_stack_.resize(n, false);
}

// Tarjan's strongly connected parts, with a stack of frames in place of
// recursion. The readers of every formula on the frame stack lie in one
// array, each frame's after its parent's: a frame's readers not yet taken
// are edges[frame.next .. edges.size()) while it is on top.
std::vector<std::vector<RingFinder::Node>> RingFinder::rings_from(const ReadGraph& g,
                                                                  const std::vector<Node>& starts) {
  fit(g.size());
  struct Frame {
    Node v;
    std::size_t begin, next;  // its readers in edges
    bool self;                // it reads its own result
  };
  std::vector<Frame> frames;
  std::vector<Node> edges, stack;
  std::vector<std::vector<Node>> rings;
  std::uint32_t counter = 0;
  auto enter = [&](Node v) {
    index_[v] = low_[v] = ++counter;
    touched_.push_back(v);
    stack.push_back(v);
    on_stack_[v] = true;
    Frame f{v, edges.size(), edges.size(), false};
    g.each_reader(v, [&](Node y) {
      if (y == v) f.self = true;
      else edges.push_back(y);
    });
    frames.push_back(f);
  };
  for (Node s : starts) {
    if (index_[s]) continue;
    enter(s);
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < edges.size()) {
        const Node w = edges[f.next++];
        if (!index_[w]) enter(w);  // f may move: not used after this
        else if (on_stack_[w]) low_[f.v] = std::min(low_[f.v], index_[w]);
        continue;
      }
      const Frame done = f;
      frames.pop_back();
      edges.resize(done.begin);
      if (low_[done.v] == index_[done.v]) {
        std::vector<Node> part;
        Node w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack_[w] = false;
          part.push_back(w);
        } while (w != done.v);
        if (part.size() > 1 || done.self) rings.push_back(std::move(part));
      }
      if (!frames.empty()) low_[frames.back().v] = std::min(low_[frames.back().v], low_[done.v]);
    }
  }
  for (Node v : touched_) index_[v] = low_[v] = 0;
  touched_.clear();
  return rings;
}

std::vector<RingFinder::Node> RingFinder::ring_through(const TwoWayReadGraph& g, Node x) {
  fit(g.size());
  std::vector<Node> todo;
  // Marks with `bit` what x reaches through `each` (x itself only when a
  // path leads back to it).
  auto reach = [&](std::uint8_t bit, auto&& each) {
    const ReadGraph::Visit add = [&](Node y) {
      if (mark_[y] & bit) return;
      if (!mark_[y]) touched_.push_back(y);
      mark_[y] |= bit;
      todo.push_back(y);
    };
    each(x, add);
    while (!todo.empty()) {
      const Node y = todo.back();
      todo.pop_back();
      each(y, add);
    }
  };
  reach(1, [&](Node y, const ReadGraph::Visit& add) { g.each_reader(y, add); });
  std::vector<Node> ring;
  if (mark_[x] & 1) {
    reach(2, [&](Node y, const ReadGraph::Visit& add) { g.each_source(y, add); });
    for (Node y : touched_)
      if (mark_[y] == 3) ring.push_back(y);
  }
  for (Node y : touched_) mark_[y] = 0;
  touched_.clear();
  return ring;
}

}  // namespace bx
