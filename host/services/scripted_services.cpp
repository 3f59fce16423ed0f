/*
 * Replays a person's answers from parsed answers JSON. The constructor validates the whole file up
 * front, fills one answer queue per prompt kind and turns each step into a DialogStep. Each prompt
 * then takes the front of its queue through next(), records an Event and may echo a line. A step's
 * queue_answers closure, run when the step runs, pushes that step's answers ahead of the queues
 * through queue_first(). Schema errors throw std::invalid_argument, which from_file() turns into a
 * status naming the file.
 */
#include "host/services/scripted_services.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "core/utf8.h"
#include "host/application.h"
#include "host/files/json_read.h"
#include "host/log.h"
#include "host/services/terminal_services.h"

namespace bx {

namespace {

using nlohmann::json;

// Every schema error leaves through here. [[noreturn]] lets value_text end without a return
// statement.
[[noreturn]] void off_schema(const std::string& what) { throw std::invalid_argument(what); }

// A part of the file as a message quotes it: its JSON, cut and escaped.
std::string shown_json(const json& j) { return shown_text(j.dump(), 120); }

// Only the five prompt kinds take answers; "steps" and "open_browser" are handled as separate keys
// by the constructor.
bool is_prompt_kind(const std::string& kind) {
  for (const char* k : {"input_range", "message_box", "pick_folder", "pick_open_files", "pick_save_file"})
    if (kind == k) return true;
  return false;
}

// Checks one answer of a prompt kind.
void check_answer(const std::string& kind, const json& a) {
  // null stands for Cancel in every kind, so it passes before any type check.
  if (a.is_null()) return;
  const std::string where = kind + " 的答案 " + shown_json(a);
  if (kind == "message_box") {
    if (a.is_boolean()) return;
    if (!a.is_string() || !button_from_name(a.get<std::string>()))
      off_schema(where + " 不是按钮名 (ok, cancel, yes, no, retry, true, false)");
    return;
  }
  // prompt_answers() has already split the queue, so a list here is one answer of several files,
  // e.g. [["/a.xlsx", "/b.xlsx"]].
  if (kind == "pick_open_files" && a.is_array()) {
    for (const auto& p : a)
      if (!p.is_string()) off_schema(where + " 应为路径的列表");
    return;
  }
  if (!a.is_string()) off_schema(where + " 应为文本或 null");
}

// KIND -> answer or list of answers, as the file and a step's "answers" hold them.
std::vector<std::pair<std::string, std::vector<json>>> prompt_answers(const json& obj, const std::string& where) {
  // A non-array value becomes a queue of one, so {"pick_folder": "/in"} yields (pick_folder,
  // ["/in"]). Each answer is checked against its kind.
  std::vector<std::pair<std::string, std::vector<json>>> out;
  if (!obj.is_object()) off_schema(where + " 应为对象");
  for (const auto& [kind, v] : obj.items()) {
    if (!is_prompt_kind(kind)) off_schema(where + " 中未知的提示类型: " + shown_text(kind));
    std::vector<json> answers;
    if (v.is_array()) answers.assign(v.begin(), v.end());
    else answers.push_back(v);
    for (const auto& a : answers) check_answer(kind, a);
    out.emplace_back(kind, std::move(answers));
  }
  return out;
}

// Turns a step's value into typed text: 7 gives "7", 2.5 gives "2.5" through its JSON text, and
// true gives "1".
std::string value_text(const json& v, const std::string& where) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return v.dump();
  off_schema(where + " 的 value 应为文本、数字或 true/false");
}

}  // namespace

