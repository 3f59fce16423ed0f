// The language-model tasks behind `bt_LLM_translate`, `bt_LLM_categorize`,
// `bt_LLM_extract` and `bt_LLM_rewrite`: each turns a content and its task's
// choices (a language code, a list of categories, a kind of item, a tone,
// format, writing style and length) into the two messages of one chat
// request; the module streams the answer as `bt_LLM` does (chat.h).
//
// The task's instructions go into the system message, the content alone into
// the user message, so a content that reads like an instruction stays the
// text being worked on. Choices outside the dialogs' lists (a code or kind
// typed by hand) are passed on as written.
//
// Pure functions; any thread. Refusals throw std::invalid_argument with the
// message the cell shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bx::tools {

struct TaskMessages {
  std::string system;  // the task's instructions
  std::string user;    // the content
};

// The longest text length a rewrite may ask for (characters).
inline constexpr std::int64_t kMaxRewriteLength = 100000;

// Translate `content` into the language of `language` ("zh", "en", "ja",
// "ko", "fr", "de", "ru", "es", or any name written by hand).
TaskMessages translate_task(const std::string& content, const std::string& language);

// The categories of a list written with ASCII or full-width commas, "、",
// semicolons or line breaks: trimmed, empty and repeated ones left out, in
// order.
std::vector<std::string> split_categories(const std::string& list);
// Pick one of the categories of `categories` (split_categories()). Throws
// when the list names none.
TaskMessages categorize_task(const std::string& content, const std::string& categories);

// Extract every item of the kind `kind` ("email", "phone", "wechat_account",
// "url", "name", "address", "company", "position", "industry",
// "department", or any kind written by hand), one a line.
TaskMessages extract_task(const std::string& content, const std::string& kind);

struct RewriteStyle {
  std::string tone;           // "friendly", "professional", ...
  std::string format;         // "plain text", "HTML", "JSON", "Markdown", "XML", "CSV"
  std::string writing_style;  // "academic", "business", ...
  std::int64_t length = 30;   // about this many characters, 1 to kMaxRewriteLength
};
// The length a rewrite asks for, from the text or number the dialog writes
// ("30", 30): a whole number from 1 to kMaxRewriteLength, else throws.
std::int64_t rewrite_length(const std::string& text);
// Rewrite `content` in the style given.
TaskMessages rewrite_task(const std::string& content, const RewriteStyle& style);

}  // namespace bx::tools
