// Shared pieces of the brivexpy tests: a temporary folder, an application
// with scripted services and the module's registry, running a command by
// name, and child programs (python3 with openpyxl, LibreOffice, brivex) run
// with an argv and their output captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/application.h"
#include "host/calc/context.h"
#include "host/calc/registry.h"
#include "host/services/scripted_services.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/testing/files.h"
#include "host/testing/libreoffice.h"
#include "host/testing/process.h"

namespace bx::modules {
void register_brivexpy(::bx::Registry& registry);
}

namespace bx::workbook::testing {

namespace fs = std::filesystem;

inline fs::path testdata(const std::string& name) { return fs::path(BRIVEXPY_TESTDATA) / name; }

using ::bx::testing::Capture;
using ::bx::testing::read_file;
using ::bx::testing::TempDir;
using ::bx::testing::write_file;
using ProgramResult = ::bx::testing::RunResult;

// Runs argv[0] (searched on PATH when it has no slash) with stdout and stderr
// captured together; `env` entries are added to the environment.
inline ProgramResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  return ::bx::testing::run_program(argv, env, Capture::out_and_err);
}

inline bool have_openpyxl() {
  static const bool ok = fs::exists("/usr/bin/python3") &&
                         run_program({"/usr/bin/python3", "-c", "import openpyxl"}).exit_code == 0;
  return ok;
}

inline bool have_soffice() { return ::bx::testing::have_libreoffice(); }

// Runs a python3 script (Debian's interpreter) with arguments; its stdout
// parsed as JSON. Fails the test on a non-zero exit.
inline nlohmann::json python_json(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  if (r.exit_code != 0) return nullptr;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// LibreOffice's reading of one sheet (0-based index) of a workbook as CSV
// rows; empty when LibreOffice fails.
inline std::vector<std::string> soffice_csv(const fs::path& book, int sheet_index, const fs::path& work) {
  fs::path out = work / ("lo_out_" + book.stem().string() + "_" + std::to_string(sheet_index));
  fs::create_directories(out);
  std::string filter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false," +
                       std::to_string(sheet_index + 1);
  ProgramResult r =
      ::bx::testing::run_libreoffice(work / "lo_home", {"--convert-to", filter, "--outdir", out.string(), book.string()});
  std::vector<std::string> lines;
  for (const auto& e : fs::directory_iterator(out)) {
    std::istringstream in(read_file(e.path()));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  if (lines.empty()) ADD_FAILURE() << "soffice produced nothing: " << r.out;
  return lines;
}

// The workbook after LibreOffice has loaded it and written it again as .xlsx
// (in `work`/lo); empty path when LibreOffice fails.
inline fs::path soffice_round_trip(const fs::path& book, const fs::path& work) {
  fs::path out = work / "lo";
  ProgramResult r = ::bx::testing::run_libreoffice(
      work / "lo_home", {"--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out.string(), book.string()});
  fs::path got = out / book.filename();
  if (!fs::exists(got)) {
    ADD_FAILURE() << "soffice wrote nothing: " << r.out;
    return {};
  }
  return got;
}

// An application, scripted services answering from `answers`, and a registry
// holding the module's commands.
class Harness : public CommandContext {
 public:
  explicit Harness(nlohmann::json answers = nlohmann::json::object())
      : services_(std::move(answers), &app_) {
    set_services(&services_);
    bx::modules::register_brivexpy(registry_);
  }
  ~Harness() override { set_services(nullptr); }

  Application& app() override { return app_; }
  Settings& settings() override { return Settings::global(); }
  Services& services() override { return services_; }
  void nothing_done(const std::string& why) override { nothing_done_ = why; }
  // What the last command said when it ended with nothing done.
  const std::optional<std::string>& nothing_done_why() const { return nothing_done_; }

  ScriptedServices& scripted() { return services_; }
  Registry& registry() { return registry_; }

  // A copy of a fixture opened as the active workbook.
  Workbook* open_copy(const std::string& fixture, const fs::path& dir) {
    fs::path to = dir / fixture;
    fs::copy_file(testdata(fixture), to, fs::copy_options::overwrite_existing);
    auto book = app_.open(to);
    EXPECT_TRUE(book.ok()) << book.status().message();
    return book.ok() ? *book : nullptr;
  }
  Workbook* new_book() { return app_.add(Workbook::create()); }

  void run(const std::string& command) {
    nothing_done_.reset();
    const CommandSpec* desc = registry_.command(command);
    ASSERT_NE(desc, nullptr) << command;
    desc->handler(*this);
  }

  std::vector<std::string> messages() const { return services_.texts("message_box"); }
  std::vector<std::string> statuses() const { return services_.texts("status_text"); }

 private:
  Application app_;
  ScriptedServices services_;
  Registry registry_;
  std::optional<std::string> nothing_done_;
};

}  // namespace bx::workbook::testing
