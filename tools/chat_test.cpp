// Language-model requests: the answer cleaning and row cutting as tables, and
// the three streams against a loopback service replaying canned SSE streams
// and recording the exact request.
#include "tools/chat.h"

#include <gtest/gtest.h>

#include <chrono>

#include "host/run/event_loop.h"
#include "host/log.h"
#include "host/run/stream.h"
#include "host/testing/files.h"
#include "host/testing/loopback_server.h"

namespace bx::tools {
namespace {

using bx::testing::LoopbackServer;

// One SSE event carrying a chunk with `delta` (a JSON object text).
std::string event(const std::string& delta) {
  return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":" + delta +
         ",\"finish_reason\":null}]}\n\n";
}
// {"field":"text"} with the text escaped for JSON.
std::string delta_json(const std::string& field, const std::string& text) {
  std::string out = "{\"" + field + "\":\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"}";
}
std::string content(const std::string& text) { return event(delta_json("content", text)); }

const std::string kDone = "data: [DONE]\n\n";

ChatRequest request_for(const LoopbackServer& server) {
  ChatRequest r;
  r.api_key = "sk-test-secret-key";
  r.base_url = server.url("/v1");
  r.model = "test-model";
  r.temperature = 0.3;
  r.prompt = "你好";
  r.system_content = "";
  return r;
}

// The events sent a little apart, so that most come in reads of their own.
LoopbackServer::Response sse(std::vector<std::string> events) {
  LoopbackServer::Response r;
  r.content_type = "text/event-stream";
  r.chunks = std::move(events);
  r.chunk_pause = std::chrono::milliseconds(20);
  return r;
}

// A stream shows its answer once per read: the values are some of
// `per_event` (one value per event) in order, ending with its last (events
// that came in one read show once; on a busy machine the first read may
// already hold several). The last value is the answer; "" when the stream
// ended with an error.
template <class T>
void expect_values(const std::vector<T>& got, const std::vector<T>& per_event) {
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), per_event.back());
  std::size_t at = 0;
  for (const T& v : got) {
    while (at < per_event.size() && per_event[at] != v) ++at;
    EXPECT_LT(at, per_event.size()) << "a value out of order or never expected";
    if (at < per_event.size()) ++at;
  }
}

struct Drive {
  std::vector<std::string> values;
  std::vector<CellArray> arrays;
  std::string error;
};
// `after_array` runs after each array (a gated answer's next piece let go).
Drive drive(Stream s, const std::function<void()>& after_array = {}) {
  Drive d;
  try {
    s.drive([&](const Value& v) { d.values.push_back(py_str(v)); }, {},
            [&](const CellArray& a) {
              d.arrays.push_back(a);
              if (after_array) after_array();
            });
  } catch (const std::exception& e) {
    d.error = e.what();
  }
  return d;
}

std::vector<std::string> column(const CellArray& a) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < a.rows(); ++i) out.push_back(py_str(a.at(i, 0)));
  return out;
}

TEST(ChatTextTest, CleaningTrimmingAndPieces) {
  // An unclosed "<think>" hides what follows it only while the answer
  // streams; the finished answer keeps it.
  struct {
    std::string raw, streaming, finished;
  } cleans[] = {
      {"<think>想一想</think>答案", "答案", "答案"},
      {"<think>第一行\n第二行\n</think>\n\n答案", "答案", "答案"},
      {"<think>a</think>x<think>b</think>y", "xy", "xy"},
      {"答案<think>还没想完", "答案", "答案<think>还没想完"},
      {"Use the <think> tag in prompts.", "Use the", "Use the <think> tag in prompts."},
      {"<think>a</think>b <think>c", "b", "b <think>c"},
      {"  \t\u3000答案\u00a0\n", "答案", "答案"},
      {"\x1c\x1f a b \x0b", "a b", "a b"},
      {"Hello World", "Hello World", "Hello World"},
      {"", "", ""},
  };
  for (const auto& c : cleans) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(clean_answer(c.raw, false), c.streaming);
    EXPECT_EQ(clean_answer(c.raw, true), c.finished);
  }
  struct {
    std::string text;
    std::vector<std::string> pieces;
  } splits[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a###b###", {"a", "b", ""}},
      {"a######b", {"a", "", "b"}},
      {"a####b", {"a", "#b"}},
      {" a \n### b", {" a \n", " b"}},
  };
  for (const auto& c : splits) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_pieces(c.text), c.pieces);
  }
  struct {
    std::string answer;
    std::int64_t num;
    std::vector<std::string> rows;
  } gens[] = {
      {" 一 ### 二\n###三", 5, {"一", "二", "三", "", ""}},
      {"a###b###c", 2, {"a", "b"}},
      {"a###b###c", 0, {}},
      {"a###b###c", -1, {"a", "b"}},
      {"a###b", -5, {}},
  };
  for (const auto& c : gens) {
    SCOPED_TRACE(c.answer + " / " + std::to_string(c.num));
    EXPECT_EQ(gen_rows(c.answer, c.num), c.rows);
  }
}

