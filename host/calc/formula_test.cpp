#include "host/calc/formula.h"

#include <gtest/gtest.h>

#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/recalc.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
#include "host/settings.h"

namespace bx {
namespace {

// The parse tree as a text; a cell's form (parse_formula_at) with its
// references placed at (row, col).
std::string shape(const Expr* e, int row = 0, int col = 0) {
  switch (e->kind) {
    case Expr::Kind::kNumber: return py_str(e->literal);
    case Expr::Kind::kText: return py_repr(e->literal);
    case Expr::Kind::kBool: return py_str(e->literal);
    case Expr::Kind::kError: return py_str(e->literal);
    case Expr::Kind::kEmpty: return "_";
    case Expr::Kind::kRef: {
      std::string s = e->ref.sheet.empty() ? "" : "[" + e->ref.sheet + "]";
      auto area = placed_area(*e, row, col);
      return area ? s + area_address(*area) : "#REF!";
    }
    case Expr::Kind::kCall: {
      std::string s = e->name + "(";
      for (std::size_t i = 0; i < e->args.size(); ++i) s += (i ? "," : "") + shape(e->args[i].get(), row, col);
      return s + ")";
    }
    case Expr::Kind::kUnary: return "(" + e->name + shape(e->args[0].get(), row, col) + ")";
    case Expr::Kind::kBinary: return "(" + shape(e->args[0].get(), row, col) + e->name + shape(e->args[1].get(), row, col) + ")";
    case Expr::Kind::kArray: {
      std::string s = "{";
      for (std::size_t i = 0; i < e->args.size(); ++i)
        s += (i == 0 ? "" : i % e->array_cols == 0 ? ";" : ",") + shape(e->args[i].get());
      return s + "}";
    }
  }
  return "?";
}
std::string shape(const ExprPtr& e, int row = 0, int col = 0) { return shape(e.get(), row, col); }

TEST(FormulaParse, FormulasTheDialogsAndUsersWrite) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")", "bc_WordCloud($A$1:$B$11,'词语','权重','词云图')"},
      {"=f(\"say \"\"hi\"\"\")", "f('say \"hi\"')"},
      {"=f(A1,,B2,)", "f($A$1,_,$B$2,_)"},
      {"=f()", "f()"},
      {"=regexExtract(A2,\"\\d+\")", "regexExtract($A$2,'\\\\d+')"},
      {"=g('Sheet 2'!$A$1:$B$5, Data!C:C, 1:3)", "g([Sheet 2]$A$1:$B$5,[Data]$C:$C,$1:$3)"},
      {"=outer(inner(1, TRUE), false, #N/A)", "outer(inner(1.0,True),False,#N/A)"},
      {"=-A1+2*3^2", "((-$A$1)+(2.0*(3.0^2.0)))"},
      {"=A1&\"x\"", "($A$1&'x')"},
      {"=A1<>B1", "($A$1<>$B$1)"},
      {"=LOG10(100)", "LOG10(100.0)"},
      {"=数据!A1", "[数据]$A$1"},
      {"1.5e3", "1500.0"},
      {"=f({1,-2;\"a\",TRUE})", "f({1.0,-2.0;'a',True})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parse_formula(c.in);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(shape(*r), c.want);
  }
}

