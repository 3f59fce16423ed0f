// The ring finder: which formulas of a calculation are a ring, the
// spreadsheet program's circular reference.
//
// What it decides. A formula is a member of a ring when it reads itself
// through others: following "y reads a cell that x's result covers"
// (x -> y) from it leads back to it. The members are exactly the strongly
// connected parts of that graph that hold two formulas or more, and a single
// formula with an edge to itself (it reads its own cell, or a cell its
// result covers). Each ring is given back as its members.
//
// From what. Only the graph it is shown (ReadGraph; TwoWayReadGraph where
// it is walked back too): which formula reads which result. The
// calculation shows it either the reads of formula cells
// among the formulas the dependency order could not reach (a ring of cells:
// A1 reads B1, which reads A1), or the reads of the areas the results cover,
// as they are now or as they ever were in the calculation (a result that
// spills over a cell read by a formula whose result it reads). The view
// decides which formulas take part and what counts as an edge to itself.
//
// What it never does. A formula that only reads a ring (the members reach
// it, it reaches none of them back) is never a member, however many members
// it reads, and neither is a formula a ring only reads; a formula the view
// does not show is never visited. It writes nothing, evaluates nothing and keeps no
// state of the calculation: what members show is the caller's business.
//
// Cost: linear in the formulas and the reads a call visits (no recursion:
// rings of any length). Its scratch memory, one slot per formula of the
// graph, is kept between calls and cleared of what a call touched, so a call
// costs what it visits, not the size of the graph.
//
// Host thread only: one finder per calculation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace bx {

// What the ring finder is shown: formulas numbered 0 .. size() - 1 and who
// reads whose result.
class ReadGraph {
 public:
  using Node = std::uint32_t;
  using Visit = std::function<void(Node)>;
  virtual ~ReadGraph() = default;
  // Every node is below this.
  virtual std::size_t size() const = 0;
  // fn(y) for each formula y that takes part and reads a cell x's result
  // covers; fn(x) when x counts as reading its own result. A reader may be
  // told more than once.
  virtual void each_reader(Node x, const Visit& fn) const = 0;
};

// A graph that can be walked back too, from a reader to what it reads.
class TwoWayReadGraph : public ReadGraph {
 public:
  // The reverse of each_reader: fn(y) for each formula y that takes part and
  // whose result covers a cell x reads (x itself when it reads its own
  // result).
  virtual void each_source(Node x, const Visit& fn) const = 0;
};

class RingFinder {
 public:
  using Node = ReadGraph::Node;

  // The rings among the formulas reached from `starts` through readers (the
  // starts included), each its members, in no particular order. A start
  // that is not on a ring adds nothing.
  // REQUIRES: every start is a node of `g`.
  std::vector<std::vector<Node>> rings_from(const ReadGraph& g, const std::vector<Node>& starts);

  // The members of the ring through x (x included), in no particular order;
  // empty when x is on none. Visits what x reaches through readers, and then
  // what reaches x through sources.
  std::vector<Node> ring_through(const TwoWayReadGraph& g, Node x);

 private:
  void fit(std::size_t n);

  std::vector<std::uint32_t> index_, low_;  // Tarjan's numbers; 0: not visited by this call
  std::vector<std::uint8_t> mark_;           // ring_through: 1 reached from x, 2 reaches x
  std::vector<bool> on_stack_;
  std::vector<Node> touched_;
};

}  // namespace bx
