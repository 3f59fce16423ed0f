/*
 * Builds, sends and reads streamed chat requests. chat_request_json and chat_url form the POST
 * that http_request sends, SseReader cuts the arriving body into event payloads, and
 * parse_chat_chunk reads each payload. chat_stream adds the chunks to one raw text and yields a
 * value once per read of the connection, shaped by its mode through clean_answer, split_pieces,
 * gen_rows or pieces_on_rows. llm, llm_ex and llm_gen only pick that mode, and llm_sync drives llm
 * to its end, keeping the last value after the thinking status; answers of status 400 and above
 * become runtime_error through throw_answer_error.
 */
#include "tools/chat.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "host/files/json_read.h"
#include "host/log.h"
#include "host/net/http_client.h"
#include "host/run/stream.h"

namespace bx::tools {

namespace {

// Decodes the code point starting at s[i] (a lead byte); its length in *len.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte's high bits; a continuation or invalid byte counts as
  // length 1, so callers always move forward. Example: the bytes E4 B8 8A give n = 3, cp = 0x4,
  // then 0x138, then 0x4E0A.
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of s is read as one byte, so no read goes past s.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *len = static_cast<std::size_t>(n);
  return cp;
}

// Python's str.isspace(), which re's \s follows for text.
bool is_py_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

net::HttpRequest http_request(const ChatRequest& r) {
  return net::HttpRequest::post(chat_url(r.base_url), chat_request_json(r),
                                {{"Content-Type", "application/json"},
                                 {"Accept", "text/event-stream"},
                                 {"Authorization", "Bearer " + r.api_key}});
}

// The error of an answer of 400 and above, with the service's own message.
[[noreturn]] void throw_answer_error(const net::HttpBody& body, const net::ChannelError& e) {
  Result<net::HttpResponse> answer = body.result();
  // With no answer, or a status below 400, the channel's own message is kept.
  if (!answer.ok() || answer->status < 400) throw std::runtime_error(e.what());
  std::string detail = trim_space(answer->body);
  // The message of a JSON {"error": {"message": ...}} object replaces the trimmed body; any other
  // JSON keeps the body.
  if (Result<nlohmann::json> parsed = parse_json_bounded(answer->body, "the answer"); parsed.ok()) {
    const nlohmann::json& j = *parsed;
    if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
        j["error"]["message"].is_string())
      detail = j["error"]["message"].get<std::string>();
  }
  // A page (a proxy's or server's error page) shown on one line.
  std::string one_line;
  // Collapses each run of newline, return, tab or space into one space and drops those at the
  // start, e.g. "a\n\n  b" becomes "a b".
  for (char c : detail) {
    const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (space && (one_line.empty() || one_line.back() == ' ')) continue;
    one_line += space ? ' ' : c;
  }
  detail = one_line;
  if (detail.size() > 500) {
    std::size_t cut = 500;
    while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
    detail = detail.substr(0, cut) + "...";
  }
  throw std::runtime_error("Error code: " + std::to_string(answer->status) + " - " + detail);
}

std::vector<Value> as_values(const std::vector<std::string>& texts) {
  return std::vector<Value>(texts.begin(), texts.end());
}

}  // namespace

std::string chat_request_json(const ChatRequest& r) {
  // ordered_json keeps the insertion order model, temperature, messages, stream.
  nlohmann::ordered_json j;
  j["model"] = r.model;
  j["temperature"] = r.temperature;
  j["messages"] = nlohmann::ordered_json::array(
      {{{"role", "system"}, {"content", r.system_content}}, {{"role", "user"}, {"content", r.prompt}}});
  j["stream"] = true;
  // The replace handler writes invalid UTF-8 in the prompt as U+FFFD instead of letting dump
  // throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string chat_url(const std::string& base_url) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/chat/completions";
}

void SseReader::feed(std::string_view piece, std::vector<std::string>& payloads) {
  // buffer_ keeps a line without its newline until a later piece completes it; data_ and has_data_
  // keep an event's data lines until its blank line.
  buffer_.append(piece);
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(buffer_.data() + start, nl - start);
    // Accepts CRLF as well as LF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {  // the end of an event
      if (has_data_) payloads.push_back(data_);
      data_.clear();
      has_data_ = false;
    } else if (line.substr(0, 5) == "data:") {
      std::string_view v = line.substr(5);
      // Only the one space after "data:" is removed; several data lines of one event are joined
      // with "\n".
      if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      if (has_data_) data_ += '\n';
      data_.append(v);
      has_data_ = true;
    }  // comments (":") and other fields (event, id, retry) are not used
  }
  // Drops only the complete lines, so an unfinished line waits in buffer_.
  buffer_.erase(0, start);
}

