// The progress-stream tools of cellkit from formulas on a sheet: settings
// reach the tools, streams end in the calling cell, row lists spill down.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "host/application.h"
#include "host/xlsx/workbook_file.h"
#include "host/calc/binding.h"
#include "host/calc/recalc.h"
#include "host/calc/registry.h"
#include "host/testing/modules.h"
#include "host/settings.h"
#include "host/testing/files.h"
#include "host/testing/loopback_server.h"
#include "host/testing/process.h"
#include "host/book/workbook.h"

namespace bx::modules {
void register_cellkit(::bx::Registry& registry);
}  // namespace bx::modules

namespace bx {
namespace {

using testing::LoopbackServer;

class CellkitStreamModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::register_module_once("cellkit", modules::register_cellkit); }

  // Runs `formula` at C3 of a sheet whose A1:B3 hold `cells` (row by row);
  // returns the shown texts of the `n` cells from C3 down.
  std::vector<std::string> run(const std::string& formula, int n = 1,
                               const std::vector<std::vector<Value>>& cells = {}) {
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    for (std::size_t i = 0; i < cells.size(); ++i)
      for (std::size_t j = 0; j < cells[i].size(); ++j)
        ws->set_value(static_cast<int>(i), static_cast<int>(j), cells[i][j]);
    ws->set_formula(2, 2, formula.substr(1));
    CalcOptions trusted;  // the tests' own formulas
    trusted.trusted = true;
    recalculate(app, *book, trusted);
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i) {
      const Value& v = ws->value(2 + i, 2);
      got.push_back(v.is_error() ? describe_error(v) : v.is_empty() ? "" : py_str(v));
    }
    return got;
  }

  void use_service(const LoopbackServer& server) {
    Settings::global().set("llm.api_key", "sk-module-test");
    Settings::global().set("llm.base_url", server.url("/v1"));
    Settings::global().set("llm.model", "m1");
  }
};

LoopbackServer::Response answer(const std::vector<std::string>& pieces) {
  LoopbackServer::Response r;
  r.content_type = "text/event-stream";
  for (const auto& p : pieces)
    r.chunks.push_back("data: " + nlohmann::json{{"choices", {{{"delta", {{"content", p}}}}}}}.dump() + "\n\n");
  r.chunks.push_back("data: [DONE]\n\n");
  return r;
}

