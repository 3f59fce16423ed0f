// The tool dialogs as tables of cases: what a person does in each dialog and
// the exact formula OK writes (headless, against the fake host); the same
// through `brivex dialog` replaying answers files on a real workbook; the
// factory's keys; the picture dialogs' size rows; the key question.
#include "dialogs/tools/tool_dialog_table.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dialogs/base/dialog_command.h"
#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/fake_dialog_steps.h"
#include "dialogs/base/headless_view.h"
#include "dialogs/tools/tool_dialog_factory.h"
#include "host/services/scripted_services.h"
#include "host/xlsx/workbook_file.h"
#include "host/services/services.h"
#include "host/testing/files.h"
#include "host/book/workbook.h"

namespace bx::kit {
namespace {

using panel::FakeDialogHost;
using panel::HeadlessView;

// Built from BRIVEX_SOURCE_DIR, so the icon path given to every dialog environment does not depend
// on the directory the tests run from.
const std::string kNoIcon = std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/no-icon.png";

// Fixture that installs a scoped dialog environment for the whole test, so every dialog the
// factory creates gets its view from the lambda below and writes its formulas to host_.
class ToolDialogTest : public ::testing::Test {
 protected:
  // Each time the environment needs a view, the lambda makes a new HeadlessView and hands
  // ownership to the caller. It keeps only a raw pointer in view_, so view_ always refers to the
  // newest dialog's view and is valid only while that view lives.
  ToolDialogTest()
      : env_(panel::DialogEnvironment{[this] {
                                        auto v = std::make_unique<HeadlessView>();
                                        view_ = v.get();
                                        return v;
                                      },
                                      &host_, kNoIcon, {}}) {}
  // The fake host records each formula write, so tests can check what OK wrote, whether it was an
  // array formula and which cells it reads.
  FakeDialogHost host_;
  HeadlessView* view_ = nullptr;
  // Declared after host_ and view_, so both exist before the environment captures &host_ and this,
  // and the environment is destroyed before them.
  panel::ScopedDialogEnvironment env_;
};

using Step = panel::FakeStep;
using panel::drive;
// cells is the number of cells in the picked address: 1 for "$B$2", 3 for "$C$1:$C$3", 10 for
// "$A$1:$B$5".
Step pick(std::string field, std::string address, long long cells = 1) {
  return panel::pick_step(std::move(field), std::move(address), cells);
}
Step set(std::string field, std::string value) { return panel::set_step(std::move(field), std::move(value)); }
Step choose(std::string field, std::string value) { return panel::choose_step(std::move(field), std::move(value)); }

// One row of the table: a factory key, the steps a person takes, then either the exact formula OK
// must write or the error text it must show instead.
struct FormulaCase {
  std::string name, key;
  std::vector<Step> steps;
  std::string formula;     // expected; empty when OK must be refused
  std::string error = {};  // the refusal's box text
  // Whether the write must be an array (spilling) formula; only the card lookup rows set it.
  bool array = false;
};

// Each case starts from a new host and a new dialog, so writes and error boxes from earlier rows
// cannot leak into later ones.
TEST_F(ToolDialogTest, FormulaWrittenForTheFields) {
  // Typed text becomes a quoted string with each inner quote doubled, so say "hi" is written as
  // "say ""hi""". Picked or reference-looking input goes in unquoted, and an emptied number field
  // leaves its argument blank, as in ",3,,)". Number fields refuse text, inf, nan and ranges with
  // an error box instead of a write. The notice delay takes whole seconds or a date and time, and
  // a date and time becomes a fourth, ISO-formatted argument.
  const FormulaCase cases[] = {
      // Pictures: the content by the title rule, mode, height and width.
      {"qr defaults", "qrcode", {}, "=bt_Qrcode(\"https://www.example.com/\",3,120,120)"},
      {"qr picked content, fit mode", "qrcode", {pick("words", "$B$2"), choose("mode", "保持宽高比适合单元格")},
       "=bt_Qrcode($B$2,1,120,120)"},
      {"qr stretch, typed text with a quote", "qrcode",
       {set("words", "say \"hi\""), choose("mode", "拉伸或压缩适合单元格")}, "=bt_Qrcode(\"say \"\"hi\"\"\",2,120,120)"},
      {"qr height kept while hidden", "qrcode",
       {choose("mode", "自定义大小"), set("height", "300"), choose("mode", "保持原始大小")},
       "=bt_Qrcode(\"https://www.example.com/\",3,300,120)"},
      {"qr empty sizes", "qrcode", {set("words", ""), set("height", ""), set("width", "")}, "=bt_Qrcode(\"\",3,,)"},
      {"qr size from a cell", "qrcode", {set("height", "=Sheet2!$C$1")}, "=bt_Qrcode(\"https://www.example.com/\",3,Sheet2!$C$1,120)"},
      {"qr size that adds a call", "qrcode", {set("width", "120),OTHER(1")}, "", "插入公式失败: “120),OTHER(1”不是数字或单元格引用"},
      {"image defaults", "image", {}, "=bt_Image(\"https://www.example.com/images/logo.png\",4,120,120)"},
      {"image on another sheet", "image", {pick("url", "'Sheet 2'!$A$1")}, "=bt_Image('Sheet 2'!$A$1,4,120,120)"},
      // Downloads and mail.
      {"video defaults", "video", {}, "=bt_Video(\"https://www.bilibili.com/video/BV1GJ411x7h7\",\"video\",\"\")"},
      {"video audio through a proxy", "video",
       {pick("url", "$A$2"), choose("media_type", "下载音频"), set("proxy", "http://127.0.0.1:7890")},
       "=bt_Video($A$2,\"audio\",\"http://127.0.0.1:7890\")"},
      {"download picked and typed", "download", {pick("url", "$A$1"), set("file_name", "a.pdf")},
       "=bt_Download($A$1, \"a.pdf\")"},
      {"mail empty", "mail", {}, "=bt_Mail(\"\",\"\",,)"},
      {"mail full", "mail",
       {set("subject", "周报"), pick("body", "$B$1"), pick("recipients", "$C$1:$C$3", 3), pick("filename", "$D$1:$D$2", 2)},
       "=bt_Mail(\"周报\",$B$1,$C$1:$C$3,$D$1:$D$2)"},
      {"mail greeting with an exclamation mark", "mail", {set("subject", "你好!")}, "=bt_Mail(\"你好!\",\"\",,)"},
      // Language models.
      {"llm defaults", "llm", {}, "=bt_LLM(\"\",,\"你是一个乐于助人的AI助手\",0,1)"},
      {"llm picked prompt and reasoning", "llm",
       {pick("prompt", "$B$2"), pick("input_var", "$C$1:$C$9", 9), choose("is_show_reasoning", "是"),
        set("temperature", "0.7")},
       "=bt_LLM($B$2,$C$1:$C$9,\"你是一个乐于助人的AI助手\",1,0.7)"},
      {"llm reasoning back to no, formula prompt", "llm",
       {set("prompt", "=B2"), choose("is_show_reasoning", "是"), choose("is_show_reasoning", "否")},
       "=bt_LLM(B2,,\"你是一个乐于助人的AI助手\",0,1)"},
      {"llm temperature that is no number", "llm", {set("temperature", "warm")}, "", "插入公式失败: “warm”不是数字或单元格引用"},
      {"llmex defaults", "llmex", {}, "=bt_LLMEx(,,0,1)"},
      {"llmex ranges", "llmex", {pick("examples", "$A$1:$B$5", 10), pick("inputs", "$D$1:$D$9", 9)},
       "=bt_LLMEx($A$1:$B$5,$D$1:$D$9,0,1)"},
      {"llmgen defaults", "llmgen", {}, "=bt_LLMGen(,10,0,1)"},
      {"translate defaults", "llm_translate", {}, "=bt_LLM_translate(\"\",\"en\",0,1)"},
      {"translate to Japanese", "llm_translate", {pick("content", "$B$2"), choose("language", "日语")},
       "=bt_LLM_translate($B$2,\"ja\",0,1)"},
      {"categorize defaults", "llm_categorize", {}, "=bt_LLM_categorize(\"\",\"乐观，悲观，中性，无法确定\",0,1)"},
      {"extract defaults", "llm_extract", {}, "=bt_LLM_extract(\"\",\"email\",0,1)"},
      {"rewrite defaults", "llm_rewrite", {},
       "=bt_LLM_rewrite(\"\",\"friendly\",\"plain text\",\"academic\",\"30\",0,1)"},
      {"rewrite choices", "llm_rewrite",
       {set("content", "原文"), choose("tone", "担忧"), choose("format", "JSON"), choose("writingStyle", "非正式"),
        set("length", "100"), choose("is_show_reasoning", "是"), set("temperature", "2")},
       "=bt_LLM_rewrite(\"原文\",\"worried\",\"JSON\",\"informal\",\"100\",1,2)"},
      // Crawler: every argument quoted; the next-page cell selects bt_crawlerAll.
      {"crawler defaults", "crawler", {}, "=bt_Crawler(\"\",\"\",\"0\",\"0\")"},
      {"crawler single page", "crawler",
       {pick("xpath", "$B$2"), pick("sub_xpaths", "$C$2:$E$2", 3), choose("is_cumulative", "是"),
        set("browser_url", "http://127.0.0.1:9333")},
       "=bt_Crawler(\"$B$2\",\"$C$2:$E$2\",\"1\",\"0\")"},
      {"crawler all pages", "crawler",
       {pick("xpath", "$B$2"), pick("sub_xpaths", "$C$2:$E$2", 3), choose("is_reload", "是"), pick("next_button", "$F$2")},
       "=bt_crawlerAll(\"$B$2\",\"$C$2:$E$2\",\"$F$2\",\"http://127.0.0.1:9222\")"},
      {"crawler endpoint with a quote", "crawler", {pick("next_button", "$F$2"), set("browser_url", "http://a\"b")},
       "=bt_crawlerAll(\"\",\"\",\"$F$2\",\"http://a\"\"b\")"},
      // Keys: a cell keeps the key out of the formula.
      {"public key from a cell", "genpubkey", {pick("user_privkey", "$B$1")}, "=bt_GenPubKey($B$1)"},
      {"public key from a typed reference", "genpubkey", {set("user_privkey", "密钥!A1")}, "=bt_GenPubKey(密钥!A1)"},
      {"public key empty", "genpubkey", {}, "=bt_GenPubKey(\"\")"},
      {"encrypt picked", "encrypt", {pick("plaintext", "$A$1")}, "=bt_Encrypt($A$1)"},
      {"encrypt typed", "encrypt", {set("plaintext", "机密 \"A\"")}, "=bt_Encrypt(\"机密 \"\"A\"\"\")"},
      {"decrypt key cell and record", "decrypt", {pick("encrypted_data", "$A$2"), set("private_key_str", "$B$1")},
       "=bt_Decrypt($B$1,$A$2)"},
      {"decrypt without a record", "decrypt", {set("private_key_str", "$B$1")}, "",
       "插入公式失败: 没有选择密文：请在第一步选择存放密文的单元格"},
      // Speech and notices.
      {"tts text starting with =", "tts", {set("text", "=A1")}, "=bt_tts(\"=A1\")"},
      {"notice", "notice", {set("title", "提醒"), set("content", "开会"), set("delay_seconds", "10")},
       "=bt_Notice(\"提醒\",\"开会\",10)"},
      {"notice empty delay", "notice", {}, "=bt_Notice(\"\",\"\",)"},
      {"notice delay from a cell", "notice", {set("delay_seconds", "$B$2")}, "=bt_Notice(\"\",\"\",$B$2)"},
      // The notice counts whole seconds, within the years 1 to 9999.
      {"notice delay with a fraction", "notice", {set("delay_seconds", "3.5")}, "",
       "插入公式失败: “3.5”不是整秒数、时间或单元格引用"},
      {"notice delay written with an exponent", "notice", {set("delay_seconds", "1e3")}, "=bt_Notice(\"\",\"\",1e3)"},
      {"notice delay past the year 9999", "notice", {set("delay_seconds", "1e12")}, "",
       "插入公式失败: “1e12”不是整秒数、时间或单元格引用"},
      {"notice delay from a range", "notice", {set("delay_seconds", "$B$2:$B$3")}, "",
       "插入公式失败: “$B$2:$B$3”不是整秒数、时间或单元格引用"},
      {"llm temperature from a range", "llm", {set("temperature", "=B1:B2")}, "",
       "插入公式失败: “=B1:B2”不是数字或单元格引用"},
      {"notice delay that is text", "notice", {set("delay_seconds", "soon")}, "",
       "插入公式失败: “soon”不是整秒数、时间或单元格引用"},
      // A moment instead of a delay, in the forms people type.
      {"notice moment with a blank, no seconds", "notice", {set("delay_seconds", "2030-06-01 09:30")},
       "=bt_Notice(\"\",\"\",,\"2030-06-01T09:30:00\")"},
      {"notice moment with T and seconds", "notice", {set("delay_seconds", " 2030-06-01T09:30:15 ")},
       "=bt_Notice(\"\",\"\",,\"2030-06-01T09:30:15\")"},
      {"notice moment with slashes and short fields", "notice", {set("delay_seconds", "2030/6/1 9:05")},
       "=bt_Notice(\"\",\"\",,\"2030-06-01T09:05:00\")"},
      {"notice moment on a leap day", "notice", {set("delay_seconds", "2028-02-29 00:00")},
       "=bt_Notice(\"\",\"\",,\"2028-02-29T00:00:00\")"},
      {"notice impossible date", "notice", {set("delay_seconds", "2030-02-30 09:30")}, "",
       "插入公式失败: “2030-02-30 09:30”不是整秒数、时间或单元格引用"},
      {"notice impossible hour", "notice", {set("delay_seconds", "2030-06-01 24:00")}, "",
       "插入公式失败: “2030-06-01 24:00”不是整秒数、时间或单元格引用"},
      {"notice date without a time", "notice", {set("delay_seconds", "2030-06-01")}, "",
       "插入公式失败: “2030-06-01”不是整秒数、时间或单元格引用"},
      {"notice delay inf", "notice", {set("delay_seconds", "inf")}, "",
       "插入公式失败: “inf”不是整秒数、时间或单元格引用"},
      // Numbers a formula cannot hold are refused in the dialog, not by the parser.
      {"qr height inf", "qrcode", {set("height", "inf")}, "", "插入公式失败: “inf”不是数字或单元格引用"},
      {"qr width nan", "qrcode", {set("width", "nan")}, "", "插入公式失败: “nan”不是数字或单元格引用"},
      {"llm temperature -Infinity", "llm", {set("temperature", "-Infinity")}, "",
       "插入公式失败: “-Infinity”不是数字或单元格引用"},
      {"llm temperature 1e999", "llm", {set("temperature", "1e999")}, "", "插入公式失败: “1e999”不是数字或单元格引用"},
      {"llm temperature .5", "llm", {set("temperature", " .5 ")}, "=bt_LLM(\"\",,\"你是一个乐于助人的AI助手\",0,.5)"},
      {"llmgen count -3", "llmgen", {set("num", "-3")}, "=bt_LLMGen(,-3,0,1)"},
      // Media conversion: the title loses quotes and ASCII colons.
      {"media empty", "convert_media", {}, "=bt_Convert_Media(\"\",\"\",\"\")"},
      {"media paths and title", "convert_media",
       {set("src", "C:\\music\\a.mp3"), pick("dest", "$B$2"), set("title", "Intro: \"Act\" '1'")},
       "=bt_Convert_Media(\"C:\\music\\a.mp3\",$B$2,\"Intro Act 1\")"},
      {"media full-width colon kept", "convert_media", {set("title", "标题：一")},
       "=bt_Convert_Media(\"\",\"\",\"标题：一\")"},
      {"media title cell and range", "convert_media", {set("title", "$A$1")}, "=bt_Convert_Media(\"\",\"\",$A$1)"},
      {"media title range refused", "convert_media", {set("title", "$A$1:$A$3")}, "",
       "插入公式失败: 标题“$A$1:$A$3”应为文字或一个单元格"},
      {"media title picked range refused", "convert_media", {pick("title", "$B$1:$B$2", 2)}, "",
       "插入公式失败: 标题“$B$1:$B$2”应为文字或一个单元格"},
      {"media title like an address is a text", "convert_media", {set("title", "Ep1")},
       "=bt_Convert_Media(\"\",\"\",\"Ep1\")"},
      {"media title sheet cell", "convert_media", {set("title", "Sheet1!A1")}, "=bt_Convert_Media(\"\",\"\",Sheet1!A1)"},
      // Cards.
      {"idcard default, spilling", "idcard", {}, "=bt_idcard_info(\"11010519491231001X\")", "", true},
      {"idcard picked", "idcard", {pick("idcard", "$C$3")}, "=bt_idcard_info($C$3)", "", true},
      {"bankcard emptied", "bankcard", {set("bankcard", "")}, "=bt_validate_bank_card(\"\")"},
      {"bankcard with blanks", "bankcard", {set("bankcard", "6222 0212 3456 7890 128")},
       "=bt_validate_bank_card(\"6222 0212 3456 7890 128\")"},
      // Quotes: a pick puts the code only.
      {"quote picked", "quote_minute", {choose("symbol", "sz000002 万科")}, "=bq_MinuteK(\"sz000002\")"},
      {"quote typed", "quote_minute", {set("symbol", "sh600000")}, "=bq_MinuteK(\"sh600000\")"},
      {"quote empty", "quote_minute", {}, "=bq_MinuteK(\"\")"},
  };
  // SCOPED_TRACE labels every failure inside the loop with the row's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing the host clears the writes recorded by the previous row; view_ is repointed by the
    // create call below.
    host_ = FakeDialogHost();
    // Creating the dialog makes a new HeadlessView through the fixture's lambda, so from here
    // view_ belongs to this dialog.
    auto d = ToolDialogFactory::create_dialog(c.key);
    // Steps are applied in order, so a later step can undo an earlier one, as the rows that pick a
    // mode and then pick another show.
    drive(*d, host_, c.steps);
    d->press_ok();
    // OK is pressed twice only when a write is expected; the single-write check below proves the
    // second press was dropped while the first was still pending.
    if (!c.formula.empty()) d->press_ok();  // a second OK while the first is pending is ignored
    // Moves the headless view's clock on by 200 so the pending OK finishes before anything is
    // checked.
    view_->advance(200);
    // Refused rows: nothing is written, exactly one error box with the common title appears, and
    // the dialog stays open so the field can be corrected.
    if (c.formula.empty()) {
      EXPECT_TRUE(host_.writes.empty());
      ASSERT_EQ(view_->errors().size(), 1u);
      EXPECT_EQ(view_->errors()[0].title, "错误");
      EXPECT_EQ(view_->errors()[0].message, c.error);
      EXPECT_FALSE(view_->destroyed());
      continue;
    }
    // In a success row any error box is a failure, and its message is printed to make the cause
    // visible.
    for (const auto& e : view_->errors()) ADD_FAILURE() << "error box: " << e.message;
    // Exactly one write per row, whatever the row's steps and the double OK.
    ASSERT_EQ(host_.writes.size(), 1u);
    EXPECT_EQ(host_.writes[0].formula, c.formula);
    EXPECT_EQ(host_.writes[0].array, c.array);
    // A successful OK closes the dialog.
    EXPECT_TRUE(view_->destroyed());
  }
}

// The crawler's XPath cells go into its formula as quoted addresses that the
// crawl reads as cells: the insertion is told, so the cell written must lie
// outside them. Typed texts and option values are no such cells.
TEST_F(ToolDialogTest, CrawlerXPathCellsAreReadByItsFunction) {
  // Each row lists the picks made and the addresses the write must report as read by the formula,
  // in field order.
  struct {
    std::vector<Step> steps;
    std::vector<std::string> reads;
  } cases[] = {
      {{pick("xpath", "$B$2"), pick("sub_xpaths", "$C:$E", 3)}, {"$B$2", "$C:$E"}},
      {{pick("xpath", "$B$2"), pick("sub_xpaths", "$C$2:$E$2", 3), pick("next_button", "数据!$F$2")},
       {"$B$2", "$C$2:$E$2", "数据!$F$2"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The rows differ in how many addresses they expect (2, 3 and 0), so that count is enough to
    // tell them apart in a failure.
    SCOPED_TRACE(c.reads.size());
    host_ = FakeDialogHost();
    auto d = ToolDialogFactory::create_dialog("crawler");
    drive(*d, host_, c.steps);
    d->press_ok();
    view_->advance(200);
    ASSERT_EQ(host_.writes.size(), 1u);
    // Only picked XPath and next-page cells count as reads. With no picks the list is empty,
    // although the formula still holds empty quoted arguments.
    EXPECT_EQ(host_.writes[0].text_reads, c.reads);
  }
}

// A key typed as text, rather than taken from a cell, triggers a question before any write; the
// scripted answer decides whether the formula is written.
TEST_F(ToolDialogTest, LiteralKeyTextIsWrittenOnlyAfterTheQuestionIsAnsweredYes) {
  struct {
    const char* key;
    const char* field;
    const char* typed;
    const char* answer;  // to the question
    // Expected formula after a "yes"; a "no" expects no write at all.
    std::string formula;  // "" when nothing is written
  } cases[] = {
      {"genpubkey", "user_privkey", "我的\"密钥", "yes", "=bt_GenPubKey(\"我的\"\"密钥\")"},
      {"genpubkey", "user_privkey", "我的\"密钥", "no", ""},
      {"decrypt", "private_key_str", "我的\"密钥", "yes", "=bt_Decrypt(\"我的\"\"密钥\",$A$2)"},
      {"decrypt", "private_key_str", "我的\"密钥", "no", ""},
      // Key texts that read as cell addresses are key texts all the same.
      {"genpubkey", "user_privkey", "Tom2024", "yes", "=bt_GenPubKey(\"Tom2024\")"},
      {"genpubkey", "user_privkey", "key1", "no", ""},
      {"decrypt", "private_key_str", "abc1", "yes", "=bt_Decrypt(\"abc1\",$A$2)"},
      {"decrypt", "private_key_str", "A1", "no", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.typed + " " + c.answer);
    host_ = FakeDialogHost();
    // The scripted services queue one answer for the next message box and record the text of each
    // box they answer.
    ScriptedServices answers(nlohmann::json{{"message_box", {c.answer}}});
    // Installs the scripted services only for this loop iteration, so each row's answer and
    // recorded texts stay separate.
    ScopedServices scope(&answers);
    auto d = ToolDialogFactory::create_dialog(c.key);
    // Only the decrypt dialog has a cipher field. Without a value there, OK is refused before any
    // question, as the formula table's "decrypt without a record" row shows.
    if (d->variables().count("encrypted_data")) d->var("encrypted_data").set("$A$2");  // the cipher record
    d->var(c.field).set(c.typed);
    d->press_ok();
    view_->advance(200);
    auto questions = answers.texts("message_box");
    // Exactly one question per OK, including for texts such as "A1" or "key1" that look like
    // addresses.
    ASSERT_EQ(questions.size(), 1u);
    // The question says what this key field offers: the decryption key
    // (masked) has no "选择" button.
    EXPECT_EQ(questions[0], key_in_clear_question(std::string(c.key) == "genpubkey"));
    // The key-in-clear question has two forms, chosen by whether the field offers a pick button.
    // Only the public-key dialog's form mentions that button.
    EXPECT_EQ(questions[0].find("选择") != std::string::npos, std::string(c.key) == "genpubkey");
    // Answering no leaves the dialog open with nothing written, so the person can pick a cell
    // instead.
    if (c.formula.empty()) {
      EXPECT_TRUE(host_.writes.empty());
      EXPECT_FALSE(view_->destroyed());
    } else {
      ASSERT_EQ(host_.writes.size(), 1u);
      EXPECT_EQ(host_.writes[0].formula, c.formula);
    }
  }
}

// The height and width rows are shown only in the custom-size mode. The defaults differ between
// the two dialogs: the QR code writes mode 3 with the rows hidden, while the image writes mode 4
// with them shown.
TEST_F(ToolDialogTest, PictureSizeRowsFollowTheMode) {
  struct {
    const char* key;
    std::vector<const char*> modes;  // chosen in order
    // Visibility of both size rows after the last mode has been chosen.
    bool shown;                      // afterwards
  } cases[] = {
      {"qrcode", {}, false},
      {"image", {}, true},
      {"qrcode", {"自定义大小"}, true},
      {"image", {"保持宽高比适合单元格"}, false},
      {"image", {"拉伸或压缩适合单元格", "自定义大小"}, true},
      {"qrcode", {"自定义大小", "保持原始大小"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + std::string(" ") + std::to_string(c.modes.size()));
    // No host reset is needed here because nothing is pressed and nothing is written.
    auto d = ToolDialogFactory::create_dialog(c.key);
    for (const char* m : c.modes) d->choose("mode", m);
    EXPECT_EQ(view_->row_shown(d->controls().at("height")), c.shown);
    EXPECT_EQ(view_->row_shown(d->controls().at("width")), c.shown);
    // The mode row itself stays visible in every mode.
    EXPECT_TRUE(view_->row_shown(d->controls().at("mode")));
  }
}

// Checks the factory table against these rows: each key's class name, window title, labelled rows
// and description, in the table's own order.
TEST_F(ToolDialogTest, EveryKeyOpensItsDialogWithItsTitleAndSteps) {
  struct {
    const char* key;
    const char* cls;
    const char* title;
    // Row labels as the view lists them, including the step numbers shown on screen.
    std::vector<std::string> labels;  // labelled rows, top to bottom
  } cases[] = {
      {"qrcode", "QrCodeDialog", "二维码配置",
       {"第一步：二维码内容", "第二步：图片的调整大小模式", "第三步：以像素为单位的图片高度", "第四步：以像素为单位的图片宽度"}},
      {"image", "ImageDialog", "图片配置", {"第一步：图片的网址", "第二步：图片的调整大小模式", "第三步：以像素为单位的图片高度", "第四步：以像素为单位的图片宽度"}},
      {"video", "VideoDialog", "视频配置", {"第一步：视频的网址", "第二步：视频的下载类型", "第三步：代理地址[可选]"}},
      {"download", "DownloadDialog", "下载配置", {"第一步：下载的网址", "第二步：下载后的文件名"}},
      {"mail", "MailDialog", "邮件配置", {"第一步：邮件的标题", "第二步：邮件的正文", "第三步：收件人列表", "第四步：附件列表(可选)"}},
      {"llm", "LLMDialog", "LLM配置", {"第一步：提示词", "第二步：辅助用", "第三步：system角色定义", "第四步：是否显示推理过程", "第五步：回答的创意性，0-2之间"}},
      {"llmex", "LLMDialogEx", "LLMEx配置", {"第一步：示例区域(含两列，第一列为输入，第二列为输出)", "第二步：输入区域(仅一列)", "第三步：是否显示推理过程", "第四步：回答的创意性，0-2之间"}},
      {"llmgen", "LLMDialogGen", "LLMGen配置", {"第一步：输入区域(仅一列)", "第二步：生成的数据数量", "第三步：是否显示推理过程", "第四步：回答的创意性，0-2之间"}},
      {"llm_translate", "LLMDialogTranslate", "LLM翻译配置", {"第一步：需要翻译的内容", "第二步：翻译为", "第三步：是否显示推理过程", "第四步：回答的创意性，0-2之间"}},
      {"llm_categorize", "LLMDialogCategorize", "LLM分类配置", {"第一步：需要分类的内容", "第二步：分类的类别(分类用逗号隔开)", "第三步：是否显示推理过程", "第四步：回答的创意性，0-2之间"}},
      {"llm_extract", "LLMDialogExtract", "LLM提取配置", {"第一步：需要提取的内容", "第二步：提取内容", "第三步：是否显示推理过程", "第四步：回答的创意性，0-2之间"}},
      {"llm_rewrite", "LLMDialogRewrite", "LLM润色配置", {"第一步：需要改写的内容", "第二步：语气", "第三步：格式", "第四步：写作风格", "第五步：长度", "第六步：是否显示推理过程", "第七步：回答的创意性，0-2之间"}},
      {"crawler", "CrawlerDialog", "Crawler配置", {"第二步：获取待爬虫的列表（通过xpath）", "第三步：配置列表元素的具体字段（通过xpath）", "第四步：是否保留历史", "第五步：是否刷新", "第六步：next_button(可选)", "第七步：browser_url"}},
      {"genpubkey", "GenPubKeyDialog", "GenPubKey配置", {"第一步：用户私钥"}},
      {"encrypt", "EncryptDialog", "Encrypt配置", {"第一步：明文"}},
      {"decrypt", "DecryptDialog", "Decrypt配置", {"第一步：密文", "第二步：私钥"}},
      {"tts", "TTSDialog", "TTS配置", {"第一步：文字"}},
      {"notice", "NoticeDialog", "Notice配置", {"第一步：通知标题", "第二步：通知内容", "第三步：几秒后发送通知"}},
      {"convert_media", "ConvertMediaDialog", "ConvertMedia配置", {"第一步：原文件地址", "第二步：目标文件地址", "第三步：若转为黑屏视频，则本参数指定黑屏打出的标题"}},
      {"idcard", "IdcardDialog", "Idcard配置", {"第一步：身份证号"}},
      {"bankcard", "BankcardDialog", "Bankcard配置", {"第一步：银行卡号"}},
      {"quote_minute", "QuoteMinuteDialog", "QuoteMinute配置", {"第一步：股票代码"}},
  };
  const auto& map = ToolDialogFactory::dialog_map();
  // Equal sizes plus the per-index key check mean every key in the table is covered and no row
  // here is left unmatched.
  ASSERT_EQ(map.size(), std::size(cases));
  for (std::size_t i = 0; i < map.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.key);
    // The factory table must list the keys in exactly this order.
    EXPECT_EQ(map[i].key, c.key);  // the table's order
    EXPECT_EQ(map[i].class_name, c.cls);
    // Passing a second argument, here the case's address, must not change the title or the rows
    // the dialog builds.
    auto d = ToolDialogFactory::create_dialog(c.key, &c);  // a control changes nothing
    EXPECT_EQ(view_->title(), c.title);
    EXPECT_EQ(view_->labels(), c.labels);
    // Every factory dialog must be a TemplateToolDialog; its description is its title with a fixed
    // suffix.
    auto* tool = dynamic_cast<TemplateToolDialog*>(d.get());
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->description(), std::string(c.title) + "对话框");
  }
  // Two creations with the same key return two separate instances, not a shared one.
  auto a = ToolDialogFactory::create_dialog("qrcode");
  auto b = ToolDialogFactory::create_dialog("qrcode");
  EXPECT_NE(a.get(), b.get());
}

// Keys must match exactly. A case difference, a trailing blank, an empty key or another family's
// key all fail with a value error that quotes the key as given.
TEST_F(ToolDialogTest, UnknownKeysAreRefusedWithTheKeyAsGiven) {
  for (const char* key : {"QrCode", "", "chart", "wordcloud", "qrcode "}) {
    SCOPED_TRACE(key);
    try {
      ToolDialogFactory::create_dialog(key);
      // Reached only if no exception was thrown.
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kValue);
      EXPECT_EQ(std::string(e.what()), std::string("不支持的工具类型: ") + key);
    }
  }
}

// The symbol list filters its shown entries by the typed text, and picking an entry stores only
// the code before the blank.
TEST_F(ToolDialogTest, QuoteListFiltersByShownTextAndPicksTheCode) {
  auto d = ToolDialogFactory::create_dialog("quote_minute");
  WidgetId row = d->controls().at("symbol");
  EXPECT_EQ(view_->list_items(row), (std::vector<std::string>{"sz000001 平安银行", "sz000002 万科"}));
  // "SZ" keeps both entries, so matching ignores letter case.
  d->var("symbol").set("SZ");
  EXPECT_EQ(view_->list_items(row).size(), 2u);
  // Matching also uses the name part of each entry, so the name alone narrows the list to one
  // entry.
  d->var("symbol").set("万科");
  EXPECT_EQ(view_->list_items(row), (std::vector<std::string>{"sz000002 万科"}));
  view_->select_list_item(row, "sz000002 万科");
  // Choosing the shown entry sets the variable to the code alone, which is what the quote formula
  // receives.
  EXPECT_EQ(d->get("symbol"), "sz000002");
}

// ---- `brivex dialog` replaying answers files on a real workbook ----------

class ToolDialogReplay : public ::testing::Test {
 protected:
  // Clearing DISPLAY makes the dialog command run without a window system. The factory's key table
  // is registered with the catalog under "tool" before any replay.
  void SetUp() override {
    unsetenv("DISPLAY");  // headless replay
    ASSERT_TRUE(catalog_.add_factory("tool", ToolDialogFactory::dialog_map()).ok());
  }
  // The saved cell's formula; *spill: whether it is a spilling formula
  // (no dialog writes a fixed-area array formula).
  std::string run(const std::string& key, const std::string& answers, int* exit_code, bool* spill) {
    auto book = Workbook::create();
    // Places a text at row 0, column 1, next to the target cell at (0,0), so picks in the answers
    // have a real cell to point at.
    book->sheet(0)->set_value(0, 1, Value("https://www.example.com/"));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(save_workbook_as(*book, book_).ok());
    bx::testing::write_file(answers_, answers);
    *exit_code = panel::run_dialog_command(catalog_, key, book_.string(), "Sheet1!A1", answers_.string());
    auto saved = open_workbook(book_);
    // A value no case expects, so a book that cannot be reopened fails the comparison.
    if (!saved.ok()) return "unreadable";
    const Cell* cell = (*saved)->sheet(0)->cell(0, 0);
    // A cell holding a fixed-area array formula fails the test; spilling formulas are reported
    // through *spill instead.
    EXPECT_FALSE(cell && cell->array_formula);
    *spill = cell && cell->dynamic_array();
    return cell ? std::string(cell->formula()) : std::string();
  }
  // Holds the factory registered in SetUp; run passes it to every command call.
  panel::DialogCatalog catalog_;
  bx::testing::TempDir dir_{"tool_replay"};
  // Declared after dir_ because both paths are built from it; each run overwrites the same two
  // files.
  std::filesystem::path book_ = dir_ / "book.xlsx", answers_ = dir_ / "answers.json";
};

// Each row replays an answers file and checks the saved formula, the exit code and the spill flag.
// An answers file is either a bare array of steps or an object with "steps" and the scripted
// "message_box" answers.
TEST_F(ToolDialogReplay, EachToolDialogWritesItsFormulaFromAnAnswersFile) {
  struct {
    const char* key;
    const char* answers;
    int exit_code;
    std::string formula;  // as saved, without "="
    // Only the identity-card row spills; every other row leaves this false.
    bool spill = false;
  } cases[] = {
      {"qrcode", R"([{"pick":"words","answer":"$B$1"},{"choose":"mode","value":"自定义大小"},{"set":"height","value":200},{"press":"ok"}])",
       0, "bt_Qrcode($B$1,4,200,120)"},
      {"image", R"([{"press":"ok"}])", 0, "bt_Image(\"https://www.example.com/images/logo.png\",4,120,120)"},
      {"video", R"([{"choose":"media_type","value":"下载音频"},{"press":"ok"}])", 0,
       "bt_Video(\"https://www.bilibili.com/video/BV1GJ411x7h7\",\"audio\",\"\")"},
      {"download", R"([{"pick":"url","answer":"$B$1"},{"press":"ok"}])", 0, "bt_Download($B$1, \"年度报告.pdf\")"},
      {"mail", R"([{"set":"subject","value":"周报"},{"pick":"recipients","answer":"$C$1:$C$3"},{"press":"ok"}])", 0,
       "bt_Mail(\"周报\",\"\",$C$1:$C$3,)"},
      {"llm", R"([{"set":"prompt","value":"写一首诗"},{"choose":"is_show_reasoning","value":"是"},{"press":"ok"}])", 0,
       "bt_LLM(\"写一首诗\",,\"你是一个乐于助人的AI助手\",1,1)"},
      {"llmex", R"([{"pick":"examples","answer":"$B$1:$C$4"},{"pick":"inputs","answer":"$D$1:$D$4"},{"press":"ok"}])", 0,
       "bt_LLMEx($B$1:$C$4,$D$1:$D$4,0,1)"},
      // The target cell A1 inside a picked range: refused, nothing written.
      {"llmex", R"([{"pick":"examples","answer":"$A$1:$B$4"},{"pick":"inputs","answer":"$D$1:$D$4"},{"press":"ok"}])", 2,
       ""},
      {"decrypt", R"([{"pick":"encrypted_data","answer":"$B$1"},{"set":"private_key_str","value":"$A$1"},{"press":"ok"}])", 2,
       ""},
      {"llmgen", R"([{"set":"num","value":5},{"press":"ok"}])", 0, "bt_LLMGen(,5,0,1)"},
      {"llm_translate", R"([{"pick":"content","answer":"$B$1"},{"choose":"language","value":"德语"},{"press":"ok"}])", 0,
       "bt_LLM_translate($B$1,\"de\",0,1)"},
      {"llm_categorize", R"([{"set":"category","value":"好,坏"},{"press":"ok"}])", 0,
       "bt_LLM_categorize(\"\",\"好,坏\",0,1)"},
      {"llm_extract", R"([{"choose":"extract_type","value":"电话"},{"press":"ok"}])", 0,
       "bt_LLM_extract(\"\",\"phone\",0,1)"},
      {"llm_rewrite", R"([{"choose":"format","value":"纯文本"},{"press":"ok"}])", 0,
       "bt_LLM_rewrite(\"\",\"friendly\",\"plain text\",\"academic\",\"30\",0,1)"},
      {"crawler", R"([{"pick":"xpath","answer":"$B$1"},{"choose":"is_cumulative","value":"是"},{"press":"ok"}])", 0,
       "bt_Crawler(\"$B$1\",\"\",\"1\",\"0\")"},
      // A range where one cell is asked for is refused; the field stays empty.
      {"crawler", R"([{"pick":"xpath","answer":"$B$1:$B$2"},{"pick":"next_button","answer":"$C$1"},{"press":"ok"}])", 0,
       "bt_crawlerAll(\"\",\"\",\"$C$1\",\"http://127.0.0.1:9222\")"},
      // A choice the list does not offer: no person could make it.
      {"video", R"([{"choose":"media_type","value":"下载图片"},{"press":"ok"}])", 2, ""},
      {"video", R"([{"set":"media_type","value":"下载图片"},{"press":"ok"}])", 2, ""},
      // A step naming no field cannot be done at all.
      {"video", R"([{"set":"no_such_field","value":"x"},{"press":"ok"}])", 1, ""},
      {"genpubkey", R"([{"pick":"user_privkey","answer":"$B$1"},{"press":"ok"}])", 0, "bt_GenPubKey($B$1)"},
      {"genpubkey", R"({"steps":[{"set":"user_privkey","value":"s3cret"},{"press":"ok"}],"message_box":["yes"]})", 0,
       "bt_GenPubKey(\"s3cret\")"},
      {"genpubkey", R"([{"set":"user_privkey","value":"s3cret"},{"press":"ok"}])", 2, ""},
      {"encrypt", R"([{"set":"plaintext","value":"机密"},{"press":"ok"}])", 0, "bt_Encrypt(\"机密\")"},
      {"decrypt", R"([{"pick":"encrypted_data","answer":"$B$1"},{"set":"private_key_str","value":"$C$1"},{"press":"ok"}])", 0,
       "bt_Decrypt($C$1,$B$1)"},
      {"tts", R"([{"set":"text","value":"你好"},{"press":"ok"}])", 0, "bt_tts(\"你好\")"},
      {"notice", R"([{"set":"title","value":"提醒"},{"set":"content","value":"开会"},{"set":"delay_seconds","value":60},{"press":"ok"}])",
       0, "bt_Notice(\"提醒\",\"开会\",60)"},
      {"convert_media", R"([{"set":"src","value":"a.mp3"},{"set":"dest","value":"a.mp4"},{"set":"title","value":"第1集: 开始"},{"press":"ok"}])",
       0, "bt_Convert_Media(\"a.mp3\",\"a.mp4\",\"第1集 开始\")"},
      {"idcard", R"([{"press":"ok"}])", 0, "bt_idcard_info(\"11010519491231001X\")", true},
      {"bankcard", R"([{"pick":"bankcard","answer":"$B$1"},{"press":"ok"}])", 0, "bt_validate_bank_card($B$1)"},
      {"quote_minute", R"([{"choose":"symbol","value":"sz000001 平安银行"},{"press":"ok"}])", 0, "bq_MinuteK(\"sz000001\")"},
      {"quote_minute", R"([{"press":"cancel"}])", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.answers);
    // Starts at -1, a value no row expects, so a run that never sets the code fails the check.
    int exit_code = -1;
    bool spill = false;
    EXPECT_EQ(run(c.key, c.answers, &exit_code, &spill), c.formula);
    EXPECT_EQ(exit_code, c.exit_code);
    // Checks the spill flag against the row; only the identity-card lookup spills.
    EXPECT_EQ(spill, c.spill);
  }
}

}  // namespace
}  // namespace bx::kit