ChatDelta parse_chat_chunk(const std::string& payload) {
  // Bounded: a chunk nested without end is refused, never built (nor later
  // written out again, which recurses once per level).
  Result<nlohmann::json> parsed = parse_json_bounded(payload, "a chunk");
  // Only the first 200 bytes of the payload go into the message.
  if (!parsed.ok()) throw std::runtime_error("the service sent a chunk that is not JSON: " + payload.substr(0, 200));
  nlohmann::json j = std::move(*parsed);
  if (j.contains("error")) {
    const auto& e = j["error"];
    std::string msg = e.is_object() && e.contains("message") && e["message"].is_string()
                          ? e["message"].get<std::string>()
                          : e.dump();
    throw std::runtime_error(msg);
  }
  ChatDelta d;
  if (!j.contains("choices") || !j["choices"].is_array() || j["choices"].empty()) {
    d.skip = true;
    return d;
  }
  const auto& choice = j["choices"][0];
  // A choice without a delta object gives an empty delta that is not skipped, so the stream still
  // counts it as answered.
  if (!choice.is_object() || !choice.contains("delta") || !choice["delta"].is_object()) return d;
  const auto& delta = choice["delta"];
  if (delta.contains("content") && delta["content"].is_string()) d.content = delta["content"].get<std::string>();
  if (delta.contains("reasoning_content") && delta["reasoning_content"].is_string())
    d.reasoning = delta["reasoning_content"].get<std::string>();
  return d;
}

std::string trim_space(std::string_view s) {
  std::size_t b = 0, len = 0;
  while (b < s.size() && is_py_space(decode_at(s, b, &len))) b += len;
  std::size_t e = s.size();
  while (e > b) {
    std::size_t lead = e - 1;
    while (lead > b && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    // Stops when the bytes before e are not one complete sequence (lead + len short of e), so a
    // broken tail is kept.
    if (!is_py_space(decode_at(s, lead, &len)) || lead + len != e) break;
    e = lead;
  }
  return std::string(s.substr(b, e - b));
}

std::string clean_answer(const std::string& raw, bool finished) {
  static const std::string open = "<think>", close = "</think>";
  std::string out;
  std::size_t pos = 0;
  // Example: "<think>x</think>上海是一座城市" gives "上海是一座城市"; "ab<think>x" gives "ab" while streaming
  // and "ab<think>x" once finished.
  while (true) {
    std::size_t o = raw.find(open, pos);
    if (o == std::string::npos) {
      out.append(raw, pos, std::string::npos);
      break;
    }
    out.append(raw, pos, o - pos);
    std::size_t c = raw.find(close, o + open.size());
    if (c == std::string::npos) {
      // Still thinking while the answer streams: hide the rest for now. A
      // finished answer keeps an unclosed tag and what follows it.
      if (finished) out.append(raw, o, std::string::npos);
      break;
    }
    pos = c + close.size();
  }
  return trim_space(out);
}

std::vector<std::string> split_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  // Example: "C###D" gives {"C", "D"}, "###" gives {"", ""}, and "" gives {""}.
  for (std::size_t m; (m = text.find("###", pos)) != std::string::npos; pos = m + 3)
    pieces.push_back(text.substr(pos, m - pos));
  pieces.push_back(text.substr(pos));
  return pieces;
}

std::vector<std::string> gen_rows(const std::string& answer, std::int64_t num) {
  std::vector<std::string> pieces = split_pieces(answer);
  std::size_t take = pieces.size();
  // Example with "a###b###c": num 5 gives a, b, c, "", ""; num -1 gives a, b; num -5 gives no
  // rows.
  if (num >= 0) take = std::min<std::size_t>(take, static_cast<std::size_t>(num));
  else take = static_cast<std::size_t>(-num) >= take ? 0 : take - static_cast<std::size_t>(-num);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < take; ++i) rows.push_back(trim_space(pieces[i]));
  while (num >= 0 && rows.size() < static_cast<std::size_t>(num)) rows.emplace_back();
  return rows;
}

std::vector<Value> pieces_on_rows(const std::vector<std::string>& pieces, const std::vector<bool>& blank) {
  std::vector<Value> rows;
  std::size_t next = 0;
  // Example: pieces {"C", "D"} with blank {false, true, false} give C, empty, D; the loop stops
  // once the pieces run out, so later blank rows are not added yet.
  for (std::size_t i = 0; i < blank.size() && next < pieces.size(); ++i)
    rows.push_back(blank[i] ? Value() : Value(pieces[next++]));
  for (; next < pieces.size(); ++next) rows.emplace_back(pieces[next]);
  return rows;
}

