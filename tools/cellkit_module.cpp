// cellkit registration: the one table of tool worksheet functions, under the
// `bt_` names the tool dialogs write, with the parameter kinds and defaults of
// the functions they reach. Handlers only bridge the formula's arguments and
// settings to the tool functions and shape their results for the cell:
//  - bt_GenPubKey / bt_Encrypt / bt_Decrypt: bt_Encrypt takes the recipient's
//    public key from the setting `crypto.public_key` (a second argument, when
//    given, wins);
//  - bt_tts speaks with the settings `speech.voice` and `speech.program`; its
//    optional second argument records into "output.wav" instead;
//  - bt_Notice writes a task into the notice folder (setting
//    `notices.folder`) and starts `brivex notices run`, registered here,
//    when no runner works the folder; the runner delivers it. A date cell
//    as the delay is the moment it holds; where no notice can be shown
//    nothing is scheduled;
//  - bt_Convert_Media takes the converter and the title font from the
//    settings `media.ffmpeg` and `media.font`;
//  - bt_Download streams its progress texts into the cell;
//  - bt_Crawler / bt_crawlerAll take cell addresses in quotes for their
//    XPaths (resolved on the calling sheet; an empty XPath is refused) and
//    是/否 for their choices;
//    bt_crawlerAll's fourth argument is the endpoint, its fifth the pause;
//  - a record (bt_idcard_info) spills as two columns, name and value; a flag
//    with a text (bt_validate_bank_card, a refused media conversion) as one
//    row of two cells; an argument list down a column.
// Loading is all or nothing: the table is built and checked before the first
// row is registered.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/excel_date.h"
#include "core/value.h"
#include "host/book/cell_picture.h"
#include "host/book/a1.h"
#include "host/calc/binding.h"
#include "host/calc/context.h"
#include "host/calc/registry.h"
#include "host/files/test_fifo.h"
#include "host/settings.h"
#include "host/run/stream.h"
#include "host/services/utils.h"
#include "host/book/workbook.h"
#include "host/net/http_client.h"
#include "tools/card_checks.h"
#include "tools/cellkit_demo.h"
#include "tools/crawler.h"
#include "tools/download.h"
#include "tools/hybrid_cipher.h"
#include "tools/media_command.h"
#include "tools/notices.h"
#include "tools/speech.h"
#include "tools/chat.h"
#include "tools/llm_tasks.h"
#include "tools/mail.h"
#include "tools/qr_picture.h"
#include "tools/video_download.h"

namespace bx::tools {
namespace {

using P = ParamKind;

// A parameter without annotation: its single value, or nullptr for a range
// of several cells (a list, to the functions).
const Value* single(const Args& a, std::size_t i) { return a.is_array(i) ? nullptr : &a.value(i); }

std::string type_of(const Args& a, std::size_t i) {
  const Value* v = single(a, i);
  return v ? std::string(py_type_name(*v)) : "list";
}

// The text of a parameter without annotation, or nullptr.
const std::string* text_or_null(const Args& a, std::size_t i) {
  const Value* v = single(a, i);
  return v && v->is_text() ? &v->as_text() : nullptr;
}

std::string cell_text(const Value& v) { return v.is_text() ? v.as_text() : py_str(v); }

// The non-empty cells of a range, row by row, as texts.
std::vector<std::string> cell_texts(const CellArray& a) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < a.cols(); ++j)
      if (!a.at(i, j).is_empty()) out.push_back(cell_text(a.at(i, j)));
  return out;
}

// A text parameter that takes any single value (a number cell reads as its
// text) but no absent one: a blank cell, or nothing where a value is
// required, is refused with the argument rule's TypeError naming the
// parameter instead of going out as the text "None".
std::string required_text(const Args& a, std::size_t i, const char* name) {
  const Value* v = single(a, i);
  if (!v) raise_argument_type_error(name, "str", "list");
  if (v->is_empty()) raise_argument_type_error(name, "str", py_type_name(*v));
  return cell_text(*v);
}

CallResult encrypt_handler(CallContext& c, const Args& a) {
  const std::string* given_key = text_or_null(a, 1);
  std::string key = given_key ? *given_key : c.settings().get_or("crypto.public_key", "");
  const std::string* plaintext = text_or_null(a, 0);
  if (!plaintext)
    return Value(json_ascii_object({{"msg", "加密失败：'" + type_of(a, 0) + "' object has no attribute 'encode'"}}));
  if (key.empty()) return Value(json_ascii_object({{"msg", "加密失败：no public key (setting crypto.public_key)"}}));
  return Value(encrypt_record(key, *plaintext));
}

CallResult decrypt_handler(CallContext&, const Args& a) {
  for (std::size_t i : {0, 1})
    if (!text_or_null(a, i))
      return Value("解密失败:'" + type_of(a, i) + "' object has no attribute 'strip'");
  return Value(decrypt_record(a.str(0), a.str(1)));
}

CallResult record_rows(const Record& r) {
  std::vector<std::vector<Value>> rows;
  for (const auto& [name, value] : r) rows.push_back({Value(name), value});
  return CellArray::from_rows(rows);
}

