// Scripted and terminal services: answers replayed in order, range answers
// checked against the workbook, everything the user would see recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "host/application.h"
#include "host/scripted_services.h"
#include "host/terminal_services.h"

namespace bx {
namespace {

TEST(ScriptedServices, RangeAnswersAreCheckedAndReplayedInOrder) {
  Application app;
  Workbook* book = app.add(Workbook::create());
  // The second sheet has a space in its name, so an answer naming it must quote it.
  ASSERT_TRUE(book->add_sheet("Sheet 2", 1).ok());
  // Invalid answers are recorded and skipped in favour of the next one, null answers as Cancel,
  // and an exhausted queue also answers Cancel.
  ScriptedServices s(nlohmann::json::parse(R"({
      "input_range": ["$A$1:$C$9", "bad!!", "Nope!A1", "'Sheet 2'!B2", null, "A1"]})"),
                     &app);
  struct {
    bool answered;
    const char* sheet;
    const char* address;
  } want[] = {{true, "Sheet1", "$A$1:$C$9"}, {true, "Sheet 2", "$B$2"}, {false, "", ""}, {true, "Sheet1", "$A$1"},
              {false, "", ""}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.address);
    auto r = s.input_range("请框选数据区域", "选择区域");
    ASSERT_EQ(r.has_value(), w.answered);
    if (!r) continue;
    EXPECT_EQ(r->sheet->name(), w.sheet);
    EXPECT_EQ((SheetRange{r->sheet, r->areas}.address()), w.address);
  }
  EXPECT_EQ(s.texts("invalid").size(), 2u);  // "bad!!" and "Nope!A1" refused, next answer taken
  // There is one input_range event for each of the five calls, the Cancels included.
  EXPECT_EQ(s.texts("input_range").size(), 5u);
  EXPECT_EQ(s.events().front().title, "选择区域");
}

TEST(ScriptedServices, PickersMessagesAndClipboard) {
  Application app;
  app.add(Workbook::create());
  std::ostringstream echo;
  // A lone string where a list of files is expected counts as a one-file list, [] as no files, and
  // null as Cancel.
  ScriptedServices s(nlohmann::json::parse(R"({
      "pick_folder": ["/data/in"], "pick_open_files": [["/a.xlsx", "/b.xlsx"], "/c.xlsx", []],
      "pick_save_file": [null, "/tmp/x.png"], "open_browser": false})"),
                     &app);
  s.set_echo(&echo);
  EXPECT_EQ(s.pick_folder("选择文件夹"), std::filesystem::path("/data/in"));
  EXPECT_EQ(s.pick_folder("选择文件夹"), std::nullopt);  // queue exhausted: Cancel
  EXPECT_EQ(s.pick_open_files("请选择文件", {"Excel Files|*.xlsx"}, true).size(), 2u);
  EXPECT_EQ(s.pick_open_files("请选择文件", {}, true), std::vector<std::filesystem::path>{"/c.xlsx"});
  EXPECT_TRUE(s.pick_open_files("请选择文件", {}, true).empty());
  EXPECT_EQ(s.pick_save_file("", "excel截图.png", {}), std::nullopt);
  EXPECT_EQ(s.pick_save_file("", "excel截图.png", {}), std::filesystem::path("/tmp/x.png"));
  s.message_box("重命名已完成！", "brivexpy");
  s.status_text("目录已创建");
  // The clipboard holds the picture until clipboard_clear, after which it reads as empty.
  s.clipboard_set_picture(Picture{2, 1, std::vector<unsigned char>(8, 255)});
  ASSERT_TRUE(s.clipboard_picture());
  EXPECT_EQ(s.clipboard_picture()->width, 2);
  s.clipboard_clear();
  EXPECT_FALSE(s.clipboard_picture());
  s.open_in_browser("/tmp/page.html");
  EXPECT_EQ(s.texts("message_box"), std::vector<std::string>{"重命名已完成！"});
  EXPECT_EQ(s.texts("status_text"), std::vector<std::string>{"目录已创建"});
  EXPECT_EQ(s.texts("open_in_browser"), std::vector<std::string>{"/tmp/page.html"});
  // Only the message box ("[title] text") and the status text reach the echo stream, one line
  // each. Pickers, clipboard and browser calls write nothing there.
  EXPECT_EQ(echo.str(), "[brivexpy] 重命名已完成！\n目录已创建\n");
  auto t = s.transcript();
  ASSERT_TRUE(t.is_array());
  // The transcript lists each exchange in call order, with its kind and answer.
  EXPECT_EQ(t[0]["kind"], "pick_folder");
  EXPECT_EQ(t[0]["answer"], "/data/in");
}

TEST(ScriptedServices, AnswerFileErrorsNameTheFile) {
  auto missing = ScriptedServices::from_file("/nonexistent/answers.json");
  ASSERT_FALSE(missing.ok());
  // The error for a missing answer file names the path.
  EXPECT_NE(missing.status().message().find("/nonexistent/answers.json"), std::string::npos);
  std::string path = testing::TempDir() + "bad_answers.json";
  FILE* f = fopen(path.c_str(), "w");
  // Truncated JSON gives kCorruption rather than kNotFound.
  fputs("[1, 2", f);
  fclose(f);
  auto bad = ScriptedServices::from_file(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().code(), Status::Code::kCorruption);
}