// A top-level array is only a list of steps, with no answer queues. For an object, every key is
// checked first, so an unknown key fails before any answer is read.
ScriptedServices::ScriptedServices(const json& answers, Application* app) : app_(app) {
  json steps = json::array();
  if (answers.is_array()) {
    steps = answers;
  } else if (answers.is_object()) {
    for (const auto& [key, v] : answers.items()) {
      if (key == "open_browser") {
        if (!v.is_boolean()) off_schema("open_browser 应为 true 或 false");
        open_browser_ = v.get<bool>();
      } else if (key == "steps") {
        if (!v.is_array()) off_schema("steps 应为步骤的列表");
        steps = v;
      } else if (!is_prompt_kind(key)) {
        off_schema("未知的键: " + shown_text(key));
      }
    }
    // Removing the two non-prompt keys leaves only prompt kinds, which are validated and appended
    // to their queues in list order.
    json prompts = answers;
    prompts.erase("open_browser");
    prompts.erase("steps");
    for (auto& [kind, list] : prompt_answers(prompts, "答案文件"))
      for (auto& a : list) queues_[kind].push_back(std::move(a));
  } else {
    off_schema("答案文件应为 JSON 对象或步骤的列表");
  }

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const json& s = steps[i];
    const std::string where = "第" + std::to_string(i + 1) + "步 " + shown_json(s);
    if (!s.is_object()) off_schema(where + " 应为对象");
    DialogStep step;
    step.text = shown_json(s);
    // Counting catches a step with no action or with two, e.g. {"set": "a", "press": "ok"} counts
    // 2 and is refused.
    int actions = 0;
    for (const auto& [key, v] : s.items()) {
      static const std::map<std::string, DialogStep::Action> kActions = {{"pick", DialogStep::Action::kPick},
                                                                          {"set", DialogStep::Action::kSet},
                                                                          {"choose", DialogStep::Action::kChoose},
                                                                          {"press", DialogStep::Action::kPress}};
      if (auto a = kActions.find(key); a != kActions.end()) {
        if (!v.is_string() || v.get<std::string>().empty()) off_schema(where + ": " + key + " 应为字段名或按钮名");
        step.action = a->second;
        step.target = v.get<std::string>();
        ++actions;
      } else if (key != "value" && key != "answer" && key != "answers") {
        off_schema(where + ": 未知的键 " + shown_text(key));
      }
    }
    if (actions != 1) off_schema(where + " 应有且只有 pick、set、choose、press 之一");
    // Only set and choose carry a value; set may omit it, choose may not.
    const bool valued = step.action == DialogStep::Action::kSet || step.action == DialogStep::Action::kChoose;
    if (s.contains("value")) {
      if (!valued) off_schema(where + ": value 只用于 set 和 choose");
      step.value = value_text(s.at("value"), where);
    } else if (step.action == DialogStep::Action::kChoose) {
      off_schema(where + ": choose 需要 value");
    }
    json own = json::object();
    if (s.contains("answers")) own = s.at("answers");
    prompt_answers(own, where + " 的 answers");  // checked now, queued when the step runs
    // The pick's answer goes in front of the step's own range answers, so {"pick": "f", "answer":
    // "A1", "answers": {"input_range": "B2"}} queues ["A1", "B2"].
    if (s.contains("answer")) {
      if (step.action != DialogStep::Action::kPick) off_schema(where + ": answer 只用于 pick (其它提示用 answers)");
      check_answer("input_range", s.at("answer"));
      // The range box the pick opens gets this answer first.
      json ranges = own.value("input_range", json::array());
      if (!ranges.is_array()) ranges = json::array({ranges});
      ranges.insert(ranges.begin(), s.at("answer"));
      own["input_range"] = ranges;
    }
    // The closure holds a copy of own and this object's pointer, so it has to run while this
    // ScriptedServices exists. A step with no answers keeps an empty queue_answers.
    if (!own.empty()) step.queue_answers = [this, own] { queue_first(own); };
    steps_.push_back(std::move(step));
  }
}

Result<std::unique_ptr<ScriptedServices>> ScriptedServices::from_file(const std::filesystem::path& file,
                                                                      Application* app) {
  // Read and parse errors pass through unchanged. Only the constructor's schema errors are caught
  // and reported as Corruption, prefixed with the path.
  auto j = parse_json_file(file, "answers file " + file.string());
  if (!j.ok()) return j.status();
  try {
    return std::make_unique<ScriptedServices>(*j, app);
  } catch (const std::invalid_argument& e) {
    return Status::Corruption("answers file " + file.string() + ": " + e.what());
  }
}

// Each list is inserted at the front in its own order: queue ["X"] with step answers ["A", "B"]
// becomes ["A", "B", "X"].
void ScriptedServices::queue_first(const json& answers) {
  for (auto& [kind, list] : prompt_answers(answers, "answers")) {
    auto& q = queues_[kind];
    q.insert(q.begin(), list.begin(), list.end());
  }
}

json ScriptedServices::next(const std::string& kind) {
  auto it = queues_.find(kind);
  if (it == queues_.end() || it->second.empty()) return nullptr;
  json v = std::move(it->second.front());
  it->second.pop_front();
  return v;
}