CallResult flag_and_text(bool flag, std::string text) {
  return CellArray::from_rows({{Value(flag), Value(std::move(text))}});
}

CallResult convert_media_handler(CallContext& c, const Args& a) {
  MediaSettings settings;
  settings.ffmpeg = c.settings().get_or("media.ffmpeg", settings.ffmpeg);
  settings.font = c.settings().get_or("media.font", "");
  for (std::size_t i : {0, 1})
    if (!text_or_null(a, i))
      raise_type_error("expected str, bytes or os.PathLike object, not " + type_of(a, i));
  std::optional<std::string> title, img;
  if (const std::string* t = text_or_null(a, 2)) title = *t;
  const bool odd_title = !title && !(single(a, 2) && single(a, 2)->is_empty());
  if (const std::string* i = text_or_null(a, 3)) img = *i;
  else if (!(single(a, 3) && single(a, 3)->is_empty()))
    raise_type_error("expected str, bytes or os.PathLike object, not " + type_of(a, 3));
  MediaCommand cmd = convert_media_cmd(*text_or_null(a, 0), *text_or_null(a, 1), title, img, settings);
  if (!cmd.ok) return flag_and_text(false, cmd.message);
  const bool draws_title = std::find(cmd.argv.begin(), cmd.argv.end(), "-vf") != cmd.argv.end();
  if (draws_title && odd_title) raise_type_error("'" + type_of(a, 2) + "' object has no attribute 'replace'");
  std::vector<Value> items(cmd.argv.begin(), cmd.argv.end());
  return CellArray::column(std::move(items));
}

CallResult tts_handler(CallContext& c, const Args& a) {
  SpeechSettings s;
  s.program = c.settings().get_or("speech.program", s.program);
  s.voice = c.settings().get_or("speech.voice", s.voice);
  if (a.is_array(0)) raise_type_error("the text to read must be a single value, not a range");
  return std::make_shared<Stream>(tts_stream(required_text(a, 0, "text"), a.flag(1), s, std::filesystem::current_path()));
}

// The delay argument: whole seconds from now (a number cell holding a whole
// number counts, as for any "int" parameter), or, for a date cell, the
// moment it holds as the start ("YYYY-MM-DDTHH:MM:SS"): its serial number is
// no count of seconds.
struct NoticeDelay {
  std::int64_t seconds = 0;
  std::string moment;  // set for a date cell
};
NoticeDelay notice_delay(const Value& v) {
  if (v.is_date()) {
    const CalendarDateTime d = excel_serial_to_date(v.as_number());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    return {0, buf};
  }
  if (v.is_int()) return {v.as_int(), ""};
  if (v.is_number()) {
    const double d = v.as_number();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return {static_cast<std::int64_t>(d), ""};
  }
  raise_argument_type_error("delay_seconds", "int", py_type_name(v));
}

// Whether notices can be shown, asked once every few seconds (a sheet of
// many notices asks the session bus once, not once a cell).
Status notice_delivery() {
  static std::optional<std::pair<std::chrono::steady_clock::time_point, Status>> last;
  const auto now = std::chrono::steady_clock::now();
  if (!last || now - last->first > std::chrono::seconds(5)) last.emplace(now, check_notice_delivery());
  return last->second;
}

// The cell says when the notice shows; a runner is started for the folder
// unless one works it (its lock is held), looked at after every task is
// written. Fired tasks are removed while no runner works the folder. Where
// no notice can be shown (no notification service, a runner's lock that
// cannot be opened) nothing is scheduled: the cell says why.
CallResult notice_handler(CallContext& c, const Args& a) {
  const NoticeDelay delay = notice_delay(a.value(2));
  const std::string target = a.str(3).empty() ? delay.moment : a.str(3);
  auto start = notice_start(delay.seconds, target, std::chrono::system_clock::now());
  if (!start.ok()) raise_value_error(start.status().message());
  constexpr char kNotScheduled[] = "无法显示桌面通知，通知没有安排：";
  if (Status can = notice_delivery(); !can.ok()) raise_runtime_error(kNotScheduled + can.message());
  auto folder = c.settings().get("notices.folder");
  NoticeStore store(folder && !folder->empty() ? std::filesystem::path(*folder) : NoticeStore::default_folder());
  auto working = runner_working(store.folder());
  if (!working.ok()) raise_runtime_error(kNotScheduled + working.status().message());
  auto name = store.schedule(a.str(0), a.str(1), *start, !*working);
  if (!name.ok()) raise_runtime_error(name.status().message());
  std::string when = *start;
  when[10] = ' ';
  // (Test seam: held here, the task written, a test turns the lock bad.)
  hold_at_test_fifo("BRIVEX_TEST_NOTICE_WRITTEN_FIFO");
  Status runner = ensure_runner(store.folder());
  if (runner.code() == Status::Code::kInvalidArgument) {
    // The lock went bad since it was looked at: the task would never show.
    store.cancel(*name);
    raise_runtime_error(kNotScheduled + runner.message());
  }
  if (!runner.ok()) {
    c.diagnostics().print("bt_Notice: " + runner.message());
    return Value("通知将于 " + when + " 显示（未能启动通知程序：" + runner.message() + "；请运行 brivex notices run）");
  }
  return Value("通知将于 " + when + " 显示");
}