TEST(TerminalServices, PrintsMessagesAndAsksOnlyWhenInteractive) {
  Application app;
  app.add(Workbook::create());
  std::ostringstream out;
  std::istringstream none;
  // Without prompts, messages are still printed, but every question is answered as Cancel and no
  // input is read.
  TerminalServices quiet(&app, &out, &none, /*force_prompts=*/false);
  quiet.message_box("没有发现本页有图形可截", "brivexpy");
  quiet.status_text("2个文件已合并！");
  EXPECT_EQ(out.str(), "[brivexpy] 没有发现本页有图形可截\n2个文件已合并！\n");
  EXPECT_EQ(quiet.input_range("请框选数据区域", "选择区域"), std::nullopt);
  EXPECT_EQ(quiet.pick_folder("x"), std::nullopt);

  std::ostringstream out2;
  // The first line is refused and reported, then asked again. B2:C3 answers the range, and the
  // last line answers pick_folder.
  std::istringstream typed("zz!!\nB2:C3\n/tmp/d\n");
  TerminalServices prompt(&app, &out2, &typed, /*force_prompts=*/true);
  auto r = prompt.input_range("请框选数据区域", "选择区域");
  ASSERT_TRUE(r);
  EXPECT_EQ((SheetRange{r->sheet, r->areas}.address()), "$B$2:$C$3");
  EXPECT_NE(out2.str().find("invalid reference: zz!!"), std::string::npos);
  EXPECT_EQ(prompt.pick_folder("x"), std::filesystem::path("/tmp/d"));
}

TEST(Services, GlobalDefaultsToTerminalAndCanBeReplaced) {
  Services* before = &services();
  EXPECT_NE(dynamic_cast<TerminalServices*>(before), nullptr);
  ScriptedServices scripted;
  set_services(&scripted);
  EXPECT_EQ(&services(), &scripted);
  // Passing nullptr restores the default terminal services rather than leaving none.
  set_services(nullptr);
  EXPECT_EQ(&services(), before);
}

TEST(Browser, StartedWithAnArgvNotAShell) {
  std::string dir = testing::TempDir();
  std::string marker = dir + "browser_arg.txt";
  std::remove(marker.c_str());
  std::string script = dir + "browser_rec.sh";
  FILE* f = fopen(script.c_str(), "w");
  // The script writes its first argument to the marker file. "%%" in the format becomes a literal
  // "%".
  fprintf(f, "#!/bin/sh\nprintf '%%s' \"$1\" > '%s'\n", marker.c_str());
  fclose(f);
  chmod(script.c_str(), 0755);
  setenv("BROWSER", script.c_str(), 1);
  unsetenv("BRIVEX_NO_BROWSER");
  // The target holds a space, ';', '$(' and '&'. It must reach the script as one argument,
  // unchanged, and the touch inside it must never run.
  std::string target = "/tmp/a b;$(touch /tmp/bx_pwned)&.html";
  EXPECT_EQ(launch_browser(target), "");
  std::string got;
  // The browser starts asynchronously, so the marker is polled up to 200 times at 10 ms each,
  // about 2 s.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    usleep(10000);
    FILE* m = fopen(marker.c_str(), "r");
    if (!m) continue;
    char buf[256] = {};
    fread(buf, 1, sizeof buf - 1, m);
    fclose(m);
    got = buf;
  }
  EXPECT_EQ(got, target);
  EXPECT_NE(access("/tmp/bx_pwned", F_OK), 0);
  setenv("BROWSER", "/nonexistent/browser", 1);
  // A browser that cannot be started gives a non-empty error text.
  EXPECT_NE(launch_browser("x"), "");
  // Pages written without opening them: nothing is started, nothing fails.
  setenv("BRIVEX_NO_BROWSER", "1", 1);
  EXPECT_EQ(launch_browser("x"), "");
  unsetenv("BRIVEX_NO_BROWSER");
  unsetenv("BROWSER");
}

TEST(BrowserArgv, BrowserVariableWordsThenTheTargetNeverAShell) {
  const char* saved = std::getenv("BROWSER");
  std::string keep = saved ? saved : "";
  setenv("BROWSER", "firefox --new-window", 1);
  // The words of BROWSER become the first argv entries, and the target is appended as one last
  // entry, however many spaces or ';' it holds.
  EXPECT_EQ(browser_argv("page; rm -rf ~"), (std::vector<std::string>{"firefox", "--new-window", "page; rm -rf ~"}));
  unsetenv("BROWSER");
  // When BROWSER is unset, xdg-open is used.
  EXPECT_EQ(browser_argv("/tmp/a b.html"), (std::vector<std::string>{"xdg-open", "/tmp/a b.html"}));
  if (saved) setenv("BROWSER", keep.c_str(), 1);
}

}  // namespace
}  // namespace bx
