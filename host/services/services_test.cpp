// Scripted and terminal services: answers replayed in order, range answers
// checked against the workbook, everything the user would see recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "host/application.h"
#include "host/calc/registry.h"
#include "host/services/scripted_services.h"
#include "host/services/terminal_services.h"

namespace bx {
namespace {

// Range answers are read as the range box reads a typed address: blanks and
// tabs a paste brings are dropped, and a refusal has the box's own words.
TEST(ScriptedServices, RangeAnswersAreCheckedAndReplayedInOrder) {
  Application app;
  Workbook* book = app.add(Workbook::create());
  // A second sheet whose name contains a blank, so the queue can test a quoted sheet name.
  ASSERT_TRUE(book->add_sheet("Sheet 2", 1).ok());
  // Traced: the blanks and tab around "$A$1:$C$9" are dropped; "bad!!" and "Nope!A1" are refused
  // within the same call; the ideographic space before the quoted 'Sheet 2' is dropped; null
  // cancels; "A1" resolves on Sheet1; the fifth call finds the queue empty and cancels.
  ScriptedServices s(nlohmann::json::parse(R"({
      "input_range": [" $A$1:$C$9\t", "bad!!", "Nope!A1", "\u3000'Sheet 2'!B2 ", null, "A1"]})"),
                     &app);
  struct {
    bool answered;
    const char* sheet;
    const char* address;
  } want[] = {{true, "Sheet1", "$A$1:$C$9"}, {true, "Sheet 2", "$B$2"}, {false, "", ""}, {true, "Sheet1", "$A$1"},
              {false, "", ""}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.address);
    // Each call takes answers until one is accepted, a null cancels, or the queue runs out.
    auto r = s.input_range("请框选数据区域", "选择区域");
    ASSERT_EQ(r.has_value(), w.answered);
    if (!r) continue;
    EXPECT_EQ(r->sheet->name(), w.sheet);
    EXPECT_EQ((SheetRange{r->sheet, r->areas}.address()), w.address);
  }
  // "bad!!" and "Nope!A1" refused, the next answer taken.
  EXPECT_EQ(s.texts("invalid"), (std::vector<std::string>{"地址无效: “bad!!”", "工作表不存在: “Nope”"}));
  // One record per call, five calls in all; the two refusals are kept under "invalid".
  EXPECT_EQ(s.texts("input_range").size(), 5u);
  // The event keeps the box title, not the prompt.
  EXPECT_EQ(s.events().front().title, "选择区域");
}

TEST(ScriptedServices, PickersMessagesAndClipboard) {
  Application app;
  app.add(Workbook::create());
  std::ostringstream echo;
  // The pick_folder queue holds one answer. A bare string in pick_open_files counts as a one-file
  // answer and [] as no files; a null in pick_save_file cancels.
  ScriptedServices s(nlohmann::json::parse(R"({
      "pick_folder": ["/data/in"], "pick_open_files": [["/a.xlsx", "/b.xlsx"], "/c.xlsx", []],
      "pick_save_file": [null, "/tmp/x.png"], "open_browser": false})"),
                     &app);
  // The echo stream receives what a user would see.
  s.set_echo(&echo);
  EXPECT_EQ(s.pick_folder("选择文件夹"), std::filesystem::path("/data/in"));
  // A second call finds the queue empty, which counts as Cancel.
  EXPECT_EQ(s.pick_folder("选择文件夹"), std::nullopt);  // queue exhausted: Cancel
  EXPECT_EQ(s.pick_open_files("请选择文件", {"Excel Files|*.xlsx"}, true).size(), 2u);
  EXPECT_EQ(s.pick_open_files("请选择文件", {}, true), std::vector<std::filesystem::path>{"/c.xlsx"});
  EXPECT_TRUE(s.pick_open_files("请选择文件", {}, true).empty());
  EXPECT_EQ(s.pick_save_file("", "excel截图.png", {}), std::nullopt);
  EXPECT_EQ(s.pick_save_file("", "excel截图.png", {}), std::filesystem::path("/tmp/x.png"));
  s.message_box("重命名已完成！", "brivexpy");
  s.status_text("目录已创建");
  s.clipboard_set_picture(Picture{2, 1, std::vector<unsigned char>(8, 255)});
  ASSERT_TRUE(s.clipboard_picture());
  EXPECT_EQ(s.clipboard_picture()->width, 2);
  s.clipboard_clear();
  // Clearing leaves nothing to read back.
  EXPECT_FALSE(s.clipboard_picture());
  s.open_in_browser("/tmp/page.html");
  EXPECT_EQ(s.texts("message_box"), std::vector<std::string>{"重命名已完成！"});
  EXPECT_EQ(s.texts("status_text"), std::vector<std::string>{"目录已创建"});
  EXPECT_EQ(s.texts("open_in_browser"), std::vector<std::string>{"/tmp/page.html"});
  // A message box is echoed with its title in brackets, a status text bare, and a browser open as
  // "打开: " and the path.
  EXPECT_EQ(echo.str(), "[brivexpy] 重命名已完成！\n目录已创建\n打开: /tmp/page.html\n");
  // The transcript is a JSON array of events in call order, each with its kind and answer.
  auto t = s.transcript();
  ASSERT_TRUE(t.is_array());
  EXPECT_EQ(t[0]["kind"], "pick_folder");
  EXPECT_EQ(t[0]["answer"], "/data/in");
}