CallResult download_handler(CallContext&, const Args& a) {
  return std::make_shared<Stream>(download_stream(a.str(0), a.str(1)));
}

// ---- crawlers --------------------------------------------------------------
// The crawler dialog writes cell addresses in quotes (=bt_Crawler("A1","B1:B3",
// "是","否")): a text argument that reads as a reference is replaced by what the
// referenced cells hold on the calling sheet (or the sheet it names).

// The cells of `text` read as a reference, or nullopt when it is none.
std::optional<std::vector<Value>> referenced_cells(CallContext& c, const std::string& text) {
  auto ref = parse_reference(text);
  if (!ref.ok() || ref->areas.size() != 1) return std::nullopt;
  auto caller = c.caller();
  Worksheet* sheet = caller ? caller->sheet : nullptr;
  if (!ref->sheet.empty() && caller && caller->book) sheet = caller->book->sheet(ref->sheet);
  if (!sheet) return std::nullopt;
  const RangeRef& a = ref->areas.front();
  if (a.count() > 100000) raise_value_error("the range " + text + " is too large for XPaths");
  std::vector<Value> cells;
  for (int r = a.r0; r <= a.r1; ++r)
    for (int col = a.c0; col <= a.c1; ++col)
      if (const Cell* cell = sheet->cell(r, col); cell && !cell->value.is_empty()) cells.push_back(cell->value);
  return cells;
}

// An XPath argument: the text, or what the cell it names holds. An empty one
// is refused: the browser's search would read it as a plain-text search and
// return rows of the page's script text.
std::string crawl_xpath_arg(CallContext& c, const Args& a, std::size_t i, const char* name) {
  const Value* v = single(a, i);
  if (!v || !v->is_text()) raise_type_error(std::string(name) + " must be a text, not " + type_of(a, i));
  std::string xpath = v->as_text();
  std::string where;
  if (auto cells = referenced_cells(c, v->as_text())) {
    xpath = cells->empty() ? std::string() : py_str(cells->front());
    where = "（" + v->as_text() + " 是空的）";
  }
  if (trim_space(xpath).empty()) raise_value_error(std::string(name) + " 没有 XPath" + where + "：请给出要读取的元素的 XPath");
  return xpath;
}

std::vector<std::string> crawl_list_arg(CallContext& c, const Args& a, std::size_t i) {
  std::vector<std::string> out;
  if (a.is_array(i)) {
    const CellArray& arr = a.array(i);
    for (std::size_t r = 0; r < arr.rows(); ++r)
      for (std::size_t col = 0; col < arr.cols(); ++col)
        if (!arr.at(r, col).is_empty()) out.push_back(py_str(arr.at(r, col)));
    return out;
  }
  const Value& v = a.value(i);
  std::optional<std::vector<Value>> cells;
  if (v.is_text()) cells = referenced_cells(c, v.as_text());
  if (!cells) raise_type_error("element_xpaths must be a list, not " + std::string(py_type_name(v)));
  for (const Value& x : *cells) out.push_back(py_str(x));
  return out;
}

// A yes/no choice: the dialog's texts ("是"/"否"), truth values and numbers.
bool crawl_choice_arg(const Args& a, std::size_t i, const char* name) {
  const Value* v = single(a, i);
  if (!v) raise_type_error(std::string(name) + " must be a single value");
  if (!v->is_text()) return v->truthy();
  std::string t = v->as_text();
  for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (t == "是" || t == "true" || t == "yes" || t == "y" || t == "1") return true;
  if (t == "否" || t == "false" || t == "no" || t == "n" || t == "0" || t.empty()) return false;
  raise_value_error(std::string(name) + ": expected 是 or 否, not " + v->as_text());
}

CallResult crawler_handler(CallContext& c, const Args& a) {
  CrawlerParams p;
  p.main_xpath = crawl_xpath_arg(c, a, 0, "main_xpath");
  p.element_xpaths = crawl_list_arg(c, a, 1);
  p.is_cumulative = crawl_choice_arg(a, 2, "is_cumulative");
  p.is_reload = crawl_choice_arg(a, 3, "is_reload");
  p.browser_url = a.str(4);
  return std::make_shared<Stream>(crawler(std::move(p)));
}

CallResult crawler_all_handler(CallContext& c, const Args& a) {
  CrawlerAllParams p;
  p.main_xpath = crawl_xpath_arg(c, a, 0, "main_xpath");
  p.element_xpaths = crawl_list_arg(c, a, 1);
  p.next_button_xpath = crawl_xpath_arg(c, a, 2, "next_button_xpath");
  p.browser_url = a.str(3);
  p.sleep_time = a.number(4);
  if (!(p.sleep_time >= 0 && p.sleep_time <= 3600)) raise_value_error("sleep_time must be 0 to 3600 seconds");
  return std::make_shared<Stream>(crawler_all(std::move(p)));
}

