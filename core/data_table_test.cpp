/*
 * Checks DataTable against the answers stored in a JSON fixture, read once, for sorting, distinct
 * values, grouping, ranking, melt, pivot and outer join. It then covers what the fixture leaves
 * out: mixed kinds and missing values in sorts, which cells share a key, errors for missing
 * columns and wrong lengths, header text forms, dropping the rows after the data, and how take
 * shares texts. The second group builds each table twice, once packed with pack(), and requires
 * every operation to give bit-identical results on both forms. Text sharing is watched through
 * Value::use_count: a test records each pooled text's count first and requires the same count once
 * every copy is gone.
 */
#include "core/data_table.h"

#include <cmath>
#include <bit>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/status.h"

namespace bx {
namespace {

using json = nlohmann::json;

// Maps a fixture value to a cell: null becomes the empty cell, and anything not a string or bool
// is read as a double, so whole numbers from the fixture arrive as floats.
Value from_json(const json& j) {
  if (j.is_null()) return Value();
  if (j.is_string()) return Value(j.get<std::string>());
  if (j.is_boolean()) return Value(j.get<bool>());
  return Value(j.get<double>());
}

// The fixture stores tables row by row ("names" plus "rows" of arrays), so each row's c-th entry
// is appended to column c before the columns are handed to the constructor.
DataTable table_from_json(const json& j) {
  std::vector<std::string> names = j["names"].get<std::vector<std::string>>();
  std::vector<std::vector<Value>> cols(names.size());
  for (const auto& row : j["rows"])
    for (std::size_t c = 0; c < names.size(); ++c) cols[c].push_back(from_json(row[c]));
  return DataTable(names, cols);
}

std::vector<Value> values_from_json(const json& j) {
  std::vector<Value> out;
  for (const auto& v : j) out.push_back(from_json(v));
  return out;
}

// Cells compare by Python equality (pandas hands whole numbers back as floats).
void expect_same_table(const DataTable& got, const DataTable& want) {
  ASSERT_EQ(got.names(), want.names());
  ASSERT_EQ(got.rows(), want.rows());
  for (std::size_t c = 0; c < want.cols(); ++c)
    for (std::size_t r = 0; r < want.rows(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + want.names()[c]);
      // Empty cells also count as matching here, beside py_equal. The ASSERTs above only leave
      // this helper, so a name or row-count mismatch skips the cell loop and the test goes on.
      EXPECT_TRUE(py_equal(got.at(r, c), want.at(r, c)) || (got.at(r, c).is_empty() && want.at(r, c).is_empty()))
          << py_repr(got.at(r, c)) << " vs " << py_repr(want.at(r, c));
    }
}

const json& pandas_fixture() {
  // The static local parses the file on first use only, and every test shares the parsed result.
  static const json j = [] {
    std::ifstream in(std::string(BRIVEX_SOURCE_DIR) + "/core/testdata/table_pandas.json");
    return json::parse(in);
  }();
  return j;
}

TEST(DataTablePandas, StableSortMatchesPandas) {
  DataTable sales = table_from_json(pandas_fixture()["sales"]);
  for (const auto& c : pandas_fixture()["sort"]) {
    SCOPED_TRACE(c["keys"].dump());
    std::vector<DataTable::SortKey> keys;
    // Each fixture key is a pair of column name and ascending flag.
    for (const auto& k : c["keys"]) keys.push_back({k[0].get<std::string>(), k[1].get<bool>()});
    EXPECT_EQ(sales.sort_order(keys), c["order"].get<std::vector<std::size_t>>());
  }
}

TEST(DataTablePandas, UniqueMatchesPandas) {
  DataTable sales = table_from_json(pandas_fixture()["sales"]);
  for (const auto& c : pandas_fixture()["unique"]) {
    std::string col = c["column"];
    SCOPED_TRACE(col);
    // unique keeps first-appearance order, while unique_sorted must match the fixture's sorted
    // list, with empties last.
    EXPECT_EQ(sales.unique(col), values_from_json(c["first"]));
    EXPECT_EQ(sales.unique_sorted(col), values_from_json(c["sorted"]));
  }
}

TEST(DataTablePandas, GroupsMatchPandasFirstAppearance) {
  DataTable sales = table_from_json(pandas_fixture()["sales"]);
  for (const auto& c : pandas_fixture()["group"]) {
    std::string col = c["column"];
    SCOPED_TRACE(col);
    auto groups = sales.group_by(col);
    auto want = c["groups"].get<std::vector<std::vector<std::size_t>>>();
    ASSERT_EQ(groups.size(), want.size());
    for (std::size_t g = 0; g < want.size(); ++g) {
      EXPECT_EQ(groups[g].rows, want[g]);
      // A group's key is the value in its first row, so it compares equal to the cell at the first
      // row index the fixture lists.
      EXPECT_EQ(groups[g].key, sales.at(want[g][0], col));
    }
  }
}

TEST(DataTablePandas, RankDescMinMatchesPandas) {
  const json& c = pandas_fixture()["rank"];
  DataTable sales = table_from_json(pandas_fixture()["sales"]);
  auto ranks = sales.rank_desc_min(c["group"], c["value"]);
  auto want = values_from_json(c["ranks"]);
  ASSERT_EQ(ranks.size(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    SCOPED_TRACE(r);
    // Rows with an empty region are skipped against the fixture and checked separately below.
    if (sales.at(r, "region").is_empty()) continue;  // pandas leaves these out
    EXPECT_TRUE(py_equal(ranks[r], want[r]) || (ranks[r].is_empty() && want[r].is_empty())) << py_repr(ranks[r]);
    if (!ranks[r].is_empty()) {
      // A rank is an integer Value, not a float, even though fixture numbers are read as doubles.
      EXPECT_TRUE(ranks[r].is_int());
    }
  }
  // The rows without a region form their own group (amounts 7 and 1).
  EXPECT_EQ(ranks[3], Value(1));
  EXPECT_EQ(ranks[8], Value(2));
}

TEST(DataTablePandas, MeltPivotJoinMatchPandas) {
  const json& f = pandas_fixture();
  {
    SCOPED_TRACE("melt");
    DataTable wide = table_from_json(f["melt"]["input"]);
    // Both tables are compared through expect_same_table, so pandas' float forms of whole numbers
    // still match.
    expect_same_table(wide.melt({"name"}, "date", "value"), table_from_json(f["melt"]["output"]));
  }
  {
    SCOPED_TRACE("pivot");
    DataTable long_table = table_from_json(f["pivot"]["input"]);
    expect_same_table(long_table.pivot("date", "name", "v"), table_from_json(f["pivot"]["output"]));
  }
  {
    SCOPED_TRACE("outer join");
    DataTable l = table_from_json(f["join"]["left"]);
    DataTable r = table_from_json(f["join"]["right"]);
    auto keys = f["join"]["keys"].get<std::vector<std::string>>();
    expect_same_table(DataTable::outer_join(l, r, keys), table_from_json(f["join"]["output"]));
  }
}

// ---- Behaviour beyond the fixture ------------------------------------------

DataTable mixed_table() {
  // value: ints, floats, texts, a date, an error, empties and NaN mixed.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Row ids 0 to 8 line up with the value cells. NaN sits at row 5 and the #N/A error at row 6.
  return DataTable({"id", "value"}, {{0, 1, 2, 3, 4, 5, 6, 7, 8},
                                     {Value("b"), Value(2.5), Value(), Value(1), Value("a"), Value(nan),
                                      Value::error(ErrorCode::kNA), Value(2.5), Value(-1.0)}});
}

TEST(DataTableSort, MixedKindsAndMissingValues) {
  struct Case {
    const char* name;
    bool ascending;
    std::vector<std::size_t> order;
  } cases[] = {
      // numbers < texts < errors; empty and NaN last in table order.
      {"ascending", true, {8, 3, 1, 7, 4, 0, 6, 2, 5}},
      // reversed, but missing values stay last and ties keep table order.
      {"descending", false, {6, 0, 4, 1, 7, 3, 8, 2, 5}},
  };
  // Ascending trace: -1 (row 8) < 1 (row 3) < 2.5 (rows 1, 7 in table order) < "a" (4) < "b" (0) <
  // error (6), then the empty cell (2) and NaN (5) in table order. Descending reverses only the
  // first seven.
  DataTable t = mixed_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.sort_order({{"value", c.ascending}}), c.order);
  }
}

TEST(DataTableSort, NumericEdgeCases) {
  struct Case {
    const char* name;
    std::vector<Value> values;
    bool ascending;
    std::vector<std::size_t> order;
  } cases[] = {
      {"negative zero ties with zero", {Value(0.0), Value(-0.0), Value(-1.0), Value(0.0)}, true, {2, 0, 1, 3}},
      {"infinities", {Value(INFINITY), Value(-INFINITY), Value(0.0)}, true, {1, 2, 0}},
      {"ints beyond 2^53 keep exact order",
       {Value(std::int64_t{9007199254740993}), Value(std::int64_t{9007199254740992}), Value("x")}, true, {1, 0, 2}},
      {"bool is a number", {Value(true), Value(0.5), Value(false)}, true, {2, 1, 0}},
      {"date sorts with numbers by serial", {Value::date(45000), Value(44999.5), Value(45001)}, false, {2, 0, 1}},
      {"texts by code point", {Value("北京"), Value("Z"), Value("a"), Value("上海")}, true, {1, 2, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Worked cases: -0.0 ties with both 0.0 cells, so only -1 moves ahead, giving 2, 0, 1, 3.
    // Descending dates by serial give 45001, 45000, 44999.5, that is rows 2, 0, 1. Latin texts
    // come before the two CJK texts by code point.
    DataTable t({"v"}, {c.values});
    EXPECT_EQ(t.sort_order({{"v", c.ascending}}), c.order);
  }
}

TEST(DataTableSort, SortedCopiesEveryColumnInOrder) {
  DataTable t({"k", "s"}, {{Value(2), Value(1), Value(2)}, {Value("x"), Value("y"), Value("z")}});
  DataTable s = t.sorted({{"k", true}});
  EXPECT_EQ(s.column("s"), (std::vector<Value>{Value("y"), Value("x"), Value("z")}));
  EXPECT_EQ(t.column("s")[0], Value("x"));  // the original is untouched
}

TEST(DataTableKeys, PythonEqualValuesAreOneKey) {
  DataTable t({"k"}, {{Value(1), Value(1.0), Value(true), Value("1"), Value(), Value(), Value(-0.0), Value(0),
                       Value(NAN), Value(NAN), Value::date(1)}});
  // A date is its serial number: date(1) joins 1, 1.0 and True.
  std::vector<Value> want{Value(1), Value("1"), Value(), Value(-0.0), Value(NAN)};
  // Only the type of each distinct value is checked, and the first occurrence is kept: Value(1) as
  // an integer rather than 1.0 or true, and -0.0 rather than 0.
  auto got = t.unique("k");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type(), want[i].type());
  }
  auto groups = t.group_by("k");
  ASSERT_EQ(groups.size(), 5u);
  // Group 0 joins 1, 1.0, true and date(1). Group 1 is "1", since a text never equals a number.
  // Group 3 holds -0.0 and 0. Both empties form one group, and so do both NaNs, although NaN never
  // equals NaN.
  EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{0, 1, 2, 10}));
  EXPECT_EQ(groups[2].rows, (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(groups[4].rows, (std::vector<std::size_t>{8, 9}));
}

TEST(DataTableKeys, GroupBySeveralColumns) {
  DataTable t({"a", "b"}, {{Value("x"), Value("x"), Value("y"), Value("x")}, {Value(1), Value(2), Value(1), Value(1.0)}});
  auto groups = t.group_by(std::vector<std::string>{"a", "b"});
  ASSERT_EQ(groups.size(), 3u);
  // Keys must match in every column: (x,1) and (x,1.0) join, while (x,2) and (y,1) each stay
  // alone. That gives 3 groups.
  EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(groups[1].rows, (std::vector<std::size_t>{1}));
  EXPECT_EQ(groups[2].rows, (std::vector<std::size_t>{2}));
}

// Texts of every length up to 20 that differ from each other in one byte
// only, at every position: each is a key of its own.
std::vector<Value> near_texts() {
  // For length L this adds the all-'a' base, then per position a variant with one 'b' and a repeat
  // of the base. So 1+2L entries hold 1+L distinct keys, and the length-0 step adds only "".
  std::vector<Value> out;
  for (std::size_t len = 0; len <= 20; ++len) {
    std::string base(len, 'a');
    out.emplace_back(base);
    for (std::size_t i = 0; i < len; ++i) {
      std::string t = base;
      t[i] = 'b';
      out.emplace_back(t);
      out.emplace_back(base);  // repeats join the first
    }
  }
  return out;
}

TEST(DataTableKeys, GroupCodesNumberKeysInFirstAppearanceOrder) {
  // Key equality the reference uses: py_equal, or both empty, or both NaN, or both errors with the
  // same code. An error's message plays no part.
  auto same_key = [](const Value& a, const Value& b) {
    auto nan = [](const Value& v) { return v.is_number() && std::isnan(v.as_number()); };
    return py_equal(a, b) || (a.is_empty() && b.is_empty()) || (nan(a) && nan(b)) ||
           (a.is_error() && b.is_error() && a.as_error().code == b.as_error().code);
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Value>> keys;
  };
  const std::vector<Case> cases = {
      {"kinds", {{Value(1), Value(""), Value(1.0), Value(true), Value("1"), Value(), Value(NAN), Value(-0.0),
                  Value(0), Value(NAN), Value::date(1), Value(), Value(""), Value::error(ErrorCode::kNA),
                  Value::error(ErrorCode::kNA), Value::error(ErrorCode::kDiv0), Value(false)}}},
      {"near texts", {near_texts()}},
      {"two keys",
       {{Value("x"), Value("x"), Value("y"), Value("x"), Value("y"), Value(), Value()},
        {Value(1), Value(2), Value(1), Value(1.0), Value(true), Value(), Value("")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (std::size_t k = 0; k < c.keys.size(); ++k) names.push_back("k" + std::to_string(k));
    DataTable t(names, c.keys);
    auto codes = t.group_codes(names);
    // Reference: a row joins the first earlier row equal in every key.
    std::vector<std::uint32_t> want(t.rows());
    // Brute-force reference: each row is compared with the first row of every group found so far,
    // so a new group appears only when no earlier group matches in all keys.
    std::vector<std::size_t> firsts;
    for (std::size_t r = 0; r < t.rows(); ++r) {
      std::size_t g = 0;
      for (; g < firsts.size(); ++g) {
        bool all = true;
        for (std::size_t k = 0; k < names.size(); ++k) all = all && same_key(t.at(firsts[g], k), t.at(r, k));
        if (all) break;
      }
      if (g == firsts.size()) firsts.push_back(r);
      want[r] = static_cast<std::uint32_t>(g);
    }
    EXPECT_EQ(codes.of_row, want);
    EXPECT_EQ(codes.first_row, firsts);
    auto groups = t.group_by(names);
    ASSERT_EQ(groups.size(), firsts.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(groups[g].rows.front(), firsts[g]);
      // group_by must agree with group_codes: group g starts at first_row[g], and every row it
      // lists has code g.
      for (std::size_t r : groups[g].rows) EXPECT_EQ(want[r], g);
    }
  }
  // No keys: one group of every row; no rows: no group.
  DataTable t({"a"}, {{Value(1), Value(2)}});
  // With no key columns every row gets code 0, and row 0 is the only first row.
  auto all = t.group_codes({});
  EXPECT_EQ(all.of_row, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(all.first_row, (std::vector<std::size_t>{0}));
  // A column with no cells gives a table of zero rows, and then there is no group at all.
  EXPECT_TRUE(DataTable({"a"}, {{}}).group_codes({"a"}).first_row.empty());
}

TEST(DataTableRank, TiesShareLowestRankAndNextSkips) {
  DataTable t({"d", "v"}, {{Value("d1"), Value("d1"), Value("d1"), Value("d1"), Value("d2"), Value("d2")},
                           {Value(90), Value(80), Value(80), Value(70), Value(), Value(3)}});
  // Within d1, 90 ranks 1, both 80s share rank 2, and 70 gets 4 because the tie uses up rank 3. In
  // d2 the empty value gets an empty rank, and 3 ranks 1 alone.
  EXPECT_EQ(t.rank_desc_min("d", "v"),
            (std::vector<Value>{Value(1), Value(2), Value(2), Value(4), Value(), Value(1)}));
}

TEST(DataTableErrors, MissingColumnIsKeyErrorNamingIt) {
  DataTable t({"region", "amount"}, {{Value("East")}, {Value(1)}});
  DataTable other({"k"}, {{Value(1)}});
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"column", [&] { t.column("regoin"); }},
      {"at", [&] { t.at(0, "regoin"); }},
      {"sort", [&] { t.sort_order({{"amount", true}, {"regoin", false}}); }},
      {"unique", [&] { t.unique("regoin"); }},
      {"unique_sorted", [&] { t.unique_sorted("regoin"); }},
      {"group_by", [&] { t.group_by("regoin"); }},
      {"group_by many", [&] { t.group_by(std::vector<std::string>{"region", "regoin"}); }},
      {"rank group", [&] { t.rank_desc_min("regoin", "amount"); }},
      {"rank value", [&] { t.rank_desc_min("region", "regoin"); }},
      {"melt", [&] { t.melt({"regoin"}, "k", "v"); }},
      {"pivot", [&] { t.pivot("region", "regoin", "amount"); }},
      {"join", [&] { DataTable::outer_join(t, other, {"regoin"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every call names the misspelt column "regoin" somewhere, sometimes as the second key after a
    // valid one. The message is that name in single quotes, whatever operation is asked.
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kKey);
      EXPECT_STREQ(e.what(), "'regoin'");
    }
  }
}

TEST(DataTableErrors, ColumnOfWrongLengthIsRefused) {
  DataTable t({"a"}, {{Value(1), Value(2)}});
  EXPECT_THROW(t.set_column("b", {Value(1)}), CallError);
  EXPECT_THROW(t.add_row({Value(1), Value(2)}), CallError);
  EXPECT_THROW(DataTable({"a", "b"}, {{Value(1)}, {}}), CallError);
  // A refused set_column leaves the table as it was, with no half-added column "b".
  EXPECT_EQ(t.cols(), 1u);
}

TEST(DataTableCells, HeaderNamesAreTheHeaderCellsTextForm) {
  CellArray a = CellArray::from_rows(
      {{Value("名称"), Value(2023.0), Value(std::int64_t{7}), Value(), Value(true), Value::date(45351), Value(2.5),
        Value::date(45351.5)},
       {Value("x"), Value(1.5), Value(), Value(3), Value(false), Value(1), Value(2), Value(3)}});
  DataTable t = DataTable::from_cell_array(a);
  // Each header cell becomes its text form: a whole float shows no ".0", an integer shows its
  // digits, an empty cell gives "", true gives "TRUE", and a date gives a date or date-time text.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"名称", "2023", "7", "", "TRUE", "2024-02-29", "2.5",
                                                 "2024-02-29 12:00:00"}));
  ASSERT_EQ(t.rows(), 1u);
  EXPECT_EQ(t.at(0, "2023"), Value(1.5));  // cells unchanged
  EXPECT_TRUE(t.at(0, "7").is_empty());
  CellArray back = t.to_cell_array();
  // to_cell_array writes the names back as texts in row 0, and the records from row 1 on.
  EXPECT_EQ(back.at(0, 1), Value("2023"));
  EXPECT_EQ(back.at(1, 4), Value(false));
  // Whole numbers never show ".0", however large: digits below 1e16, then
  // repr()'s exponent form; fractions their shortest form.
  const DataTable big = DataTable::from_cell_array(CellArray::from_rows(
      {{Value(1e15), Value(9999999999999998.0), Value(1e16), Value(-2021.0), Value(0.1 + 0.2), Value(1e-5)}}));
  // Traces: 1e15 and 9999999999999998 print in full digits, 1e16 switches to the exponent form
  // "1e+16", and 0.1+0.2 prints its shortest round-trip text.
  EXPECT_EQ(big.names(), (std::vector<std::string>{"1000000000000000", "9999999999999998", "1e+16", "-2021",
                                                   "0.30000000000000004", "1e-05"}));
  // An empty array gives no columns, and a header-only array gives columns with no records.
  EXPECT_EQ(DataTable::from_cell_array(CellArray()).cols(), 0u);
  EXPECT_EQ(DataTable::from_cell_array(CellArray::row({Value("a")})).rows(), 0u);
}

TEST(DataTableCells, RowsAfterTheDataAreDropped) {
  // The data rows of each case, then what a range reaching past them adds:
  // only the rows after the last one holding something go.
  const Value e, blank("");
  struct {
    const char* name;
    std::vector<std::vector<Value>> rows;  // below the header row "a", "b"
    std::size_t kept;
  } cases[] = {
      {"exact range", {{1.0, "x"}, {2.0, "y"}}, 2},
      {"five blank rows past the data", {{1.0, "x"}, {2.0, "y"}, {e, e}, {e, e}, {e, e}, {e, e}, {e, e}}, 2},
      {"formulas filled down to \"\"", {{1.0, "x"}, {blank, blank}, {e, blank}}, 1},
      {"a blank row inside the data stays", {{1.0, "x"}, {e, e}, {blank, e}, {2.0, "y"}, {e, e}}, 4},
      {"one cell past the others keeps its row", {{1.0, "x"}, {e, e}, {e, 0.0}, {e, e}}, 3},
      {"a zero, FALSE or an error is data", {{1.0, "x"}, {Value(false), e}, {e, Value::error(ErrorCode::kNA)}}, 3},
      {"a text of blanks is data", {{1.0, "x"}, {" ", e}}, 2},
      {"nothing but blank rows", {{e, e}, {blank, e}}, 0},
      {"no rows", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Value>> rows = {{"a", "b"}};
    rows.insert(rows.end(), c.rows.begin(), c.rows.end());
    DataTable t = DataTable::from_cell_array(CellArray::from_rows(rows));
    // Worked case "formulas filled down": rows (1,"x"), ("",""), (empty,"") hold data only in row
    // 0, so 1 row is kept and 3-1 = 2 are dropped.
    EXPECT_EQ(t.drop_rows_after_data(), c.rows.size() - c.kept);
    EXPECT_EQ(t.rows(), c.kept);
    EXPECT_EQ(t.names(), (std::vector<std::string>{"a", "b"}));
    for (std::size_t r = 0; r < c.kept; ++r) EXPECT_EQ(t.at(r, 0), c.rows[r][0]);
    // A second call finds nothing after the data, so dropping is idempotent. The header names
    // survive every case.
    EXPECT_EQ(t.drop_rows_after_data(), 0u);  // nothing more to drop
  }
  DataTable none;
  EXPECT_EQ(none.drop_rows_after_data(), 0u);
}

TEST(DataTableCells, DuplicateNamesResolveToFirst) {
  DataTable t({"a", "a"}, {{Value(1)}, {Value(2)}});
  EXPECT_EQ(t.index_of("a"), 0u);
  // The name resolves to the first "a" (column 0), which is replaced in place. The second "a"
  // keeps 2.
  t.set_column("a", {Value(9)});
  EXPECT_EQ(t.column(0)[0], Value(9));
  EXPECT_EQ(t.column(1)[0], Value(2));
}

TEST(DataTableOps, FillTakeAndWrittenColumns) {
  DataTable t({"a", "b"}, {{Value(), Value(2), Value(NAN)}, {Value("x"), Value(), Value("")}});
  // NaN counts as missing for filled, so a[2] becomes 0 as well as the empty a[0].
  DataTable f = t.filled(Value(0));
  EXPECT_EQ(f.column("a"), (std::vector<Value>{Value(0), Value(2), Value(0)}));
  EXPECT_EQ(f.column("b"), (std::vector<Value>{Value("x"), Value(0), Value("")}));  // "" is not missing
  EXPECT_TRUE(t.at(0, "a").is_empty());

  // Rows may repeat and come in any order. The result has one row per index given.
  DataTable k = t.take({2, 0, 0});
  EXPECT_EQ(k.column("b"), (std::vector<Value>{Value(""), Value("x"), Value("x")}));
  // Row 3 is past the last row of a 3-row table, so take throws CallError rather than reading out
  // of range.
  EXPECT_THROW(t.take({3}), CallError);
  // From a table about to be dropped: the same rows, whether each is named
  // once (moved) or some twice (copied); a bad row is refused either way.
  struct {
    std::vector<std::size_t> rows;
    std::vector<Value> want_b;
  } from_temporary[] = {{{2, 0, 1}, {Value(""), Value("x"), Value()}}, {{2, 0, 0}, {Value(""), Value("x"), Value("x")}}};
  for (const auto& c : from_temporary) {
    DataTable copy = t;
    // std::move selects the && overload. {2,0,1} names each row once, so its rows move, and
    // {2,0,0} names row 0 twice. Both must give the same cells as the copying take.
    DataTable m = std::move(copy).take(c.rows);
    EXPECT_EQ(m.names(), t.names());
    EXPECT_EQ(m.column("b"), c.want_b);
  }
  // The temporary still rejects a bad index even after a valid one, 0, comes first.
  EXPECT_THROW(DataTable(t).take({0, 3}), CallError);

  DataTable c = t;
  // A new name is appended as the last column, while an existing name ("a") is replaced in its
  // place. Neither change reaches t, since c is a copy.
  c.set_column("rank", {Value(1), Value(2), Value(3)});
  c.set_column("a", {Value(7), Value(8), Value(9)});
  EXPECT_EQ(c.names(), (std::vector<std::string>{"a", "b", "rank"}));
  EXPECT_EQ(c.at(1, "a"), Value(8));
  EXPECT_FALSE(t.has_column("rank"));
}

TEST(DataTableOps, PivotLastValueWinsAndGapsStayEmpty) {
  DataTable t({"i", "c", "v"}, {{Value("r1"), Value("r1"), Value("r2")},
                                {Value(2021.0), Value(2021.0), Value(2022.0)},
                                {Value(1), Value(2), Value(3)}});
  DataTable p = t.pivot("i", "c", "v");
  // Pivot names come from the float 2021.0 with ".0" kept, unlike the header names from
  // from_cell_array. r1 has 2021 twice, with v = 1 then 2, so the last, 2, wins.
  EXPECT_EQ(p.names(), (std::vector<std::string>{"i", "2021.0", "2022.0"}));
  EXPECT_EQ(p.at(0, "2021.0"), Value(2));
  EXPECT_TRUE(p.at(0, "2022.0").is_empty());
  EXPECT_TRUE(p.at(1, "2021.0").is_empty());
}

TEST(DataTableOps, OuterJoinCompletesPairsInKeyOrder) {
  // A data table joined with every (frame, group) pair: missing pairs are
  // added with only their keys, rows ordered by frame then group.
  DataTable data({"year", "g", "x"}, {{Value(2003), Value(2001), Value(2001), Value(2003)},
                                      {Value("A"), Value("B"), Value("A"), Value("B")},
                                      {Value(1), Value(2), Value(3), Value(4)}});
  DataTable pairs({"year", "g"}, {{Value(2001), Value(2001), Value(2002), Value(2002), Value(2003), Value(2003)},
                                  {Value("A"), Value("B"), Value("A"), Value("B"), Value("A"), Value("B")}});
  // Result columns are the keys followed by the left table's other columns. A pair found only in
  // `pairs` gets an empty x.
  DataTable j = DataTable::outer_join(data, pairs, {"year", "g"});
  EXPECT_EQ(j.names(), (std::vector<std::string>{"year", "g", "x"}));
  EXPECT_EQ(j.column("year"), (std::vector<Value>{Value(2001), Value(2001), Value(2002), Value(2002), Value(2003),
                                                  Value(2003)}));
  EXPECT_EQ(j.column("g"), (std::vector<Value>{Value("A"), Value("B"), Value("A"), Value("B"), Value("A"), Value("B")}));
  // Traced by (year, g): (2001,A) is data row 2, giving x 3, and (2001,B) is row 1, giving 2. Both
  // 2002 pairs exist only in pairs and stay empty. (2003,A) gives 1 and (2003,B) gives 4.
  EXPECT_EQ(j.column("x"), (std::vector<Value>{Value(3), Value(2), Value(), Value(), Value(1), Value(4)}));
}

TEST(DataTableOps, LargeTableSortIsStable) {
  // Enough rows to exercise every radix byte; equal keys must keep row order.
  const std::size_t n = 5000;
  std::vector<Value> k1, k2, id;
  for (std::size_t i = 0; i < n; ++i) {
    // Every 7th k1 is empty. The others are "g0".."g12", which compare by code point, so "g10"
    // sorts before "g2".
    k1.push_back(i % 7 == 0 ? Value() : Value("g" + std::to_string(i % 13)));
    // (i*7919)%101 - 50.25 spreads k2 over -50.25..49.75, so each value repeats about 50 times and
    // stability is tested.
    k2.push_back(Value(static_cast<double>((i * 7919) % 101) - 50.25));
    id.push_back(Value(static_cast<std::int64_t>(i)));
  }
  DataTable t({"k1", "k2", "id"}, {k1, k2, id});
  auto order = t.sort_order({{"k1", true}, {"k2", false}});
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t a = order[i - 1], b = order[i];
    bool am = t.at(a, "k1").is_empty(), bm = t.at(b, "k1").is_empty();
    // Walks adjacent pairs of the result: rows with an empty k1 come last, k1 never falls, k2
    // never rises within an equal k1, and full ties keep ascending row index.
    ASSERT_LE(am, bm) << i;
    if (am != bm) continue;
    int c1 = am ? 0 : compare_values(t.at(a, "k1"), t.at(b, "k1"));
    ASSERT_LE(c1, 0) << i;
    if (c1 < 0) continue;
    int c2 = compare_values(t.at(a, "k2"), t.at(b, "k2"));
    ASSERT_GE(c2, 0) << i;
    if (c2 == 0) {
      ASSERT_LT(a, b) << i;
    }
  }
}

// A gather large enough to run on several threads copies every cell in the
// order given, and once the copy (and then a copy of the copy) is dropped
// every shared text is held exactly as often as before: the counts are
// raised and dropped in batches, never lost or doubled.
TEST(DataTableOps, LargeTakeKeepsTextCountsExact) {
  const std::size_t n = 150000;
  std::vector<Value> pool;
  for (int k = 0; k < 300; ++k) pool.emplace_back("城市" + std::to_string(k));
  std::vector<Value> city, own, num;
  for (std::size_t i = 0; i < n; ++i) {
    // 7 and 300 share no factor, so each pooled text appears exactly 150000/300 = 500 times in
    // city.
    city.push_back(pool[(i * 7) % pool.size()]);
    // Every third own cell is a text used once, and the rest are errors with their own messages.
    // Both kinds are tracked by the checks at the end.
    own.push_back(i % 3 == 0 ? Value("row " + std::to_string(i)) : Value::error(ErrorCode::kNA, "missing " + std::to_string(i)));
    num.push_back(Value(static_cast<double>(i)));
  }
  DataTable t({"city", "own", "num"}, {std::move(city), std::move(own), std::move(num)});
  std::vector<std::uint32_t> before;
  // Each count is the pool's own reference plus the 500 cells in t, so 501.
  for (const Value& v : pool) before.push_back(v.use_count());
  std::vector<std::size_t> rows(n);
  // 99991 shares no factor with 150000, which is 2^4·3·5^5, so rows is a permutation and every row
  // is taken exactly once.
  for (std::size_t i = 0; i < n; ++i) rows[i] = (i * 99991) % n;
  {
    DataTable a = t.take(rows);
    // The copy adds one reference per cell: 1 + 2·500 = 1001, which equals 2·501 − 1.
    for (std::size_t k = 0; k < pool.size(); ++k) ASSERT_EQ(pool[k].use_count(), 2 * before[k] - 1) << k;
    for (std::size_t i = 0; i < n; i += 997) {
      ASSERT_EQ(a.at(i, 0), t.at(rows[i], 0));
      ASSERT_EQ(a.at(i, 1).type(), t.at(rows[i], 1).type());
      ASSERT_EQ(a.at(i, 2), t.at(rows[i], 2));
    }
    DataTable b = a.take(rows);
    // Dropping a while b still holds its texts shows b took references of its own rather than
    // borrowing a's.
    a = DataTable();
    for (std::size_t i = 0; i < n; i += 997) {
      const Value& own_cell = b.at(i, 1);
      // b's row i is a's row rows[i], and that is t's row rows[rows[i]], so the message is
      // compared through the permutation applied twice.
      const Value& want = t.at(rows[rows[i]], 1);
      ASSERT_EQ(own_cell.is_text() ? own_cell.as_text() : own_cell.as_error().message,
                want.is_text() ? want.as_text() : want.as_error().message);
    }
  }
  for (std::size_t k = 0; k < pool.size(); ++k) ASSERT_EQ(pool[k].use_count(), before[k]) << k;
  // After both copies are gone, each own text taken from t is held only by t again.
  for (std::size_t i = 0; i < n; i += 3) ASSERT_EQ(t.at(i, 1).use_count(), 1u) << i;
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// Every operation gives the same answer on a table whose columns are packed
// (8 bytes a cell) as on the same table of Values.
DataTable mixed_kinds_table(std::size_t n, const std::vector<Value>& pool) {
  // Columns made to cover packing: city mixes pooled texts, empties and "", num mixes whole
  // numbers with signed zeros, infinity, NaN and 1e300, when holds dates with a fraction, odd
  // mixes truth values and integers, and tail ends with three empties.
  std::vector<Value> city, num, when, odd, blank_tail;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double specials[] = {0.0, -0.0, 1.5, -2.0, std::numeric_limits<double>::infinity(), nan, 1e300};
  for (std::size_t i = 0; i < n; ++i) {
    city.push_back(i % 11 == 0 ? Value() : (i % 13 == 0 ? Value("") : pool[(i * 7) % pool.size()]));
    num.push_back(i % 9 == 0 ? Value() : (i % 5 == 0 ? Value(specials[i % 7]) : Value(static_cast<double>(i % 17))));
    when.push_back(i % 4 == 0 ? Value() : Value::date(45000.0 + static_cast<double>(i % 23) + 0.25));
    odd.push_back(i % 3 == 0 ? Value(true) : Value(static_cast<std::int64_t>(i % 6)));
    blank_tail.push_back(i + 3 >= n ? Value() : (i % 2 ? Value("t") : Value(2.0)));
  }
  return DataTable({"city", "num", "when", "odd", "tail"},
                   {std::move(city), std::move(num), std::move(when), std::move(odd), std::move(blank_tail)});
}

// Type and content alike, numbers bit for bit (NaN equal to itself).
bool identical(const Value& g, const Value& w) {
  // Types must match. Numeric cells compare by bit pattern, so -0.0 differs from 0.0, and a NaN
  // equals a NaN only with the same bits.
  if (g.type() != w.type()) return false;
  if (g.is_numeric()) return std::bit_cast<std::uint64_t>(g.as_number()) == std::bit_cast<std::uint64_t>(w.as_number());
  return g == w;
}

bool identical(const std::vector<Value>& g, const std::vector<Value>& w) {
  if (g.size() != w.size()) return false;
  for (std::size_t i = 0; i < g.size(); ++i)
    if (!identical(g[i], w[i])) return false;
  return true;
}

void expect_identical(const DataTable& got, const DataTable& want, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.names(), want.names());
  ASSERT_EQ(got.rows(), want.rows());
  for (std::size_t c = 0; c < want.cols(); ++c)
    for (std::size_t r = 0; r < want.rows(); ++r) {
      // Copies of the cells are taken, so each read goes through at() in whichever form the column
      // is stored.
      const Value g = got.at(r, c), w = want.at(r, c);
      ASSERT_EQ(g.type(), w.type()) << "row " << r << " column " << c;
      if (g.is_numeric()) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(g.as_number()), std::bit_cast<std::uint64_t>(w.as_number()))
            << "row " << r << " column " << c;
      } else {
        ASSERT_TRUE(g == w) << py_repr(g) << " vs " << py_repr(w) << " row " << r << " column " << c;
      }
    }
}

