// The one table of tool dialogs. Each row: key, class name, window title,
// width and height ratios, worksheet function, the fields in step order and
// the formula's arguments with how each is written (tool_dialog_template.h).
#include "dialogs/tools/tool_dialog_table.h"

#include "dialogs/tools/chrome_launcher.h"

namespace bx::kit {

// Each option pair is the shown label and the value written into the formula; a combo's default
// names the value, here "0" for 否.
const OptionList YES_NO_OPTIONS = {{"是", "1"}, {"否", "0"}};
// The four resize modes are numbered "1" to "4"; the qrcode row defaults to "3" and the image row
// to "4".
const OptionList RESIZE_MODE_OPTIONS = {
    {"保持宽高比适合单元格", "1"}, {"拉伸或压缩适合单元格", "2"}, {"保持原始大小", "3"}, {"自定义大小", "4"}};
// The video row's media_type default "video" is a value from this list.
const OptionList MEDIA_TYPE_OPTIONS = {{"下载视频", "video"}, {"下载音频", "audio"}};
const OptionList LANGUAGE_OPTIONS = {{"中文", "zh"}, {"英文", "en"}, {"日语", "ja"}, {"韩语", "ko"},
                                     {"法语", "fr"}, {"德语", "de"}, {"俄语", "ru"}, {"西班牙语", "es"}};
// The extract row defaults to "email", the first value here.
const OptionList EXTRACT_TYPE_OPTIONS = {{"邮箱", "email"},   {"电话", "phone"},      {"微信号", "wechat_account"},
                                         {"网址", "url"},     {"姓名", "name"},       {"地址", "address"},
                                         {"公司", "company"}, {"职位", "position"},   {"行业", "industry"},
                                         {"部门", "department"}};
// The rewrite row's defaults come from these lists: "friendly" here, "plain text" and "academic"
// from the two below.
const OptionList TONE_OPTIONS = {
    {"友好", "friendly"},     {"愤怒", "angry"},        {"断言", "assertive"},     {"自信", "confident"},
    {"合作", "cooperative"},  {"好奇", "curious"},      {"有同理心", "empathetic"}, {"鼓励", "encouraging"},
    {"热情", "enthusiastic"}, {"兴奋", "excited"},      {"有趣", "funny"},         {"愉快", "joyful"},
    {"乐观", "optimistic"},   {"专业", "professional"}, {"悲伤", "sad"},           {"严肃", "serious"},
    {"惊讶", "surprised"},    {"担忧", "worried"}};
const OptionList FORMAT_OPTIONS = {{"纯文本", "plain text"}, {"HTML", "HTML"}, {"JSON", "JSON"},
                                   {"Markdown", "Markdown"}, {"XML", "XML"},   {"CSV", "CSV"}};
const OptionList WRITING_STYLE_OPTIONS = {{"学术", "academic"},   {"商业", "business"},    {"随意", "casual"},
                                          {"有创意", "creative"}, {"描述性", "descriptive"}, {"情感化", "emotional"},
                                          {"说明性", "expository"}, {"正式", "formal"},     {"非正式", "informal"}};

// Returns the same two fixed code and name pairs on every call; it reads no table row.
std::vector<std::pair<std::string, std::string>> get_all_symbols() {
  return {{"sz000001", "平安银行"}, {"sz000002", "万科"}};
}

namespace {

using F = ToolFieldKind;
using A = ToolArgKind;

// Input fields take an optional default, empty when left out; ToolField members not given are left
// to their own initializers.
ToolField input(std::string label, std::string name, std::string def = "") {
  return {F::kInput, std::move(label), std::move(name), std::move(def)};
}
// Range fields get no default value.
ToolField range(std::string label, std::string name) { return {F::kRange, std::move(label), std::move(name)}; }
// Only the crawler row uses this kind, for its xpath and next_button fields.
ToolField range_cell(std::string label, std::string name) {
  return {F::kRangeCell, std::move(label), std::move(name)};
}
// Entry fields, like input fields, take an optional default.
ToolField entry(std::string label, std::string name, std::string def = "") {
  return {F::kEntry, std::move(label), std::move(name), std::move(def)};
}
// Stores the address of `options`, so the list passed must outlive the field; every call in this
// file passes one of the namespace-scope lists above.
ToolField combo(std::string label, std::string name, const OptionList& options, std::string def) {
  return {F::kCombo, std::move(label), std::move(name), std::move(def), &options};
}
// Every yes/no field starts on "0", the 否 option.
ToolField yes_no(std::string label, std::string name) { return combo(std::move(label), std::move(name), YES_NO_OPTIONS, "0"); }
// `step` is prefixed to the label, and the default temperature is "1".
ToolField temperature(std::string step) { return entry(step + "：回答的创意性，0-2之间", "temperature", "1"); }

// The two rows that close every language-model dialog.
std::vector<ToolField> with_reasoning(std::vector<ToolField> fields, const std::string& show_step,
                                      const std::string& temp_step) {
  // These two fields close every language-model dialog, reasoning first, then temperature.
  fields.push_back(yes_no(show_step + "：是否显示推理过程", "is_show_reasoning"));
  fields.push_back(temperature(temp_step));
  return fields;
}
std::vector<ToolArg> plus_reasoning(std::vector<ToolArg> args) {
  // Must stay in step with with_reasoning: the two arguments are added in the same order as its
  // two fields.
  args.push_back({"is_show_reasoning", A::kPicked});
  args.push_back({"temperature", A::kTyped});
  return args;
}

// The four language-model task dialogs: content, the task's fields, reasoning, temperature.
ToolDialogRow llm_task(std::string key, std::string cls, std::string title, double height, std::string function,
                       std::string content_label, std::vector<ToolField> task, std::vector<ToolArg> task_args) {
  // Seven step labels indexed from zero, so index n holds the label of step n+1.
  static const char* kSteps[] = {"第一步", "第二步", "第三步", "第四步", "第五步", "第六步", "第七步"};
  std::vector<ToolField> fields{input(std::move(content_label), "content")};
  for (auto& f : task) fields.push_back(std::move(f));
  // n counts content plus the task fields, so kSteps[n] is the next free step. Example: translate
  // has content and one task field, n = 2, giving the third and fourth labels to reasoning and
  // temperature; rewrite has five fields, giving the sixth and seventh. Because kSteps[n + 1] is
  // read, a task takes at most four fields.
  const std::size_t n = fields.size();
  // with_reasoning takes the vector by value, and the moved vector comes back with two more
  // fields.
  fields = with_reasoning(std::move(fields), kSteps[n], kSteps[n + 1]);
  // Arguments run content first as kTitle, then the task's own arguments, then the two reasoning
  // arguments.
  std::vector<ToolArg> args{{"content", A::kTitle}};
  for (auto& a : task_args) args.push_back(std::move(a));
  // Every language-model task dialog gets width ratio 0.2; only the height differs per row.
  return {.key = std::move(key), .class_name = std::move(cls), .title = std::move(title), .width_ratio = 0.2,
          .height_ratio = height, .function = std::move(function), .fields = std::move(fields),
          .args = plus_reasoning(std::move(args))};
}

// The two picture dialogs: content, mode, height, width.
ToolDialogRow picture(std::string key, std::string cls, std::string title, std::string function, ToolField first,
                      std::string mode) {
  // The content field's name is copied out before `first` is moved into .fields, because .args
  // names it too.
  std::string content = first.name;
  // Fields and args both run content, mode, height, width; height and width default to "120"
  // pixels, and the row is marked kResizeMode.
  return {.key = std::move(key), .class_name = std::move(cls), .title = std::move(title), .width_ratio = 0.2,
          .height_ratio = 0.4, .function = std::move(function),
          .fields = {std::move(first), combo("第二步：图片的调整大小模式", "mode", RESIZE_MODE_OPTIONS, std::move(mode)),
                     entry("第三步：以像素为单位的图片高度", "height", "120"),
                     entry("第四步：以像素为单位的图片宽度", "width", "120")},
          .args = {{content, A::kTitle}, {"mode", A::kPicked}, {"height", A::kTyped}, {"width", A::kTyped}},
          .special = ToolSpecial::kResizeMode};
}

// Rows in the order dialog_map keeps. A row that leaves out width_ratio takes whatever
// ToolDialogRow gives an unset member. Only the download row sets a separator, ", ". In the
// decrypt row the key argument comes before the ciphertext, the reverse of the field order, and
// both key arguments in the table are kKey. The mail row's recipients and attachments are ranges
// written as kPicked.
std::vector<ToolDialogRow> build_rows() {
  // The crawler row's first field is a button with no name and no argument. Its main formula takes
  // xpath, sub_xpaths, is_cumulative and is_reload, while alt_function bt_crawlerAll takes xpath,
  // sub_xpaths, next_button and browser_url, with alt_when naming next_button. browser_url
  // defaults to kDebugEndpoint, the loopback address and port 9222 that chrome_start_cmd gives the
  // browser.
  return {
      picture("qrcode", "QrCodeDialog", "二维码配置", "bt_Qrcode",
              input("第一步：二维码内容", "words", "https://www.example.com/"), "3"),
      picture("image", "ImageDialog", "图片配置", "bt_Image",
              input("第一步：图片的网址", "url", "https://www.example.com/images/logo.png"), "4"),

      {.key = "video", .class_name = "VideoDialog", .title = "视频配置", .height_ratio = 0.3, .function = "bt_Video",
       .fields = {input("第一步：视频的网址", "url", "https://www.bilibili.com/video/BV1GJ411x7h7"),
                  combo("第二步：视频的下载类型", "media_type", MEDIA_TYPE_OPTIONS, "video"),
                  entry("第三步：代理地址[可选]", "proxy")},
       .args = {{"url", A::kTitle}, {"media_type", A::kQuoted}, {"proxy", A::kQuoted}}},
      {.key = "download", .class_name = "DownloadDialog", .title = "下载配置", .height_ratio = 0.3,
       .function = "bt_Download",
       .fields = {input("第一步：下载的网址", "url", "http://www.example.com/reports/annual-report.pdf"),
                  input("第二步：下载后的文件名", "file_name", "年度报告.pdf")},
       .args = {{"url", A::kTitle}, {"file_name", A::kTitle}},
       .separator = ", "},
      {.key = "mail", .class_name = "MailDialog", .title = "邮件配置", .height_ratio = 0.4, .function = "bt_Mail",
       .fields = {input("第一步：邮件的标题", "subject"), input("第二步：邮件的正文", "body"),
                  range("第三步：收件人列表", "recipients"), range("第四步：附件列表(可选)", "filename")},
       .args = {{"subject", A::kTitle}, {"body", A::kTitle}, {"recipients", A::kPicked}, {"filename", A::kPicked}}},

      {.key = "llm", .class_name = "LLMDialog", .title = "LLM配置", .height_ratio = 0.4, .function = "bt_LLM",
       .fields = with_reasoning({input("第一步：提示词", "prompt"), range("第二步：辅助用", "input_var"),
                                 entry("第三步：system角色定义", "system_content", "你是一个乐于助人的AI助手")},
                                "第四步", "第五步"),
       .args = plus_reasoning({{"prompt", A::kTitle}, {"input_var", A::kPicked}, {"system_content", A::kQuoted}})},
      {.key = "llmex", .class_name = "LLMDialogEx", .title = "LLMEx配置", .width_ratio = 0.3, .height_ratio = 0.4,
       .function = "bt_LLMEx",
       .fields = with_reasoning({range("第一步：示例区域(含两列，第一列为输入，第二列为输出)", "examples"),
                                 range("第二步：输入区域(仅一列)", "inputs")},
                                "第三步", "第四步"),
       .args = plus_reasoning({{"examples", A::kPicked}, {"inputs", A::kPicked}})},
      {.key = "llmgen", .class_name = "LLMDialogGen", .title = "LLMGen配置", .height_ratio = 0.5,
       .function = "bt_LLMGen",
       .fields = with_reasoning({range("第一步：输入区域(仅一列)", "input_data"), entry("第二步：生成的数据数量", "num", "10")},
                                "第三步", "第四步"),
       .args = plus_reasoning({{"input_data", A::kPicked}, {"num", A::kTyped}})},

      llm_task("llm_translate", "LLMDialogTranslate", "LLM翻译配置", 0.3, "bt_LLM_translate", "第一步：需要翻译的内容",
               {combo("第二步：翻译为", "language", LANGUAGE_OPTIONS, "en")}, {{"language", A::kQuoted}}),
      llm_task("llm_categorize", "LLMDialogCategorize", "LLM分类配置", 0.3, "bt_LLM_categorize",
               "第一步：需要分类的内容", {entry("第二步：分类的类别(分类用逗号隔开)", "category", "乐观，悲观，中性，无法确定")},
               {{"category", A::kQuoted}}),
      llm_task("llm_extract", "LLMDialogExtract", "LLM提取配置", 0.3, "bt_LLM_extract", "第一步：需要提取的内容",
               {combo("第二步：提取内容", "extract_type", EXTRACT_TYPE_OPTIONS, "email")}, {{"extract_type", A::kQuoted}}),
      llm_task("llm_rewrite", "LLMDialogRewrite", "LLM润色配置", 0.5, "bt_LLM_rewrite", "第一步：需要改写的内容",
               {combo("第二步：语气", "tone", TONE_OPTIONS, "friendly"),
                combo("第三步：格式", "format", FORMAT_OPTIONS, "plain text"),
                combo("第四步：写作风格", "writingStyle", WRITING_STYLE_OPTIONS, "academic"),
                entry("第五步：长度", "length", "30")},
               {{"tone", A::kQuoted}, {"format", A::kQuoted}, {"writingStyle", A::kQuoted}, {"length", A::kQuoted}}),

      {.key = "crawler", .class_name = "CrawlerDialog", .title = "Crawler配置", .width_ratio = 0.3,
       .height_ratio = 0.5, .function = "bt_Crawler",
       .fields = {{F::kButton, "第一步：打开一个debug的chrome", ""},
                  range_cell("第二步：获取待爬虫的列表（通过xpath）", "xpath"),
                  range("第三步：配置列表元素的具体字段（通过xpath）", "sub_xpaths"),
                  yes_no("第四步：是否保留历史", "is_cumulative"), yes_no("第五步：是否刷新", "is_reload"),
                  range_cell("第六步：next_button(可选)", "next_button"),
                  entry("第七步：browser_url", "browser_url", kDebugEndpoint)},
       .args = {{"xpath", A::kQuoted}, {"sub_xpaths", A::kQuoted}, {"is_cumulative", A::kQuoted},
                {"is_reload", A::kQuoted}},
       .special = ToolSpecial::kCrawler,
       .alt_function = "bt_crawlerAll",
       .alt_args = {{"xpath", A::kQuoted}, {"sub_xpaths", A::kQuoted}, {"next_button", A::kQuoted},
                    {"browser_url", A::kQuoted}},
       .alt_when = "next_button"},

      {.key = "genpubkey", .class_name = "GenPubKeyDialog", .title = "GenPubKey配置", .height_ratio = 0.3,
       .function = "bt_GenPubKey",
       .fields = {{F::kInputCell, "第一步：用户私钥", "user_privkey"}},
       .args = {{"user_privkey", A::kKey}}},
      {.key = "encrypt", .class_name = "EncryptDialog", .title = "Encrypt配置", .height_ratio = 0.3,
       .function = "bt_Encrypt", .fields = {input("第一步：明文", "plaintext")}, .args = {{"plaintext", A::kTitle}}},
      {.key = "decrypt", .class_name = "DecryptDialog", .title = "Decrypt配置", .height_ratio = 0.3,
       .function = "bt_Decrypt",
       .fields = {{F::kRange, "第一步：密文", "encrypted_data", "", nullptr, kNoCipherRecord},
                  {F::kPassword, "第二步：私钥", "private_key_str"}},
       .args = {{"private_key_str", A::kKey}, {"encrypted_data", A::kPicked}}},

      {.key = "tts", .class_name = "TTSDialog", .title = "TTS配置", .height_ratio = 0.3, .function = "bt_tts",
       .fields = {entry("第一步：文字", "text")}, .args = {{"text", A::kQuoted}}},
      {.key = "notice", .class_name = "NoticeDialog", .title = "Notice配置", .height_ratio = 0.3,
       .function = "bt_Notice",
       .fields = {entry("第一步：通知标题", "title"), entry("第二步：通知内容", "content"),
                  entry("第三步：几秒后发送通知", "delay_seconds")},
       .args = {{"title", A::kQuoted}, {"content", A::kQuoted}, {"delay_seconds", A::kDelayOrMoment}}},

      {.key = "convert_media", .class_name = "ConvertMediaDialog", .title = "ConvertMedia配置", .height_ratio = 0.4,
       .function = "bt_Convert_Media",
       .fields = {input("第一步：原文件地址", "src"), input("第二步：目标文件地址", "dest"),
                  input("第三步：若转为黑屏视频，则本参数指定黑屏打出的标题", "title")},
       .args = {{"src", A::kTitle}, {"dest", A::kTitle}, {"title", A::kMediaTitle}}},

      {.key = "idcard", .class_name = "IdcardDialog", .title = "Idcard配置", .height_ratio = 0.3,
       .function = "bt_idcard_info", .fields = {input("第一步：身份证号", "idcard", "11010519491231001X")},
       // The record spills whole (name and value columns).
       .args = {{"idcard", A::kTitle}}, .array = true},
      {.key = "bankcard", .class_name = "BankcardDialog", .title = "Bankcard配置", .height_ratio = 0.3,
       .function = "bt_validate_bank_card", .fields = {input("第一步：银行卡号", "bankcard", "6222021234567890128")},
       .args = {{"bankcard", A::kTitle}}},

      {.key = "quote_minute", .class_name = "QuoteMinuteDialog", .title = "QuoteMinute配置", .height_ratio = 0.3,
       .function = "bq_MinuteK", .fields = {{F::kSearchable, "第一步：股票代码", "symbol"}},
       .args = {{"symbol", A::kQuoted}}, .special = ToolSpecial::kSymbols},
  };
}

}  // namespace

// Built on first call and kept for the life of the program, so the row pointers from
// find_tool_dialog_row and the row references the factory's creators hold stay valid.
const std::vector<ToolDialogRow>& tool_dialog_rows() {
  static const std::vector<ToolDialogRow> rows = build_rows();
  return rows;
}

// Linear scan in which the first matching key wins; an unknown or empty key gives nullptr.
const ToolDialogRow* find_tool_dialog_row(const std::string& key) {
  for (const auto& r : tool_dialog_rows())
    if (r.key == key) return &r;
  return nullptr;
}

// A new TemplateToolDialog on every call; nothing is cached.
std::unique_ptr<TemplateToolDialog> make_tool_dialog(const ToolDialogRow& row) {
  return std::make_unique<TemplateToolDialog>(row);
}

}  // namespace bx::kit
