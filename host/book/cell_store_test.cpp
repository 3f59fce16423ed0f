// The worksheet's cell store against a plain ordered map of the same cells:
// lookups, row-major iteration and rectangle iteration agree after inserts,
// overwrites and erasures in any order, across row blocks and sparse columns.
#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <random>
#include <set>

#include "host/application.h"
#include "host/calc/recalc.h"
#include "host/calc/formula.h"
#include "host/book/workbook.h"

namespace bx {
namespace {

using Model = std::map<std::pair<int, int>, double>;

void expect_same(const CellStore& store, const Model& model) {
  ASSERT_EQ(store.cell_count(), model.size());
  std::vector<std::pair<std::pair<int, int>, double>> seen;
  store.for_each_row([&](int r, const CellRow& row) {
    for (const Cell& c : row) seen.push_back({{r, c.col()}, c.value.as_number()});
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::pair<int, int>, double>>(model.begin(), model.end())));
  for (const auto& [rc, v] : model) {
    const Cell* c = store.find(rc.first, rc.second);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->value.as_number(), v);
  }
  std::set<int> rows;
  for (const auto& [rc, v] : model) rows.insert(rc.first);
  EXPECT_EQ(store.row_count(), rows.size());
  // A rectangle visits exactly the model's cells inside it, row-major.
  const RangeRef areas[] = {{0, 0, 0, 0}, {3, 2, 130, 9}, {63, 0, 64, kMaxCols - 1}, {0, 16000, kMaxRows - 1, kMaxCols - 1}};
  for (const auto& a : areas) {
    std::vector<std::pair<int, int>> got, want;
    store.for_each_in(a, [&](int r, int c, const Cell&) { got.push_back({r, c}); });
    for (const auto& [rc, v] : model)
      if (a.contains(rc.first, rc.second)) want.push_back(rc);
    EXPECT_EQ(got, want);
  }
}

TEST(CellStore, AgreesWithAnOrderedMapUnderRandomEdits) {
  // With `bulk`, some steps replace a whole row as the .xlsx reader does
  // (rows from the store's pool, later grown, shrunk and replaced again).
  struct {
    const char* name;
    int rows, cols, steps;
    bool bulk = false;
  } cases[] = {
      {"dense small", 10, 10, 500},
      {"tall, across blocks", 300, 4, 3000},
      {"sparse, far columns", 2000, kMaxCols, 2000},
      {"last rows", kMaxRows, 3, 1000},
      {"loaded rows edited", 50, 12, 3000, true},
      {"many loaded rows, past the first pool blocks", 20000, 40, 40000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    CellStore store;
    Model model;
    for (int i = 0; i < c.steps; ++i) {
      int r = c.rows == kMaxRows ? kMaxRows - 1 - static_cast<int>(rng() % 200) : static_cast<int>(rng() % c.rows);
      int col = static_cast<int>(rng() % c.cols);
      if (c.bulk && rng() % 8 == 0) {
        std::vector<std::pair<int, Cell>> row;
        for (int k = static_cast<int>(rng() % 12); k > 0; --k) {
          const int at = static_cast<int>(rng() % c.cols);
          Cell cell;
          cell.value = Value(static_cast<double>(i * 100 + k));
          row.emplace_back(at, std::move(cell));
        }
        for (auto it = model.lower_bound({r, 0}); it != model.end() && it->first.first == r;) it = model.erase(it);
        for (const auto& [at, cell] : row) model[{r, at}] = cell.value.as_number();  // the last of a column wins
        store.set_row(r, row);
      } else if (rng() % 6 == 0) {
        // Several columns at once, some of them there already (kept as they are).
        std::set<int> cols;
        for (int k = static_cast<int>(rng() % 6); k >= 0; --k) cols.insert(static_cast<int>(rng() % c.cols));
        const std::vector<int> v(cols.begin(), cols.end());
        store.add_cells(r, v);
        for (int at : v) {
          Cell* cell = store.find(r, at);
          ASSERT_NE(cell, nullptr);
          if (model.count({r, at})) continue;
          EXPECT_TRUE(cell->value.is_empty());
          cell->value = Value(static_cast<double>(i));
          model[{r, at}] = i;
        }
      } else if (rng() % 4 == 0) {
        store.erase(r, col);
        model.erase({r, col});
      } else {
        store.get(r, col).value = Value(static_cast<double>(i));
        model[{r, col}] = i;
      }
    }
    expect_same(store, model);
    EXPECT_EQ(store.find(-1, 0), nullptr);
  }
}

// Cells made room for in the middle of a row keep what they hold: texts,
// formulas with their areas and parsed forms, styles and marks.
TEST(CellStore, CellsMovedToMakeRoomKeepWhatTheyHold) {
  CellStore store;
  for (int col = 0; col < 40; col += 4) {
    Cell& c = store.get(2, col);
    c.value = Value("text " + std::string(30, 'x') + std::to_string(col));
    c.set_formula("A1&\"" + std::to_string(col) + "\"");
    c.set_parsed(*parse_formula(c.formula()), 2, col);
    c.set_array_range(RangeRef{2, col, 2, col + 2});
    c.style = col + 1;
    c.spilled = col % 8 == 0;
  }
  const std::vector<int> cols{1, 2, 4, 5, 37, 38, 39, 41};
  store.add_cells(2, cols);
  store.add_cells(2, cols);  // a second time: nothing to make
  EXPECT_EQ(store.cell_count(), 10u + 7u);
  for (int col = 0; col < 40; col += 4) {
    const Cell* c = store.find(2, col);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->value.as_text(), "text " + std::string(30, 'x') + std::to_string(col));
    EXPECT_EQ(c->formula(), "A1&\"" + std::to_string(col) + "\"");
    EXPECT_NE(c->parsed(2, col), nullptr);
    EXPECT_EQ(c->array_range(), (RangeRef{2, col, 2, col + 2}));
    EXPECT_EQ(c->style, col + 1);
    EXPECT_EQ(c->spilled, col % 8 == 0);
  }
  for (int col : cols)
    if (col % 4) EXPECT_TRUE(store.find(2, col) && store.find(2, col)->value.is_empty() && !store.find(2, col)->has_formula());
  std::vector<int> order;
  store.for_each_row([&](int, const CellRow& row) {
    for (const Cell& c : row) order.push_back(c.col());
  });
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_THROW(store.add_cells(2, std::vector<int>{kMaxCols}), std::out_of_range);
}

TEST(CellStore, SetRowSortsAndLastOfAColumnWins) {
  CellStore store;
  store.get(5, 1).value = Value(99.0);  // replaced by the row below
  std::vector<std::pair<int, Cell>> row;
  for (auto [col, v] : {std::pair{7, 1.0}, {2, 2.0}, {7, 3.0}, {0, 4.0}}) {
    Cell cell;
    cell.value = Value(v);
    row.emplace_back(col, std::move(cell));
  }
  store.set_row(5, row);
  EXPECT_TRUE(row.empty());
  expect_same(store, Model{{{5, 0}, 4.0}, {{5, 2}, 2.0}, {{5, 7}, 3.0}});
  store.set_row(5, row);  // an empty row removes it
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.row_count(), 0u);
}