TEST_F(CellkitStreamModuleTest, LanguageModelFormulasUseTheSettings) {
  LoopbackServer server;
  server.route("/v1/chat/completions", answer({"<think>x</think>", "上海是", "一座城市"}));
  use_service(server);
  EXPECT_EQ(run("=bt_LLM(\"介绍上海\",A1:A3,\"你是助手\",FALSE,0.2)"), std::vector<std::string>{"上海是一座城市"});
  auto req = nlohmann::json::parse(server.received().back().body);
  EXPECT_EQ(req["model"], "m1");
  EXPECT_EQ(req["temperature"], 0.2);
  EXPECT_EQ(req["messages"][0]["content"], "你是助手");
  EXPECT_EQ(req["messages"][1]["content"], "介绍上海");
  EXPECT_EQ(server.received().back().header("Authorization"), "Bearer sk-module-test");

  // Examples in A1:B2, inputs in A3:B3 (the example pairs and inputs reach the prompt).
  LoopbackServer rows;
  rows.route("/v1/chat/completions", answer({"C###", "D"}));
  use_service(rows);
  EXPECT_EQ(run("=bt_LLMEx(A1:B2,A3:B3,FALSE,0.3)", 3, {{"a", "A"}, {"b", "B"}, {"c", "d"}}),
            (std::vector<std::string>{"C", "D", ""}));
  const std::string prompt = nlohmann::json::parse(rows.received().back().body)["messages"][1]["content"];
  EXPECT_NE(prompt.find("输入：a\n输出：A"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("c\nd\n"), std::string::npos) << prompt;
  EXPECT_EQ(run("=bt_LLMGen(A1:A2,3,FALSE,0.7)", 4, {{"x"}, {"y"}}), (std::vector<std::string>{"C", "D", "", ""}));

  Settings::global().set("llm.base_url", "");
  EXPECT_NE(run("=bt_LLM(\"hi\")")[0].find("未设置 llm.base_url"), std::string::npos);
}

TEST_F(CellkitStreamModuleTest, ManyAnswerCellsStreamAtOnce) {
  // 60 cells, their answers held until all 60 are asked: side by side, not
  // one after another (the first would never be answered); a cell reading
  // an answer sees the finished answer.
  LoopbackServer server;
  LoopbackServer::Response slow = answer({"一", "二", "三", "四", "五"});
  slow.together = 60;
  server.route("/v1/chat/completions", slow);
  use_service(server);
  Settings::global().set("net.max_streams", "64");
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  for (int i = 0; i < 60; ++i) ws->set_formula(i, 1, "bt_LLM(\"问题" + std::to_string(i) + "\")");
  ws->set_formula(0, 3, "bt_LLMGen(B1:B2,2)");
  CalcOptions trusted;  // the test's own formulas ask its server
  trusted.trusted = true;
  recalculate(app, *book, trusted);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(py_str(ws->value(i, 1)), "一二三四五") << i;
  EXPECT_GE(server.most_at_once(), 60);
  int gen_requests = 0;
  for (const auto& r : server.received()) {
    auto body = nlohmann::json::parse(r.body);
    const std::string prompt = body["messages"][1]["content"];
    if (prompt.find("生成2条") == std::string::npos) continue;
    ++gen_requests;
    EXPECT_NE(prompt.find("一二三四五\n一二三四五"), std::string::npos) << prompt;
  }
  EXPECT_EQ(gen_requests, 1);
}

TEST_F(CellkitStreamModuleTest, NetworkFunctionsKeepToTheStreamLimit) {
  // With net.max_streams 1 the peer never answers two requests at once,
  // whichever language-model or picture function asks.
  LoopbackServer server;
  LoopbackServer::Response slow = answer({"甲", "乙"});
  slow.chunk_pause = std::chrono::milliseconds(40);
  server.route("/v1/chat/completions", slow);
  LoopbackServer::Response png;
  png.content_type = "image/png";
  png.body = testing::read_file(testing::source_dir() / "tools" / "testdata" / "logo.png");
  png.delay = std::chrono::milliseconds(80);
  server.route("/logo.png", png);
  use_service(server);
  Settings::global().set("net.max_streams", "1");
  const std::vector<std::string> formulas = {
      "bt_LLM(\"问\")",          "bt_LLMEx(A1:B1,A2)",          "bt_LLMGen(A1:A2,2)",
      "bt_LLM_translate(\"问\")", "bt_LLM_categorize(\"问\")",   "bt_LLM_extract(\"问\")",
      "bt_LLM_rewrite(\"问\")",   "bt_Image(\"" + server.url("/logo.png") + "\")"};
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  ws->set_value(0, 0, Value("a"));
  ws->set_value(0, 1, Value("b"));
  ws->set_value(1, 0, Value("c"));
  // Side by side in row 4: room below each for the rows it spills.
  for (std::size_t i = 0; i < formulas.size(); ++i) ws->set_formula(3, static_cast<int>(i), formulas[i]);
  CalcOptions trusted;  // the test's own formulas fetch from its server
  trusted.trusted = true;
  recalculate(app, *book, trusted);
  Settings::global().set("net.max_streams", nullptr);
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    const Value& v = ws->value(3, static_cast<int>(i));
    EXPECT_FALSE(v.is_error()) << formulas[i] << ": " << describe_error(v);
  }
  EXPECT_EQ(server.received().size(), formulas.size());
  EXPECT_EQ(server.most_at_once(), 1);
}

