// Timing main for the folder listing and the workbook merge, run side by
// side with their Python references by bench/run_bench.sh:
//   brivexpy_bench tree FOLDER            list FOLDER as `tree` does, write the sheet
//   brivexpy_bench merge OUT.xlsx FILE... merge FILEs as `mergeBooks` does, save OUT
// Prints one JSON line: seconds per phase and the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/application.h"
#include "host/xlsx/workbook_file.h"
#include "host/calc/context.h"
#include "host/services/scripted_services.h"
#include "host/settings.h"
#include "workbook/folder_listing.h"
#include "workbook/merge_books.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peak_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

class Context : public bx::CommandContext {
 public:
  Context(bx::Application& app, bx::Services& s) : app_(app), services_(s) {}
  bx::Application& app() override { return app_; }
  bx::Settings& settings() override { return bx::Settings::global(); }
  bx::Services& services() override { return services_; }

 private:
  bx::Application& app_;
  bx::Services& services_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s tree FOLDER | merge OUT.xlsx FILE...\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  nlohmann::json out;
  if (mode == "tree") {
    auto t0 = std::chrono::steady_clock::now();
    bx::CellArray table = bx::workbook::tree_listing(argv[2]);
    out["list_s"] = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    auto book = bx::Workbook::create();
    book->sheet(0)->write(0, 0, table);
    out["write_s"] = seconds_since(t1);
    out["rows"] = table.rows() - 1;
  } else if (mode == "merge") {
    std::vector<std::string> files(argv + 3, argv + argc);
    bx::Application app;
    bx::ScriptedServices services(nlohmann::json{{"pick_open_files", nlohmann::json::array({files})}}, &app);
    bx::set_services(&services);
    bx::Workbook* target = app.add(bx::Workbook::create());
    Context ctx(app, services);
    auto t0 = std::chrono::steady_clock::now();
    bx::workbook::mergeBooks(ctx);
    out["merge_s"] = seconds_since(t0);
    out["merge_peak_mb"] = peak_kb() / 1024.0;
    auto t1 = std::chrono::steady_clock::now();
    bx::Status s = save_workbook_as(*target, argv[2]);
    out["save_s"] = seconds_since(t1);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
    auto used = target->sheet(0)->used_range();
    out["rows"] = used ? used->r1 + 1 : 0;
    bx::set_services(nullptr);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  out["peak_mb"] = peak_kb() / 1024.0;
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
