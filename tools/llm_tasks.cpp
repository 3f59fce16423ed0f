/*
 * Turns a content and a task's choices into a system message that holds the instructions and a
 * user message that holds only the content, for translation, categorisation, extraction and
 * rewriting. Language and item codes are looked up in fixed tables of Chinese names and are passed
 * on trimmed when they are not listed. Category lists are split on several separators, and a
 * rewrite length is parsed from text. Every refusal goes through require(), which throws
 * std::invalid_argument with the message the caller shows.
 */
#include "tools/llm_tasks.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tools/chat.h"

namespace bx::tools {

namespace {

// The name of a choice the dialogs offer, or the choice itself.
std::string named(const std::vector<std::pair<const char*, const char*>>& names, const std::string& key) {
  // The key is trimmed and compared exactly, case included, with each code. A key that is not
  // listed comes back trimmed, so " 意大利语 " gives "意大利语", and a blank key gives "", which the
  // callers refuse.
  const std::string k = trim_space(key);
  for (const auto& [code, name] : names)
    if (k == code) return name;
  return k;
}

const std::vector<std::pair<const char*, const char*>>& language_names() {
  // Built once on first use; the initialisation of a function-local static is thread-safe.
  static const std::vector<std::pair<const char*, const char*>> names = {
      {"zh", "简体中文"}, {"en", "英语"},   {"ja", "日语"}, {"ko", "韩语"},
      {"fr", "法语"},     {"de", "德语"},   {"ru", "俄语"}, {"es", "西班牙语"},
  };
  return names;
}

const std::vector<std::pair<const char*, const char*>>& item_names() {
  static const std::vector<std::pair<const char*, const char*>> names = {
      {"email", "电子邮箱地址"}, {"phone", "电话号码"},   {"wechat_account", "微信号"}, {"url", "网址"},
      {"name", "人名"},          {"address", "地址"},     {"company", "公司名称"},     {"position", "职位"},
      {"industry", "行业"},      {"department", "部门"},
  };
  return names;
}

void require(bool ok, const std::string& why) {
  if (!ok) throw std::invalid_argument(why);
}

}  // namespace

TaskMessages translate_task(const std::string& content, const std::string& language) {
  const std::string target = named(language_names(), language);
  require(!target.empty(), "请选择要翻译成的语言");
  return {"你是一名专业翻译。把用户消息的全部内容翻译成" + target +
              "，保留原有的段落、换行和格式。只输出译文，不要解释，不要加引号。",
          content};
}

std::vector<std::string> split_categories(const std::string& list) {
  std::string unified = list;
  // Each separator becomes an ASCII comma. "\r\n" is replaced before "\n", so a CRLF turns into
  // one comma and leaves no "\r" behind.
  for (const char* sep : {"，", "、", "；", "\r\n", "\n", ";"})
    for (std::size_t p; (p = unified.find(sep)) != std::string::npos;)
      unified.replace(p, std::char_traits<char>::length(sep), ",");
  std::vector<std::string> out;
  std::size_t start = 0;
  // The <= also visits the text after the last comma, even when it is empty. For example, "好,,好,
  // ,坏，" gives the items 好, "", 好, "", 坏 and "", and only 好 and 坏 are kept.
  while (start <= unified.size()) {
    std::size_t comma = unified.find(',', start);
    if (comma == std::string::npos) comma = unified.size();
    std::string item = trim_space(std::string_view(unified).substr(start, comma - start));
    if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

TaskMessages categorize_task(const std::string& content, const std::string& categories) {
  const std::vector<std::string> list = split_categories(categories);
  require(!list.empty(), "请给出至少一个类别（用逗号隔开）");
  std::string names;
  for (const auto& c : list) names += (names.empty() ? "" : "、") + c;
  return {"你是一名文本分类助手。从以下类别中为用户消息的内容选出最合适的一个：" + names +
              "。只输出所选类别的名称，写法与所列完全一致，不要解释。",
          content};
}

TaskMessages extract_task(const std::string& content, const std::string& kind) {
  const std::string item = named(item_names(), kind);
  require(!item.empty(), "请选择要提取的内容");
  return {"你是一名信息提取助手。从用户消息的内容中提取所有" + item +
              "，按出现的顺序每行输出一个，去掉重复的。只输出提取结果，不要解释；内容中没有时不输出任何文字。",
          content};
}

std::int64_t rewrite_length(const std::string& text) {
  const std::string t = trim_space(text);
  std::int64_t n = 0;
  // Only 1 to 9 digits are accepted, so an accepted n is below 10^9; a sign, a point or any other
  // character refuses the text.
  bool ok = !t.empty() && t.size() <= 9;
  for (char c : t) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    n = n * 10 + (c - '0');
  }
  // A whole number stored as a cell number reads "30.0".
  if (!ok && t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) return rewrite_length(t.substr(0, t.size() - 2));
  require(ok && n >= 1 && n <= kMaxRewriteLength,
          "长度应为 1 到 " + std::to_string(kMaxRewriteLength) + " 之间的整数（字数），不是 '" + text + "'");
  return n;
}

TaskMessages rewrite_task(const std::string& content, const RewriteStyle& style) {
  // Checked again because a RewriteStyle can be filled without rewrite_length(), either with its
  // default of 30 or with a literal.
  require(style.length >= 1 && style.length <= kMaxRewriteLength,
          "长度应为 1 到 " + std::to_string(kMaxRewriteLength) + " 之间的整数（字数）");
  return {"你是一名写作助手。改写用户消息的内容，保持原意：语气为" + trim_space(style.tone) + "，格式为" +
              trim_space(style.format) + "，写作风格为" + trim_space(style.writing_style) + "，长度约" +
              std::to_string(style.length) + "字。只输出改写后的内容，不要解释。",
          content};
}

}  // namespace bx::tools
