// Dropping a column or an array costs what its cells cost: a small or empty
// one (every formula's arguments make and drop a few) allocates nothing on
// the way out, and its texts' counts come out exact.
#include "core/table_column.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "core/cell_array.h"
#include "core/data_table.h"

// Allocations made on this thread, counted for the test below.
namespace {
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bx {
namespace {

// The cells of a small column: a shared text twice, a text of its own, a
// number and a blank.
std::vector<Value> few_cells(const Value& shared) {
  return {shared, Value("own text"), Value(1.5), Value(), shared};
}

TEST(DroppingCells, SmallAndEmptyColumnsAndArraysAllocateNothing) {
  const Value shared("shared text");
  struct Case {
    const char* name;
    std::function<void(std::optional<CellArray>&, std::optional<TableColumn>&, std::optional<DataTable>&)> make;
  } cases[] = {
      {"empty column", [](auto&, auto& c, auto&) { c.emplace(); }},
      {"empty packed column", [](auto&, auto& c, auto&) { c = TableColumn::packed({}, false); }},
      {"column of Values",
       [&](auto&, auto& c, auto&) { c.emplace(few_cells(shared)); }},
      {"packed column",
       [&](auto&, auto& c, auto&) {
         c.emplace(few_cells(shared));
         ASSERT_TRUE(c->pack());
       }},
      {"packed column, cut short",
       [&](auto&, auto& c, auto&) {
         c.emplace(few_cells(shared));
         ASSERT_TRUE(c->pack());
         c->truncate(2);
       }},
      {"empty array", [](auto& a, auto&, auto&) { a.emplace(); }},
      {"one cell", [&](auto& a, auto&, auto&) { a.emplace(CellArray::column({shared})); }},
      {"array", [&](auto& a, auto&, auto&) { a.emplace(CellArray::column(few_cells(shared))); }},
      {"packed array",
       [&](auto& a, auto&, auto&) {
         a.emplace(CellArray::column(few_cells(shared)));
         ASSERT_TRUE(a->pack());
       }},
      {"packed table",
       [&](auto&, auto&, auto& t) {
         t.emplace(DataTable::from_cell_array(CellArray::column(few_cells(shared))));
         t->pack();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CellArray> array;
    std::optional<TableColumn> column;
    std::optional<DataTable> table;
    c.make(array, column, table);
    const std::size_t before = allocations;
    array.reset();
    column.reset();
    table.reset();
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_EQ(shared.use_count(), 1u);
  }
}

}  // namespace
}  // namespace bx
