/*
 * Tests the Tcl wrapper. Interp::call hands each word to its command as one argument, with no
 * substitution. Tcl errors, and exceptions thrown from C++ command callbacks, come back as
 * TclError carrying the result text. Write traces fire on writes from both C++ and Tcl. Obj values
 * keep their contents across copies, lists and reassignment.
 */
#include "ui/tcl.h"

#include <gtest/gtest.h>

namespace bx::ui {
namespace {

TEST(TclInterp, CallPassesWordsUnparsed) {
  Interp in;
  // Text that would run a command if it were pasted into a script.
  const std::vector<std::string> hostile = {"[exit 3]", "$env(HOME)", "a\"b", "{unbalanced", "x; set y 1", "词语 权重"};
  for (const auto& text : hostile) {
    SCOPED_TRACE(text);
    in.call({"set", "v", text});
    EXPECT_EQ(in.get_var("v"), text);
  }
  // y reads as "" because "x; set y 1" was stored as plain text and never ran as a second command.
  EXPECT_EQ(in.get_var("y"), "");
  // string length counts characters, not UTF-8 bytes: two two-character words plus one space give
  // 5.
  EXPECT_EQ(in.call({"string", "length", "词语 权重"}).to_int(), 5);
}

TEST(TclInterp, ErrorsBecomeTclErrorWithResultText) {
  Interp in;
  try {
    in.call({"error", "坏了"});
    FAIL() << "no error raised";
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "坏了");
  }
  EXPECT_THROW(in.call({"no_such_command"}), TclError);
}

TEST(TclInterp, CommandCallbackGetsArgumentsAndErrorsPropagate) {
  Interp in;
  std::vector<std::string> got;
  auto name = in.command([&](const std::vector<std::string>& a) { got = a; });
  in.call({name, "一", "[two]"});
  EXPECT_EQ(got, (std::vector<std::string>{"一", "[two]"}));
  auto bad = in.command([](const std::vector<std::string>&) { throw std::runtime_error("from C++"); });
  try {
    in.call({bad});
    FAIL();
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "from C++");
  }
}

TEST(TclInterp, WriteTracesSeeEveryWriteAndThrowingTraceKeepsTheValue) {
  Interp in;
  std::vector<std::string> seen;
  in.set_var("f", "");
  in.trace_write("f", [&] { seen.push_back(in.get_var("f")); });
  in.set_var("f", "a");
  in.call({"set", "f", "b"});
  // Writing the value f already holds still fires the trace, which is why a second "b" is
  // expected.
  in.set_var("f", "b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b"}));

  std::vector<std::string> bg;
  in.set_background_error_sink([&](const std::string& m) { bg.push_back(m); });
  in.set_var("g", "");
  // A trace that throws must not undo the write; its message goes to the background sink instead.
  in.trace_write("g", [] { throw std::runtime_error("trace failed"); });
  in.set_var("g", "kept");
  EXPECT_EQ(in.get_var("g"), "kept");
  EXPECT_EQ(bg, (std::vector<std::string>{"trace failed"}));
}

TEST(TclInterp, ObjRefcountSurvivesCopiesAndLists) {
  Obj a("x y");
  Obj b = a;
  Obj l = Obj::list(std::vector<std::string>{"a b", "c", ""});
  EXPECT_EQ(l.elements(), (std::vector<std::string>{"a b", "c", ""}));
  // Resetting a must leave b reading "x y".
  a = Obj();
  EXPECT_EQ(b.str(), "x y");
}

}  // namespace
}  // namespace bx::ui