TEST(DataTablePacked, EveryOperationAgreesWithTheTableOfValues) {
  std::vector<Value> pool;
  for (int k = 0; k < 40; ++k) pool.emplace_back("城市" + std::to_string(k));
  std::vector<std::uint32_t> before;
  for (const Value& v : pool) before.push_back(v.use_count());
  // Sizes 0, 1 and 7 cover tables where columns hold few or no kinds, and 5000 covers large ones.
  // The packed-form checks run only from 7 rows on.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
    SCOPED_TRACE("rows " + std::to_string(n));
    const DataTable plain = mixed_kinds_table(n, pool);
    DataTable packed_table = plain;
    packed_table.pack();
    const DataTable& packed = packed_table;  // read as functions read their tables
    if (n >= 7) {
      // Texts, numbers and dates pack; a column of truth values and integers does not.
      EXPECT_TRUE(packed.cells(0).is_packed());
      EXPECT_TRUE(packed.cells(1).is_packed());
      EXPECT_TRUE(packed.cells(2).is_packed());
      EXPECT_TRUE(packed.cells(2).dates());
      EXPECT_FALSE(packed.cells(3).is_packed());
      EXPECT_TRUE(packed.cells(4).is_packed());
    }
    expect_identical(packed, plain, "packing");
    // column(c) on a packed column must unpack to exactly the Values of the plain table.
    for (std::size_t c = 0; c < plain.cols(); ++c) EXPECT_TRUE(identical(packed.column(c), plain.column(c))) << c;
    EXPECT_TRUE(identical(packed.to_cell_array().cells(), plain.to_cell_array().cells()));
    for (const char* name : {"city", "num", "when", "tail"}) {
      EXPECT_TRUE(identical(packed.unique(name), plain.unique(name))) << name;
      EXPECT_TRUE(identical(packed.unique_sorted(name), plain.unique_sorted(name))) << name;
    }
    const std::vector<std::vector<DataTable::SortKey>> sorts = {
        {{"city", true}}, {{"num", false}}, {{"when", true}, {"city", false}}, {{"tail", true}, {"num", true}}};
    for (const auto& keys : sorts) {
      EXPECT_EQ(packed.sort_order(keys), plain.sort_order(keys));
      expect_identical(packed.sorted(keys), plain.sorted(keys), "sorted");
    }
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back((i * 31) % n);
    expect_identical(packed.take(rows), plain.take(rows), "take");
    std::vector<std::size_t> twice = rows;
    twice.insert(twice.end(), rows.begin(), rows.end());
    expect_identical(packed.take(twice), plain.take(twice), "take with repeats");
    // DataTable(x) is a temporary, so this takes the && take that moves rows, on both forms.
    expect_identical(DataTable(packed).take(rows), DataTable(plain).take(rows), "take of a table let go");
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"city"}, {"num"}, {"when", "city"}, {"city", "num", "tail"}}) {
      auto pc = packed.group_codes(keys), vc = plain.group_codes(keys);
      EXPECT_EQ(pc.of_row, vc.of_row);
      EXPECT_EQ(pc.first_row, vc.first_row);
      auto pg = packed.group_by(keys), vg = plain.group_by(keys);
      ASSERT_EQ(pg.size(), vg.size());
      for (std::size_t g = 0; g < pg.size(); ++g) EXPECT_TRUE(identical(pg[g].key, vg[g].key) && pg[g].rows == vg[g].rows);
    }
    EXPECT_TRUE(identical(packed.rank_desc_min("city", "num"), plain.rank_desc_min("city", "num")));
    expect_identical(packed.melt({"city"}, "variable", "value"), plain.melt({"city"}, "variable", "value"), "melt");
    expect_identical(packed.pivot("city", "tail", "num"), plain.pivot("city", "tail", "num"), "pivot");
    // A packed left side is joined with a plain right side. The result must equal joining the
    // plain table with itself.
    expect_identical(DataTable::outer_join(packed, plain, {"city", "tail"}),
                     DataTable::outer_join(plain, plain, {"city", "tail"}), "outer join");
    expect_identical(packed.filled(Value(0.0)), plain.filled(Value(0.0)), "filled");
    // Both copies must drop the same number of rows and keep identical cells afterwards.
    DataTable cut = packed, plain_cut = plain;
    EXPECT_EQ(cut.drop_rows_after_data(), plain_cut.drop_rows_after_data());
    expect_identical(cut, plain_cut, "rows after the data dropped");
    // Changing a packed column unpacks it; the others keep their form.
    DataTable changed = packed;
    if (n >= 7) {
      // The non-const column() hands out writable Values, which unpacks that one column of the
      // copy only. packed, from which changed was copied, keeps its old cell.
      changed.column(0)[0] = Value("changed");
      EXPECT_FALSE(changed.cells(0).is_packed());
      EXPECT_TRUE(changed.cells(1).is_packed());
      EXPECT_EQ(changed.at(0, "city"), Value("changed"));
      EXPECT_EQ(packed.at(0, "city"), plain.at(0, "city"));
    }
  }
  // Every copy made above is gone: the texts are counted as before.
  for (std::size_t k = 0; k < pool.size(); ++k) EXPECT_EQ(pool[k].use_count(), before[k]) << k;
}