TEST(FormulaParse, RefusesWhatExcelRefuses) {
  for (const char* bad : {"=", "=f(", "=f(1", "=f(1))", "=\"abc", "=f(\"a\"\")", "=f(1,2", "=f(1 2)",
                          "==A1", "=f(=1)", "=Sheet1!A", "=f(#BOGUS!)", "=unknown_name", "=1+", "=)", "={1,2;3}", "={A1}", "={1,2",
                          "=0x10", "=1e999", "=1.2.3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_formula(bad).ok());
  }
}

// Which formulas share a parsed form: copies of one formula (relative parts
// moved with the cell, fixed parts kept) do; any other difference does not.
TEST(FormulaForms, CopiesShareOneFormAndNothingElseDoes) {
  struct {
    const char* a;
    int ar, ac;
    const char* b;
    int br, bc;
    bool shared;
  } cases[] = {
      {"A1*2", 0, 1, "A2*2", 1, 1, true},
      {"A1*2", 0, 1, "A1*2", 1, 1, false},  // same text, another cell: reads elsewhere
      {"$A$1*2", 0, 1, "$A$1*2", 5, 3, true},
      {"$A1+A$1", 0, 1, "$A3+C$1", 2, 3, true},
      {"$A1", 0, 1, "$B2", 1, 1, false},     // the fixed column differs
      {"a1*2", 0, 1, "A2*2", 1, 1, true},    // one reference, however written
      {"A1:B2", 0, 3, "B5:C6", 4, 4, true},
      {"A:A", 0, 3, "B:B", 9, 4, true},
      {"SUM(A1)", 0, 1, "sum(A2)", 1, 1, false},
      {"\"A1\"&A1", 0, 1, "\"A1\"&A2", 1, 1, true},  // texts stay as they are
      {"\"A1\"&A1", 0, 1, "\"A2\"&A2", 1, 1, false},
      {"Sheet1!A1", 0, 1, "Sheet2!A2", 1, 1, false},
      {"'My Sheet'!A1", 0, 1, "'My Sheet'!A2", 1, 1, true},
      {"1+2", 0, 1, "1+2", 7, 7, true},
      {"1+2", 0, 1, "1 +2", 7, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    FormulaForms forms;
    auto a = forms.parse(c.a, c.ar, c.ac);
    auto b = forms.parse(c.b, c.br, c.bc);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a == *b, c.shared);
    // Either way each form places its references where its own text reads.
    auto alone = parse_formula(c.b);
    EXPECT_EQ(shape(*alone), shape(*b, c.br, c.bc));
  }
}

// One text written in many cells (copied as it is, not filled) reads the
// same cells in each: past its first cell every cell shares one form that
// reads alike anywhere, made once, so a column of it costs two forms.
TEST(FormulaForms, OneTextInManyCellsSharesAForm) {
  std::size_t held = 0;
  FormulaForms forms(1000, &held);
  const struct {
    const char* text;
    int row, col;
  } cells[] = {{"Z1+1", 0, 0}, {"Z1+1", 0, 1}, {"Z1+1", 7, 3}, {"Z1+1", 70000, 200}, {"Z1+1", 0, 0}};
  std::vector<const Expr*> got;
  for (const auto& c : cells) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    auto form = forms.parse(c.text, c.row, c.col);
    ASSERT_TRUE(form.ok());
    EXPECT_EQ(shape(*form, c.row, c.col), "($Z$1+1.0)");
    got.push_back(form->get());
  }
  EXPECT_NE(got[0], got[1]);
  EXPECT_EQ(got[1], got[2]);
  EXPECT_EQ(got[1], got[3]);
  EXPECT_EQ(held, 6u);  // three terms for each of the two forms
  // Filled copies of the first cell still find its form, not the fixed one.
  auto filled = forms.parse("Z2+1", 1, 0);
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(filled->get(), got[0]);
  EXPECT_EQ(shape(*filled, 1, 0), "($Z$2+1.0)");
  // Once the limit is reached the text in another cell is refused (the form
  // that reads alike anywhere would be new), while its first cell's form
  // still serves.
  FormulaForms tight(3, nullptr);
  ASSERT_TRUE(tight.parse("B1&\"x\"", 0, 0).ok());
  EXPECT_EQ(tight.parse("B1&\"x\"", 5, 0).status().code(), Status::Code::kUnsupported);
  EXPECT_EQ(tight.parse("B1&\"x\"", 0, 0).ok(), true);
}