// ---- streams ------------------------------------------------------------------

// The three streams share one reading loop; `Mode` picks what is yielded.
enum class Mode { kAnswer, kAnswerWithReasoning, kPieces, kRows };

namespace {

Stream chat_stream(ChatRequest request, Mode mode, std::int64_t num, std::vector<bool> blank = {}) {
  // The status is yielded before the request is built or sent.
  co_yield Value(kThinking);
  net::HttpRequest http = http_request(request);
  net::HttpOptions options;
  net::HttpBody body = net::open_body(http, options);
  SseReader sse;
  std::string raw;
  std::vector<std::string> payloads;
  std::string shown;  // kAnswer: the value last yielded
  bool answered = false;
  bool done = false;
  while (!done) {
    std::optional<std::string> piece;
    try {
      piece = co_await body.next();
    } catch (const net::ChannelError& e) {
      // Only channel errors are turned into answer errors; errors from parse_chat_chunk pass
      // through unchanged.
      throw_answer_error(body, e);
    }
    // A body that ends without "[DONE]" ends the loop the same way.
    if (!piece) break;
    // Every piece received by now is read before the answer is shown again:
    // one value per read, not one per event, so that an answer sent in many
    // tiny events costs what it costs in a few (each value is the whole
    // answer so far).
    payloads.clear();
    sse.feed(*piece, payloads);
    // Pieces already queued are fed too, so one value covers all of them.
    while (body.queued() > 0) {
      piece = co_await body.next();  // ready: does not wait
      if (!piece) break;
      sse.feed(*piece, payloads);
    }
    bool grown = false;
    for (const std::string& payload : payloads) {
      // Payloads after "[DONE]" in the same batch are not read.
      if (trim_space(payload) == "[DONE]") {
        done = true;
        break;
      }
      ChatDelta d = parse_chat_chunk(payload);
      if (d.skip) continue;
      answered = true;
      // In reasoning mode each chunk adds its reasoning and then its content to raw.
      if (mode == Mode::kAnswerWithReasoning) raw += d.reasoning;
      else if (mode == Mode::kRows && d.content.empty()) continue;  // rows change with content only
      raw += d.content;
      grown = true;
    }
    // Usage records, empty rows chunks or a lone "[DONE]" yield nothing new.
    if (!grown) continue;
    if (mode == Mode::kAnswerWithReasoning) {
      co_yield Value(raw);
    } else if (mode == Mode::kAnswer) {
      shown = clean_answer(raw, false);
      co_yield Value(shown);
    } else if (mode == Mode::kPieces) {
      CellArray rows = CellArray::column(pieces_on_rows(split_pieces(raw), blank));
      co_yield rows;
    } else {
      CellArray rows = CellArray::column(as_values(gen_rows(raw, num)));
      co_yield rows;
    }
  }
  // Only a final clean that differs from the streamed one, such as an unclosed "<think>", yields
  // again; with no chunk answered the last value stays the thinking status.
  if (mode == Mode::kAnswer && answered) {
    std::string final_answer = clean_answer(raw, true);
    if (final_answer != shown) co_yield Value(final_answer);
  }
}

}  // namespace

Stream llm(ChatRequest request, bool show_reasoning) {
  return chat_stream(std::move(request), show_reasoning ? Mode::kAnswerWithReasoning : Mode::kAnswer, 0);
}

Stream llm_ex(ChatRequest request, std::vector<bool> blank) {
  return chat_stream(std::move(request), Mode::kPieces, 0, std::move(blank));
}

Stream llm_gen(ChatRequest request, std::int64_t num) { return chat_stream(std::move(request), Mode::kRows, num); }

std::string llm_sync(const ChatRequest& request, bool show_reasoning) {
  std::string last;
  bool status_seen = false;
  try {
    Stream s = llm(request, show_reasoning);
    s.drive([&](const Value& v) {
      // The first value is always the thinking status; if nothing follows it, the result is "".
      if (!status_seen) {
        status_seen = true;  // the thinking status, not an answer
        return;
      }
      last = py_str(v);
    });
  } catch (const std::exception& e) {
    // Any exception is logged and then thrown again with its message wrapped.
    log::info(std::string("LLM 调用过程中发生异常: ") + e.what());
    throw std::runtime_error(std::string("LLM 调用异常: ") + e.what());
  }
  log::info("LLM 同步调用成功");
  return last;
}

}  // namespace bx::tools