std::vector<FunctionSpec> crawler_table() {
  return {
      {"bt_Crawler",
       {opt("main_xpath", P::kAny, Value(kDefaultMainXPath)), req("element_xpaths"),
        opt("is_cumulative", P::kAny, Value(false)), opt("is_reload", P::kAny, Value(false)),
        opt("browser_url", P::kStr, Value(kDefaultBrowserUrl))},
       "Streams the rows of a list on the page open in a debugging browser whenever they change",
       "=bt_Crawler(\"A1\",\"B1:B3\",\"否\",\"否\")", crawler_handler},
      {"bt_crawlerAll",
       {opt("main_xpath", P::kAny, Value(kDefaultMainXPath)), req("element_xpaths"),
        opt("next_button_xpath", P::kAny, Value(kDefaultNextButtonXPath)),
        opt("browser_url", P::kStr, Value(kDefaultBrowserUrl)), opt("sleep_time", P::kFloat, Value(1.0))},
       "Collects the rows of a paged list page after page, clicking the next-page element, until Esc is held",
       "=bt_crawlerAll(\"A1\",\"B1:B3\",\"C1\",\"http://127.0.0.1:9222\")", crawler_all_handler},
  };
}

std::vector<FunctionSpec> table() {
  std::vector<FunctionSpec> rows = {
      {"bt_GenPubKey", {req("user_privkey", P::kStr)},
       "PEM public key of the key pair derived from a key text",
       "=bt_GenPubKey(\"我的密钥\")",
       [](CallContext&, const Args& a) -> CallResult { return Value(public_key_pem(a.str(0))); }},
      {"bt_Encrypt", {req("plaintext"), opt("public_key", P::kAny, Value())},
       "JSON record of a text encrypted for a public key (setting crypto.public_key)",
       "=bt_Encrypt(\"机密\")", encrypt_handler},
      {"bt_Decrypt", {req("private_key_str"), req("encrypted_data")},
       "Plaintext of a record, with the key pair derived from the key text",
       "=bt_Decrypt(\"我的密钥\", A1)", decrypt_handler},
      {"bt_Convert_Media",
       {req("src"), req("dest"), req("title"), opt("img_path", P::kAny, Value())},
       "ffmpeg argument list (one per row) converting audio/video; settings media.ffmpeg and media.font",
       "=bt_Convert_Media(\"song.mp3\",\"song.mp4\",\"我的歌\")", convert_media_handler},
      {"bt_tts", {req("text"), opt("is_save", P::kBool, Value(false))},
       "Reads a text aloud (espeak-ng), or records it into output.wav in the current folder",
       "=bt_tts(\"你好\")", tts_handler},
      {"bt_Notice",
       {req("title", P::kStr), req("content", P::kStr), opt("delay_seconds", P::kValue, Value(std::int64_t{3})),
        opt("target_datetime", P::kStr, Value(""))},
       "Schedules a desktop notice after a delay or at a local YYYY-MM-DDTHH:MM:SS; the cell says when it shows",
       "=bt_Notice(\"提醒\",\"报表已更新\",60)", notice_handler},
      {"bt_Download", {req("url", P::kStr), req("full_path", P::kStr)},
       "Downloads a file (http/https) to a path, showing the bytes received once a second",
       "=bt_Download(\"https://example.com/data.csv\",\"data.csv\")", download_handler},
      {"bt_idcard_info", {req("idcard", P::kStr)},
       "Region, birth date and sex of an 18-character resident ID (name and value columns)",
       "=bt_idcard_info(\"11010519491231002X\")",
       [](CallContext&, const Args& a) -> CallResult {
         return record_rows(idcard_info(a.str(0), module_folder() / "static" / "area.json"));
       }},
      {"bt_validate_bank_card", {req("card_number", P::kStr)},
       "Whether a bank card number is well formed (digits, leading digits, length, Luhn) and why",
       "=bt_validate_bank_card(\"6222 0212 3456 7890 128\")",
       [](CallContext&, const Args& a) -> CallResult {
         auto [ok, text] = validate_bank_card(a.str(0));
         return flag_and_text(ok, std::move(text));
       }},
  };
  // A download is a transfer: counted in net.max_streams.
  for (auto& r : rows)
    if (r.name == "bt_Download") r.network = true;
  return rows;
}

// ---- Progress-stream tools: downloads, pictures, mail, language models ----
//  - bt_LLM, bt_LLMEx and bt_LLMGen take the service from the settings
//    llm.api_key, llm.base_url and llm.model (never from a formula);
//  - bt_Qrcode and bt_Image place their picture over the calling cell
//    (size mode 1 fit, 2 stretch, 3 own size, 4 height x width pixels);
//  - bt_Mail sends with the account of the settings mail.sender,
//    mail.password, mail.smtp_server and mail.smtp_port (465), within
//    mail.timeout seconds (300);
//  - bt_LLMEx and bt_LLMGen build their request from the ranges and cut the
//    answer at "###" into a column; bt_LLMEx keeps each answer on its
//    input's row (a blank input cell's row stays empty); bt_LLMGen's count
//    runs from 1 to the sheet's 1,048,576 rows.

// A required setting's value; a missing one is an error in the cell.
std::string required_setting(CallContext& c, const std::string& key) {
  auto v = c.settings().get(key);
  if (!v || v->empty()) raise_runtime_error("未设置 " + key + "（设置文件或环境变量 " + Settings::env_name(key) + "）");
  return *v;
}

