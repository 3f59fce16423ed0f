// brivex_page_check WORK_DIR PAGE...: loads chart pages in headless Chromium
// (check_pages_in_chromium) and prints their reports as one JSON array, for
// the end-to-end scripts that check pages `brivex` wrote. Exit 77 when the
// machine has no Chromium (the scripts skip), 1 when it cannot be run.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "host/testing/browser_check.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brivex_page_check WORK_DIR PAGE...\n");
    return 2;
  }
  if (bx::testing::chromium_path().empty()) return 77;
  try {
    std::vector<std::filesystem::path> pages;
    for (int i = 2; i < argc; ++i) pages.push_back(std::filesystem::absolute(argv[i]));
    const auto reports = bx::testing::check_pages_in_chromium(pages, std::filesystem::absolute(argv[1]));
    std::printf("%s\n", reports.dump().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brivex_page_check: %s\n", e.what());
    return 1;
  }
  return 0;
}
