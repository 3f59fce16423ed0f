/*
 * Tests that a thrown failure becomes one cell error value and one log line, both directly through
 * failure_text and failure_value and through a registered function called with call_function. It
 * also checks utf16_length against a plain byte count and CellTextBuilder at the 32,767-unit
 * limit. The mapping tests point the log at a temporary file, raise each case inside a try, keep
 * std::current_exception, and read the whole log back to look for "<level> Sheet1!A1: <text>".
 * Each of these tests sets the log file to an empty path when it ends.
 */
#include "host/calc/cell_error.h"

#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/host_context.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/log.h"
#include "host/calc/registry.h"
#include "host/testing/files.h"

namespace bx {
namespace {

// One failure to raise, the text the cell should carry after "#VALUE! ", and the level its log
// line should have.
struct ThrowCase {
  const char* name;
  std::function<void()> raise;
  const char* text;
  const char* level;  // log level of the line
};

// Every case here must map to #VALUE!, std::bad_alloc included. CallErrors log at INFO and
// anything else at ERROR; the log is reread after each case, so the find searches all lines
// written so far.
TEST(CellErrorTest, OneMappingFromFailureToCellValueAndLogLine) {
  ThrowCase cases[] = {
      {"type error", [] { raise_type_error("Argument 'x' has incorrect type"); },
       "TypeError: Argument 'x' has incorrect type", "INFO"},
      {"value error", [] { raise_value_error("坏了"); }, "ValueError: 坏了", "INFO"},
      {"index error", [] { throw CallError(CallError::Kind::kIndex, "list index out of range"); },
       "IndexError: list index out of range", "INFO"},
      {"out of memory", [] { throw std::bad_alloc(); }, "MemoryError: not enough memory for this formula", "ERROR"},
      {"other exception", [] { throw std::runtime_error("disk full"); }, "Error: disk full", "ERROR"},
      {"not an exception", [] { throw 42; }, "Error: unknown error", "ERROR"},
  };
  testing::TempDir dir("cell_error");
  log::set_file((dir / "brivex.log").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr failure;
    // Raising inside the try and keeping std::current_exception gives the exception_ptr that both
    // failure_text and failure_value take.
    try {
      c.raise();
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(failure_text(failure), c.text);
    Value v = failure_value(failure, "Sheet1!A1");
    ASSERT_TRUE(v.is_error());
    EXPECT_EQ(v.as_error().code, ErrorCode::kValue);
    EXPECT_EQ(describe_error(v), std::string("#VALUE! ") + c.text);
    std::string log = testing::read_file(dir / "brivex.log");
    EXPECT_NE(log.find(std::string(c.level) + " Sheet1!A1: " + c.text), std::string::npos) << log;
  }
  log::set_file("");
}

// What only a fault of the program throws never reaches the cell in its own
// words: the libraries' real texts ("stod", "vector::_M_range_check: ...")
// go to the log, the cell says an internal fault stopped it. Texts the
// program throws on purpose, whatever their class, are shown as they are.
TEST(CellErrorTest, InternalFaultsKeepTheirWordsForTheLog) {
  const std::string kShown =
      "SystemError: an internal fault stopped this formula (the log brivex.log tells which); please report it with "
      "the formula";
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool internal;
  };
  // std::out_of_range("list index out of range") is a logic_error, but its text matches no reader
  // name and no class prefix, so it is shown as "Error: ..."; "stoi past int" throws out_of_range
  // whose text is "stoi", which does match.
  const Case cases[] = {
      {"std::get of the other alternative", [] { std::variant<int, std::string> v = 1; (void)std::get<std::string>(v); },
       true},
      {"a value read as the wrong type", [] { (void)Value(2.0).as_text(); }, true},
      {"empty optional", [] { (void)std::optional<int>().value(); }, true},
      {"stod", [] { (void)std::stod("abc"); }, true},
      {"stoi past int", [] { (void)std::stoi("99999999999"); }, true},
      {"vector::at", [] { (void)std::vector<int>(3).at(5); }, true},
      {"string::substr", [] { (void)std::string("ab").substr(5); }, true},
      {"map::at", [] { (void)std::map<int, int>().at(1); }, true},
      {"empty function", [] { std::function<void()>()(); }, true},
      {"json type", [] { (void)nlohmann::json(1).get<std::string>(); }, true},
      {"json parse", [] { (void)nlohmann::json::parse("{"); }, true},
      {"own words in a logic_error", [] { throw std::invalid_argument("邮件主题不能包含换行符"); }, false},
      {"own words in an out_of_range", [] { throw std::out_of_range("list index out of range"); }, false},
      {"a runtime_error", [] { throw std::runtime_error("disk full"); }, false},
  };
  testing::TempDir dir("cell_error_internal");
  log::set_file((dir / "brivex.log").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr failure;
    std::string what;
    try {
      c.raise();
    } catch (const std::exception& e) {
      failure = std::current_exception();
      what = e.what();
    }
    // The catch takes only std::exception, so every case must throw one; otherwise failure stays
    // null and the test stops here.
    ASSERT_TRUE(failure);
    const Value v = failure_value(failure, "Sheet1!A1");
    const std::string log = testing::read_file(dir / "brivex.log");
    if (c.internal) {
      EXPECT_EQ(failure_text(failure), kShown);
      EXPECT_EQ(describe_error(v), "#VALUE! " + kShown);
      // An internal fault's own words reach only the log, after "internal fault: " at ERROR, while
      // the cell carries the fixed SystemError text.
      EXPECT_NE(log.find("ERROR Sheet1!A1: internal fault: " + what), std::string::npos) << log;
    } else {
      // For a thrown text the program means to show, only the cell is checked: "Error: " and then
      // the exception's own what().
      EXPECT_EQ(describe_error(v), "#VALUE! Error: " + what);
    }
  }
  log::set_file("");
}

// call_function must route a raising function through the same mapping. "logic" throws
// std::logic_error("broken"), whose text matches no library prefix, so the cell shows "Error:
// broken" and not the SystemError text.
TEST(CellErrorTest, TheBindingMapsFailuresThroughIt) {
  Registry& r = Registry::global();
  r.add_function({"ce_raise", {req("how", ParamKind::kStr)}, "raises", "=ce_raise(\"value\")",
                  [](CallContext&, const Args& a) -> CallResult {
                    if (a.str(0) == "value") raise_value_error("no");
                    if (a.str(0) == "odd") throw 7;
                    throw std::logic_error("broken");
                  }});
  struct {
    const char* how;
    const char* shown;
  } cases[] = {{"value", "#VALUE! ValueError: no"}, {"logic", "#VALUE! Error: broken"},
               {"odd", "#VALUE! Error: unknown error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The single argument goes in as a RawArg holding the text that picks which failure ce_raise
    // throws.
    RawArg arg;
    arg.value = Value(c.how);
    Application app;
    HostCallContext ctx(app, Settings::global(), services(), std::nullopt);
    CallResult res = call_function(ctx, "ce_raise", {arg});
    EXPECT_EQ(describe_error(std::get<Value>(res)), c.shown);
  }
}

// Excel's count of a text's characters (UTF-16 units), eight bytes at a time:
// the same as a byte by byte count for texts of every length and alignment.
TEST(Utf16LengthTest, CountsUnitsAsExcelDoes) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("汉字"), 2u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // a surrogate pair
  // Counts every byte that is not a continuation byte (top bits 10), plus one more for a lead byte
  // of 0xF0 or above, because those four-byte forms are surrogate pairs in UTF-16. For
  // "\xF0\x9F\x98\x80" the count is 1+1 for F0 and 0 for each of the rest, giving 2.
  auto by_bytes = [](std::string_view t) {
    std::size_t n = 0;
    for (unsigned char b : t) n += ((b & 0xC0) != 0x80) + (b >= 0xF0);
    return n;
  };
  // A fixed-seed linear congruential sequence gives the same pseudo-random bytes on each run,
  // malformed UTF-8 included, so both counts must agree on any byte mix.
  std::uint32_t seed = 12345;
  for (int len = 0; len < 200; ++len) {
    std::string t;
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245 + 12345;
      t.push_back(static_cast<char>(seed >> 16));
    }
    // Starting at offsets 0 to 7 shifts the text across every alignment of the eight-byte steps,
    // including texts shorter than one step.
    for (std::size_t from = 0; from < 8 && from <= t.size(); ++from) {
      SCOPED_TRACE(std::to_string(len) + " from " + std::to_string(from));
      EXPECT_EQ(utf16_length(std::string_view(t).substr(from)), by_bytes(std::string_view(t).substr(from)));
    }
  }
}

// A text built for one cell stops at the cell's limit (counted in UTF-16
// units, as Excel counts): what passes it keeps nothing more and is refused.
TEST(CellTextBuilderTest, RefusesOnceThePiecesPassTheLimit) {
  std::string emoji;  // 16,383 characters outside the basic plane: 32,766 UTF-16 units
  for (int i = 0; i < 16383; ++i) emoji += "\xF0\x9F\x98\x80";
  // The limit is 32,767 units. 32766 'a' plus "b" makes exactly 32767 and is kept, while 32767
  // plus "b" makes 32768, the count the error reports. One "x" plus 32,766 emoji units is kept;
  // "xy" plus them is 32768 and is refused.
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string shown;  // the finished value as describe_error shows it
  } cases[] = {
      {"nothing", {}, ""},
      {"at the limit", {std::string(32766, 'a'), "b"}, std::string(32766, 'a') + "b"},
      {"one over", {std::string(32767, 'a'), "b"}, "#VALUE! the text has over 32768 characters, more than a cell holds (32767)"},
      {"emoji count twice, at the limit", {"x", emoji}, "x" + emoji},
      {"emoji count twice, over", {"xy", emoji}, "#VALUE! the text has over 32768 characters, more than a cell holds (32767)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CellTextBuilder b;
    for (const auto& p : c.pieces) b.append(p);
    EXPECT_EQ(describe_error(std::move(b).finish()), c.shown);
  }
  CellTextBuilder b;
  // Exactly 32767 units is accepted. The next piece pushes the count past the limit, and after
  // that even an empty piece returns false, because over_ is checked before anything is counted.
  EXPECT_TRUE(b.append(std::string(32767, 'a')));
  EXPECT_FALSE(b.append("b"));
  EXPECT_TRUE(b.over());
  EXPECT_FALSE(b.append(""));  // nothing more once over
}

}  // namespace
}  // namespace bx
