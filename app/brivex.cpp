// brivex: the host program. Opens .xlsx workbooks, calculates the add-in's
// formulas through the plug-in modules, runs workbook commands and dialogs.
#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/calc_trust.h"
#include "app/command.h"
#include "app/demo.h"
#include "core/stop.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/xlsx/workbook_file.h"
#include "host/calc/binding.h"
#include "host/calc/cell_error.h"
#include "host/calc/recalc.h"
#include "host/calc/formula.h"
#include "host/log.h"
#include "host/module_loader.h"
#include "host/process/spawn.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/run/key_state.h"
#include "host/run/stream.h"
#include "host/run/stream_runner.h"
#include "host/run/terminal_progress.h"
#include "host/book/workbook.h"
#include "core/utf8.h"

namespace fs = std::filesystem;
using namespace bx;

namespace {

std::atomic<bool> g_interrupted{false};
// Ctrl-C first holds the Esc stand-in (host/run/key_state.h), which ends the
// streams that watch for Esc (the paged crawler) in their own way; the
// streams still running a second later, or at a second Ctrl-C, are stopped.
void on_sigint(int) {
  bx::hold_stop_key(true);
  bx::count_interrupt();
  g_interrupted = true;
}

// Everything printed for a reader that quotes a workbook (cell values,
// sheet names, error texts) shows its control characters escaped ("\x1b"),
// so a stranger's cell cannot clear or rewrite the screen.
std::string terminal_text(const std::string& text) { return escape_controls(text); }

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "brivex: " << terminal_text(msg) << "\n";
  std::exit(1);
}

std::string kind_text(ParamKind k) {
  switch (k) {
    case ParamKind::kAny: return "value";
    case ParamKind::kValue: return "value";
    case ParamKind::kStr: return "str";
    case ParamKind::kInt: return "int";
    case ParamKind::kFloat: return "float";
    case ParamKind::kBool: return "bool";
    case ParamKind::kArray: return "array";
    case ParamKind::kCells: return "cells";
    case ParamKind::kTable: return "table";
    case ParamKind::kList: return "list";
    case ParamKind::kColumn: return "column";
    case ParamKind::kTitle: return "title";
    case ParamKind::kRange: return "range";
    case ParamKind::kRest: return "...";
  }
  return "?";
}

// A result value as printed: Python's text form, errors with their message,
// and a date as its cell shows it (a whole day without " 00:00:00").
std::string printed(const Value& v) {
  if (v.is_empty()) return "";
  if (v.is_error()) return describe_error(v);
  if (v.is_date()) return column_name(v);
  return py_str(v);
}

// Prints a result: a value as it is, arrays as tab-separated rows, one a
// line. On a terminal the control characters of a value are escaped (a
// single value keeps its line breaks); into a pipe or file the value goes
// exactly as it is.
void print_result(const CallResult& r, std::ostream& out, bool terminal) {
  auto print_array = [&](const CellArray& a) {
    for (std::size_t i = 0; i < a.rows(); ++i) {
      for (std::size_t j = 0; j < a.cols(); ++j) {
        if (j) out << '\t';
        out << (terminal ? terminal_text(printed(a.at(i, j))) : printed(a.at(i, j)));
      }
      out << '\n';
    }
  };
  if (auto* v = std::get_if<Value>(&r)) {
    const std::string text = printed(*v);
    if (!terminal) {
      out << text << '\n';
      return;
    }
    for (std::size_t start = 0;;) {
      const std::size_t nl = text.find('\n', start);
      out << terminal_text(text.substr(start, nl - start)) << '\n';
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  } else if (auto* a = std::get_if<CellArray>(&r)) {
    print_array(*a);
  } else if (auto* t = std::get_if<DataTable>(&r)) {
    print_array(t->to_cell_array());
  }
}

bool result_is_error(const CallResult& r) {
  auto* v = std::get_if<Value>(&r);
  return v && v->is_error();
}

// Stops long-lived streams on Ctrl-C or after --seconds.
std::function<bool()> stopper(double seconds) {
  auto start = std::chrono::steady_clock::now();
  auto first_interrupt = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [start, seconds, first_interrupt] {
    if (g_interrupted) {
      auto now = std::chrono::steady_clock::now();
      if (!*first_interrupt) *first_interrupt = now;
      if (bx::interrupts_counted() > 1 || now - **first_interrupt >= std::chrono::seconds(1)) return true;
    }
    if (seconds > 0) {
      auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= seconds) return true;
    }
    return false;
  };
}

