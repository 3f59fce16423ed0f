/*
 * Checks tk_filetypes on three filter forms: ';'-separated "*.ext" patterns lose their star, a
 * bare "*" is kept, and a description alone matches "*".
 */
#include "ui/tk_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace bx::ui {
namespace {

TEST(TkFiletypes, FilterItemsBecomeTkPatterns) {
  struct {
    std::string filter, desc, patterns;
  } cases[] = {
      {"Excel 文件|*.xlsx;*.xls", "Excel 文件", ".xlsx .xls"},
      {"所有文件|*", "所有文件", "*"},
      {"只有描述", "只有描述", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto ft = tk_filetypes({c.filter});
    ASSERT_EQ(ft.size(), 1u);
    EXPECT_EQ(ft[0][0], c.desc);
    EXPECT_EQ(ft[0][1], c.patterns);
  }
}

}  // namespace
}  // namespace bx::ui
