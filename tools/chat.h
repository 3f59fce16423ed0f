// Language-model requests (`bt_LLM`, `bt_LLMEx`, `bt_LLMGen`): one streamed
// chat request to an OpenAI-compatible service, its answer shown growing in
// the calling cell.
//
// Wire form: POST {base_url}/chat/completions with the JSON fields model,
// temperature, messages (system, then user; the system message is always
// sent) and stream=true, in that order; the key goes in
// "Authorization: Bearer <key>" and is never logged. The answer is read as
// server-sent events ("data: {chunk}" lines, "data: [DONE]" at the end)
// through the host's HTTP client on the event loop, so many cells stream at
// once. Of each chunk only choices[0].delta.content and
// .reasoning_content are read; a chunk with an empty `choices` (a usage
// record) is skipped.
//
// Failures end the stream with the error (the host shows it in the cell):
// the transfer's error (unreachable address, cut stream), or an error answer
// as "Error code: <status> - <the service's message or body>".
//
// Streams run on the loop thread; the pure helpers anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace bx {
class Stream;
}

namespace bx::tools {

struct ChatRequest {
  std::string api_key;
  std::string base_url;
  std::string model;
  double temperature = 0.7;
  std::string prompt;          // the user message
  std::string system_content;  // the system message (sent even when empty)
};

// The thinking status every language-model stream starts with.
inline constexpr char kThinking[] = "思考中...";

// The request body (fields in the order above).
std::string chat_request_json(const ChatRequest& r);
// "{base_url}/chat/completions" (one "/" between them).
std::string chat_url(const std::string& base_url);

// Splits a server-sent event stream into its data payloads. Feed it the
// body as it arrives, in pieces of any size.
class SseReader {
 public:
  // Appends the data payloads of the events completed by `piece`.
  void feed(std::string_view piece, std::vector<std::string>& payloads);

 private:
  std::string buffer_;
  std::string data_;
  bool has_data_ = false;
};

// One streamed chunk. `skip` when its `choices` is empty.
struct ChatDelta {
  bool skip = false;
  std::string content;    // "" when absent or null
  std::string reasoning;  // reasoning_content; "" when absent or null
};
// Throws std::runtime_error for a payload that is not a chunk (not JSON, an
// "error" object sent in the stream).
ChatDelta parse_chat_chunk(const std::string& payload);

// The answer as shown with the reasoning hidden: every "<think>...</think>"
// block removed (across lines), then white space trimmed at both ends
// (Python's \s). An opening "<think>" whose closing tag has not come hides
// what follows it while the answer still streams (`finished` false); a
// finished answer keeps it and its text.
std::string clean_answer(const std::string& raw, bool finished = true);
// Trims Python's \s white space at both ends.
std::string trim_space(std::string_view s);
// The pieces of `text` between the markers "###" (k markers, k + 1 pieces).
std::vector<std::string> split_pieces(const std::string& text);
// llmGen's rows: the first `num` pieces of `answer` (for a negative num, all
// but the last |num|), trimmed, padded with "" to `num` rows.
std::vector<std::string> gen_rows(const std::string& answer, std::int64_t num);
// llmEx's column, every answer beside its input: `blank[i]` marks a blank
// row of the input range (row i of its cells, row by row), which stays
// empty; the pieces fill the other rows in order, and the pieces beyond
// them follow the last row. Rows after the last piece are not given yet (the
// column grows as the answer streams). With no row marked, the pieces as
// they are.
std::vector<Value> pieces_on_rows(const std::vector<std::string>& pieces, const std::vector<bool>& blank);

// The streams show the answer again once per read of the connection, after
// every chunk received by then (never once per chunk: an answer in many tiny
// chunks costs what it costs in a few).
//
// `bt_LLM`: "思考中...", then the whole answer so far:
// reasoning and content as they arrive when `show_reasoning`, else the
// content of the raw answer cleaned by clean_answer() (the raw text is kept,
// so pieces are never glued together); when the answer ends with a
// "<think>" never closed, one last value shows the finished answer.
Stream llm(ChatRequest request, bool show_reasoning);
// `bt_LLMEx`: "思考中...", then the answer's pieces as one
// column (unchanged, empty pieces included), laid on the input rows by
// pieces_on_rows() (`blank`: the input range's blank rows).
Stream llm_ex(ChatRequest request, std::vector<bool> blank = {});
// The most rows bt_LLMGen fills: a sheet's rows.
inline constexpr std::int64_t kMaxGenRows = 1048576;

// `bt_LLMGen`: "思考中...", then, once content came, gen_rows() as one
// column. REQUIRES: 1 <= num <= kMaxGenRows (the caller refuses
// other counts before anything is sent).
Stream llm_gen(ChatRequest request, std::int64_t num);

// Runs llm() to its end in the calling thread and returns the final answer.
// Log lines (info): "LLM 同步调用成功" on success; on failure "LLM
// 调用过程中发生异常: <message>" and then std::runtime_error("LLM 调用异常:
// <message>"). An answer that merely mentions "Error" is an answer.
// REQUIRES: not on the event loop's thread (it runs the loop itself).
std::string llm_sync(const ChatRequest& request, bool show_reasoning);

}  // namespace bx::tools