// Whether a stop was asked: Ctrl-C pressed (even once: the streams still
// have their second), or the --seconds deadline passed.
std::function<bool()> stop_asked(double seconds) {
  auto start = std::chrono::steady_clock::now();
  return [start, seconds] {
    if (g_interrupted) return true;
    return seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds;
  };
}

void load_modules() {
  std::vector<std::string> failures;
  load_all_modules(&failures);
  for (const auto& f : failures) std::cerr << "brivex: warning: " << f << "\n";
}

// -v/--verbose anywhere before "--" (before or after the subcommand) is taken
// out ahead of parsing, so module loading logs too and no subcommand sees it.
bool take_verbose(std::vector<std::string>* args) {
  bool verbose = false;
  for (auto it = args->begin() + 1; it != args->end();) {
    if (*it == "--") break;
    if (*it == "-v" || *it == "--verbose") {
      verbose = true;
      it = args->erase(it);
    } else {
      ++it;
    }
  }
  return verbose;
}

// One usage line per built-in subcommand, shown with a usage error.
const std::map<std::string, std::string> kUsage = {
    {"calc", "brivex calc BOOK.xlsx [-o OUT.xlsx] [--seconds N] [--strict] [--trust] [--answers FILE]"},
    {"eval", "brivex eval FORMULA [--book BOOK.xlsx] [--cell SHEET!A1]"},
    {"functions", "brivex functions"},
    {"demo", "brivex demo [DIR] [--open]"},
    {"command", "brivex command NAME BOOK.xlsx [--answers FILE]"},
};

}  // namespace

int run(int argc, char** argv);

// What a subcommand wrote to standard output (a result, a report, a list,
// help) that could not all be written -- a full disk, a reader that quit --
// is a failure: a message on stderr, and exit code 1 unless the run failed
// already. Checked once every subcommand is done, before the exit would
// flush the rest silently.
int check_standard_output(int rc) {
  // The stream flushes the C stream beneath it: the write's errno is set
  // by whichever flush found something left to write (a write that failed
  // earlier, mid-output, left no reason to tell).
  errno = 0;
  std::cout.flush();
  const bool stream_failed = std::cout.fail();
  int why = errno;
  const bool flush_failed = std::fflush(stdout) != 0;
  if (flush_failed) why = errno;
  if (!stream_failed && !flush_failed && !std::ferror(stdout)) return rc;
  std::cerr << "brivex: cannot write to standard output"
            << (why ? std::string(": ") + std::strerror(why) : std::string()) << "\n";
  return rc == 0 ? 1 : rc;
}

// Running out of memory ends with a one-line error, never an abort.
int main(int argc, char** argv) {
  try {
    return check_standard_output(run(argc, argv));
  } catch (const std::bad_alloc&) {
    std::cerr << "brivex: out of memory" << std::endl;
    return 1;
  }
}