TEST(DataTablePacked, ColumnsThatCannotPackStayValues) {
  // The bit pattern is used only as the case names it. That case requires the column to stay
  // unpacked and the NaN's bits to come back unchanged.
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0xFFFC'0000'0000'1234});
  struct Case {
    const char* what;
    std::vector<Value> cells;
    bool packs;
  };
  const Case cases[] = {
      {"numbers and texts", {Value(1.0), Value("a"), Value()}, true},
      {"dates and texts", {Value::date(45000), Value("a"), Value()}, true},
      {"numbers and dates", {Value(1.0), Value::date(45000)}, false},
      {"an error", {Value(1.0), Value::error(ErrorCode::kNA)}, false},
      {"a truth value", {Value("a"), Value(false)}, false},
      {"an integer", {Value(std::int64_t{3})}, false},
      {"a NaN carrying the text tag", {Value(payload_nan)}, false},
      {"nothing at all", {Value(), Value()}, true},
  };
  // Whether a column packs or not, every cell must read back with its type, and numbers with their
  // exact bits.
  for (const auto& c : cases) {
    DataTable t({"x"}, {c.cells});
    t.pack();
    EXPECT_EQ(t.cells(0).is_packed(), c.packs) << c.what;
    for (std::size_t r = 0; r < c.cells.size(); ++r) {
      const Value got = t.at(r, 0);
      EXPECT_EQ(got.type(), c.cells[r].type()) << c.what;
      if (got.is_numeric()) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.as_number()), std::bit_cast<std::uint64_t>(c.cells[r].as_number()));
      }
    }
  }
}