// Boxes that offer a choice take the button pressed from "message_box" in
// order; an OK box takes nothing; none left answers the cancelling button.
TEST(ScriptedServices, MessageBoxesAnswerWithTheButtonPressed) {
  // true and false stand for yes and no; the other entries are button names.
  ScriptedServices s(nlohmann::json::parse(R"({"message_box": ["yes", false, "cancel", "retry", true]})"));
  std::ostringstream echo;
  s.set_echo(&echo);
  using B = MessageButton;
  using Set = MessageButtons;
  // Traced: the OK box consumes nothing, so false reaches the yes/no/cancel box as No; after five
  // answers the queue is empty and each box gets its cancelling button, No for yes/no and Cancel
  // for OK/Cancel.
  struct {
    Set buttons;
    B want;
  } cases[] = {
      {Set::kYesNo, B::kYes},          // "yes"
      {Set::kOk, B::kOk},              // takes no answer
      {Set::kYesNoCancel, B::kNo},     // false
      {Set::kOkCancel, B::kCancel},    // "cancel"
      {Set::kRetryCancel, B::kRetry},  // "retry"
      {Set::kYesNo, B::kYes},          // true
      {Set::kYesNo, B::kNo},           // exhausted: No
      {Set::kOkCancel, B::kCancel},    // exhausted: Cancel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(button_name(c.want));
    EXPECT_EQ(s.show_message({"覆盖？", "提示", c.buttons, MessageIcon::kQuestion}), c.want);
  }
  // The recorded answer is the button's name even when the script gave a boolean.
  EXPECT_EQ(s.events().front().answer, "yes");
  // All eight boxes are recorded, including the OK box that took no answer.
  EXPECT_EQ(s.texts("message_box").size(), 8u);
  // Only the first echoed line is checked: "[title] text -> button".
  EXPECT_EQ(echo.str().substr(0, echo.str().find('\n')), "[提示] 覆盖？ -> yes");

  // A button the box does not have is a broken script, not a silent choice.
  ScriptedServices wrong(nlohmann::json::parse(R"({"message_box": ["retry"]})"));
  // A yes/no box has no Retry, so construction succeeds and the call throws.
  EXPECT_THROW(wrong.ask_yes_no("覆盖？", "提示"), std::invalid_argument);
}