// Writes one output line per line of the text. When no newline remains, nl is npos and substr
// takes the rest.
void ScriptedServices::echo(const std::string& line) {
  if (!echo_) return;
  // A box's text may quote what the answers typed: its control characters
  // escaped, its own line breaks kept.
  for (std::size_t start = 0;;) {
    const std::size_t nl = line.find('\n', start);
    *echo_ << escape_controls(std::string_view(line).substr(start, nl - start)) << '\n';
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  *echo_ << std::flush;
}

// exchange leaves steps_ empty, so only the first dialog that asks gets the steps, and
// steps_pending() turns false.
std::vector<DialogStep> ScriptedServices::take_dialog_steps() { return std::exchange(steps_, {}); }

json ScriptedServices::transcript() const {
  json out = json::array();
  for (const auto& e : events_)
    out.push_back({{"kind", e.kind}, {"title", e.title}, {"text", e.text}, {"answer", e.answer}});
  return out;
}

std::vector<std::string> ScriptedServices::texts(const std::string& kind) const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

// Takes answers until one reads as a range. A non-string answer, such as null or the null of an
// empty queue, cancels. A refused address is recorded as "invalid" with the error and the address,
// and the next answer is tried. Each pass pops one answer, so the loop ends.
std::optional<RangeSelection> ScriptedServices::input_range(const std::string& prompt, const std::string& title) {
  Application& app = app_ ? *app_ : Application::global();
  while (true) {
    json a = next("input_range");
    if (!a.is_string()) {
      events_.push_back({"input_range", title, prompt, nullptr});
      return std::nullopt;
    }
    std::string address = a.get<std::string>();
    // Read as the range box reads what a person types there.
    Result<RangeSelection> r = read_typed_range(app, address);
    if (!r.ok()) {
      events_.push_back({"invalid", title, r.status().message(), address});
      echo("[" + title + "] " + shown_text(address) + ": " + r.status().message());
      continue;
    }
    events_.push_back({"input_range", title, prompt, address});
    return std::move(r).value();
  }
}

MessageButton ScriptedServices::show_message(const MessageBox& box) {
  // A box with one button takes no answer. Otherwise the next answer picks the button, with
  // true/false read as yes/no. With null or no answer left, the box gets its cancelling button,
  // e.g. No for a yes/no question.
  const std::vector<MessageButton> offered = buttons_of(box.buttons);
  MessageButton pressed = cancel_button(box.buttons);
  if (offered.size() > 1) {
    json a = next("message_box");
    if (a.is_boolean()) a = a.get<bool>() ? "yes" : "no";
    if (a.is_string()) {
      auto b = button_from_name(a.get<std::string>());
      // A button the box does not offer, e.g. "retry" for a yes/no box, throws here while the
      // command runs, not when the file is loaded.
      if (!b || std::find(offered.begin(), offered.end(), *b) == offered.end()) {
        std::string names;
        for (MessageButton o : offered) names += std::string(names.empty() ? "" : ", ") + button_name(o);
        throw std::invalid_argument("答案 " + shown_json(a) + " 不是消息框“" + box.title + "”的按钮 (" + names + ")");
      }
      pressed = *b;
    }
  }
  events_.push_back({"message_box", box.title, box.text, button_name(pressed)});
  echo("[" + box.title + "] " + box.text + (offered.size() > 1 ? std::string(" -> ") + button_name(pressed) : ""));
  return pressed;
}

void ScriptedServices::status_text(const std::string& text) {
  events_.push_back({"status_text", "", text, nullptr});
  echo(text);
}

// Any non-string answer, including null, cancels and is recorded as null.
std::optional<std::filesystem::path> ScriptedServices::pick_folder(const std::string& title) {
  json a = next("pick_folder");
  events_.push_back({"pick_folder", title, "", a.is_string() ? a : json(nullptr)});
  if (!a.is_string()) return std::nullopt;
  return std::filesystem::path(a.get<std::string>());
}

std::vector<std::filesystem::path> ScriptedServices::pick_open_files(const std::string& title,
                                                                     const std::vector<std::string>& filters,
                                                                     bool multiple) {
  // A single path becomes a list of one, and non-string entries are skipped. A single-file picker
  // keeps only the first path: ["/a.xlsx", "/b.xlsx"] with multiple false returns /a.xlsx. An
  // empty result is recorded as null.
  json a = next("pick_open_files");
  std::vector<std::filesystem::path> out;
  if (a.is_string()) a = json::array({a});
  if (a.is_array())
    for (const auto& p : a)
      if (p.is_string()) out.emplace_back(p.get<std::string>());
  if (!multiple && out.size() > 1) out.resize(1);
  json shown = json::array();
  for (const auto& p : out) shown.push_back(p.string());
  events_.push_back({"pick_open_files", title, "", out.empty() ? json(nullptr) : shown});
  return out;
}

std::optional<std::filesystem::path> ScriptedServices::pick_save_file(const std::string& title,
                                                                      const std::string& default_name,
                                                                      const std::vector<std::string>&) {
  // Filters are ignored, and the default name is recorded as the event's text.
  json a = next("pick_save_file");
  events_.push_back({"pick_save_file", title, default_name, a.is_string() ? a : json(nullptr)});
  if (!a.is_string()) return std::nullopt;
  return std::filesystem::path(a.get<std::string>());
}

void ScriptedServices::clipboard_clear() {
  clipboard_.reset();
  events_.push_back({"clipboard", "", "clear", nullptr});
}

void ScriptedServices::clipboard_set_picture(Picture p) {
  // The event text is built from p before p is moved into the clipboard, e.g. "picture 640x480".
  events_.push_back({"clipboard", "", "picture " + std::to_string(p.width) + "x" + std::to_string(p.height), nullptr});
  clipboard_ = std::move(p);
}

void ScriptedServices::open_in_browser(const std::string& path_or_url) {
  events_.push_back({"open_in_browser", "", path_or_url, nullptr});
  echo("打开: " + path_or_url);
  // The call is recorded and echoed even when opening is turned off. A launch error is only
  // logged.
  if (!open_browser_) return;
  std::string err = launch_browser(path_or_url);
  if (!err.empty()) log::error(err);
}

}  // namespace bx