// The table of forms is bounded: a sheet of distinct formulas does not grow
// it, and a formula met again after many others still gets a right form.
TEST(FormulaForms, DistinctFormulasDoNotGrowTheTable) {
  FormulaForms forms;
  auto first = forms.parse("A1*2+0", 0, 1);
  ASSERT_TRUE(first.ok());
  for (int r = 1; r < 5000; ++r) ASSERT_TRUE(forms.parse("A" + std::to_string(r + 1) + "*2+" + std::to_string(r), r, 1).ok());
  EXPECT_LE(forms.size(), 4096u);
  auto again = forms.parse("A6001*2+0", 6000, 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(shape(*again, 6000, 1), "(($A$6001*2.0)+0.0)");
  // Two columns filled down side by side keep sharing their forms.
  FormulaForms fill;
  const Expr* b = nullptr;
  const Expr* c = nullptr;
  for (int r = 0; r < 100; ++r) {
    auto x = fill.parse("A" + std::to_string(r + 1) + "+1", r, 1);
    auto y = fill.parse("B" + std::to_string(r + 1) + "&\"t\"", r, 2);
    ASSERT_TRUE(x.ok() && y.ok());
    if (r == 0) b = x->get(), c = y->get();
    EXPECT_EQ(x->get(), b);
    EXPECT_EQ(y->get(), c);
  }
}

// The forms a workbook's formulas are parsed into hold a bounded number of
// terms together: a new form that would pass it is refused (and once the
// limit is reached, nothing new is parsed), while a form already made
// still serves its copies; every pass counting into one workbook's count
// shares the limit.
TEST(FormulaForms, NewFormsKeepToTheTermsLimit) {
  // "1+1+1" is five terms (three numbers, two operators).
  std::size_t held = 0;
  FormulaForms forms(12, &held);
  struct Step {
    const char* text;
    int row;
    bool ok;
    std::size_t held;
  } steps[] = {
      {"A1+1+1", 0, true, 5},                  // new: 5
      {"A2+1+1", 1, true, 5},                  // a copy of the first: nothing more
      {"A1*2", 0, true, 8},                    // new: 3 more
      {"SUM(A1,1,2,3)", 0, false, 12},         // 5 terms would pass 12: refused, the limit taken
      {"1", 0, false, 12},                     // past the limit: nothing new
      {"A9+1+1", 8, true, 12},                 // copies still share
      {"=\"unbalanced", 0, false, 12},        // not parsed at all
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.text);
    auto r = forms.parse(st.text, st.row, 1);
    EXPECT_EQ(r.ok(), st.ok);
    EXPECT_EQ(held, st.held);
    EXPECT_EQ(forms.terms(), st.held);
    if (!r.ok() && st.held == 12)
      EXPECT_EQ(r.status().code(), Status::Code::kUnsupported) << r.status().message();
  }
  EXPECT_EQ(forms.parse("1", 0, 1).status().message(),
            "the formulas of the workbook take more than the 12 terms their parsed forms may hold together (limit: "
            "setting calc.max_formula_terms)");
  // A second pass over the same workbook counts on from where the first
  // stopped; a text that does not parse stays a syntax problem within it.
  std::size_t other = 10;
  FormulaForms second(12, &other);
  EXPECT_EQ(second.parse("1+", 0, 0).status().code(), Status::Code::kInvalidArgument);
  EXPECT_TRUE(second.parse("1", 0, 0).ok());
  EXPECT_EQ(other, 11u);
  EXPECT_EQ(second.parse("1+2", 0, 0).status().code(), Status::Code::kUnsupported);
  // A formula longer than a formula may be is refused as a limit too.
  FormulaForms plain(100, nullptr);
  EXPECT_EQ(plain.parse("=" + std::string(kMaxFormulaChars + 1, '1'), 0, 0).status().code(),
            Status::Code::kUnsupported);
}

// A context without a workbook, for constant formulas.
class NoBookContext : public CallContext {
 public:
  std::optional<Caller> caller() const override { return std::nullopt; }
  Application& app() override { return app_; }
  Settings& settings() override { return Settings::global(); }
  Services& services() override { return bx::services(); }

 private:
  Application app_;
};

class BindingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Registry& r = Registry::global();
    // echo(text: str, times: int = 1, sep = "-"): the text repeated.
    r.add_function({"t_echo",
                    {req("text", ParamKind::kStr), opt("times", ParamKind::kInt, Value(std::int64_t{1})),
                     opt("sep", ParamKind::kAny, Value("-"))},
                    "repeat a text",
                    "=t_echo(\"a\",2)",
                    [](CallContext&, const Args& a) -> CallResult {
                      std::string out;
                      for (std::int64_t i = 0; i < a.integer(1); ++i) out += (i ? py_str(a.value(2)) : "") + a.str(0);
                      return Value(out);
                    }});
    r.add_function({"t_grid",
                    {req("rows", ParamKind::kInt), req("cols", ParamKind::kInt)},
                    "a numbered grid",
                    "=t_grid(2,3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      CellArray g(a.integer(0), a.integer(1));
                      for (std::size_t i = 0; i < g.size(); ++i) g.cells()[i] = Value(static_cast<double>(i));
                      return g;
                    }});
    r.add_function({"t_fail",
                    {},
                    "always fails",
                    "=t_fail()",
                    [](CallContext&, const Args&) -> CallResult { raise_value_error("no data"); }});
    r.add_function({"t_negative_zero", {}, "a negative zero", "=t_negative_zero()",
                    [](CallContext&, const Args&) -> CallResult { return Value(-0.0); }});
    r.add_function({"t_count",
                    {req("first"), {"rest", ParamKind::kRest, std::nullopt, false}},
                    "counts its arguments",
                    "=t_count(1,2,3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      return Value(static_cast<std::int64_t>(1 + a.rest().size()));
                    }});
  }
  std::string eval(const std::string& f) {
    CallResult r = evaluate_formula(ctx_, f);
    if (auto* v = std::get_if<Value>(&r)) return describe_error(*v);
    if (auto* a = std::get_if<CellArray>(&r)) return std::to_string(a->rows()) + "x" + std::to_string(a->cols());
    return "other";
  }
  NoBookContext ctx_;
};