// Off-schema files are refused before anything runs, naming what is wrong.
TEST(ScriptedServices, AnswerFilesOffTheSchemaAreRefused) {
  // Each file must throw std::invalid_argument from the constructor, with a message containing the
  // given fragment: an unknown key or button word, a wrongly typed queue entry, steps that are not
  // a list, a step with two actions or an unknown key (steps are named by their 1-based number),
  // and a top level that is not an object or list.
  struct {
    const char* json;
    const char* names;  // part of the message
  } cases[] = {
      {R"({"pick_folders": ["/x"]})", "pick_folders"},
      {R"({"message_box": ["maybe"]})", "maybe"},
      {R"({"pick_folder": [3]})", "pick_folder"},
      {R"({"pick_open_files": [["/a", 1]]})", "pick_open_files"},
      {R"({"open_browser": "no"})", "open_browser"},
      {R"({"steps": {"press": "ok"}})", "steps"},
      {R"({"steps": [{"press": "ok", "set": "x"}]})", "第1步"},
      {R"({"steps": [{"push": "ok"}]})", "push"},
      {R"({"steps": [{"press": "ok"}, {"choose": "map_type"}]})", "第2步"},
      {R"({"steps": [{"press": "ok", "answer": "A1"}]})", "answer"},
      {R"({"steps": [{"press": "打开", "answers": {"pick_folder": 1}}]})", "pick_folder"},
      {R"({"steps": [{"set": "x", "value": [1]}]})", "value"},
      {R"(42)", "JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      ScriptedServices s(nlohmann::json::parse(c.json));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

// Steps go to the first dialog shown; a step's own answers come before the
// file's queues when the step runs, whatever the prompt kind.
TEST(ScriptedServices, StepsCarryTheirOwnAnswersAheadOfTheFileQueues) {
  Application app;
  app.add(Workbook::create());
  // One step of each action: a range pick with its own answer, a number and a boolean set, a press
  // carrying answer queues, and a choice.
  ScriptedServices s(nlohmann::json::parse(R"({
      "input_range": ["A1:B2"], "pick_folder": ["/later"],
      "steps": [{"pick": "range", "answer": "C3"}, {"set": "height", "value": 300}, {"set": "flag", "value": true},
                {"press": "选择文件夹", "answers": {"pick_folder": "/first", "message_box": ["no"]}},
                {"choose": "map_type", "value": "china"}]})"),
                     &app);
  EXPECT_TRUE(s.scripted());
  // All steps are handed out at once, and only once.
  auto steps = s.take_dialog_steps();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_TRUE(s.take_dialog_steps().empty());  // a second dialog gets none
  EXPECT_EQ(steps[0].action, DialogStep::Action::kPick);
  // Set values arrive as text: 300 as "300" and true as "1".
  EXPECT_EQ(steps[1].value, "300");
  EXPECT_EQ(steps[2].value, "1");
  EXPECT_EQ(steps[4].action, DialogStep::Action::kChoose);
  // A step with no answers of its own has an empty queue_answers.
  EXPECT_FALSE(steps[4].queue_answers);

  // Queuing the step's "C3" puts it ahead of the file's "A1:B2".
  steps[0].queue_answers();
  for (const char* want : {"$C$3", "$A$1:$B$2"}) {  // the step's answer first
    auto r = s.input_range("请框选数据区域", "选择区域");
    ASSERT_TRUE(r);
    EXPECT_EQ((SheetRange{r->sheet, r->areas}.address()), want);
  }
  // This step queues "/first" ahead of the file's "/later" and a "no" that answers the next yes/no
  // box.
  steps[3].queue_answers();
  EXPECT_EQ(s.pick_folder("选择文件夹"), std::filesystem::path("/first"));
  EXPECT_EQ(s.pick_folder("选择文件夹"), std::filesystem::path("/later"));
  EXPECT_FALSE(s.ask_yes_no("覆盖？", "提示"));

  // Today's two forms still load: a bare list of steps, and prompt queues only.
  EXPECT_EQ(ScriptedServices(nlohmann::json::parse(R"([{"press": "cancel"}])")).take_dialog_steps().size(), 1u);
  // Prompt queues only, here a bare string for a one-answer queue, give no steps.
  EXPECT_TRUE(ScriptedServices(nlohmann::json::parse(R"({"pick_folder": "/x"})")).take_dialog_steps().empty());
}

TEST(ScriptedServices, AnswerFileErrorsNameTheFile) {
  // A missing file is reported with its path in the message.
  auto missing = ScriptedServices::from_file("/nonexistent/answers.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("/nonexistent/answers.json"), std::string::npos);
  std::string path = testing::TempDir() + "bad_answers.json";
  FILE* f = fopen(path.c_str(), "w");
  // Truncated JSON, so the file exists but does not parse.
  fputs("[1, 2", f);
  fclose(f);
  auto bad = ScriptedServices::from_file(path);
  ASSERT_FALSE(bad.ok());
  // A parse failure is reported as kCorruption, not as a missing file.
  EXPECT_EQ(bad.status().code(), Status::Code::kCorruption);
}

TEST(TerminalServices, PrintsMessagesAndAsksOnlyWhenInteractive) {
  Application app;
  app.add(Workbook::create());
  std::ostringstream out;
  std::istringstream none;
  // An input stream is given and prompts are not forced, so nothing is ever asked.
  TerminalServices quiet(&app, &out, &none, /*force_prompts=*/false);
  quiet.message_box("没有发现本页有图形可截", "brivexpy");
  quiet.status_text("2个文件已合并！");
  EXPECT_EQ(out.str(), "[brivexpy] 没有发现本页有图形可截\n2个文件已合并！\n");
  // Both prompts cancel without reading anything.
  EXPECT_EQ(quiet.input_range("请框选数据区域", "选择区域"), std::nullopt);
  EXPECT_EQ(quiet.pick_folder("x"), std::nullopt);

  std::ostringstream out2;
  // "zz!!" is refused and its message printed, "B2:C3" is accepted on the retry, and "/tmp/d" is
  // left for the folder pick.
  std::istringstream typed("zz!!\nB2:C3\n/tmp/d\n");
  TerminalServices prompt(&app, &out2, &typed, /*force_prompts=*/true);
  auto r = prompt.input_range("请框选数据区域", "选择区域");
  ASSERT_TRUE(r);
  EXPECT_EQ((SheetRange{r->sheet, r->areas}.address()), "$B$2:$C$3");
  EXPECT_NE(out2.str().find("地址无效: “zz!!”"), std::string::npos);
  EXPECT_EQ(prompt.pick_folder("x"), std::filesystem::path("/tmp/d"));
}

TEST(TerminalServices, ChoiceBoxesAskForAButtonAndCancelWithoutATerminal) {
  std::ostringstream out;
  // "maybe" is not a button and is asked again, "y" answers yes, and the empty line cancels the
  // OK/Cancel box.
  std::istringstream typed("maybe\ny\n\n");
  TerminalServices prompt(nullptr, &out, &typed, /*force_prompts=*/true);
  EXPECT_TRUE(prompt.ask_yes_no("覆盖？", "提示"));  // "maybe" asked again
  EXPECT_NE(out.str().find("[提示] 覆盖？ (yes/no): "), std::string::npos);
  EXPECT_EQ(prompt.show_message({"继续？", "提示", MessageButtons::kOkCancel}), MessageButton::kCancel);  // empty line

  std::ostringstream quiet_out;
  std::istringstream none;
  // Not interactive: each choice box prints its text once and returns its cancelling button, No
  // for a yes/no question.
  TerminalServices quiet(nullptr, &quiet_out, &none, /*force_prompts=*/false);
  EXPECT_EQ(quiet.show_message({"重试？", "提示", MessageButtons::kRetryCancel}), MessageButton::kCancel);
  EXPECT_FALSE(quiet.ask_yes_no("覆盖？", "提示"));
  EXPECT_EQ(quiet_out.str(), "[提示] 重试？\n[提示] 覆盖？\n");
}

// A wrapper that changes one call forwards everything else, scripted
// answers and dialog steps included.
TEST(ServicesWrapper, ForwardsWhatItDoesNotOverride) {
  ScriptedServices scripted(nlohmann::json::parse(R"({"pick_folder": ["/x"], "steps": [{"press": "ok"}]})"));
  // Overrides only status_text; every other call must reach the wrapped services.
  struct Quiet : ServicesWrapper {
    using ServicesWrapper::ServicesWrapper;
    int statuses = 0;
    void status_text(const std::string&) override { ++statuses; }
  } quiet(&scripted);
  quiet.status_text("hidden");
  quiet.message_box("shown", "t");
  EXPECT_EQ(quiet.statuses, 1);
  // The overridden call never reached the scripted services.
  EXPECT_TRUE(scripted.texts("status_text").empty());
  EXPECT_EQ(scripted.texts("message_box"), std::vector<std::string>{"shown"});
  EXPECT_EQ(quiet.pick_folder("f"), std::filesystem::path("/x"));
  // The scripted flag and dialog steps pass through the wrapper too.
  EXPECT_TRUE(quiet.scripted());
  EXPECT_EQ(quiet.take_dialog_steps().size(), 1u);
}

// No module replaces another's subcommand.
TEST(Registry, ASecondEntryOfTheSameNameIsRefused) {
  Registry reg;
  reg.set_current_module("panelbase");
  // Registered while "panelbase" is the current module, with usage text "KEY".
  reg.add_entry({"dialog", "open a dialog", [](const std::vector<std::string>&) { return 0; }, "KEY"});
  reg.set_current_module("kitpanels");
  try {
    // Same name from another module: must throw, naming the module that owns the name.
    reg.add_entry({"dialog", "another", [](const std::vector<std::string>&) { return 7; }});
    ADD_FAILURE() << "second entry accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("panelbase"), std::string::npos) << e.what();
  }
  // The refused entry leaves the first one in place, its runner and usage unchanged.
  ASSERT_EQ(reg.entries().size(), 1u);
  EXPECT_EQ(reg.entry("dialog")->run({}), 0);
  EXPECT_EQ(reg.entry("dialog")->usage, "KEY");
}

TEST(Services, GlobalDefaultsToTerminalAndCanBeReplaced) {
  Services* before = &services();
  EXPECT_NE(dynamic_cast<TerminalServices*>(before), nullptr);
  ScriptedServices scripted;
  set_services(&scripted);
  EXPECT_EQ(&services(), &scripted);
  // Null restores the fallback seen before.
  set_services(nullptr);
  EXPECT_EQ(&services(), before);
}

TEST(Browser, StartedWithAnArgvNotAShell) {
  std::string dir = testing::TempDir();
  std::string marker = dir + "browser_arg.txt";
  std::remove(marker.c_str());
  std::string script = dir + "browser_rec.sh";
  FILE* f = fopen(script.c_str(), "w");
  // The script writes its first argument verbatim to the marker file; "%%s" is fprintf's escape
  // for a literal "%s".
  fprintf(f, "#!/bin/sh\nprintf '%%s' \"$1\" > '%s'\n", marker.c_str());
  fclose(f);
  chmod(script.c_str(), 0755);
  setenv("BROWSER", script.c_str(), 1);
  // Cleared so an inherited setting does not stop the launch.
  unsetenv("BRIVEX_NO_BROWSER");
  // A blank, a semicolon, a command substitution and an ampersand; a shell parsing this would run
  // touch and create /tmp/bx_pwned.
  std::string target = "/tmp/a b;$(touch /tmp/bx_pwned)&.html";
  // An empty string means the browser was started.
  EXPECT_EQ(launch_browser(target), "");
  std::string got;
  // The start does not wait, so the marker is polled every 10 ms, 6000 times at most.
  for (int i = 0; i < 6000 && got.empty(); ++i) {  // 60 s at most: the browser stand-in may start late
    usleep(10000);
    FILE* m = fopen(marker.c_str(), "r");
    if (!m) continue;
    char buf[256] = {};
    fread(buf, 1, sizeof buf - 1, m);
    fclose(m);
    got = buf;
  }
  EXPECT_EQ(got, target);
  // The file touch would create must not exist: the target arrived as one argument.
  EXPECT_NE(access("/tmp/bx_pwned", F_OK), 0);
  setenv("BROWSER", "/nonexistent/browser", 1);
  // A program that cannot be started yields an error text.
  EXPECT_NE(launch_browser("x"), "");
  // Pages written without opening them: nothing is started, nothing fails.
  setenv("BRIVEX_NO_BROWSER", "1", 1);
  EXPECT_EQ(launch_browser("x"), "");
  unsetenv("BRIVEX_NO_BROWSER");
  unsetenv("BROWSER");
}

TEST(BrowserArgv, BrowserVariableWordsThenTheTargetNeverAShell) {
  // The caller's $BROWSER is kept so it can be restored at the end.
  const char* saved = std::getenv("BROWSER");
  std::string keep = saved ? saved : "";
  setenv("BROWSER", "firefox --new-window", 1);
  // The variable's words come first and the target is appended as one word, its semicolon and
  // blanks untouched.
  EXPECT_EQ(browser_argv("page; rm -rf ~"), (std::vector<std::string>{"firefox", "--new-window", "page; rm -rf ~"}));
  unsetenv("BROWSER");
  // With $BROWSER unset, xdg-open is used.
  EXPECT_EQ(browser_argv("/tmp/a b.html"), (std::vector<std::string>{"xdg-open", "/tmp/a b.html"}));
  if (saved) setenv("BROWSER", keep.c_str(), 1);
}

}  // namespace
}  // namespace bx