TEST(CellStore, FormulaDataIsKeptOnlyWithAFormula) {
  Cell c;
  EXPECT_FALSE(c.has_formula());
  EXPECT_EQ(c.formula(), "");
  EXPECT_TRUE(c.array_range().single_cell());
  c.set_formula("A1*2");
  auto parsed = parse_formula(c.formula());
  ASSERT_TRUE(parsed.ok());
  c.set_parsed(*parsed, 0, 1);
  EXPECT_EQ(c.parsed(0, 1), *parsed);
  EXPECT_EQ(c.parsed(1, 1), nullptr);  // the form was made for another place
  c.set_array_range(RangeRef{0, 0, 2, 0});
  Cell copy = c;  // a copy owns its own formula data
  c.set_formula("A2*2");
  EXPECT_EQ(c.parsed(0, 1), nullptr);  // a new text forgets the parsed form
  EXPECT_EQ(copy.formula(), "A1*2");
  EXPECT_EQ(copy.parsed(0, 1), *parsed);
  EXPECT_EQ(copy.array_range(), (RangeRef{0, 0, 2, 0}));
  c.clear_formula();
  EXPECT_FALSE(c.has_formula());
  EXPECT_TRUE(c.array_range().single_cell());
  // The value's spare bytes hold the cell's flags, column and style.
  EXPECT_EQ(sizeof(Cell), 24u);
}