// bt_LLMEx's answers stay beside their inputs as they stream in: a blank
// input row stays empty, rows not answered yet are not there, pieces beyond
// the inputs follow.
TEST(ChatTextTest, AnswerPiecesLandOnTheRowsOfTheirInputs) {
  const std::vector<bool> blank = {false, true, false, true, true, false};
  struct Case {
    std::vector<std::string> pieces;
    std::string rows;  // py_str of each row, "|" between; "-" an empty row
  } cases[] = {
      {{"甲"}, "甲"},
      {{"甲", ""}, "甲|-|"},
      {{"甲", "乙"}, "甲|-|乙"},
      {{"甲", "乙", "丙"}, "甲|-|乙|-|-|丙"},
      {{"甲", "乙", "丙", "多"}, "甲|-|乙|-|-|丙|多"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const Value& v : pieces_on_rows(c.pieces, blank)) shown += (shown.empty() ? "" : "|") + (v.is_empty() ? "-" : py_str(v));
    EXPECT_EQ(shown, c.rows);
  }
  EXPECT_EQ(pieces_on_rows({"a", "b"}, {}).size(), 2u);  // no row marked: the pieces as they are
}

TEST(ChatTextTest, DeepErrorEventsAreRefusedNotWrittenOut) {
  const int deep = 100000;
  const std::string chunk = R"({"error": )" + std::string(deep, '[') + std::string(deep, ']') + "}";
  try {
    parse_chat_chunk(chunk);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the service sent a chunk that is not JSON", 0), 0u);
  }
  // A shallow error object still gives its text.
  EXPECT_THROW(parse_chat_chunk(R"({"error": [[1]]})"), std::runtime_error);
}

TEST(ChatTextTest, SseEventsSurviveAnySplit) {
  const std::string stream = ": keep-alive\r\n\r\ndata: one\r\n\r\nevent: x\ndata: two\ndata: lines\n\ndata:three\n\n";
  for (std::size_t step : {1u, 2u, 7u, 1000u}) {
    SCOPED_TRACE(step);
    SseReader r;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < stream.size(); i += step) r.feed(std::string_view(stream).substr(i, step), got);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two\nlines", "three"}));
  }
}