ChatRequest chat_request(CallContext& c, double temperature) {
  ChatRequest r;
  r.api_key = required_setting(c, "llm.api_key");
  r.base_url = required_setting(c, "llm.base_url");
  r.model = required_setting(c, "llm.model");
  r.temperature = temperature;
  return r;
}

// Where a picture goes: the calling cell (none for `brivex eval`) and the
// size arguments at `mode_i`, mode_i + 1 (height) and mode_i + 2 (width).
struct PicturePlace {
  std::optional<Caller> caller;
  PictureSize size;
};

PicturePlace picture_place(CallContext& c, const Args& a, std::size_t mode_i) {
  PicturePlace place;
  place.caller = c.caller();
  if (!place.caller || !place.caller->sheet) {
    place.caller.reset();
    return place;
  }
  place.size.mode = static_cast<int>(a.integer(mode_i));
  if (!a.is_none(mode_i + 1)) place.size.height_px = a.number(mode_i + 1);
  if (!a.is_none(mode_i + 2)) place.size.width_px = a.number(mode_i + 2);
  return place;
}

// Places `p` over the calling cell; the cell itself stays empty. Without a
// cell the result describes the picture.
Value place_picture(const PicturePlace& place, const EncodedPicture& p) {
  if (!place.caller)
    return Value("图片 " + std::to_string(p.width) + "x" + std::to_string(p.height) + " " + p.format);
  Status st = place_cell_picture(*place.caller->sheet, place.caller->row, place.caller->col,
                                 CellPicture{p.data, p.format, p.width, p.height}, place.size);
  if (!st.ok()) raise_value_error(st.message());
  return Value();
}

CallResult qrcode_handler(CallContext& c, const Args& a) {
  if (qr_words_empty(a.value(0))) return Value("请输入要生成二维码的内容");
  EncodedPicture p;
  try {
    p = make_qrcode(a.value(0), std::nullopt, true);
  } catch (const std::runtime_error& e) {
    raise_value_error(e.what());
  }
  return place_picture(picture_place(c, a, 1), p);
}

// The fetch runs on the loop's HTTP client: the calculation goes on
// meanwhile, and a stop (Ctrl-C, --seconds) cancels it.
Stream image_stream(std::string url, PicturePlace place) {
  const net::HttpOptions options = picture_fetch_options();
  if (Status ok = net::check_url(url, options); !ok.ok()) raise_runtime_error(ok.message());
  const net::HttpRequest request = net::HttpRequest::get(url);
  Result<net::HttpResponse> answer = co_await net::fetch_async(request, options);
  if (!answer.ok()) raise_runtime_error(answer.status().message());
  EncodedPicture p;
  try {
    p = picture_from_answer(std::move(*answer));
  } catch (const std::runtime_error& e) {
    raise_runtime_error(e.what());
  }
  co_yield place_picture(place, p);
}

CallResult image_handler(CallContext& c, const Args& a) {
  return std::make_shared<Stream>(image_stream(a.str(0), picture_place(c, a, 1)));
}

std::vector<std::string> list_texts(const std::vector<Value>& items) {
  std::vector<std::string> out;
  for (const auto& v : items) out.push_back(cell_text(v));
  return out;
}

CallResult mail_handler(CallContext& c, const Args& a) {
  MailContent content;
  content.subject = required_text(a, 0, "subject");
  content.body = required_text(a, 1, "body");
  MailAccount account;
  account.sender = required_setting(c, "mail.sender");
  account.password = required_setting(c, "mail.password");
  account.smtp_server = required_setting(c, "mail.smtp_server");
  const std::string port = c.settings().get_or("mail.smtp_port", "465");
  try {
    std::size_t used = 0;
    account.smtp_port = std::stoi(port, &used);
    if (used != port.size() || account.smtp_port <= 0 || account.smtp_port > 65535) throw std::out_of_range(port);
  } catch (const std::exception&) {
    raise_value_error("mail.smtp_port 不是有效的端口: " + port);
  }
  account.ca_file = c.settings().get_or("net.ca_file", "");
  const std::string timeout = c.settings().get_or("mail.timeout", "300");
  try {
    std::size_t used = 0;
    const int seconds = std::stoi(timeout, &used);
    if (used != timeout.size() || seconds <= 0 || seconds > 86400) throw std::out_of_range(timeout);
    account.timeout = std::chrono::seconds(seconds);
  } catch (const std::exception&) {
    raise_value_error("mail.timeout 应为 1 到 86400 之间的秒数: " + timeout);
  }
  if (!a.is_none(2)) content.recipients = list_texts(a.list(2));
  if (!a.is_none(3)) content.filenames = list_texts(a.list(3));
  return std::make_shared<Stream>(mail_stream(std::move(account), std::move(content)));
}

CallResult llm_handler(CallContext& c, const Args& a) {
  std::string prompt = required_text(a, 0, "prompt");
  ChatRequest r = chat_request(c, a.number(4));
  r.prompt = std::move(prompt);
  r.system_content = a.is_none(2) ? "" : cell_text(a.value(2));
  return std::make_shared<Stream>(llm(std::move(r), a.flag(3)));
}

