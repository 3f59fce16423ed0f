// The module's entry point: plotpanels offers its dialogs through
// ChartDialogFactory, registers no worksheet function or command, and
// provides the `brivex dialog` entry for chart type keys.
#include <cstdio>

#include "dialogs/charts/plotpanels.h"
#include "host/registry.h"

namespace {

// KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]
int dialog_entry(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string cell;
  std::optional<std::string> answers;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--cell" || a == "--answers") && i + 1 < args.size()) {
      (a == "--cell" ? cell : answers.emplace()) = args[++i];
    } else if (a.rfind("--cell=", 0) == 0) {
      cell = a.substr(7);
    } else if (a.rfind("--answers=", 0) == 0) {
      answers = a.substr(10);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2 || cell.empty()) {
    std::fprintf(stderr, "usage: brivex dialog KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]\n");
    return 1;
  }
  return bx::plot::run_dialog_command(positional[0], positional[1], cell, answers);
}

}  // namespace

BRIVEX_MODULE(plotpanels) {
  registry.add_entry({"dialog", "open a chart dialog: KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]", dialog_entry});
}
