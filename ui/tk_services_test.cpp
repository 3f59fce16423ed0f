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

TEST(BrowserArgv, BrowserVariableWordsThenTheTargetNeverAShell) {
  const char* saved = std::getenv("BROWSER");
  std::string keep = saved ? saved : "";
  setenv("BROWSER", "firefox --new-window", 1);
  EXPECT_EQ(browser_argv("page; rm -rf ~"), (std::vector<std::string>{"firefox", "--new-window", "page; rm -rf ~"}));
  unsetenv("BROWSER");
  EXPECT_EQ(browser_argv("/tmp/a b.html"), (std::vector<std::string>{"xdg-open", "/tmp/a b.html"}));
  if (saved) setenv("BROWSER", keep.c_str(), 1);
}

}  // namespace
}  // namespace bx::ui