// The example pairs as the request gives them: the range's first column is
// the input, its second the output. A row blank in both is passed over; a
// range of one column, a row missing one side or no pair at all is refused
// (the model would otherwise be asked without examples, or told "None").
std::string example_lines(const CellArray& ex) {
  if (ex.cols() < 2)
    raise_value_error("example_range 应有两列（第一列为输入，第二列为输出），选中的区域只有 " +
                      std::to_string(ex.cols()) + " 列");
  std::string lines;
  for (std::size_t i = 0; i < ex.rows(); ++i) {
    const Value& in = ex.at(i, 0);
    const Value& out = ex.at(i, 1);
    if (in.is_empty() && out.is_empty()) continue;
    if (in.is_empty() || out.is_empty())
      raise_type_error("example_range 第 " + std::to_string(i + 1) + " 行没有" + (in.is_empty() ? "输入" : "输出") +
                       "：每个示例需要输入和输出两个单元格");
    lines += "输入：" + cell_text(in) + "\n输出：" + cell_text(out) + "\n";
  }
  if (lines.empty()) raise_value_error("example_range 中没有示例（第一列为输入，第二列为输出）");
  return lines;
}

// bt_LLMEx's inputs: the non-empty cells of the range, row by row, and for
// each of its cells up to the last input whether it is blank, so that every
// answer lands beside its input (a blank cell's row stays empty).
struct InputCells {
  std::vector<std::string> texts;
  std::vector<bool> blank;
};

InputCells input_cells(const CellArray& a) {
  InputCells in;
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < a.cols(); ++j) {
      const Value& v = a.at(i, j);
      in.blank.push_back(v.is_empty());
      if (!v.is_empty()) in.texts.push_back(cell_text(v));
    }
  while (!in.blank.empty() && in.blank.back()) in.blank.pop_back();
  return in;
}

CallResult llm_ex_handler(CallContext& c, const Args& a) {
  const std::string examples = example_lines(a.array(0));
  InputCells in = input_cells(a.array(1));
  const std::vector<std::string>& inputs = in.texts;
  if (inputs.empty()) raise_value_error("input_range 中没有输入");
  ChatRequest r = chat_request(c, a.number(3));
  r.system_content =
      "你是一个按示例处理数据的助手。从示例中学会输入与输出的对应关系，再为每个新的输入给出输出。"
      "按输入的顺序只输出结果，结果之间用###分隔，不要编号，不要解释。";
  std::string prompt = "示例：\n" + examples;
  prompt += "\n新的输入（共" + std::to_string(inputs.size()) + "条）：\n";
  for (const auto& in : inputs) prompt += in + "\n";
  r.prompt = prompt;
  return std::make_shared<Stream>(llm_ex(std::move(r), std::move(in.blank)));
}

// Refused before anything is sent: a count below 1 or past the sheet's
// rows, a range without data to go by.
CallResult llm_gen_handler(CallContext& c, const Args& a) {
  const std::int64_t num = a.integer(1);
  if (num < 1) raise_value_error("num 应为要生成的条数（至少 1），不是 " + std::to_string(num));
  if (num > kMaxGenRows)
    raise_value_error("num 不能超过工作表的行数 " + std::to_string(kMaxGenRows) + "，不是 " + std::to_string(num));
  const std::vector<std::string> samples = cell_texts(a.array(0));
  if (samples.empty()) raise_value_error("input_range 中没有数据（生成时参照的样例）");
  ChatRequest r = chat_request(c, a.number(3));
  r.system_content = "你是一个数据生成助手。只输出生成的数据，每条数据之间用###分隔，不要编号，不要解释。";
  std::string prompt = "参照以下数据，生成" + std::to_string(num) + "条同类的新数据：\n";
  for (const auto& in : samples) prompt += in + "\n";
  r.prompt = prompt;
  return std::make_shared<Stream>(llm_gen(std::move(r), num));
}

// ---- language-model tasks -------------------------------------------------
// bt_LLM_translate / _categorize / _extract / _rewrite: the content (typed,
// one cell or a range, its non-empty cells a line each) and the task's
// choices become the request; the answer streams as bt_LLM's does.

std::string task_content(const Args& a) {
  std::string content;
  if (a.is_array(0)) {
    for (const auto& line : cell_texts(a.array(0))) content += (content.empty() ? "" : "\n") + line;
  } else if (!a.value(0).is_empty()) {
    content = cell_text(a.value(0));
  }
  if (trim_space(content).empty()) raise_value_error("没有需要处理的内容");
  return content;
}

// Refusals of the task's choices reach the cell before any request.
template <typename Build>
CallResult task_stream(CallContext& c, const Args& a, std::size_t flag_i, Build build) {
  TaskMessages m;
  try {
    m = build(task_content(a));
  } catch (const std::invalid_argument& e) {
    raise_value_error(e.what());
  }
  ChatRequest r = chat_request(c, a.number(flag_i + 1));
  r.system_content = std::move(m.system);
  r.prompt = std::move(m.user);
  return std::make_shared<Stream>(llm(std::move(r), a.flag(flag_i)));
}