// A formula gains an area (array formula, spilled result) after its text
// and parsed form, or before them; either way all three are kept, through
// copies and moves, and an area of one cell away from A1 reads back as set.
TEST(CellStore, FormulaTextsOfEveryLengthSurviveCopiesAndMoves) {
  // Up to 30 characters are kept in place, longer ones in a block: both
  // sides of the edge, and assignments between the two forms.
  const std::string texts[] = {"", "A1", std::string(15, 'x'), "days_in_month(A1048576)", std::string(30, 'y'),
                               std::string(31, 'z'), "SUM(" + std::string(5000, '1') + ")"};
  for (const auto& t : texts) {
    FormulaText f(t);
    EXPECT_EQ(f.view(), t);
    EXPECT_EQ(f.empty(), t.empty());
    FormulaText copy = f;
    FormulaText moved = std::move(f);
    EXPECT_EQ(copy.view(), t);
    EXPECT_EQ(moved.view(), t);
    EXPECT_TRUE(f.empty());  // NOLINT: a moved-from text is empty
    for (const auto& other : texts) {
      FormulaText a(other), b(other);
      a = copy;
      b = std::move(moved);
      EXPECT_EQ(a.view(), t);
      EXPECT_EQ(b.view(), t);
      moved = std::move(b);
    }
    Cell c;
    c.set_formula(t);
    EXPECT_EQ(c.formula(), t);
    EXPECT_EQ(Cell(c).formula(), t);
  }
}

TEST(CellStore, AFormulaKeepsItsTextFormAndAreaInAnyOrder) {
  auto parsed = parse_formula("B1*2");
  ASSERT_TRUE(parsed.ok());
  struct Case {
    const char* name;
    std::function<void(Cell&)> steps;
    std::string formula;
    RangeRef area;
    bool form_kept;
  } cases[] = {
      {"text, form, then area",
       [&](Cell& c) {
         c.set_formula("B1*2");
         c.set_parsed(*parsed, 4, 2);
         c.set_array_range(RangeRef{4, 2, 6, 3});
       },
       "B1*2", RangeRef{4, 2, 6, 3}, true},
      {"area, then text and form",
       [&](Cell& c) {
         c.set_array_range(RangeRef{4, 2, 6, 3});
         c.set_formula("B1*2");
         c.set_parsed(*parsed, 4, 2);
       },
       "B1*2", RangeRef{4, 2, 6, 3}, true},
      {"an area of one cell at its own place",
       [&](Cell& c) {
         c.set_formula("B1*2");
         c.set_array_range(RangeRef{4, 2, 4, 2});
       },
       "B1*2", RangeRef{4, 2, 4, 2}, false},
      {"text removed, area kept",
       [&](Cell& c) {
         c.set_formula("B1*2");
         c.set_array_range(RangeRef{4, 2, 6, 3});
         c.set_formula("");
       },
       "", RangeRef{4, 2, 6, 3}, false},
      {"area back to none", [&](Cell& c) {
         c.set_formula("B1*2");
         c.set_array_range(RangeRef{4, 2, 6, 3});
         c.set_array_range(RangeRef{});
       },
       "B1*2", RangeRef{}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Cell c;
    k.steps(c);
    Cell copy = c;
    Cell moved = std::move(c);
    for (const Cell* x : {&copy, &moved}) {
      EXPECT_EQ(x->formula(), k.formula);
      EXPECT_EQ(x->array_range(), k.area);
      EXPECT_EQ(x->parsed(4, 2) != nullptr, k.form_kept);
    }
  }
}

TEST(CellStore, RecalculationReusesTheParsedFormulaUntilTheTextChanges) {
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  ws->set_value(0, 0, Value(2.0));
  ws->set_formula(0, 1, "A1*3");
  EXPECT_EQ(ws->cell(0, 1)->parsed(0, 1), nullptr);
  recalculate(app, *book);
  EXPECT_EQ(ws->value(0, 1), Value(6.0));
  auto first = ws->cell(0, 1)->parsed(0, 1);
  ASSERT_NE(first, nullptr);
  recalculate(app, *book);
  EXPECT_EQ(ws->cell(0, 1)->parsed(0, 1), first);
  ws->set_formula(0, 1, "A1*4");
  EXPECT_EQ(ws->cell(0, 1)->parsed(0, 1), nullptr);
  recalculate(app, *book);
  EXPECT_EQ(ws->value(0, 1), Value(8.0));
}

}  // namespace
}  // namespace bx
