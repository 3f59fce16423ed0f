#include "host/application.h"

#include <gtest/gtest.h>

#include "host/testing/files.h"
#include "host/xlsx/workbook_file.h"

namespace bx {
namespace {

// A run's workbook is active while the run lasts and closed after it, unless
// it was open before the run.
TEST(RunWorkbook, ClosesOnlyWhatTheRunOpened) {
  testing::TempDir dir("run_workbook");
  auto made = Workbook::create();
  ASSERT_TRUE(save_workbook_as(*made, dir / "a.xlsx").ok());
  Application app;
  {
    auto run = RunWorkbook::open(app, dir / "a.xlsx");
    ASSERT_TRUE(run.ok()) << run.status().message();
    EXPECT_EQ(app.active_workbook(), run->get());
    EXPECT_EQ(app.workbooks().size(), 1u);
  }
  EXPECT_TRUE(app.workbooks().empty());

  Workbook* open_before = app.add(Workbook::create());
  ASSERT_TRUE(save_workbook_as(*open_before, dir / "b.xlsx").ok());
  {
    auto run = RunWorkbook::open(app, dir / "b.xlsx");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->get(), open_before);
  }
  EXPECT_EQ(app.workbooks().size(), 1u);

  auto missing = RunWorkbook::open(app, dir / "missing.xlsx");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(app.workbooks().size(), 1u);
}

}  // namespace
}  // namespace bx
