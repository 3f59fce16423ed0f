#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace bx {
namespace {

// Expected texts are Python 3's repr() of the same doubles.
TEST(PyFloatRepr, MatchesPythonRepr) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2023.0, "2023.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {0.00012345, "0.00012345"},
      {1.5e-07, "1.5e-07"},
      {-2.5, "-2.5"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
      {9007199254740992.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {100.0, "100.0"},
      {1234.5678, "1234.5678"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.2345678901234567e+19, "1.2345678901234567e+19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(py_float_repr(c.in), c.want);
  }
}

TEST(PyStr, ValuesOfEveryKind) {
  struct {
    Value in;
    const char* str;
    const char* repr;
    const char* type;
  } cases[] = {
      {Value(), "None", "None", "NoneType"},
      {Value(3.0), "3.0", "3.0", "float"},
      {Value(std::int64_t{3}), "3", "3", "int"},
      {Value("abc"), "abc", "'abc'", "str"},
      {Value("it's"), "it's", "\"it's\"", "str"},
      {Value("a\nb\\"), "a\nb\\", "'a\\nb\\\\'", "str"},
      {Value(true), "True", "True", "bool"},
      {Value(false), "False", "False", "bool"},
      {Value::error(ErrorCode::kNA), "#N/A", "#N/A", "CellError"},
      // 45322 is 2024-01-31 in the 1900 date system; .5 is noon.
      {Value::date(45322.0), "2024-01-31 00:00:00", "datetime.datetime(2024, 1, 31, 0, 0)", "datetime"},
      {Value::date(45322.5), "2024-01-31 12:00:00", "datetime.datetime(2024, 1, 31, 12, 0)", "datetime"},
      {Value::date(1.0), "1900-01-01 00:00:00", "datetime.datetime(1900, 1, 1, 0, 0)", "datetime"},
      {Value::date(61.0), "1900-03-01 00:00:00", "datetime.datetime(1900, 3, 1, 0, 0)", "datetime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.str);
    EXPECT_EQ(py_str(c.in), c.str);
    EXPECT_EQ(py_repr(c.in), c.repr);
    EXPECT_EQ(py_type_name(c.in), c.type);
  }
}

TEST(PyEqual, FollowsPythonAcrossNumericKinds) {
  EXPECT_TRUE(py_equal(Value(1.0), Value(std::int64_t{1})));
  EXPECT_TRUE(py_equal(Value(true), Value(1.0)));
  EXPECT_FALSE(py_equal(Value(std::nan("")), Value(std::nan(""))));
  EXPECT_FALSE(py_equal(Value("1"), Value(1.0)));
  EXPECT_TRUE(py_equal(Value(), Value()));
  // A date cell equals its serial number.
  EXPECT_TRUE(py_equal(Value::date(45351), Value(45351.0)));
  EXPECT_TRUE(py_equal(Value(std::int64_t{45351}), Value::date(45351)));
  EXPECT_FALSE(py_equal(Value::date(45351), Value("45351")));
  EXPECT_FALSE(Value(1.0) == Value(std::int64_t{1}));  // exact equality keeps kinds apart
}

// What a cell holds for a function's integer is the float Python's float()
// makes of it: the texts are Python 3's str(float(n)). Other values pass.
TEST(CellValue, IntegersBecomeTheNumbersTheyAre) {
  struct {
    std::int64_t in;
    const char* str;
  } cases[] = {
      {1, "1.0"},
      {0, "0.0"},
      {-7, "-7.0"},
      {2024, "2024.0"},
      {1000000000000000, "1000000000000000.0"},
      {10000000000000000, "1e+16"},
      {9007199254740993, "9007199254740992.0"},  // past 2^53: the nearest double
      {std::numeric_limits<std::int64_t>::min(), "-9.223372036854776e+18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.str);
    const Value v = cell_value(Value(c.in));
    EXPECT_EQ(v, Value(static_cast<double>(c.in)));
    EXPECT_EQ(py_str(v), c.str);
    EXPECT_EQ(py_type_name(v), "float");
  }
  for (const Value& v : {Value(), Value(2.5), Value("3"), Value(true), Value::date(45322.0),
                         Value::error(ErrorCode::kNA, "why")}) {
    SCOPED_TRACE(py_repr(v));
    const Value kept = cell_value(v);
    EXPECT_EQ(kept.type(), v.type());
    EXPECT_EQ(kept, v);
  }
}

TEST(Truthy, PythonTruthValues) {
  EXPECT_FALSE(Value().truthy());
  EXPECT_FALSE(Value(0.0).truthy());
  EXPECT_FALSE(Value("").truthy());
  EXPECT_FALSE(Value(false).truthy());
  EXPECT_TRUE(Value("False").truthy());  // a non-empty text is true, whatever it says
  EXPECT_TRUE(Value(-1.0).truthy());
}

// Every kind survives copy, move and assignment; the wrong accessor throws.
TEST(ValueStorage, CopiesMovesAndAccessorsOfEveryKind) {
  const Value kinds[] = {Value(),
                         Value(2.5),
                         Value(std::int64_t{-7}),
                         Value("a text long enough to need its own storage"),
                         Value(""),
                         Value(true),
                         Value::error(ErrorCode::kDiv0),
                         Value::error(ErrorCode::kValue, "why it failed"),
                         Value::date(45351.5)};
  for (const Value& v : kinds) {
    SCOPED_TRACE(py_repr(v));
    Value copy = v;
    EXPECT_EQ(copy, v);
    EXPECT_EQ(copy.type(), v.type());
    Value assigned(1.0);
    assigned = copy;
    EXPECT_EQ(assigned, v);
    Value moved = std::move(copy);
    EXPECT_EQ(moved, v);
    EXPECT_TRUE(copy.is_empty());  // NOLINT(bugprone-use-after-move): moves leave an empty value
    assigned = std::move(moved);
    EXPECT_EQ(assigned, v);
    assigned = assigned;  // NOLINT: self-assignment keeps the value
    EXPECT_EQ(assigned, v);
    EXPECT_EQ(py_str(assigned), py_str(v));
    if (!v.is_text()) {
      EXPECT_THROW((void)v.as_text(), std::bad_variant_access);
    }
    if (!v.is_int()) {
      EXPECT_THROW((void)v.as_int(), std::bad_variant_access);
    }
    if (!v.is_bool()) {
      EXPECT_THROW((void)v.as_bool(), std::bad_variant_access);
    }
    if (!v.is_error()) {
      EXPECT_THROW((void)v.as_error(), std::bad_variant_access);
    }
    if (!v.is_date()) {
      EXPECT_THROW((void)v.as_date(), std::bad_variant_access);
    }
    if (!v.is_numeric() && !v.is_bool()) {
      EXPECT_THROW((void)v.as_number(), std::bad_variant_access);
    }
  }
  EXPECT_EQ(Value::error(ErrorCode::kValue, "why it failed").as_error().message, "why it failed");
  EXPECT_EQ(Value::error(ErrorCode::kValue, "why"), Value::error(ErrorCode::kValue));  // the message is not compared
  EXPECT_NE(Value::error(ErrorCode::kValue), Value::error(ErrorCode::kNA));
  EXPECT_EQ(Value(std::string("ab")), Value(std::string_view("ab")));  // texts compare by content
  EXPECT_NE(Value("ab"), Value("abc"));
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
  EXPECT_NE(Value::date(1), Value(1.0));
}

TEST(ValueStorage, CopiesShareOneTextAndStayValidWithoutTheOriginal) {
  Value first(std::string(100, 'x'));
  Value second = first;
  EXPECT_EQ(&first.as_text(), &second.as_text());
  first = Value(1.0);
  EXPECT_EQ(second.as_text(), std::string(100, 'x'));
}

// A value assigned to itself while it is the only holder of its text (or
// error message) keeps it: the block is not freed while in use. Fresh blocks
// of the same size are made afterwards, so a freed one would be reused and
// overwritten.
TEST(ValueStorage, SelfAssignmentOfTheOnlyHolderKeepsTheBlock) {
  struct Case {
    const char* name;
    Value (*make)();
    std::string want;
  } cases[] = {
      {"text", [] { return Value(std::string(200, 'k')); }, std::string(200, 'k')},
      {"error", [] { return Value::error(ErrorCode::kValue, std::string(200, 'e')); }, std::string(200, 'e')},
  };
  for (const auto& c : cases) {
    for (bool by_move : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_move ? " moved" : " copied"));
      Value only = c.make();
      Value& same = only;
      if (by_move) only = std::move(same);
      else only = same;
      std::vector<Value> fresh;
      for (int i = 0; i < 64; ++i) fresh.push_back(Value::error(ErrorCode::kNA, std::string(200, 'z')));
      for (int i = 0; i < 64; ++i) fresh.push_back(Value(std::string(200, 'z')));
      ASSERT_EQ(only.type(), c.make().type());
      EXPECT_EQ(only.is_text() ? only.as_text() : only.as_error().message, c.want);
      Value copy = only;  // the block is still counted: dropping both frees it once
      only = Value();
      EXPECT_EQ(copy.is_text() ? copy.as_text() : copy.as_error().message, c.want);
    }
  }
}

// Copies made and dropped on several threads at once keep the shared text
// alive exactly as long as one copy remains.
TEST(ValueStorage, CopiesFromManyThreads) {
  const Value text(std::string(64, 't'));
  const Value error = Value::error(ErrorCode::kNum, "out of range");
  std::vector<std::thread> threads;
  std::vector<std::vector<Value>> kept(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        Value a = text, b = error;
        if (i % 100 == 0) kept[t].push_back(a);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(text.as_text(), std::string(64, 't'));
  for (const auto& list : kept)
    for (const Value& v : list) EXPECT_EQ(&v.as_text(), &text.as_text());
  EXPECT_EQ(error.as_error().message, "out of range");
}

// Texts equal in content hash alike and compare equal whether or not they
// share one block; texts that differ compare unequal.
TEST(ValueStorage, TextHashAndEqualityAcrossBlocks) {
  for (std::string s : {std::string(), std::string("a"), std::string("城市12"), std::string("exactly16bytes!!"),
                        std::string(300, 'q')}) {
    SCOPED_TRACE(s);
    Value a(s), b(s), c = a;
    EXPECT_EQ(a.text_hash(), b.text_hash());
    EXPECT_EQ(a.text_hash(), text_hash32(s));
    EXPECT_TRUE(a == b && a.same_text(b) && a.same_text(c));
    EXPECT_FALSE(a == Value(s + "x"));
    EXPECT_FALSE(a.same_text(Value(s + "x")));
  }
}

// Long texts made to share the standard library's hash of their bytes (a
// fixed hash whose steps can be undone, so any number of texts can be made
// to collide under it) do not share their hash here: the hash of a long text
// is keyed per process.
TEST(ValueStorage, LongTextsCollidingUnderAFixedHashDoNotCollide) {
  // libstdc++'s std::hash of bytes on 64 bits: each 8-byte block k folds in
  // as h = (h ^ f(k)) * m with f(k) = shift_mix(k * m) * m, from
  // h = seed ^ (len * m); both steps can be inverted.
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL, seed = 0xc70f6907ULL;
  auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };  // its own inverse
  std::uint64_t m_inv = m;  // Newton's iteration for the inverse modulo 2^64
  for (int i = 0; i < 6; ++i) m_inv *= 2 - m * m_inv;
  auto f = [&](std::uint64_t k) { return shift_mix(k * m) * m; };
  auto f_inv = [&](std::uint64_t d) { return shift_mix(d * m_inv) * m_inv; };
  // Three blocks: the first alike, the second chosen, the third made so the
  // state after it is the same for every text.
  const std::size_t len = 24;
  const std::uint64_t first = 0x6161616161616161ULL;  // "aaaaaaaa"
  auto after_two = [&](std::uint64_t second) {
    std::uint64_t h = seed ^ (len * m);
    h = (h ^ f(first)) * m;
    return (h ^ f(second)) * m;
  };
  const std::uint64_t target = after_two(0x6262626262626262ULL) ^ f(0x6363636363636363ULL);
  std::vector<std::string> texts;
  std::set<std::uint32_t> hashes;
  for (std::uint64_t second = 1; second <= 1000; ++second) {
    const std::uint64_t blocks[3] = {first, second, f_inv(target ^ after_two(second))};
    std::string t(len, '\0');
    std::memcpy(t.data(), blocks, len);
    texts.push_back(t);
    hashes.insert(text_hash32(t));
  }
  for (const auto& t : texts) ASSERT_EQ(std::hash<std::string_view>()(t), std::hash<std::string_view>()(texts[0]));
  // Keyed: as many distinct hashes as random texts would give (a few 32-bit
  // birthday collisions at most among 1,000).
  EXPECT_GE(hashes.size(), 995u);
}

// Copies made through a ValueCopier and drops through release_values leave
// every shared block counted exactly as plain copies and drops would, in
// whatever mix of shared texts, texts of their own, errors with messages,
// immortal blocks and plain numbers, and past the size of the copier's
// table.
TEST(ValueStorage, BatchedCopiesAndReleasesKeepCountsExact) {
  struct Case {
    std::size_t n, shared;
  } cases[] = {{0, 1}, {10, 3}, {600, 2}, {5000, 700}, {20000, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " values over " + std::to_string(c.shared) + " shared texts");
    std::vector<Value> pool;
    for (std::size_t k = 0; k < c.shared; ++k) pool.emplace_back("shared " + std::to_string(k));
    Value message = Value::error(ErrorCode::kNum, "out of range");
    std::vector<Value> source;
    for (std::size_t i = 0; i < c.n; ++i) {
      switch (i % 5) {
        case 0: source.push_back(pool[i * 7 % c.shared]); break;
        case 1: source.emplace_back("own " + std::to_string(i)); break;
        case 2: source.push_back(message); break;
        case 3: source.emplace_back(i % 2 ? Value("") : Value::error(ErrorCode::kNA)); break;
        default: source.emplace_back(static_cast<double>(i));
      }
    }
    std::vector<std::uint32_t> counts;
    for (const Value& v : pool) counts.push_back(v.use_count());
    const std::uint32_t message_count = message.use_count();

    std::vector<Value> copies;
    {
      ValueCopier copier;
      for (std::size_t i = c.n; i-- > 0;) copies.push_back(copier.copy(source[i]));
    }
    for (std::size_t k = 0; k < c.shared; ++k) EXPECT_EQ(pool[k].use_count(), 2 * counts[k] - 1) << k;
    EXPECT_EQ(message.use_count(), 2 * message_count - 1);
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(copies[c.n - 1 - i], source[i]) << i;

    release_values(source.data(), source.size());
    for (const Value& v : source) EXPECT_EQ(v.use_count(), 0u);
    for (std::size_t k = 0; k < c.shared; ++k) EXPECT_EQ(pool[k].use_count(), counts[k]) << k;
    EXPECT_EQ(message.use_count(), message_count);
    for (std::size_t i = 0; i < c.n; ++i)
      if (i % 5 == 1) ASSERT_EQ(copies[c.n - 1 - i].as_text(), "own " + std::to_string(i));
    release_values(copies.data(), copies.size());
    for (const Value& v : pool) EXPECT_EQ(v.use_count(), 1u);
    EXPECT_EQ(message.use_count(), 1u);
  }
}

}  // namespace
}  // namespace bx