// An array packed reads, copies, compares and changes as the same array of
// Values; a text's count is back where it was once the copies are gone.
TEST(CellArrayPacked, ReadsAndChangesAsTheArrayOfValues) {
  std::vector<Value> pool;
  for (int k = 0; k < 30; ++k) pool.emplace_back("城市" + std::to_string(k));
  std::vector<std::uint32_t> before;
  for (const Value& v : pool) before.push_back(v.use_count());
  {
    const std::size_t rows = 3000, cols = 3;
    CellArray plain(rows, cols);
    for (std::size_t r = 0; r < rows; ++r) {
      plain.at(r, 0) = r % 7 == 0 ? Value() : pool[r % pool.size()];
      plain.at(r, 1) = r % 5 == 0 ? Value("") : Value(static_cast<double>(r) * 0.5);
      plain.at(r, 2) = r % 3 == 0 ? Value(-0.0) : Value(std::numeric_limits<double>::quiet_NaN());
    }
    // The array mixes pooled texts with empties, numbers with "", and -0.0 with NaN, so the
    // bit-level checks have signed zeros and NaNs to compare.
    CellArray packed = plain;
    // pack() reports whether the array was packed. The loop below reads every cell and compares it
    // with the plain array.
    ASSERT_TRUE(packed.pack());
    const CellArray& read = packed;
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) ASSERT_TRUE(identical(read.cell(r, c), plain.at(r, c))) << r << "," << c;
    EXPECT_TRUE(identical(read.cells(), plain.cells()));
    EXPECT_TRUE(read.is_packed());  // reading Values left the packed cells in place
    EXPECT_TRUE(identical(read.row_values(7), plain.row_values(7)));
    EXPECT_TRUE(identical(read.col_values(2), plain.col_values(2)));
    // Copying a packed array keeps it packed. Writing through at() then unpacks the copy only, and
    // read still gives the old cell.
    CellArray copy = read;
    EXPECT_TRUE(copy.is_packed());
    copy.at(1, 0) = Value("changed");  // changing unpacks
    EXPECT_FALSE(copy.is_packed());
    EXPECT_EQ(copy.at(1, 0), Value("changed"));
    EXPECT_TRUE(identical(read.cell(1, 0), plain.at(1, 0)));
    // Dates pack as dates; dates beside numbers, truth values and errors do not pack.
    CellArray dates = CellArray::column({Value::date(45351), Value(), Value("x")});
    ASSERT_TRUE(dates.pack());
    EXPECT_TRUE(dates.cell(0, 0)->is_date());
    // Each of these columns refuses to pack: pack() returns false and the cells stay exactly as
    // given.
    for (const auto& cells : {std::vector<Value>{Value::date(45351), Value(1.0)}, std::vector<Value>{Value(true)},
                              std::vector<Value>{Value::error(ErrorCode::kNA)}}) {
      CellArray a = CellArray::column(cells);
      EXPECT_FALSE(a.pack());
      EXPECT_EQ(a.cells(), cells);
    }
  }
  for (std::size_t k = 0; k < pool.size(); ++k) EXPECT_EQ(pool[k].use_count(), before[k]) << k;
}

TEST(DataTablePacked, ReadingValuesFromManyThreadsAtOnce) {
  std::vector<Value> col;
  for (int i = 0; i < 200000; ++i) col.push_back(i % 2 ? Value("t" + std::to_string(i % 50)) : Value(i * 0.5));
  DataTable t({"x"}, {col});
  t.pack();
  ASSERT_TRUE(t.cells(0).is_packed());
  // Eight threads call the const column(0) at once and record the address they get back.
  std::vector<const std::vector<Value>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < seen.size(); ++k) threads.emplace_back([&, k] { seen[k] = &std::as_const(t).column(0); });
  for (auto& th : threads) th.join();
  // Every thread must receive the same vector, so the unpacked copy is made once and shared, not
  // rebuilt per caller.
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*seen[0], col);
  EXPECT_TRUE(t.cells(0).is_packed());  // the Values are a copy beside the packed cells
}

}  // namespace
}  // namespace bx
