// Where the saves of one calculation go (CallContext::save_path): a made-up
// name another save of the same calculation took gets "-2", "-3"; a chosen
// name is taken as it is; a cell calculated again saves where it saved
// before; the next calculation starts afresh.
#include "host/calc/context.h"

#include <gtest/gtest.h>

#include "host/application.h"
#include "host/book/workbook.h"
#include "host/calc/formula.h"
#include "host/calc/host_context.h"
#include "host/calc/recalc.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
#include "host/settings.h"

namespace bx {
namespace {

class SavePathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The path a save named `name` goes to; `made_up` as a figure without a
    // title makes its name.
    Registry::global().add_function({"t_save_path",
                                     {req("name", ParamKind::kStr), req("made_up", ParamKind::kBool)},
                                     "where a save goes", "=t_save_path(\"T\", TRUE)",
                                     [](CallContext& c, const Args& a) -> CallResult {
                                       return Value(c.save_path(a.str(0), a.flag(1)));
                                     }});
  }
  Worksheet* sheet() { return book_->sheet(std::size_t{0}); }
  Application app_;
  Workbook* book_ = app_.add(Workbook::create());
};

TEST_F(SavePathTest, OneCalculationGivesEverySaveOfAMadeUpNameItsOwnPath) {
  Worksheet* ws = sheet();
  const char* formulas[] = {
      "t_save_path(\"T\", TRUE)",                               // A1
      "t_save_path(\"T\", TRUE)",                               // A2
      "t_save_path(\"U\", TRUE)",                               // A3: another name is free
      "t_save_path(\"销售\", FALSE)",                           // A4: a title
      "t_save_path(\"销售\", FALSE)",                           // A5: the same title replaces
      "t_save_path(\"T\", TRUE)&\"|\"&t_save_path(\"T\", TRUE)",  // A6: two saves in one cell
      "t_save_path(\"T-2\", FALSE)",                            // A7: a title may name a taken path
  };
  for (int r = 0; r < 7; ++r) ws->set_formula(r, 0, formulas[r]);
  const std::vector<std::string> expected = {"T", "T-2", "U", "销售", "销售", "T-3|T-4", "T-2"};
  for (int round = 0; round < 2; ++round) {  // the next calculation starts afresh
    SCOPED_TRACE(round);
    CalcReport report = recalculate(app_, *book_);
    EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
    for (int r = 0; r < 7; ++r) EXPECT_EQ(ws->value(r, 0), Value(expected[r])) << "A" << r + 1;
  }
}

TEST_F(SavePathTest, ACellCalculatedAgainSavesWhereItSavedBefore) {
  Worksheet* ws = sheet();
  HostCallContext ctx(app_, Settings::global(), services(), Caller{book_, ws, 0, 0});
  EXPECT_EQ(ctx.save_path("T", true), "T");
  ctx.set_caller(Caller{book_, ws, 1, 0});
  EXPECT_EQ(ctx.save_path("T", true), "T-2");
  // A1 again, a second later: its own file, not a third.
  ctx.set_caller(Caller{book_, ws, 0, 0});
  EXPECT_EQ(ctx.save_path("T+1", true), "T");
  // Contexts alive together are one calculation (a stream's and the
  // formulas' after it); one made after them all is the next.
  {
    HostCallContext other(app_, Settings::global(), services(), Caller{book_, ws, 2, 0});
    EXPECT_EQ(other.save_path("T", true), "T-3");
  }
}

TEST_F(SavePathTest, TheNextCalculationStartsAfresh) {
  Worksheet* ws = sheet();
  {
    HostCallContext ctx(app_, Settings::global(), services(), Caller{book_, ws, 0, 0});
    EXPECT_EQ(ctx.save_path("T", true), "T");
  }
  HostCallContext next(app_, Settings::global(), services(), Caller{book_, ws, 1, 0});
  EXPECT_EQ(next.save_path("T", true), "T");
  // Another application is another host: its own calculation.
  Application elsewhere;
  HostCallContext apart(elsewhere, Settings::global(), services(), std::nullopt);
  EXPECT_EQ(apart.save_path("T", true), "T");
}

}  // namespace
}  // namespace bx
