/*
 * Tests sort_rows and sort_n. Every case of the sieve.json fixture runs on a plain range and on
 * the same range packed. Hand-built ranges then check key directions, column-number reading,
 * two-key order, empty cells placed last, near-identical texts, the order in which arguments are
 * refused, and sort_n's four modes with their ties. Cells are compared with py_equal, so 1 and 1.0
 * match.
 */
#include "cellfuncs/series/row_order.h"

#include <gtest/gtest.h>

#include "cellfuncs/series/fixture_test_util.h"
#include "core/status.h"

namespace bx::series {
namespace {

using testing::load_fixture;
using testing::rows_of;

// An empty Value stands for an omitted optional argument; an empty second column makes the second
// key be skipped.
const Value kNone;
const Value kTrue(true);

// A null column in the fixture becomes an empty Value, so that case sorts by one key only.
Value opt_number(const nlohmann::json& j) { return j.is_null() ? Value() : Value(j.get<double>()); }

// Equality as the cells show it: 1 and 1.0 alike.
void expect_rows(const CellArray& got, const CellArray& want) {
  ASSERT_EQ(got.rows(), want.rows());
  ASSERT_EQ(got.cols(), want.cols());
  // Two empty cells also count as a match, whatever py_equal returns for them.
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(py_equal(got.cells()[i], want.cells()[i]) || (got.cells()[i].is_empty() && want.cells()[i].is_empty()))
        << "cell " << i << ": " << py_repr(got.cells()[i]) << " vs " << py_repr(want.cells()[i]);
}

TEST(SortRows, MatchesPandasStableSortOnFixtures) {
  int packed_cases = 0;
  for (const auto& c : load_fixture("sieve.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const CellArray plain = rows_of(c["rows"]);
    CellArray packed = plain;  // as the binding hands a range over, where its cells allow
    // pack() reports whether the range could be packed; the sum proves below that some fixture
    // case really ran on a packed range.
    packed_cases += packed.pack();
    Value col1(c["sort_column"].get<double>()), asc1(c["ascending"].get<bool>());
    Value col2 = opt_number(c["sort_column2"]), asc2(c["ascending2"].get<bool>());
    for (const CellArray* range : {&plain, static_cast<const CellArray*>(&packed)}) {
      SCOPED_TRACE(range->is_packed() ? "packed" : "values");
      expect_rows(sort_rows(range, col1, asc1, col2, asc2), rows_of(c["sorted"]));
      expect_rows(sort_n(range, Value(3.0), Value(0.0), col1, asc1, col2, asc2), rows_of(c["head3"]));
      // Mode 2 ignores n: its branch keeps the first row of each distinct row without looking at
      // the limit, so n = 1 still yields every distinct row.
      expect_rows(sort_n(range, Value(1.0), Value(2.0), col1, asc1, col2, asc2), rows_of(c["distinct"]));
      expect_rows(sort_n(range, Value(1.0), Value(3.0), col1, asc1, col2, asc2), rows_of(c["sorted"]));
      // Mode 1 has no fixture column; the packed result must match the plain one.
      expect_rows(sort_n(range, Value(2.0), Value(1.0), col1, asc1, col2, asc2),
                  sort_n(&plain, Value(2.0), Value(1.0), col1, asc1, col2, asc2));
    }
  }
  EXPECT_GT(packed_cases, 0);
}

CellArray letters() { return CellArray::from_rows({{Value("B"), Value(3.0)}, {Value("A"), Value(1.0)}, {Value("C"), Value(2.0)}}); }

TEST(SortRows, KeysDirectionsAndColumnNumbers) {
  CellArray r = letters();
  CellArray up = CellArray::from_rows({{Value("A"), Value(1.0)}, {Value("C"), Value(2.0)}, {Value("B"), Value(3.0)}});
  CellArray down = CellArray::from_rows({{Value("B"), Value(3.0)}, {Value("C"), Value(2.0)}, {Value("A"), Value(1.0)}});
  expect_rows(sort_rows(&r, Value(2.0), kTrue, kNone, kTrue), up);
  expect_rows(sort_rows(&r, Value(2.0), Value(false), kNone, kTrue), down);
  expect_rows(sort_rows(&r, Value(2.9), kTrue, kNone, kTrue), up);  // truncated to 2
  // TRUE reads as column 1; ascending2 = 5.0 is never checked because an empty sort_column2 makes
  // add_second_key return before reading the direction.
  expect_rows(sort_rows(&r, Value(true), kTrue, kNone, Value(5.0)), sort_rows(&r, Value(1.0), kTrue, kNone, kTrue));
  // The first key decides; the second orders rows equal in the first.
  CellArray two = CellArray::from_rows({{Value(1.0), Value("b")}, {Value(2.0), Value("a")}, {Value(1.0), Value("a")},
                                        {Value(2.0), Value("b")}});
  // Column 1 ascending splits the rows into 1s and 2s; column 2 descending then puts b before a in
  // each group.
  expect_rows(sort_rows(&two, Value(1.0), kTrue, Value(2.0), Value(false)),
              CellArray::from_rows({{Value(1.0), Value("b")}, {Value(1.0), Value("a")}, {Value(2.0), Value("b")},
                                    {Value(2.0), Value("a")}}));
  // Empty cells go last in both directions; rows with equal keys keep order.
  CellArray gaps = CellArray::column({Value(), Value(2.0), Value(1.0), Value(2.0)});
  // Row 3 holds the integer 2 next to row 1's 2.0: both map to the same image and tie, so they
  // keep range order even descending, while the empty row 0 keeps the largest image and ends last.
  gaps.at(3, 0) = Value(2);
  CellArray got = sort_rows(&gaps, Value(1.0), Value(false), kNone, kTrue);
  EXPECT_EQ(got.at(0, 0), Value(2.0));
  EXPECT_EQ(got.at(1, 0), Value(2));
  EXPECT_TRUE(got.at(3, 0).is_empty());
}

// Texts of every length up to 20 differing from one another in one byte,
// with repeats, in a scattered order: sorted by code points, stably, and
// de-duplicated exactly.
TEST(SortRows, NearTextsOrderByCodePointsAndStayDistinct) {
  // Each length L gives 1 + 2L texts, 441 distinct texts over lengths 0 to 20.
  std::vector<std::string> texts;
  for (std::size_t len = 0; len <= 20; ++len) {
    std::string base(len, 'a');
    texts.push_back(base);
    for (std::size_t i = 0; i < len; ++i) {
      std::string t = base;
      t[i] = static_cast<char>(i % 2 ? 'b' : 0x60);  // one byte above or below 'a'
      texts.push_back(t);
      t[i] = '\xe4';  // a lead byte of a Chinese character, above every ASCII byte
      texts.push_back(t);
    }
  }
  std::vector<std::vector<Value>> rows;
  for (std::size_t k = 0; k < 2 * texts.size(); ++k) {
    // 37 shares no factor with 441 = 3^2 * 7^2, so k * 37 mod 441 visits every text once per 441
    // rows: each text appears exactly twice in the 882 rows.
    const std::size_t i = (k * 37) % texts.size();  // each text twice, scattered
    rows.push_back({Value(texts[i]), Value(static_cast<double>(k))});
  }
  CellArray range = CellArray::from_rows(rows);
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    std::vector<std::vector<Value>> want = rows;
    std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
      // std::string compares its chars as unsigned, so 0xe4 sorts after every ASCII byte, matching
      // code-point order for UTF-8.
      return ascending ? a[0].as_text() < b[0].as_text() : b[0].as_text() < a[0].as_text();
    });
    expect_rows(sort_rows(&range, Value(1.0), Value(ascending), kNone, kTrue), CellArray::from_rows(want));
  }
  // Mode 2 keeps the first row of each distinct (text, number) row: all of them.
  EXPECT_EQ(sort_n(&range, Value(1.0), Value(2.0), Value(1.0), kTrue, kNone, kTrue).rows(), rows.size());
}