TEST_F(CellkitStreamModuleTest, MailNeedsItsAccountSettings) {
  EXPECT_NE(run("=bt_Mail(\"周报\",\"<p>x</p>\",A1:A2)", 1, {{"a@x.cn"}})[0].find("未设置 mail.sender"),
            std::string::npos);
  Settings::global().set("mail.sender", "a@x.cn");
  Settings::global().set("mail.password", "pw-secret");
  Settings::global().set("mail.smtp_server", "localhost");
  Settings::global().set("mail.smtp_port", "465x");
  EXPECT_NE(run("=bt_Mail(\"周报\",\"<p>x</p>\",A1:A2)", 1, {{"a@x.cn"}})[0].find("mail.smtp_port"),
            std::string::npos);
}

TEST_F(CellkitStreamModuleTest, PicturesAreSavedAsRealPicturesAtTheirCell) {
  testing::TempDir dir("cellkit_pictures");
  LoopbackServer server;
  LoopbackServer::Response png;
  png.content_type = "image/png";
  png.body = testing::read_file(testing::source_dir() / "tools" / "testdata" / "logo.png");
  ASSERT_FALSE(png.body.empty());
  server.route("/logo.png", png);
  {
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    ws->set_formula(2, 2, "bt_Qrcode(\"https://example.cn/?q=报表\",1)");
    ws->set_formula(6, 1, "bt_Image(\"" + server.url("/logo.png") + "\",4,40,80)");
    ws->set_formula(8, 1, "bt_Qrcode(\"\")");
    ws->set_formula(9, 1, "bt_Image(\"" + server.url("/none.png") + "\")");
    CalcOptions trusted;  // the test's own formulas fetch from its server
    trusted.trusted = true;
    recalculate(app, *book, trusted);
    recalculate(app, *book, trusted);  // calculated again: still one picture a cell
    EXPECT_EQ(py_str(ws->value(8, 1)), "请输入要生成二维码的内容");
    EXPECT_NE(describe_error(ws->value(9, 1)).find("HTTP status code: 404"), std::string::npos);
    ASSERT_EQ(ws->shapes().size(), 2u);
    EXPECT_EQ(ws->shapes()[1].name, "BxPicture B7");
    EXPECT_DOUBLE_EQ(ws->shapes()[1].width, 60.0);  // 80 px at 96 dpi
    ASSERT_TRUE(save_workbook_as(*book, dir / "pictures.xlsx").ok());
  }
  // openpyxl sees two pictures anchored at their cells; zbarimg reads the code.
  const char* script = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for im in ws._images:
    a = im.anchor._from
    print(openpyxl.utils.get_column_letter(a.col + 1) + str(a.row + 1), im.format, len(im._data()))
    if a.col == 2:
        open(sys.argv[2], 'wb').write(im._data())
)";
  auto r = testing::run_program({"/usr/bin/python3", "-c", script, (dir / "pictures.xlsx").string(), (dir / "qr.png").string()});
  EXPECT_NE(r.out.find("C3 png"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("B7 png " + std::to_string(png.body.size())), std::string::npos) << r.out;
  if (testing::run_program({"zbarimg", "--version"}).exit_code == 0)
    EXPECT_EQ(testing::run_program({"zbarimg", "-q", "--raw", (dir / "qr.png").string()}).out,
              "https://example.cn/?q=%E6%8A%A5%E8%A1%A8\n");
  // Our own reader finds them again, and a second save keeps them.
  auto again = open_workbook(dir / "pictures.xlsx");
  ASSERT_TRUE(again.ok());
  Worksheet* ws = (*again)->sheet(std::size_t{0});
  ASSERT_EQ(ws->shapes().size(), 2u);
  EXPECT_EQ(ws->shapes()[0].kind, Shape::Kind::kPicture);
  ASSERT_TRUE(save_workbook_as(**again, dir / "again.xlsx").ok());
  r = testing::run_program({"/usr/bin/python3", "-c", script, (dir / "again.xlsx").string(), (dir / "qr2.png").string()});
  EXPECT_NE(r.out.find("B7 png " + std::to_string(png.body.size())), std::string::npos) << r.out;
}

}  // namespace
}  // namespace bx