TEST(ChatStreamTest, SendsTheExactRequest) {
  LoopbackServer server;
  server.route("/v1/chat/completions", sse({content("好"), kDone}));
  Drive d = drive(llm(request_for(server), true));
  EXPECT_EQ(d.values, (std::vector<std::string>{"思考中...", "好"}));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  const auto& req = received[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test-secret-key");
  EXPECT_EQ(req.body,
            "{\"model\":\"test-model\",\"temperature\":0.3,\"messages\":[{\"role\":\"system\",\"content\":\"\"},"
            "{\"role\":\"user\",\"content\":\"你好\"}],\"stream\":true}");
}

TEST(ChatStreamTest, AnswersGrowChunkByChunk) {
  const std::string reasoning_and_content = event("{\"reasoning_content\":\"想\",\"content\":\"答\"}");
  const std::string usage = "data: {\"id\":\"c\",\"choices\":[],\"usage\":{\"total_tokens\":3}}\n\n";
  struct Case {
    std::string name;
    std::vector<std::string> events;
    bool show;
    std::vector<std::string> values;
  } cases[] = {
      {"content", {content("Hello "), content("World"), kDone}, true, {"思考中...", "Hello ", "Hello World"}},
      // Hidden reasoning: words are never glued, the raw text is kept.
      {"trailing blank", {content("Hello "), content("World"), kDone}, false, {"思考中...", "Hello", "Hello World"}},
      {"reasoning shown", {reasoning_and_content, content("案"), kDone}, true, {"思考中...", "想答", "想答案"}},
      {"reasoning hidden", {reasoning_and_content, content("案"), kDone}, false, {"思考中...", "答", "答案"}},
      {"empty chunk repeats", {content("a"), event("{}"), kDone}, true, {"思考中...", "a", "a"}},
      {"usage record skipped", {content("a"), usage, kDone}, true, {"思考中...", "a"}},
      {"think over lines",
       {content("<think>第一行\n"), content("第二行</think>\n"), content("答案")}, false,
       {"思考中...", "", "", "答案"}},
      {"think never closed",
       {content("Use the "), content("<think> tag in prompts.")}, false,
       {"思考中...", "Use the", "Use the", "Use the <think> tag in prompts."}},
      {"think closed at the end",
       {content("<think>嗯"), content("</think>答")}, false, {"思考中...", "", "答"}},
      {"no chunk", {kDone}, false, {"思考中..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.route("/v1/chat/completions", sse(c.events));
    Drive d = drive(llm(request_for(server), c.show));
    EXPECT_EQ(d.error, "");
    expect_values(d.values, c.values);
  }
}

TEST(ChatStreamTest, ErrorsEndTheStream) {
  LoopbackServer server;
  LoopbackServer::Response refused;
  refused.status = 401;
  refused.body = "{\"error\":{\"message\":\"Incorrect API key provided\",\"type\":\"invalid_request_error\"}}";
  server.route("/v1/chat/completions", refused);
  Drive d = drive(llm(request_for(server), true));
  EXPECT_EQ(d.values, (std::vector<std::string>{"思考中..."}));
  EXPECT_EQ(d.error, "Error code: 401 - Incorrect API key provided");

  // A stream cut short: what came is shown, then the transfer's error.
  LoopbackServer cut;
  LoopbackServer::Response r;
  r.content_type = "text/event-stream";
  r.body = content("半");
  r.declared_length = r.body.size() + 100;
  cut.route("/v1/chat/completions", r);
  d = drive(llm(request_for(cut), true));
  EXPECT_EQ(d.values, (std::vector<std::string>{"思考中...", "半"}));
  EXPECT_FALSE(d.error.empty());

  // Nobody listening.
  ChatRequest nowhere = request_for(server);
  nowhere.base_url = "http://127.0.0.1:1/v1";
  d = drive(llm(nowhere, true));
  EXPECT_EQ(d.values, (std::vector<std::string>{"思考中..."}));
  EXPECT_NE(d.error.find("onnect"), std::string::npos) << d.error;
}

TEST(ChatStreamTest, ExampleAndGeneratedRows) {
  // Each event waits until the stream has shown what the one before gave, so
  // every event comes in a read of its own and shows once.
  LoopbackServer server;
  LoopbackServer::Response ex_answer = sse({content(" 甲 ###"), event("{}"), content("乙\n###丙"), kDone});
  ex_answer.gated = true;
  server.route("/v1/chat/completions", ex_answer);
  using Column = std::vector<std::string>;
  auto columns = [](const Drive& d) {
    std::vector<Column> out;
    for (const CellArray& a : d.arrays) out.push_back(column(a));
    return out;
  };
  Drive ex = drive(llm_ex(request_for(server)), [&] { server.release(); });
  EXPECT_EQ(ex.values, (std::vector<std::string>{"思考中..."}));
  EXPECT_EQ(columns(ex), (std::vector<Column>{Column{" 甲 ", ""}, Column{" 甲 ", ""}, Column{" 甲 ", "乙\n", "丙"}}));

  // The empty event shows nothing: it comes with the next one here, so the
  // two arrays let the pieces go.
  LoopbackServer::Response gen_answer = sse({content(" 甲 ###"), event("{}") + content("乙\n###丙"), kDone});
  gen_answer.gated = true;
  LoopbackServer gen_server;  // releases are counted per server
  gen_server.route("/v1/chat/completions", gen_answer);
  Drive gen = drive(llm_gen(request_for(gen_server), 4), [&] { gen_server.release(); });
  EXPECT_EQ(columns(gen), (std::vector<Column>{Column{"甲", "", "", ""}, Column{"甲", "乙", "丙", ""}}));
  server.route("/v1/chat/completions", sse({content(" 甲 ###"), event("{}"), content("乙\n###丙"), kDone}));
  gen = drive(llm_gen(request_for(server), 0));
  ASSERT_FALSE(gen.arrays.empty());
  EXPECT_TRUE(gen.arrays.back().empty());
}

TEST(ChatStreamTest, TinyEventsReadTogetherShowOnce) {
  // 20,000 one-letter events sent at once: the answer is shown once per read
  // of the connection, not once per event (each value is the whole answer so
  // far, so per event the work would grow with the square of its length).
  const int n = 20000;
  std::string body;
  for (int i = 0; i < n; ++i) body += content("x");
  body += kDone;
  LoopbackServer server;
  LoopbackServer::Response r;
  r.content_type = "text/event-stream";
  r.body = body;
  server.route("/v1/chat/completions", r);
  for (bool show : {true, false}) {
    Drive d = drive(llm(request_for(server), show));
    EXPECT_EQ(d.error, "");
    ASSERT_FALSE(d.values.empty());
    EXPECT_EQ(d.values.back(), std::string(n, 'x'));
    EXPECT_LT(d.values.size(), static_cast<std::size_t>(n / 10)) << "values: " << d.values.size();
  }
  Drive ex = drive(llm_ex(request_for(server)));
  ASSERT_FALSE(ex.arrays.empty());
  EXPECT_EQ(column(ex.arrays.back()), std::vector<std::string>{std::string(n, 'x')});
  EXPECT_LT(ex.arrays.size(), static_cast<std::size_t>(n / 10));
}

TEST(ChatStreamTest, SyncCallReturnsTheAnswerAndLogs) {
  testing::TempDir dir("chat_log");
  log::set_file((dir / "brivex.log").string());
  LoopbackServer server;
  server.route("/v1/chat/completions", sse({content("TypeError: x is undefined"), kDone}));
  EXPECT_EQ(llm_sync(request_for(server), false), "TypeError: x is undefined");
  ChatRequest nowhere = request_for(server);
  nowhere.base_url = "http://127.0.0.1:1/v1";
  try {
    llm_sync(nowhere, false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("LLM 调用异常: ", 0), 0u) << e.what();
  }
  log::set_file("");
  const std::string log = testing::read_file(dir / "brivex.log");
  EXPECT_NE(log.find("LLM 同步调用成功"), std::string::npos);
  EXPECT_NE(log.find("LLM 调用过程中发生异常: "), std::string::npos);
  EXPECT_EQ(log.find("sk-test-secret-key"), std::string::npos);
}

TEST(ChatStreamTest, ManyStreamsRunAtOnce) {
  // 50 answers of 5 chunks, held until all 50 are asked: one after another
  // the first would never be answered.
  LoopbackServer server;
  LoopbackServer::Response slow = sse({content("a"), content("b"), content("c"), content("d"), content("e"), kDone});
  slow.together = 50;
  server.route("/v1/chat/completions", slow);
  std::vector<Stream> streams;
  std::vector<std::string> last(50);
  int finished = 0;
  for (int i = 0; i < 50; ++i) streams.push_back(llm(request_for(server), true));
  std::function<void(int)> pull = [&](int i) {
    streams[i].pull([&, i] {
      if (auto v = streams[i].take()) last[i] = py_str(*v);
      if (streams[i].finished()) ++finished;
      else pull(i);
    });
  };
  for (int i = 0; i < 50; ++i) pull(i);
  EventLoop::global().run_until([&] { return finished == 50; });
  EXPECT_EQ(finished, 50);
  for (const auto& v : last) EXPECT_EQ(v, "abcde");
  EXPECT_EQ(server.most_at_once(), 50);
}

}  // namespace
}  // namespace bx::tools
