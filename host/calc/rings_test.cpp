#include "host/calc/rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace bx {
namespace {

using Node = RingFinder::Node;

// A graph given as its edges: {x, y} when y reads x's result.
class Edges final : public TwoWayReadGraph {
 public:
  Edges(std::size_t n, const std::vector<std::pair<Node, Node>>& edges) : readers_(n), sources_(n) {
    for (auto [x, y] : edges) {
      readers_[x].push_back(y);
      sources_[y].push_back(x);
    }
  }
  std::size_t size() const override { return readers_.size(); }
  void each_reader(Node x, const Visit& fn) const override {
    for (Node y : readers_[x]) fn(y);
  }
  void each_source(Node x, const Visit& fn) const override {
    for (Node y : sources_[x]) fn(y);
  }

 private:
  std::vector<std::vector<Node>> readers_, sources_;
};

using Rings = std::set<std::set<Node>>;

Rings as_set(const std::vector<std::vector<Node>>& rings) {
  Rings out;
  for (const auto& r : rings) {
    std::set<Node> members(r.begin(), r.end());
    EXPECT_EQ(members.size(), r.size()) << "a member named twice";
    out.insert(members);
  }
  return out;
}

std::vector<Node> all(std::size_t n) {
  std::vector<Node> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<Node>(i);
  return v;
}

// The rings of small graphs, found from every node and from some only; the
// ring through each node.
TEST(RingFinderTest, OnlyFormulasThatReachThemselvesAreMembers) {
  struct {
    const char* name;
    std::size_t n;
    std::vector<std::pair<Node, Node>> edges;
    Rings rings;  // from every node
  } cases[] = {
      {"nothing read", 3, {}, {}},
      {"a chain", 4, {{0, 1}, {1, 2}, {2, 3}}, {}},
      {"one reads its own result", 2, {{0, 0}, {0, 1}}, {{0}}},
      {"two read each other; their readers are not members", 5, {{0, 1}, {1, 0}, {1, 2}, {0, 2}, {2, 3}, {4, 0}},
       {{0, 1}}},
      {"a reader of every member, read by none", 4, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}}, {{0, 1, 2}}},
      {"a ring reading another: two rings", 5, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 2}, {3, 4}}, {{0, 1}, {2, 3}}},
      {"two rings sharing a member are one", 5, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 4}}, {{0, 1, 2}}},
      {"a member reading its own result too", 3, {{0, 1}, {1, 0}, {1, 1}, {1, 2}}, {{0, 1}}},
      {"reads told twice", 3, {{0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 2}, {1, 2}}, {{0, 1}}},
      {"a diamond is no ring", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {}},
      {"a self-reader beside a ring", 4, {{0, 1}, {1, 0}, {3, 3}, {2, 3}}, {{0, 1}, {3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Edges g(c.n, c.edges);
    RingFinder finder;
    EXPECT_EQ(as_set(finder.rings_from(g, all(c.n))), c.rings);
    // Started from the last node only: the rings it reaches.
    Rings reached;
    for (const auto& ring : as_set(finder.rings_from(g, all(c.n)))) {
      std::set<Node> seen{static_cast<Node>(c.n - 1)}, todo{static_cast<Node>(c.n - 1)};
      while (!todo.empty()) {
        const Node x = *todo.begin();
        todo.erase(todo.begin());
        g.each_reader(x, [&](Node y) {
          if (seen.insert(y).second) todo.insert(y);
        });
      }
      if (seen.count(*ring.begin())) reached.insert(ring);
    }
    EXPECT_EQ(as_set(finder.rings_from(g, {static_cast<Node>(c.n - 1)})), reached);
    for (Node x = 0; x < c.n; ++x) {
      std::set<Node> want;
      for (const auto& ring : c.rings)
        if (ring.count(x)) want = ring;
      std::vector<Node> got = finder.ring_through(g, x);
      EXPECT_EQ(std::set<Node>(got.begin(), got.end()), want) << "through " << x;
      EXPECT_EQ(std::set<Node>(got.begin(), got.end()).size(), got.size());
    }
  }
}

// A ring of 200,000 (and one of 2, the same finder after it): found whole,
// without recursion; the readers hanging off every member are not in it.
TEST(RingFinderTest, RingsOfAnyLength) {
  for (std::size_t n : {std::size_t{200000}, std::size_t{2}}) {
    SCOPED_TRACE(n);
    std::vector<std::pair<Node, Node>> edges;
    for (Node k = 0; k < n; ++k) {
      edges.push_back({k, static_cast<Node>((k + 1) % n)});
      edges.push_back({k, static_cast<Node>(n + k)});  // a reader of each member
    }
    Edges g(2 * n, edges);
    RingFinder finder;
    auto rings = finder.rings_from(g, all(2 * n));
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].size(), n);
    EXPECT_EQ(*std::max_element(rings[0].begin(), rings[0].end()), n - 1);
    EXPECT_EQ(finder.ring_through(g, static_cast<Node>(n / 2)).size(), n);
    EXPECT_TRUE(finder.ring_through(g, static_cast<Node>(n)).empty());
  }
}

// Random graphs against a plain model: x is a member when a path of reads
// leads from it back to it; x and y share a ring when each reaches the
// other. The same finder answers every graph, so what one call leaves
// behind would show in the next.
TEST(RingFinderTest, RandomGraphsAgreeWithReachability) {
  std::mt19937 rnd(7);
  RingFinder finder;
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = 1 + rnd() % 12;
    const std::size_t m = rnd() % (2 * n + 1);
    std::vector<std::pair<Node, Node>> edges;
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (std::size_t k = 0; k < m; ++k) {
      const Node x = static_cast<Node>(rnd() % n), y = static_cast<Node>(rnd() % n);
      edges.push_back({x, y});
      reach[x][y] = true;
    }
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          if (reach[i][k] && reach[k][j]) reach[i][j] = true;
    Rings want;
    for (std::size_t i = 0; i < n; ++i) {
      if (!reach[i][i]) continue;
      std::set<Node> ring;
      for (std::size_t j = 0; j < n; ++j)
        if (reach[i][j] && reach[j][i]) ring.insert(static_cast<Node>(j));
      want.insert(ring);
    }
    SCOPED_TRACE("graph " + std::to_string(round));
    Edges g(n, edges);
    ASSERT_EQ(as_set(finder.rings_from(g, all(n))), want);
    for (Node x = 0; x < n; ++x) {
      std::vector<Node> got = finder.ring_through(g, x);
      std::set<Node> expected;
      for (const auto& ring : want)
        if (ring.count(x)) expected = ring;
      ASSERT_EQ(std::set<Node>(got.begin(), got.end()), expected) << "through " << x;
    }
  }
}

}  // namespace
}  // namespace bx
