// cellkit as the host sees it: every registration row is complete, its
// example parses, and the tool functions answer from formulas on a sheet
// (argument kinds, settings, spilled records and pairs, errors in cells).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "core/excel_date.h"
#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/recalc.h"
#include "host/calc/formula.h"
#include "host/calc/registry.h"
#include "host/testing/modules.h"
#include "host/settings.h"
#include "host/testing/files.h"
#include "host/testing/process.h"
#include "host/book/workbook.h"
#include "tools/notice_bus_test_support.h"

namespace bx::modules {
// Called by SetUpTestSuite through register_module_once, and called directly on a fresh Registry
// in LoadingIsAllOrNothing to check that a failed registration leaves nothing behind.
void register_cellkit(::bx::Registry& registry);
}  // namespace bx::modules

namespace bx {
namespace {

class CellkitModuleTest : public ::testing::Test {
 protected:
  // Registration goes into Registry::global() once for the whole suite, so every test reads the
  // same global function rows.
  static void SetUpTestSuite() { testing::register_module_once("cellkit", modules::register_cellkit); }

  // Runs `formula` at K11 of a sheet whose A1:A3 hold `cells`; returns the
  // shown texts of `n` cells from K11, `cols` wide.
  std::vector<std::string> run(const std::string& formula, int n = 1, int cols = 1,
                               const std::vector<Value>& cells = {}) {
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    // Each value goes into column 0, so cells[0] is A1 and cells[2] is A3; more than three values
    // would simply run on down column A.
    for (std::size_t i = 0; i < cells.size(); ++i) ws->set_value(static_cast<int>(i), 0, cells[i]);
    // Row 10, column 10 is K11; substr(1) drops the leading '=', so every formula passed to run
    // must start with '='.
    ws->set_formula(10, 10, formula.substr(1));
    // Trusted options let functions marked reaches_out actually run;
    // UntrustedWorkbooksRunNothingThatReachesOut calls recalculate without them.
    CalcOptions trusted;  // the tests' own formulas
    trusted.trusted = true;
    recalculate(app, *book, trusted);
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i) {
      // Cells are read row by row: with n=18 and cols=2, i=5 reads row 12, column 11 (L13), so
      // names land in K and their values in L.
      const Value& v = ws->value(10 + i / cols, 10 + i % cols);
      // Error values are rendered with describe_error so tests can match prefixes such as "#VALUE!
      // TypeError"; other values go through py_str, which is why a numeric code reads "0.0".
      got.push_back(v.is_error() ? describe_error(v) : py_str(v));
    }
    return got;
  }
};

TEST_F(CellkitModuleTest, EveryRowIsCompleteAndItsExampleParses) {
  std::set<std::string> names;
  for (const FunctionSpec* f : Registry::global().functions()) {
    if (Registry::global().module_of(f->name) != "cellkit") continue;
    SCOPED_TRACE(f->name);
    names.insert(f->name);
    // rfind(prefix, 0) == 0 is a starts-with test; every cellkit name must begin with "bt_".
    EXPECT_EQ(f->name.rfind("bt_", 0), 0u);
    EXPECT_FALSE(f->description.empty());
    EXPECT_TRUE(f->handler);
    EXPECT_EQ(f->example.rfind("=" + f->name + "(", 0), 0u) << f->example;
    // The example is parsed without its leading '=', the same way run hands formulas to
    // set_formula.
    EXPECT_TRUE(parse_formula(f->example.substr(1)).ok()) << f->example;
  }
  // The names set only holds functions whose module is cellkit, so each listed name must come from
  // this module.
  for (const char* expected : {"bt_GenPubKey", "bt_Encrypt", "bt_Decrypt", "bt_idcard_info", "bt_validate_bank_card",
                               "bt_Convert_Media", "bt_tts", "bt_Notice", "bt_Download"})
    EXPECT_TRUE(names.count(expected)) << expected;
}

TEST_F(CellkitModuleTest, KeysAndRecordsFromFormulas) {
  // The PEM made from this text is later stored as the recipient key, and Decrypt given the same
  // text opens records made with it.
  const std::string pem = run("=bt_GenPubKey(\"演示密钥\")")[0];
  ASSERT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
  // user_privkey is declared as str, so a number is refused as a TypeError instead of being
  // converted.
  EXPECT_EQ(run("=bt_GenPubKey(5)")[0].rfind("#VALUE! TypeError", 0), 0u);

  // The recipient's key from the setting; a record then opens with the text.
  Settings::global().set("crypto.public_key", pem);
  const std::string record = run("=bt_Encrypt(\"机密 text\")")[0];
  EXPECT_EQ(record.rfind("{\"rsa_encrypted_key\": ", 0), 0u) << record;
  // The record is long JSON text, so it reaches Decrypt through cell A1 rather than as a literal.
  EXPECT_EQ(run("=bt_Decrypt(\"演示密钥\", A1)", 1, 1, {Value(record)})[0], "机密 text");
  EXPECT_EQ(run("=bt_Decrypt(\"别的密钥\", A1)", 1, 1, {Value(record)})[0], "解密失败:Incorrect decryption.");
  // encrypted_data accepts any kind, so a number is not a TypeError; it fails inside decryption
  // and comes back as a message string.
  EXPECT_EQ(run("=bt_Decrypt(\"演示密钥\", A1)", 1, 1, {Value(3.0)})[0].rfind("解密失败:", 0), 0u);
  EXPECT_EQ(run("=bt_Encrypt(5)")[0].rfind("{\"msg\": \"\\u52a0\\u5bc6\\u5931\\u8d25\\uff1a", 0), 0u);
  Settings::global().set("crypto.public_key", "");
  // With the key setting empty, Encrypt still answers with a msg record rather than an error
  // value.
  EXPECT_EQ(run("=bt_Encrypt(\"x\")")[0].rfind("{\"msg\": ", 0), 0u);
}

TEST_F(CellkitModuleTest, CardChecksSpillTheirRecordsAndPairs) {
  // The module finds its region file beside itself (static/area.json).
  EXPECT_EQ(run("=bt_idcard_info(\"44030519900101123X\")", 18, 2),
            (std::vector<std::string>{"code", "0.0", "msg", "success", "idcard", "44030519900101123X", "num", "440305",
                                      "province", "广东省", "city", "深圳市", "county", "南山区", "birth", "19900101",
                                      "gender", "男"}));
  // A too-short number spills only two pairs, code 1.0 and a message, so four cells are read.
  EXPECT_EQ(run("=bt_idcard_info(\"4403\")", 4, 2),
            (std::vector<std::string>{"code", "1.0", "msg", "身份证长度不正确"}));
  // idcard is declared as str, so a numeric cell is refused; a double this large could not hold
  // all eighteen digits anyway.
  EXPECT_EQ(run("=bt_idcard_info(A1)", 1, 1, {Value(440305199001011234.0)})[0].rfind("#VALUE! TypeError", 0), 0u);
  // The result spills across one row: K11 holds the verdict and L11 the message.
  EXPECT_EQ(run("=bt_validate_bank_card(\"4111 1111 1111 1111\")", 2, 2), (std::vector<std::string>{"True", "卡号有效"}));
  EXPECT_EQ(run("=bt_validate_bank_card(\"\")", 2, 2), (std::vector<std::string>{"False", "卡号包含非数字字符"}));
}

TEST_F(CellkitModuleTest, MediaArgumentsSpillDownAColumn) {
  testing::TempDir dir("cellkit_media");
  // The source must exist; the missing file case appears below as an OSError.
  std::ofstream(dir / "a.mp3") << "x";
  const std::string src = (dir / "a.mp3").string(), dest = (dir / "a.flac").string();
  Settings::global().set("media.ffmpeg", "/usr/local/bin/ffmpeg");
  // n=9 with one column reads K11:K19, so the command line spills down a column, one argument per
  // cell.
  EXPECT_EQ(run("=bt_Convert_Media(\"" + src + "\",\"" + dest + "\",\"\")", 9),
            (std::vector<std::string>{"/usr/local/bin/ffmpeg", "-y", "-i", src, "-c:a", "flac", "-compression_level", "8",
                                      dest}));
  // An ogg destination is refused with False and a message rather than an error value.
  const auto refused = run("=bt_Convert_Media(\"" + src + "\",\"x.ogg\",\"\")", 2, 2);
  EXPECT_EQ(refused[0], "False");
  EXPECT_EQ(refused[1].rfind("格式不支持\n", 0), 0u);
  EXPECT_EQ(run("=bt_Convert_Media(\"" + src + "\",\"x.mp4\",5)")[0].rfind("#VALUE! TypeError", 0), 0u);
  // Unlike the mp4 case above, a numeric title does not stop a wav conversion.
  EXPECT_EQ(run("=bt_Convert_Media(\"" + src + "\",\"x.wav\",5)")[0], "/usr/local/bin/ffmpeg");
  EXPECT_EQ(run("=bt_Convert_Media(\"nope.mp3\",\"x.wav\",\"\")")[0].rfind("#VALUE! OSError: 源文件不存在: ", 0), 0u);
  // Restores the plain program name so later tests see the usual setting.
  Settings::global().set("media.ffmpeg", "ffmpeg");
}

TEST_F(CellkitModuleTest, SpeechRecordsFromAFormula) {
  // Speech output needs espeak-ng on the path; without it the test is skipped, not failed.
  if (testing::run_program({"espeak-ng", "--version"}).exit_code != 0) GTEST_SKIP() << "espeak-ng not installed";
  testing::TempDir dir("cellkit_tts");
  auto old = std::filesystem::current_path();
  // output.wav is written relative to the working directory, so the test works inside its temp
  // folder and restores the old directory afterwards.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(run("=bt_tts(\"录音\", TRUE)")[0], "阅读完毕");
  std::filesystem::current_path(old);
  // More than 1000 bytes shows that audio was actually written, not just an empty file created.
  EXPECT_GT(std::filesystem::file_size(dir / "output.wav"), 1000u);
}

TEST_F(CellkitModuleTest, NoticesAreScheduledIntoTheConfiguredFolder) {
  if (!tools::NoticeBus::available()) GTEST_SKIP() << "dbus-daemon or python3-gi missing";
  testing::TempDir dir("cellkit_notice");
  tools::NoticeBus bus;  // a desktop session that can show notices
  // The bus server records each notice it is asked to show in shown.jsonl.
  ASSERT_TRUE(bus.ok() && bus.start_server(dir / "shown.jsonl"));
  Settings::global().set("notices.folder", dir.path().string());
  // The runner it starts when none works the folder: a stand-in that ends at once.
  ::setenv("BRIVEX_EXECUTABLE", "/bin/true", 1);
  EXPECT_EQ(run("=bt_Notice(\"提醒\",\"内容\",60)")[0].rfind("通知将于 ", 0), 0u);
  // The delay argument is left empty so the target time decides the moment.
  EXPECT_EQ(run("=bt_Notice(\"提醒\",\"内容\",,\"2030-01-01T08:00:00\")")[0], "通知将于 2030-01-01 08:00:00 显示");
  // A date cell is the moment it holds, not a count of seconds.
  EXPECT_EQ(run("=bt_Notice(\"提醒\",\"内容\",A1)", 1, 1, {Value::date(date_to_excel_serial(2030, 6, 1, 9.5 * 3600))})[0],
            "通知将于 2030-06-01 09:30:00 显示");
  // 9E+18 seconds is out of range and gives a ValueError, while a fractional delay below is a
  // TypeError.
  EXPECT_EQ(run("=bt_Notice(\"提醒\",\"内容\",9E+18)")[0].rfind("#VALUE! ValueError: delay_seconds", 0), 0u);
  EXPECT_EQ(run("=bt_Notice(\"提醒\",\"内容\",3.5)")[0].rfind("#VALUE! TypeError: Argument 'delay_seconds'", 0), 0u);
  EXPECT_EQ(run("=bt_Notice(\"提醒\",\"内容\",3,\"明天\")")[0].rfind("#VALUE! ValueError", 0), 0u);
  EXPECT_EQ(run("=bt_Notice(5,\"内容\")")[0].rfind("#VALUE! TypeError: Argument 'title'", 0), 0u);
  // Only the three accepted calls above schedule a task file; each refused call must leave none.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.path().filename().string().rfind("NotifyToastTask_", 0) == 0;
  EXPECT_EQ(files, 3);
  // The module registers a "notices" entry; LoadingIsAllOrNothing relies on that name clashing.
  EXPECT_NE(Registry::global().entry("notices"), nullptr);
  ::unsetenv("BRIVEX_EXECUTABLE");
  Settings::global().set("notices.folder", "");
}

// A workbook nobody trusted: the cells that would mail, send cells to a
// language model, download, run a program, fetch, drive a browser or
// schedule a notice show the rule and do nothing; the other cells calculate.
TEST_F(CellkitModuleTest, UntrustedWorkbooksRunNothingThatReachesOut) {
  std::set<std::string> marked;
  // Only functions flagged reaches_out in cellkit are collected, and the set must match exactly.
  for (const FunctionSpec* f : Registry::global().functions())
    if (f->reaches_out && Registry::global().module_of(f->name) == "cellkit") marked.insert(f->name);
  EXPECT_EQ(marked, (std::set<std::string>{"bt_Crawler", "bt_Download", "bt_Image", "bt_LLM", "bt_LLMEx", "bt_LLMGen",
                                           "bt_LLM_categorize", "bt_LLM_extract", "bt_LLM_rewrite", "bt_LLM_translate",
                                           "bt_Mail", "bt_Notice", "bt_Video", "bt_crawlerAll", "bt_tts"}));
  testing::TempDir dir("cellkit_untrusted");
  const auto victim = dir / "victim.txt";
  // The notices folder points at a subfolder that must never come into being.
  Settings::global().set("notices.folder", (dir / "notices").string());
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  struct Row {
    std::string formula;
    bool refused;
  } rows[] = {
      {"bt_Download(\"http://127.0.0.1:9/x\",\"" + victim.string() + "\")", true},
      {"bt_Mail(\"s\",\"b\",\"a@example.com\",\"" + victim.string() + "\")", true},
      {"bt_Video(\"http://127.0.0.1:9/v\")", true},
      {"bt_Image(\"http://127.0.0.1:9/p.png\")", true},
      {"bt_tts(\"x\",TRUE)", true},
      {"bt_Crawler(\"//a\",\"//b\")", true},
      {"bt_crawlerAll(\"//a\",\"//b\",\"//c\",\"http://127.0.0.1:9\")", true},
      {"bt_Notice(\"t\",\"c\",1)", true},
      {"bt_LLM(\"q\")", true},
      {"bt_LLMGen({\"a\"},2)", true},
      {"bt_LLM_translate(\"q\")", true},
      {"bt_validate_bank_card(\"4111 1111 1111 1111\")", false},
  };
  // Formulas are stored without '=' at A1 down to A12, one per row.
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) ws->set_formula(i, 0, rows[i].formula);
  // Eleven rows are marked; the bank card check is the only one that does not reach out.
  EXPECT_EQ(cells_reaching_out(*book).size(), 11u);
  // No CalcOptions are passed, so the workbook is not trusted.
  CalcReport report = recalculate(app, *book);
  EXPECT_EQ(report.errors, 11);
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    SCOPED_TRACE(rows[i].formula);
    const std::string shown = describe_error(ws->value(i, 0));
    // Each refused cell must start with a PermissionError naming its function; the bank card cell
    // must not.
    EXPECT_EQ(shown.rfind("#VALUE! PermissionError: bt_", 0) == 0, rows[i].refused) << shown;
  }
  // Neither the download nor the mail attachment path may have touched this file.
  EXPECT_FALSE(std::filesystem::exists(victim));
  EXPECT_FALSE(std::filesystem::exists(dir / "notices"));  // no notice scheduled
  Settings::global().set("notices.folder", "");
}