CallResult llm_translate_handler(CallContext& c, const Args& a) {
  const std::string language = required_text(a, 1, "language");
  return task_stream(c, a, 2, [&](const std::string& content) { return translate_task(content, language); });
}

CallResult llm_categorize_handler(CallContext& c, const Args& a) {
  const std::string categories = required_text(a, 1, "category");
  return task_stream(c, a, 2, [&](const std::string& content) { return categorize_task(content, categories); });
}

CallResult llm_extract_handler(CallContext& c, const Args& a) {
  const std::string kind = required_text(a, 1, "extract_type");
  return task_stream(c, a, 2, [&](const std::string& content) { return extract_task(content, kind); });
}

CallResult llm_rewrite_handler(CallContext& c, const Args& a) {
  return task_stream(c, a, 5, [&](const std::string& content) {
    RewriteStyle style{required_text(a, 1, "tone"), required_text(a, 2, "format"), required_text(a, 3, "writingStyle"),
                       rewrite_length(required_text(a, 4, "length"))};
    return rewrite_task(content, style);
  });
}

std::vector<FunctionSpec> llm_task_table() {
  auto reasoning_and_temperature = [](std::vector<ParamSpec> params) {
    params.push_back(opt("is_show_reasoning", P::kBool, Value(false)));
    params.push_back(opt("temperature", P::kFloat, Value(1.0)));
    return params;
  };
  return {
      {"bt_LLM_translate",
       reasoning_and_temperature({req("content"), opt("language", P::kValue, Value("en"))}),
       "Translates a text (or the cells of a range) into a language: zh, en, ja, ko, fr, de, ru, es; streamed",
       "=bt_LLM_translate(A1,\"en\",0,1)", llm_translate_handler},
      {"bt_LLM_categorize",
       reasoning_and_temperature({req("content"), opt("category", P::kValue, Value("乐观，悲观，中性，无法确定"))}),
       "Puts a text into one of the categories listed (separated by commas); streamed",
       "=bt_LLM_categorize(A1,\"乐观，悲观，中性\",0,1)", llm_categorize_handler},
      {"bt_LLM_extract",
       reasoning_and_temperature({req("content"), opt("extract_type", P::kValue, Value("email"))}),
       "Extracts every item of a kind (email, phone, wechat_account, url, name, address, company, ...), one a line",
       "=bt_LLM_extract(A1,\"phone\",0,1)", llm_extract_handler},
      {"bt_LLM_rewrite",
       reasoning_and_temperature({req("content"), opt("tone", P::kValue, Value("friendly")),
                                  opt("format", P::kValue, Value("plain text")),
                                  opt("writingStyle", P::kValue, Value("academic")),
                                  opt("length", P::kValue, Value("30"))}),
       "Rewrites a text in a tone, format and writing style, to about a length in characters; streamed",
       "=bt_LLM_rewrite(A1,\"professional\",\"plain text\",\"business\",\"50\",0,1)", llm_rewrite_handler},
  };
}

std::vector<FunctionSpec> stream_table() {
  std::vector<FunctionSpec> rows = {
      {"bt_Video", {req("url", P::kStr), opt("media_type", P::kStr, Value("video")), opt("proxy", P::kStr, Value(""), true)},
       "Downloads a video (or its sound as mp3) from a page with yt-dlp, showing a spinner meanwhile",
       "=bt_Video(\"https://example.com/v/1\",\"video\",\"\")",
       [](CallContext&, const Args& a) -> CallResult {
         return std::make_shared<Stream>(download_video(a.str(0), a.str(1), a.is_none(2) ? "" : a.str(2), ""));
       }},
      {"bt_Qrcode",
       {req("words", P::kValue), opt("mode", P::kInt, Value(std::int64_t{1})),
        opt("height", P::kFloat, Value(), true), opt("width", P::kFloat, Value(), true)},
       "QR code (level H) of a text, placed over the cell (mode 1 fit, 2 stretch, 3 own size, 4 height x width)",
       "=bt_Qrcode(\"https://example.com/a?b=1\",1)", qrcode_handler},
      {"bt_Image",
       {req("url", P::kStr), opt("mode", P::kInt, Value(std::int64_t{1})), opt("height", P::kFloat, Value(), true),
        opt("width", P::kFloat, Value(), true)},
       "Picture fetched from a web address (http/https), placed over the cell",
       "=bt_Image(\"https://example.com/logo.png\",3)", image_handler},
      {"bt_Mail",
       {req("subject", P::kValue), req("body", P::kValue), opt("recipients", P::kList, Value(), true),
        opt("filename", P::kList, Value(), true)},
       "Sends an HTML mail with attachments over SMTP (implicit TLS; settings mail.*), showing each step",
       "=bt_Mail(\"周报\",\"<p>见附件</p>\",A1:A3,B1:B2)", mail_handler},
      {"bt_LLM",
       {req("prompt", P::kValue), opt("aux_range", P::kAny, Value()), opt("system_content", P::kValue, Value("")),
        opt("is_show_reasoning", P::kBool, Value(true)), opt("temperature", P::kFloat, Value(0.7))},
       "Asks the language model (settings llm.*) and shows its answer growing; reasoning shown or hidden",
       "=bt_LLM(\"用一句话介绍上海\",A1:A3,\"你是一个助手\",FALSE,0.7)", llm_handler},
      {"bt_LLMEx",
       {req("example_range", P::kCells), req("input_range", P::kCells), opt("is_show_reasoning", P::kBool, Value(false)),
        opt("temperature", P::kFloat, Value(0.7))},
       "Answers each input the way the example pairs (input, output) show, one row per answer",
       "=bt_LLMEx(A1:B3,C1:C5,FALSE,0.3)", llm_ex_handler},
      {"bt_LLMGen",
       {req("input_range", P::kCells), opt("num", P::kInt, Value(std::int64_t{10})),
        opt("is_show_reasoning", P::kBool, Value(false)), opt("temperature", P::kFloat, Value(0.7))},
       "Generates num items like the input, exactly num rows (empty where the answer has fewer)",
       "=bt_LLMGen(A1:A5,10,FALSE,0.7)", llm_gen_handler},
  };
  for (auto& f : llm_task_table()) rows.push_back(std::move(f));
  // Their streams talk to the network: a recalculation runs at most
  // net.max_streams of them at once.
  for (auto& r : rows)
    if (r.name == "bt_Video" || r.name == "bt_Image" || r.name == "bt_Mail" || r.name.rfind("bt_LLM", 0) == 0)
      r.network = true;
  return rows;
}

