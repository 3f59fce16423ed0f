#include "host/calc/row_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace bx {
namespace {

// RowBlocks answers as a walk over every rectangle does, whatever their
// shapes: single cells, short spills, rows dense with areas (a block's own
// index), areas taller than a block span (the tall index), and questions
// about a cell, a few rows or whole columns (the index of everything, made
// at the first and kept up after).
TEST(RowBlocksTest, AnswersAsAWalkOverEveryRectangle) {
  struct Shape {
    const char* name;
    int max_rows, max_cols, adds;
  } shapes[] = {
      {"small areas", 3, 3, 400},
      {"dense rows", 1, 2, 2000},
      {"tall areas among short", 300, 4, 300},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    RowBlocks blocks;
    std::vector<RangeRef> all;
    auto walk = [&](const RangeRef& q) {
      for (const RangeRef& a : all)
        if (AreaIndex::meets(a, q)) return true;
      return false;
    };
    EXPECT_FALSE(blocks.meets(RangeRef{0, 0, kMaxRows - 1, kMaxCols - 1}));
    for (int k = 0; k < shape.adds; ++k) {
      const int r = pick(1000), c = pick(40);
      const RangeRef a{r, c, r + pick(shape.max_rows), c + pick(shape.max_cols)};
      blocks.add(a);
      all.push_back(a);
      // A cell, a few rows, a whole column (after half the adds: the index
      // of everything is then kept up by the adds after it).
      const int qr = pick(1100), qc = pick(45);
      const RangeRef questions[] = {{qr, qc, qr, qc}, {qr, qc, qr + pick(20), qc + pick(3)},
                                    {0, qc, kMaxRows - 1, qc}};
      for (const RangeRef& q : questions) {
        if (q.rows() > RowBlocks::kAskedRows && k < shape.adds / 2) continue;
        ASSERT_EQ(blocks.meets(q), walk(q)) << "after " << k + 1 << " adds, asked " << q.r0 << "," << q.c0 << ":"
                                            << q.r1 << "," << q.c1;
      }
    }
  }
}

}  // namespace
}  // namespace bx