// Each case breaks one argument with those before it valid, so the cases pin the order of the
// checks: range, column, direction, column range, then the second key.
TEST(SortRows, RefusedArgumentsInTheirOrder) {
  CellArray r = letters();
  struct {
    const char* name;
    const CellArray* range;
    Value col, asc, col2, asc2;
    CallError::Kind kind;
    const char* message;
  } cases[] = {
      {"no array", nullptr, Value(1.0), kTrue, kNone, kTrue, CallError::Kind::kAssertion, "excel_range 必须是二维数组"},
      {"column 0", &r, Value(0.0), kTrue, kNone, kTrue, CallError::Kind::kAssertion, "sort_column 必须是正整数"},
      {"column -1", &r, Value(-1.0), kTrue, kNone, kTrue, CallError::Kind::kAssertion, "sort_column 必须是正整数"},
      {"column as text", &r, Value("2"), kTrue, kNone, kTrue, CallError::Kind::kAssertion, "sort_column 必须是正整数"},
      {"column between 0 and 1", &r, Value(0.5), kTrue, kNone, kTrue, CallError::Kind::kAssertion,
       "sort_column 必须是正整数"},
      {"ascending as number", &r, Value(1.0), Value(1.0), kNone, kTrue, CallError::Kind::kAssertion,
       "ascending 必须是布尔值"},
      {"column past the range", &r, Value(3.0), kTrue, kNone, kTrue, CallError::Kind::kIndex,
       "index 2 is out of bounds for axis 1 with size 2"},
      {"second column between 0 and 1", &r, Value(1.0), kTrue, Value(0.2), kTrue, CallError::Kind::kAssertion,
       "sort_column2 必须是正整数"},
      {"second direction", &r, Value(1.0), kTrue, Value(2.0), Value("yes"), CallError::Kind::kAssertion,
       "ascending2 必须是布尔值"},
      {"first key checked before the second", &r, Value(9.0), kTrue, Value(0.0), kTrue, CallError::Kind::kIndex, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // A case with no message checks only the kind: for column 9 the IndexError from check_column
      // comes before the second column 0 is looked at.
      sort_rows(c.range, c.col, c.asc, c.col2, c.asc2);
      ADD_FAILURE();
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  // A key column mixing a number and a text cannot be ordered; read_key raises TypeError once it
  // meets the text.
  CellArray mixed = CellArray::column({Value(1.0), Value("a")});
  EXPECT_THROW(sort_rows(&mixed, Value(1.0), kTrue, kNone, kTrue), CallError);
}

TEST(SortN, ModesAndTies) {
  CellArray r = CellArray::from_rows({{Value(7.0), Value("p")}, {Value(1.0), Value("q")}, {Value(9.0), Value("r")},
                                      {Value(7.0), Value("s")}, {Value(7.0), Value("t")}});
  auto firsts = [](const CellArray& a) {
    std::string s;
    for (std::size_t i = 0; i < a.rows(); ++i) s += a.at(i, 1).as_text();
    return s;
  };
  struct {
    Value n, mode;
    const char* want;
  } cases[] = {
      {Value(2.0), Value(0.0), "rp"},  {Value(2.0), Value(1.0), "rpst"}, {Value(4.0), Value(1.0), "rpst"},
      {Value(9.0), Value(0.0), "rpstq"}, {Value(0.5), Value(0.0), ""},   {Value(1.0), Value(3.0), "rpstq"},
  };
  // Column 1 descending orders the rows r, p, s, t, q (9, 7, 7, 7, 1). Mode 1 with n = 2 stops at
  // p and adds s and t, which tie with it; with n = 4 the next row q does not tie. n = 0.5 passes
  // the n > 0 check but truncates to 0 rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.n) + " mode " + py_repr(c.mode));
    EXPECT_EQ(firsts(sort_n(&r, c.n, c.mode, Value(1.0), Value(false), kNone, kTrue)), c.want);
  }
  // Default arguments: the first row unchanged.
  expect_rows(sort_n(&r, Value(1), Value(0), kNone, kTrue, kNone, kTrue), CellArray::from_rows({{Value(7.0), Value("p")}}));
  // Mode 1 without a key column has no ties to extend.
  EXPECT_EQ(sort_n(&r, Value(2), Value(1), kNone, kTrue, kNone, kTrue).rows(), 2u);
  // (a, 1.0) and (a, 1) count as one row in mode 2, which drops the second; mode 3 keeps all
  // three.
  CellArray dup = CellArray::from_rows({{Value("a"), Value(1.0)}, {Value("a"), Value(1)}, {Value("b"), Value(2.0)}});
  EXPECT_EQ(sort_n(&dup, Value(1), Value(2.0), kNone, kTrue, kNone, kTrue).rows(), 2u);
  EXPECT_EQ(sort_n(&dup, Value(1), Value(3), kNone, kTrue, kNone, kTrue).rows(), 3u);
  // Without rows, mode 1 has no key to extend ties on, and check_column lets column 1 pass.
  CellArray none;
  EXPECT_EQ(sort_n(&none, Value(1), Value(1), kNone, kTrue, kNone, kTrue).rows(), 0u);
  EXPECT_EQ(sort_rows(&none, Value(1), kTrue, kNone, kTrue).rows(), 0u);
}

// n = 0 is refused before mode 9 is looked at, and a text n is refused even though int() could
// read it. mode must equal one of 0 to 3, so 1.5 fails. With n = 0.5 in mode 1 and a key column,
// no row is taken, and the tie step raises IndexError.
TEST(SortN, RefusedArguments) {
  CellArray r = letters();
  struct {
    Value n, mode, col1, asc1;
    CallError::Kind kind;
    const char* message;
  } cases[] = {
      {Value(0.0), Value(9.0), kNone, kTrue, CallError::Kind::kAssertion, "n 必须是大于 0 的整数"},
      {Value("3"), Value(0), kNone, kTrue, CallError::Kind::kAssertion, "n 必须是大于 0 的整数"},
      {Value(1), Value(4), kNone, kTrue, CallError::Kind::kAssertion, "mode 必须是 0、1、2 或 3"},
      {Value(1), Value(-1), kNone, kTrue, CallError::Kind::kAssertion, "mode 必须是 0、1、2 或 3"},
      {Value(1), Value(1.5), kNone, kTrue, CallError::Kind::kAssertion, "mode 必须是 0、1、2 或 3"},
      {Value(1), Value(0), Value(0.0), kTrue, CallError::Kind::kAssertion, "sort_column1 必须是正整数"},
      {Value(1), Value(0), Value(1.0), Value(0.0), CallError::Kind::kAssertion, "ascending1 必须是布尔值"},
      {Value(0.5), Value(1), Value(1.0), kTrue, CallError::Kind::kIndex, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.n) + " " + py_repr(c.mode) + " " + py_repr(c.col1));
    try {
      sort_n(&r, c.n, c.mode, c.col1, c.asc1, kNone, kTrue);
      ADD_FAILURE();
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace bx::series