// The functions that reach outside the workbook on the user's behalf: they
// send mail, send cells to the language-model service of the settings with
// the user's key (the chat functions and the tasks), write or download files
// (bt_tts may record output.wav), run programs (yt-dlp, espeak-ng), fetch
// from any address, drive a browser or schedule desktop notices (bt_Notice
// also starts a runner that outlives the calculation). A workbook
// calculation runs them only when the user trusts the workbook.
const char* const kReachingOut[] = {
    "bt_Download", "bt_Mail",  "bt_Video", "bt_Image",  "bt_tts",           "bt_Crawler",        "bt_crawlerAll",
    "bt_Notice",   "bt_LLM",   "bt_LLMEx", "bt_LLMGen", "bt_LLM_translate", "bt_LLM_categorize", "bt_LLM_extract",
    "bt_LLM_rewrite"};

// Of the functions that act, those giving their cell one value: a status
// text, an answer, a picture placed over the cell. The generating requests
// and the crawlers give rows.
const char* const kOneValue[] = {"bt_Download", "bt_Mail",          "bt_Video",          "bt_Image",
                                 "bt_Qrcode",   "bt_tts",           "bt_Notice",         "bt_LLM",
                                 "bt_LLM_translate", "bt_LLM_categorize", "bt_LLM_extract", "bt_LLM_rewrite"};

}  // namespace

std::filesystem::path module_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&module_folder), &info) && info.dli_fname)
    return std::filesystem::absolute(info.dli_fname).parent_path();
  return std::filesystem::current_path();
}

}  // namespace bx::tools

BRIVEX_MODULE(cellkit) {
  using namespace bx::tools;
  // Everything is built and checked first: a failure registers nothing.
  std::vector<bx::FunctionSpec> functions = table();
  for (auto& f : stream_table()) functions.push_back(std::move(f));
  for (auto& f : crawler_table()) functions.push_back(std::move(f));
  std::set<std::string> names;
  for (const auto& f : functions)
    if (!f.handler || !names.insert(f.name).second) throw std::logic_error("cellkit: bad table row " + f.name);
  for (auto& f : functions)
    for (const char* name : kOneValue)
      if (f.name == name) f.one_value = true;
  for (auto& f : functions) f.one_column = f.name == "bt_LLMGen" || f.name == "bt_LLMEx";  // rows of one text
  for (const char* name : kReachingOut) {
    auto f = std::find_if(functions.begin(), functions.end(), [&](const bx::FunctionSpec& s) { return s.name == name; });
    if (f == functions.end()) throw std::logic_error(std::string("cellkit: no function ") + name + " to mark");
    f->reaches_out = true;
  }
  if (bx::utils::ANIMATION.empty() || bx::utils::READIND_ANIMATION.empty())
    throw std::logic_error("cellkit: the spinner frames are missing");
  if (registry.entry("notices")) throw std::invalid_argument("cellkit: the subcommand 'notices' is taken");
  bx::DemoSheet demo = cellkit_demo_sheet(module_folder() / "static");

  for (auto& f : functions) registry.add_function(std::move(f));
  registry.add_demo_sheet(std::move(demo));
  registry.add_entry({"notices", "deliver the desktop notices that bt_Notice scheduled, when they are due",
                      bx::tools::notices_command, "run [--once] [--until-done] [--folder DIR]", [] {
                        return std::string(
                            "Works the notice folder (setting notices.folder) until interrupted, waking at each\n"
                            "notice's time and at new notices; notices that fell due while no runner ran are\n"
                            "delivered at once. bt_Notice starts one with --until-done when none runs.\n"
                            "  --once        one pass, then exit\n"
                            "  --until-done  exit when no notice is left to show\n"
                            "  --folder DIR  another notice folder\n");
                      }});
}