// The parameters as the tool functions declare them: kinds and defaults.
TEST_F(CellkitModuleTest, ParametersCarryTheFunctionsKindsAndDefaults) {
  struct Case {
    const char* name;
    // Defaults are printed through py_str, which is why None and False appear as written.
    std::string params;  // name:kind[=default], kind a=any v=one value s=str i=int b=bool
  } cases[] = {
      {"bt_GenPubKey", "user_privkey:s"},
      {"bt_Encrypt", "plaintext:a public_key:a=None"},
      {"bt_Decrypt", "private_key_str:a encrypted_data:a"},
      {"bt_tts", "text:a is_save:b=False"},
      // The delay is whole seconds as for "int", or a date cell's moment: the
      // function reads the value itself.
      {"bt_Notice", "title:s content:s delay_seconds:v=3 target_datetime:s="},
      {"bt_Convert_Media", "src:a dest:a title:a img_path:a=None"},
      {"bt_Download", "url:s full_path:s"},
      {"bt_idcard_info", "idcard:s"},
      {"bt_validate_bank_card", "card_number:s"},
  };
  // Any other kind prints "?", which can never match an expected string and so shows up as a
  // failure.
  auto kind = [](ParamKind k) {
    switch (k) {
      case ParamKind::kAny: return "a";
      case ParamKind::kValue: return "v";
      case ParamKind::kStr: return "s";
      case ParamKind::kInt: return "i";
      case ParamKind::kBool: return "b";
      default: return "?";
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FunctionSpec* f = Registry::global().function(c.name);
    ASSERT_NE(f, nullptr);
    std::string got;
    for (const auto& p : f->params) {
      // Builds the same "name:kind" list separated by spaces that the cases spell out.
      got += (got.empty() ? "" : " ") + p.name + ":" + kind(p.kind);
      if (p.default_value) got += "=" + py_str(*p.default_value);
    }
    EXPECT_EQ(got, c.params);
  }
}

TEST_F(CellkitModuleTest, LoadingIsAllOrNothing) {
  Registry fresh;
  // A "notices" entry is already present, so cellkit's own "notices" entry cannot be added.
  fresh.add_entry({"notices", "someone else's", [](const std::vector<std::string>&) { return 0; }, "", {}});
  // Registration must throw and leave neither functions nor demo sheets in the fresh registry,
  // which the next lines check.
  EXPECT_THROW(modules::register_cellkit(fresh), std::exception);
  EXPECT_EQ(fresh.function("bt_GenPubKey"), nullptr);
  EXPECT_TRUE(fresh.demo_sheets().empty());
}

TEST_F(CellkitModuleTest, DownloadRefusalsInCells) {
  // Only some address schemes are accepted; ftp is refused as a ValueError naming the whole
  // address.
  EXPECT_EQ(run("=bt_Download(\"ftp://example.com/x\",\"x\")")[0],
            "#VALUE! ValueError: unsupported address scheme: ftp://example.com/x");
  EXPECT_EQ(run("=bt_Download(5,\"x\")")[0].rfind("#VALUE! TypeError: Argument 'url'", 0), 0u);
}

TEST_F(CellkitModuleTest, CrawlerArgumentsFromTheDialogsFormulas) {
  // Addresses in quotes are read from the sheet; the stream then starts and
  // reports the endpoint it cannot reach.
  std::vector<Value> cells = {Value("/html/body/div"), Value("//b/text()"), Value("//i/text()")};
  // Port 1 on the local host is unreachable, so the crawl starts and then fails with an
  // AssertionError naming the endpoint.
  EXPECT_EQ(run("=bt_Crawler(\"A1\",\"A2:A3\",\"否\",\"是\",\"http://127.0.0.1:1\")", 1, 1, cells)[0]
                .rfind("#VALUE! AssertionError: 无法连接 http://127.0.0.1:1: ", 0),
            0u);
  EXPECT_EQ(run("=bt_crawlerAll(\"A1\",\"A2:A3\",\"A1\",\"http://127.0.0.1:1\")", 1, 1, cells)[0]
                .rfind("#VALUE! AssertionError: 无法连接 http://127.0.0.1:1: ", 0),
            0u);
  struct {
    const char* formula;
    const char* shown;
  } refusals[] = {
      {"=bt_Crawler(\"/html/body/div\",\"//b/text()\")", "#VALUE! TypeError: element_xpaths must be a list, not str"},
      {"=bt_Crawler(\"A1\",5)", "#VALUE! TypeError: element_xpaths must be a list, not float"},
      {"=bt_Crawler(\"A1\",\"A2:A3\",\"也许\")", "#VALUE! ValueError: is_cumulative: expected 是 or 否, not 也许"},
      {"=bt_crawlerAll(\"A1\",\"A2:A3\",\"A1\",\"http://127.0.0.1:1\",-1)",
       "#VALUE! ValueError: sleep_time must be 0 to 3600 seconds"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.formula);
    // Every refusal is checked as a whole shown string against the same A1:A3 cells.
    EXPECT_EQ(run(r.formula, 1, 1, cells)[0], r.shown);
  }
}

}  // namespace
}  // namespace bx