int run(int argc, char** argv) {
  std::signal(SIGINT, on_sigint);
  // A peer that closes its end (an SMTP server gone after "354", a browser's
  // socket, a reader of standard output that quit) fails that write with
  // EPIPE, which its cell reports; it never ends the run unsaved.
  ignore_broken_pipes();
  // The host publishes its executable; tools find their programs' folder by it.
  {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) setenv("BRIVEX_EXECUTABLE", exe.c_str(), 0);
  }
  std::vector<std::string> args(argv, argv + argc);
  const bool verbose = take_verbose(&args);
  if (verbose) log::set_stderr_level(log::Level::kDebug);
  // Settings and modules first: the modules' entries are subcommands. A
  // broken configuration is reported after --help had its chance.
  auto settings = Settings::load();
  if (settings.ok()) Settings::global() = std::move(*settings);
  load_modules();

  CLI::App cli{"brivex: the brivexpy host. Calculates the add-in's formulas in .xlsx workbooks, runs its "
               "dialogs and workbook commands."};
  cli.name("brivex");
  cli.require_subcommand(1);
  bool verbose_flag = verbose;
  cli.add_flag("-v,--verbose", verbose_flag, "log to stderr as well (before or after the subcommand)");

  auto* calc = cli.add_subcommand("calc", "recalculate every formula of a workbook and save it");
  std::string calc_book, calc_out;
  double calc_seconds = 0;
  calc->add_option("book", calc_book, "the .xlsx workbook")->required();
  calc->add_option("-o,--output", calc_out, "save to this file instead of the workbook itself");
  calc->add_option("--seconds", calc_seconds, "stop the calculation (streams first) after this many seconds")
      ->check(
          [](const std::string& text) -> std::string {
            // "-1" or "nan" would quietly mean no limit at all.
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            const bool ok = end != text.c_str() && *end == '\0' && v > 0 && v < 1e9;
            return ok ? "" : "needs a number of seconds above 0, not '" + text + "'";
          },
          "SECONDS");
  bool calc_strict = false;
  calc->add_flag("--strict", calc_strict, "exit with 3 when a formula ended in an error (the book is still saved)");
  bool calc_trust = false;
  calc->add_flag("--trust", calc_trust,
                 std::string("trust the workbook: its cells may ") + kReachingOutDeeds + " without being asked");
  std::string calc_answers;
  calc->add_option("--answers", calc_answers, "JSON file answering the trust question (\"message_box\": \"yes\")");

  auto* eval = cli.add_subcommand("eval", "evaluate one formula and print its result");
  std::string eval_formula, eval_book, eval_cell;
  eval->add_option("formula", eval_formula, "the formula, e.g. '=regexExtract(\"a12\",\"\\d+\")'")->required();
  eval->add_option("--book", eval_book, "workbook whose cells the formula may reference");
  eval->add_option("--cell", eval_cell, "calling cell, e.g. Sheet1!A1 (default: the active sheet's A1)");

  auto* funcs = cli.add_subcommand("functions", "list the worksheet functions with their parameters");

  auto* demo = cli.add_subcommand("demo", "write the example workbook, calculate it and list what it made");
  std::string demo_dir = "brivex-demo";
  demo->add_option("dir", demo_dir, "output folder")->capture_default_str();
  bool demo_open = false;
  demo->add_flag("--open", demo_open, "open every page in the browser as well");

  auto* command = cli.add_subcommand("command", "run a workbook command on a workbook and save it");
  std::string cmd_name, cmd_book, cmd_answers;
  command->add_option("name", cmd_name, "command name, e.g. create_index_sheet")->required();
  command->add_option("book", cmd_book, "the .xlsx workbook")->required();
  command->add_option("--answers", cmd_answers, "JSON file answering pickers and message boxes");

  // Subcommands the loaded modules offer (dialog, quotes, update, ...): their
  // arguments are passed through to the entry.
  std::vector<std::pair<CLI::App*, const EntrySpec*>> entries;
  for (const EntrySpec* e : Registry::global().entries()) {
    std::string usage = "brivex " + e->name + (e->usage.empty() ? "" : " " + e->usage);
    auto* sub = cli.add_subcommand(e->name, e->description + "\n    " + usage);
    sub->allow_extras();
    sub->prefix_command();
    // The entry's own usage and help, not the pass-through's empty option list.
    sub->formatter_fn([e, usage](const CLI::App*, std::string, CLI::AppFormatMode) {
      return e->description + "\nusage: " + usage + "\n" + (e->help ? e->help() : std::string());
    });
    entries.emplace_back(sub, e);
  }

  try {
    std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them reversed
    cli.parse(rest);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    // Every usage error: the message, the subcommand's usage line, exit 2.
    bool known = false;
    for (const CLI::App* sub : cli.get_subcommands([](CLI::App*) { return true; }))
      if (args.size() > 1 && sub->get_name() == args[1]) known = true;
    if (args.size() > 1 && args[1][0] != '-' && !known)
      std::cerr << "brivex: unknown subcommand: " << shown_text(args[1]) << "\n";
    else
      std::cerr << "brivex: " << shown_text(e.what(), 300) << "\n";
    std::string usage = "brivex [-v] SUBCOMMAND ... (brivex --help lists them)";
    for (std::size_t i = 1; i < args.size(); ++i)
      if (auto it = kUsage.find(args[i]); it != kUsage.end()) {
        usage = it->second;
        break;
      }
    std::cerr << "usage: " << usage << "\n";
    return 2;
  }
  if (!settings.ok()) die(settings.status().message());

  if (*funcs) {
    for (const FunctionSpec* f : Registry::global().functions()) {
      std::cout << f->name << "(";
      for (std::size_t i = 0; i < f->params.size(); ++i) {
        const auto& p = f->params[i];
        if (i) std::cout << ", ";
        std::cout << p.name << ": " << kind_text(p.kind);
        if (p.default_value) std::cout << " = " << py_repr(*p.default_value);
      }
      std::cout << ")  [" << Registry::global().module_of(f->name) << "]";
      if (!f->description.empty()) std::cout << "  " << f->description;
      std::cout << "\n";
    }
    for (const CommandSpec* c : Registry::global().commands())
      std::cout << "command " << c->name << "  [" << Registry::global().module_of(c->name) << "]  " << c->description
                << "\n";
    return 0;
  }

  Application& app = Application::global();

  if (*eval) {
    std::optional<Caller> caller;
    if (!eval_book.empty()) {
      auto book = app.open(eval_book);
      if (!book.ok()) die(book.status().message());
      Workbook* wb = *book;
      Worksheet* ws = wb->active_sheet();
      int row = 0, col = 0;
      if (!eval_cell.empty()) {
        auto ref = parse_reference(eval_cell);
        if (!ref.ok()) die(ref.status().message());
        if (!ref->sheet.empty()) ws = wb->sheet(ref->sheet);
        if (!ws) die("no sheet named " + shown_text(ref->sheet) + " in " + eval_book);
        row = ref->areas[0].r0;
        col = ref->areas[0].c0;
      }
      caller = Caller{wb, ws, row, col};
    }
    auto parsed = parse_formula(eval_formula);
    if (!parsed.ok()) die("syntax error: " + parsed.status().message());
    // Standard output carries the result only: progress and the lines the
    // function prints go to standard error.
    TerminalProgress progress = TerminalProgress::for_stderr();
    HostCallContext::StatusChannel status = [&progress](const std::optional<Caller>&, const std::string& line) {
      progress.print(line);
    };
    HostCallContext ctx(app, Settings::global(), services(), caller, &status);
    ctx.allow_reaching_out(true);  // the user typed the formula himself
    // Ctrl-C stops a stream, and a function running long over a large range.
    StopCheck stop(stopper(0));
    CallResult r = evaluate(ctx, *parsed);
    bool stopped_unfinished = false;
    if (auto* s = std::get_if<std::shared_ptr<Stream>>(&r)) {
      CallResult last = Value();
      bool any_value = false;
      StreamRunner runner(max_network_streams(Settings::global()), [&stop] { return stop.check_now(); });
      StreamRunner::Callbacks cb;
      cb.on_start = [&] { progress.start(""); };
      cb.on_value = [&](const Value& v) {
        last = v;
        any_value = true;
        progress.value("", v.is_error() ? describe_error(v) : py_str(v));
      };
      cb.on_array = [&](const CellArray& a) {
        last = a;
        any_value = true;
        progress.value("", std::to_string(a.rows()) + "x" + std::to_string(a.cols()) +
                               (a.empty() ? std::string() : " " + py_str(a.at(0, 0))));
      };
      cb.on_end = [&](const StreamRunner::Ending& e) {
        progress.end("");
        if (e.how == StreamRunner::End::kFailed) last = failure_value(e.error, "eval");
        else if (e.how == StreamRunner::End::kStopped && !any_value) last = stopped_stream_value();
        else if (e.how == StreamRunner::End::kStopped) stopped_unfinished = true;
      };
      runner.add(*s, std::move(cb));
      runner.run_until();
      r = last;
    }
    progress.clear();
    print_result(r, std::cout, ::isatty(1) == 1);
    if (stopped_unfinished) std::cerr << "brivex: stopped unfinished: the value shown is the last one streamed\n";
    return result_is_error(r) ? 1 : 0;
  }

  if (*calc) {
    // The stop (Ctrl-C, --seconds from here) reaches the reading of the
    // book too: stopped there, nothing is calculated or saved.
    // (--seconds counts reading and calculating, not a trust question's
    // answer.)
    auto stop_seen = std::make_shared<std::optional<double>>();
    auto seen = [stop_seen](std::function<bool()> check) {
      return [check = std::move(check), stop_seen] {
        const bool asked = check();
        if (asked && !*stop_seen) *stop_seen = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
        return asked;
      };
    };
    const auto read_start = std::chrono::steady_clock::now();
    // No stream runs while the book is read: the first Ctrl-C stops it.
    std::optional<StopCheck> reading_stop(std::in_place, seen(stop_asked(calc_seconds)));
    // Trust is decided on the digest of the bytes read (never on another
    // read of the file, which may have been swapped since).
    auto held = BookSession::open(app, calc_book);
    reading_stop.reset();
    if (!held.ok() && held.status().code() == Status::Code::kCancelled) {
      char after[32];
      std::snprintf(after, sizeof after, "%.2f",
                    static_cast<double>(std::clock()) / CLOCKS_PER_SEC - stop_seen->value_or(0));
      die("stopped while reading " + calc_book + " (" + after +
          " s of processor time after the stop): nothing was calculated or saved");
    }
    if (!held.ok()) die(held.status().message());
    BookSession& session = **held;
    // A result that could not be saved is not calculated (nor asked about),
    // and nothing acts.
    if (Status s = session.check_writable(calc_out); !s.ok()) die(s.message());
    // -o naming the book read (another spelling, a link, another name of the
    // file) saves in place, as decided now: never over what another writer
    // saves through that name meanwhile.
    const bool in_place = session.names_book(calc_out);
    Workbook* wb = session.book();
    const CalcTrust trust = decide_calc_trust(*wb, calc_book, session.digest(), calc_trust, calc_answers, std::cerr);
    TerminalProgress progress = TerminalProgress::for_stderr();
    CalcOptions opts;
    opts.trusted = trust.trusted;
    opts.on_progress = [&progress](const std::string& cell, const Value& v) {
      progress.value(cell, v.is_error() ? describe_error(v) : py_str(v));
    };
    opts.on_stream_start = [&progress](const std::string& cell) { progress.start(cell); };
    opts.on_stream_end = [&progress](const std::string& cell) { progress.end(cell); };
    opts.on_status = [&progress](const std::string& cell, const std::string& line) {
      progress.print(cell.empty() ? line : cell + ": " + line);
    };
    // A phase that runs half a second and more shows how far it is:
    // "calculating: 120000 of 200000".
    std::string phase_seen;
    auto phase_start = std::chrono::steady_clock::now();
    bool phase_shown = false;
    opts.on_phase = [&](const std::string& phase, std::size_t done, std::size_t total) {
      if (phase != phase_seen) {
        phase_seen = phase;
        phase_start = std::chrono::steady_clock::now();
        phase_shown = false;
      }
      // A phase's end alone is not shown (one long formula prints nothing).
      if (!phase_shown &&
          (done == total || std::chrono::steady_clock::now() - phase_start < std::chrono::milliseconds(500)))
        return;
      phase_shown = true;
      progress.value(phase, std::to_string(done) + " of " + std::to_string(total));
      if (done == total) progress.end(phase);
    };
    const double read_for = std::chrono::duration<double>(std::chrono::steady_clock::now() - read_start).count();
    const double calc_for = calc_seconds > 0 ? std::max(calc_seconds - read_for, 1e-9) : 0;
    opts.should_stop = seen(stopper(calc_for));
    opts.stop_asked = stop_asked(calc_for);
    // Test seam: BRIVEX_TEST_STOP_GRACE sets the processor seconds the
    // calculation goes on for after the stop (CalcOptions::stop_grace_seconds).
    if (const char* grace = std::getenv("BRIVEX_TEST_STOP_GRACE"); grace && *grace)
      opts.stop_grace_seconds = std::max(0.0, std::atof(grace));
    CalcReport report = recalculate(app, *wb, opts);
    progress.clear();
    // Stopped before any formula was calculated: as a stop while the file
    // is read, nothing is saved (the book keeps every value it had).
    if (report.stopped_before_calculating) {
      char after[32];
      std::snprintf(after, sizeof after, "%.2f", report.seconds_after_stop);
      die("stopped before any formula of " + calc_book + " was calculated (the stop came while " + report.stop_phase +
          "; " + after + " s of processor time after it): nothing was saved");
    }
    // In place, never over a file changed while it was calculated; the
    // trust of the bytes read goes with the bytes written.
    Status s = in_place ? session.save() : session.save_as(calc_out);
    if (!s.ok() && session.conflict())
      die(calc_book + " changed on disk while it was calculated: not saved (calculate it again)");
    if (!s.ok()) die(s.message());
    std::cout << "calculated " << report.formulas << " formulas, " << report.errors << " errors";
    if (report.not_calculated) std::cout << ", stopped: " << report.not_calculated << " not calculated";
    if (report.stopped) std::cout << ", " << report.stopped << " stopped unfinished";
    if (report.kept) std::cout << ", " << report.kept << " kept";
    if (!report.cut.empty()) std::cout << ", " << report.cut.size() << " cut to an array area";
    std::cout << "; saved " << terminal_text(calc_out.empty() ? calc_book : calc_out) << "\n";
    for (const auto& m : report.messages) std::cout << "  " << terminal_text(m) << "\n";
    for (const auto& m : report.cut) std::cout << "  " << terminal_text(m) << "\n";
    // A list of `count` cells, the first 20 named.
    auto print_cells = [](const std::string& title, const std::vector<std::string>& cells, std::size_t count) {
      std::cout << title << ":";
      const std::size_t named = std::min<std::size_t>(cells.size(), 20);
      for (std::size_t k = 0; k < named; ++k) std::cout << " " << terminal_text(cells[k]);
      if (count > named) std::cout << " ... and " << count - named << " more";
      std::cout << "\n";
    };
    if (report.not_calculated) {
      std::cout << "not calculated (the stop came first; each shows #N/A stopped before it finished):";
      for (const auto& c : report.not_calculated_cells) std::cout << " " << terminal_text(c);
      if (report.not_calculated > static_cast<int>(report.not_calculated_cells.size()))
        std::cout << " ... and " << report.not_calculated - report.not_calculated_cells.size() << " more";
      std::cout << "\n";
    }
    if (report.stopped)
      print_cells("stopped unfinished (the stop came first; each keeps the last value it streamed)",
                  report.stopped_cells, static_cast<std::size_t>(report.stopped));
    if (!trust.trusted)
      std::cout << "not trusted: " << trust.cells << " cells that " << kReachingOutDeeds << " were not run\n";
    if (report.kept)
      print_cells("kept, not calculated here (functions of another program; their saved values stay)",
                  report.kept_cells, static_cast<std::size_t>(report.kept));
    return calc_strict && report.errors > 0 ? 3 : 0;
  }

  if (*demo) {
    // The demo makes a page of every chart kind: list them rather than open a
    // browser window for each, unless asked.
    if (!demo_open) setenv("BRIVEX_NO_BROWSER", "1", 0);
    return run_demo(demo_dir, std::cout);
  }

  if (*command) {
    return run_command(cmd_name, cmd_book, cmd_answers);
  }
  for (auto& [sub, e] : entries)
    if (*sub) return e->run(sub->remaining());
  return 0;
}