TEST_F(BindingTest, ArgumentRule) {
  struct {
    const char* formula;
    const char* want;
  } cases[] = {
      {"=t_echo(\"ab\")", "ab"},
      {"=t_echo(\"ab\", 3)", "ab-ab-ab"},
      {"=t_echo(\"ab\", 2, \"+\")", "ab+ab"},
      {"=t_echo(\"ab\", , \"+\")", "ab"},  // an empty optional argument takes its default
      // "" is the empty text, not a left-out argument.
      {"=t_echo(\"ab\", \"\")", "#VALUE! TypeError: Argument 'times' has incorrect type (expected int, got str)"},
      {"=t_echo(\"ab\", 2, \"\")", "abab"},
      // An error argument is the call's result; a "str" parameter refuses it.
      {"=t_echo(\"ab\", 2, 1/0)", "#DIV/0!"},
      {"=t_echo(\"ab\", 1/0)", "#VALUE! TypeError: Argument 'times' has incorrect type (expected int, got CellError)"},
      {"=t_echo(#N/A)", "#VALUE! TypeError: Argument 'text' has incorrect type (expected str, got CellError)"},
      {"=t_count(1,#N/A)", "#N/A"},
      {"=t_echo(\"ab\", 2, 1e308*10)", "#NUM!"},
      {"=T_ECHO(\"ab\", 2)", "ab-ab"},     // names are case-insensitive
      {"=t_echo(\"ab\", 2.5)",
       "#VALUE! TypeError: Argument 'times' has incorrect type (expected int, got float)"},
      {"=t_echo(\"ab\", \"2\")",
       "#VALUE! TypeError: Argument 'times' has incorrect type (expected int, got str)"},
      {"=t_echo(\"ab\", TRUE)",
       "#VALUE! TypeError: Argument 'times' has incorrect type (expected int, got bool)"},
      {"=t_echo(5)", "#VALUE! TypeError: Argument 'text' has incorrect type (expected str, got float)"},
      {"=t_echo()", "#VALUE! TypeError: t_echo() takes at least 1 positional argument (0 given)"},
      {"=t_echo(\"a\",1,\"b\",4)", "#VALUE! TypeError: t_echo() takes at most 3 positional arguments (4 given)"},
      {"=t_grid(1)", "#VALUE! TypeError: t_grid() takes exactly 2 positional arguments (1 given)"},
      {"=t_grid(1,2,3)", "#VALUE! TypeError: t_grid() takes exactly 2 positional arguments (3 given)"},
      {"=t_grid(2,3)", "2x3"},
      {"={1,2;3,4}", "2x2"},
      {"=t_echo({\"ab\"},2)", "ab-ab"},  // a one-item array constant is a single value
      {"=t_fail()", "#VALUE! ValueError: no data"},
      {"=nope(1)", "#NAME? unknown function: nope"},
      // Chart functions the dialogs write but this system does not offer.
      {"=bc_waterfall(A1, \"类别\", \"值\", \"瀑布图\")",
       "#NAME? bc_waterfall: 图表类型“瀑布图”不属于本系统，本系统不提供此函数"},
      {"=BC_Tree(1)", "#NAME? bc_tree: 图表类型“树图”不属于本系统，本系统不提供此函数"},
      {"=bc_candlestick()", "#NAME? bc_candlestick: 图表类型“K线图（蜡烛图）”不属于本系统，本系统不提供此函数"},
      {"=bq_MinuteK(\"sz000001\")", "#NAME? bq_MinuteK: 分时行情函数不属于本系统，本系统不提供此函数"},
      {"=bc_trees(1)", "#NAME? unknown function: bc_trees"},
      {"=t_count(1)", "1"},
      {"=t_count(1,2,\"x\",)", "4"},
      {"=t_echo(t_echo(\"a\",2),2)", "a-a-a-a"},
      {"=1+2*3", "7.0"},
      {"=\"a\"&1&TRUE", "a1TRUE"},
      {"=1/0", "#DIV/0!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(eval(c.formula), c.want);
  }
}

TEST_F(BindingTest, OperatorsFollowTheSpreadsheet) {
  struct {
    const char* formula;
    const char* want;
  } cases[] = {
      // A text used as a number is read as the spreadsheet reads it.
      {"=1+\" 2 \"", "3.0"},
      {"=1+\"1,000\"", "1001.0"},
      {"=1+\"50%\"", "1.5"},
      {"=1+\"-1.5E1\"", "-14.0"},
      {"=1+\"0x1A\"", "#VALUE!"},
      {"=1+\" inf\"", "#VALUE!"},
      {"=1+\"nan\"", "#VALUE!"},
      {"=1+\"1,00\"", "#VALUE!"},
      {"=1+\"\"", "#VALUE!"},
      {"=.5+1E1", "10.5"},
      // Powers chain from the left.
      {"=2^3^2", "64.0"},
      // Texts compare without regard to case.
      {"=\"A\"=\"a\"", "True"},
      {"=\"apple\"<\"Banana\"", "True"},
      {"=\"b\">\"B\"", "False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(eval(c.formula).substr(0, std::string(c.want).size()), c.want);
  }
}

// Numbers, texts and signs as the spreadsheet treats them; each value exact.
TEST_F(BindingTest, NumbersTextsAndSignsAsTheSpreadsheet) {
  struct {
    const char* formula;
    const char* want;
  } cases[] = {
      // Numbers compare to 15 significant digits.
      {"=0.1+0.2=0.3", "True"},
      {"=0.1+0.2>0.3", "False"},
      {"=0.3<0.1+0.2", "False"},
      {"=1+1E-15=1", "True"},
      {"=1+1E-14=1", "False"},  // the 15th digit differs
      {"=1+1E-14>1", "True"},
      {"=1E-300=0", "False"},
      {"=-1E-300<0", "True"},
      {"=1E+20+1E+5=1E+20", "True"},
      // A formula ending in a sum or difference that cancels to 15 digits is 0;
      // within other operations the leftover stays.
      {"=0.1+0.2-0.3", "0.0"},
      {"=(0.1+0.2-0.3)", "0.0"},
      {"=0.3-0.1-0.2", "0.0"},
      {"=0.3+-0.1-0.2", "0.0"},
      {"=1*(0.1+0.2-0.3)", "5.551115123125783e-17"},
      {"=1+1E-14-1", "9.992007221626409e-15"},
      {"=t_echo(\"a\",2,0.1+0.2-0.3)", "a5.551115123125783e-17a"},
      // The percent operator: hundredths, after the sign, before "^".
      {"=5*10%", "0.5"},
      {"=10%%", "0.001"},
      {"=-10%", "-0.1"},
      {"=2^50%", "1.4142135623730951"},
      {"=(1+1) %", "0.02"},
      {"=\"50\"%", "0.5"},
      {"=TRUE%", "0.01"},
      {"=\"abc\"%", "#VALUE! not a number: abc"},
      {"=-2^2", "4.0"},
      // Powers: real roots of odd degree of a negative number; no 0^0, and a
      // negative power of 0 divides by it.
      {"=(-8)^(1/3)", "-2.0"},
      {"=(-32)^0.2", "-2.0"},
      {"=(-8)^(-1/3)", "-0.5"},
      {"=(-1)^(1/5)", "-1.0"},
      {"=(-8)^(2/3)", "#NUM!"},
      {"=(-8)^0.5", "#NUM!"},
      {"=(-8)^1E-300", "#NUM!"},
      {"=(-2)^3", "-8.0"},
      {"=0^0", "#NUM!"},
      {"=0^-1", "#DIV/0!"},
      {"=0^2", "0.0"},
      // Plus signs alone change nothing; minus signs convert to a number.
      {"=+\"abc\"", "abc"},
      {"=++TRUE", "True"},
      {"=--\"5\"", "5.0"},
      {"=-+-\"5\"", "5.0"},
      {"=+-\"5\"", "-5.0"},
      {"=--TRUE", "1.0"},
      {"=-\"abc\"", "#VALUE! not a number: abc"},
      // No negative zero, shown or written.
      {"=-0", "0.0"},
      {"=0*-1", "0.0"},
      {"=-0%", "0.0"},
      {"=-0&\"x\"", "0x"},
      {"=t_negative_zero()&\"\"", "0"},
      {"=t_echo(\"a\",2,{-0})", "a0.0a"},
      // Texts: every letter's case folded; accents count and sort after the
      // plain letter; Chinese by pinyin.
      {"=\"é\"=\"É\"", "True"},
      {"=\"ǅ\"=\"ǆ\"", "True"},
      {"=\"ΣΑΣ\"=\"σας\"", "True"},
      {"=\"é\"=\"e\"", "False"},
      {"=\"ß\"=\"SS\"", "False"},
      {"=\"e\"<\"é\"", "True"},
      {"=\"é\"<\"f\"", "True"},
      {"=\"éa\"<\"eb\"", "True"},
      {"=\"É\"<=\"é\"", "True"},
      {"=\"É\"<\"é\"", "False"},
      {"=\"Z\"<\"a\"", "False"},
      {"=\"中\"<\"国\"", "False"},
      {"=\"张\"<\"李\"", "False"},
      {"=\"z\"<\"中\"", "True"},
      // Numbers before texts before truth values; TRUE is not 1.
      {"=1<\"a\"", "True"},
      {"=\"a\"<TRUE", "True"},
      {"=TRUE=1", "False"},
      {"=TRUE>1", "True"},
      {"=FALSE<TRUE", "True"},
      // TRUE() and FALSE() are the truth values (as LibreOffice writes them).
      {"=TRUE()", "True"},
      {"=false( )", "False"},
      {"=TRUE()=TRUE", "True"},
      {"=-TRUE()", "-1.0"},
      {"=TRUE(1)", "#NAME? unknown function: TRUE"},
      // A number's text: 15 significant digits.
      {"=1/3&\"\"", "0.333333333333333"},
      {"=-2/3&\"\"", "-0.666666666666667"},
      {"=0.1+0.2&\"\"", "0.3"},
      {"=123456789012345.6&\"\"", "123456789012346"},
      {"=999999999999999&\"\"", "999999999999999"},
      {"=12345678901234567&\"\"", "1.23456789012346E+16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(eval(c.formula), c.want);
  }
  for (const char* with_percent : {"=A1*10%", "=f(10%)%", "=Sheet1!A1%"}) {
    SCOPED_TRACE(with_percent);
    EXPECT_TRUE(parse_formula(with_percent).ok());
  }
}

// An empty cell takes the kind of what it is compared with: "" beside a
// text, FALSE beside a truth value, 0 beside a number (C1 holds the text "",
// which is no number). A formula that is only a reference shows it as 0.
TEST(EmptyCells, CompareAsTheOtherSidesKind) {
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet& ws = *book->sheet(std::size_t{0});
  ws.set_value(0, 2, Value(std::string()));  // C1: ""
  const struct {
    const char* formula;
    Value want;
  } cases[] = {
      {"=B1=\"\"", Value(true)},    {"=\"\"=B1", Value(true)},     {"=B1<>\"\"", Value(false)},
      {"=B1=0", Value(true)},       {"=0=B1", Value(true)},         {"=B1=FALSE", Value(true)},
      {"=B1=B2", Value(true)},      {"=B1=C1", Value(true)},        {"=B1=\" \"", Value(false)},
      {"=B1=\"a\"", Value(false)},  {"=B1=1", Value(false)},        {"=B1=TRUE", Value(false)},
      {"=B1<1", Value(true)},       {"=B1>-1", Value(true)},        {"=B1>=0", Value(true)},
      {"=0>B1", Value(false)},      {"=B1<\"a\"", Value(true)},     {"=B1<TRUE", Value(true)},
      {"=C1=0", Value(false)},      {"=C1>0", Value(true)},         {"=C1=FALSE", Value(false)},
      {"=B1&\"x\"", Value("x")},    {"=B1+0", Value(0.0)},          {"=B1", Value(0.0)},
      {"=+B1", Value(0.0)},         {"=-B1&\"\"", Value("0")},      {"=B1%", Value(0.0)},
      {"=B1&1", Value("1")},        {"=C1&TRUE", Value("TRUE")},    {"=\"a\"&C1", Value("a")},
      {"=B1&B2", Value("")},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) ws.set_formula(i, 0, cases[i].formula);
  CalcReport report = recalculate(app, *book);
  EXPECT_EQ(report.errors, 0);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].formula);
    EXPECT_EQ(describe_error(ws.value(i, 0)), describe_error(cases[i].want));
  }
}

}  // namespace
}  // namespace bx
