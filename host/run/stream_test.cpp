/*
 * Tests Stream and its awaitables on the global event loop with the manual clock, plus three
 * EventLoop tests on loops of their own. collect() drives a stream to its end and returns every
 * yielded value. The cases check lazy start, value order, closing at each kind of suspension
 * (timer, worker pool, sub-stream, child process), error propagation, and run_process with its
 * argv, working folder, exit codes and large output. TearDown expects no pending timers, so each
 * test that closes a stream mid-sleep also checks that its timer was cancelled.
 */
#include "host/run/stream.h"
#include "host/process/child_process.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <filesystem>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/run/event_loop.h"

namespace bx {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { EventLoop::global().use_manual_clock(true); }
  void TearDown() override {
    // Nothing a test left behind may still be pending.
    EXPECT_EQ(EventLoop::global().pending_timers(), 0u);
    EventLoop::global().use_manual_clock(false);
  }
  // drive() without should_stop runs to the end and rethrows a body's error, so collect() passes
  // that error on to the test.
  static std::vector<Value> collect(Stream& s) {
    std::vector<Value> got;
    s.drive([&](const Value& v) { got.push_back(v); });
    return got;
  }
};

// Yields the status text, then 0 to n-1 each after one pause, then the final text: n + 2 values,
// for example 5 when n is 3. *resumed counts the wake-ups after each sleep.
Stream statuses(int n, milliseconds pause, int* resumed = nullptr) {
  co_yield Value("处理中");
  for (int i = 0; i < n; ++i) {
    co_await sleep_for(pause);
    if (resumed) ++*resumed;
    co_yield Value(static_cast<std::int64_t>(i));
  }
  co_yield Value("已下载");
}

// Ten one-second sleeps move the manual clock forward by exactly ten seconds.
TEST_F(StreamTest, DeliversEveryValueInOrderAndSleepsOnTheManualClock) {
  auto t0 = EventLoop::global().now();
  Stream s = statuses(10, seconds(1));
  std::vector<Value> want{Value("处理中")};
  for (int i = 0; i < 10; ++i) want.push_back(Value(static_cast<std::int64_t>(i)));
  want.push_back(Value("已下载"));
  EXPECT_EQ(collect(s), want);
  EXPECT_TRUE(s.finished());
  // The ten waits were the manual clock's (a real wait leaves it standing).
  EXPECT_EQ(EventLoop::global().now() - t0, seconds(10));
}

// Because of the initial suspend, creating the stream and running the loop leave the body
// unstarted; only pull() runs it.
TEST_F(StreamTest, NothingRunsUntilPulled) {
  bool started = false;
  auto body = [&]() -> Stream {
    started = true;
    co_yield Value(1);
  };
  Stream s = body();
  EventLoop::global().run_until([] { return false; });
  EXPECT_FALSE(started);
  bool ready = false;
  s.pull([&] { ready = true; });
  EXPECT_TRUE(started);
  EXPECT_FALSE(ready);  // the callback comes from the loop, never from inside the body
  EventLoop::global().run_until([&] { return ready; });
  EXPECT_EQ(s.take(), Value(1));
  // take() hands a value over once; a second call gets nullopt.
  EXPECT_EQ(s.take(), std::nullopt);
}

// Sets its flag when destroyed, showing whether a local of the coroutine frame was destroyed.
struct Sentinel {
  bool* destroyed;
  ~Sentinel() { *destroyed = true; }
};

// drive() stops after the third value and closes the stream while it sleeps. Running the loop
// afterwards resumes nothing, and TearDown confirms that the timer was cancelled.
TEST_F(StreamTest, ClosingEarlyStopsTheBodyAndItsTimers) {
  int resumed = 0;
  bool destroyed = false;
  auto body = [&]() -> Stream {
    Sentinel guard{&destroyed};
    for (int i = 0;; ++i) {
      co_yield Value(static_cast<std::int64_t>(i));
      co_await sleep_for(seconds(1));
      ++resumed;
    }
  };
  Stream s = body();
  std::vector<Value> got;
  bool completed = s.drive([&](const Value& v) { got.push_back(v); }, [&] { return got.size() == 3; });
  EXPECT_FALSE(completed);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(destroyed);  // locals of the body were destroyed at its suspension point
  int before = resumed;
  EventLoop::global().run_until([] { return false; });
  EXPECT_EQ(resumed, before);
}

// Stream a is closed while its 5 s timer is pending, which takes the timer count from 1 to 0. So
// stream b, created later, gets exactly its own three wake-ups and a gets none.
TEST_F(StreamTest, TimerOfAClosedStreamNeverFiresIntoALaterOne) {
  int a_resumed = 0, b_resumed = 0;
  {
    Stream a = statuses(3, seconds(5), &a_resumed);
    bool ready = false;
    a.pull([&] { ready = true; });
    EventLoop::global().run_until([&] { return ready; });  // "处理中" yielded
    ready = false;
    a.pull([&] { ready = true; });  // now waiting on its 5 s timer
    EXPECT_EQ(EventLoop::global().pending_timers(), 1u);
    a.close();
    EXPECT_EQ(EventLoop::global().pending_timers(), 0u);
    EXPECT_FALSE(ready);
  }
  Stream b = statuses(3, seconds(1), &b_resumed);
  // statuses(3, ...) yields 3 + 2 = 5 values.
  EXPECT_EQ(collect(b).size(), 5u);
  EXPECT_EQ(a_resumed, 0);
  EXPECT_EQ(b_resumed, 3);
}

// The ready callback is posted rather than called inside pull(); closing before the loop runs it
// leaves the promise's alive flag false, so the callback does nothing.
TEST_F(StreamTest, ReadyCallbackOfAClosedStreamIsDropped) {
  Stream s = statuses(1, seconds(1));
  bool ready = false;
  s.pull([&] { ready = true; });  // yields at once; the callback is posted
  s.close();
  EventLoop::global().run_until([] { return false; });
  EXPECT_FALSE(ready);
}

// The value yielded before the throw still reaches on_value; drive() then rethrows, and the stream
// reports finished.
TEST_F(StreamTest, BodyErrorEndsTheStreamAfterItsValues) {
  auto body = []() -> Stream {
    co_yield Value("连接");
    raise_value_error("坏了");
  };
  Stream s = body();
  std::vector<Value> got;
  try {
    s.drive([&](const Value& v) { got.push_back(v); });
    ADD_FAILURE() << "no error";
  } catch (const CallError& e) {
    EXPECT_STREQ(e.what(), "坏了");
  }
  EXPECT_EQ(got, std::vector<Value>{Value("连接")});
  EXPECT_TRUE(s.finished());
}

// A body that runs a sub-stream as one of its steps and passes its values on.
Stream passes_on(Stream sub, bool* after) {
  // sub is a parameter and so lives in the frame, outliving each next_value await as required.
  co_yield Value("开始");
  while (auto v = co_await next_value(sub)) co_yield std::move(*v);
  *after = true;
  co_yield Value("之后");
}

// The sub-stream's values appear between the outer body's own. When the sub-stream fails, its
// error is rethrown in the outer body, so the text after the loop never runs.
TEST_F(StreamTest, SubStreamValuesPassThroughAndItsErrorEndsTheBody) {
  bool after = false;
  Stream s = passes_on(statuses(2, seconds(1)), &after);
  EXPECT_EQ(collect(s), (std::vector<Value>{Value("开始"), Value("处理中"), Value(std::int64_t{0}),
                                            Value(std::int64_t{1}), Value("已下载"), Value("之后")}));
  EXPECT_TRUE(after);

  auto failing = []() -> Stream {
    co_yield Value("连接");
    raise_value_error("坏了");
  };
  after = false;
  Stream f = passes_on(failing(), &after);
  std::vector<Value> got;
  EXPECT_THROW(f.drive([&](const Value& v) { got.push_back(v); }), CallError);
  EXPECT_EQ(got, (std::vector<Value>{Value("开始"), Value("连接")}));
  EXPECT_FALSE(after);

  // Closing the body while it waits on the sub-stream's timer ends both.
  int resumed = 0;
  {
    // Destroying c at the closing brace, while it waits on the inner timer, also destroys the
    // sub-stream held in its frame; nothing is resumed afterwards.
    Stream c = passes_on(statuses(3, seconds(1), &resumed), &after);
    int n = 0;
    c.drive([&](const Value&) { ++n; }, [&] { return n >= 3; });
  }
  const int before = resumed;
  EventLoop::global().run_until([] { return false; });
  EXPECT_EQ(resumed, before);  // and TearDown finds no timer left
}

// Lambdas that capture nothing, or only a reference, are trivially destructible, so offload()
// accepts them inline. Exceptions thrown on the worker, for both value and void results, are
// rethrown at the co_await.
TEST_F(StreamTest, OffloadRunsOnAWorkerAndResumesOnTheLoop) {
  const auto loop_thread = std::this_thread::get_id();
  auto body = [&]() -> Stream {
    auto worker = co_await offload([] { return std::this_thread::get_id(); });
    // The job ran on another thread, but the body resumes on the loop thread.
    EXPECT_NE(worker, loop_thread);
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
    int n = co_await offload([] { return 41 + 1; });
    co_yield Value(n);
    bool ran = false;
    co_await offload([&ran] { ran = true; });  // void works too
    co_yield Value(ran);
    std::string caught;
    try {
      co_await offload([]() -> int { throw std::runtime_error("pool failure"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    co_yield Value(caught);
    try {
      co_await offload([] { throw std::runtime_error("void failure"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    co_yield Value(caught);
  };
  Stream s = body();
  EXPECT_EQ(collect(s), (std::vector<Value>{Value(42), Value(true), Value("pool failure"), Value("void failure")}));
}

// The job blocks on a shared_future until it is released, so the stream is closed while the pool
// job is still running. After the release the job completes, and its posted resumption is dropped.
TEST_F(StreamTest, ClosingDuringOffloadDiscardsTheResult) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> work_done{false};
  bool resumed = false;
  auto body = [&]() -> Stream {
    co_yield Value("start");
    // Named first because a captured shared_future is not trivially destructible, and offload()
    // rejects such a lambda written inline.
    auto job = [released, &work_done] {
      released.wait();
      work_done = true;
    };
    co_await offload(job);
    resumed = true;
    co_yield Value("after");
  };
  {
    Stream s = body();
    bool ready = false;
    s.pull([&] { ready = true; });
    EventLoop::global().run_until([&] { return ready; });
    s.pull([] {});  // now waiting on the pool
    s.close();
  }
  release.set_value();
  EventLoop::global().run_until([] { return false; });  // waits for the pool job to post back
  EXPECT_TRUE(work_done);
  EXPECT_FALSE(resumed);
}

// argv is taken by value, so it lives in the frame until the child has started.
Stream watch_child(std::vector<std::string> argv, ProcessResult* r, bool* ended) {
  *r = co_await run_process(std::move(argv));
  *ended = true;
}

// The watcher sub-stream is pulled once and left to wait on its child. Meanwhile the outer body
// yields a frame, sleeps one manual second and checks ended again, until the child has exited.
TEST_F(StreamTest, SpinnerTurnsWhileAChildRuns) {
  // The pattern of the download tools: frames once a (manual) second until
  // the job has ended, then the final text.
  auto body = []() -> Stream {
    co_yield Value("处理中");
    bool ended = false;
    ProcessResult r;
    // Built element by element rather than from a braced list of literals, following the g++ 12
    // note in the stream header.
    std::vector<std::string> argv(2);
    argv[0] = "sleep";
    argv[1] = "0.2";
    Stream watcher = watch_child(argv, &r, &ended);
    watcher.pull([] {});
    std::vector<std::string> frames(3);
    frames[0] = "|";
    frames[1] = "/";
    frames[2] = "-";
    std::size_t i = 0;
    while (!ended) {
      co_yield Value(frames[i]);
      i = (i + 1) % frames.size();
      co_await sleep_for(seconds(1));
    }
    co_yield Value(r.exit_code == 0 ? "已下载" : "执行出错");
  };
  Stream s = body();
  auto got = collect(s);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), Value("处理中"));
  EXPECT_EQ(got.back(), Value("已下载"));
  const char* frames[] = {"|", "/", "-"};
  // Entry k between the first and the last is frame (k-1) mod 3; for example k = 4 gives "|"
  // again.
  for (std::size_t k = 1; k + 1 < got.size(); ++k) EXPECT_EQ(got[k], Value(frames[(k - 1) % 3])) << k;
}

// Runs one child through a stream and returns its ProcessResult. When chunks is given, on_output
// appends each chunk of standard output to it.
ProcessResult run_child(std::vector<std::string> argv, std::string* chunks = nullptr, std::string cwd = {}) {
  ProcessResult out;
  auto body = [&]() -> Stream {
    std::function<void(const std::string&)> on_output;
    if (chunks) on_output = [chunks](const std::string& c) { *chunks += c; };
    out = co_await run_process(argv, on_output, cwd);
  };
  Stream s = body();
  s.drive([](const Value&) {});
  return out;
}

// The shell-like text in argv comes back unchanged in echo's output because no shell runs.
// Failures to start give exit_code -1 and a start_error instead of an exception, and cat ends at
// once because its standard input is empty.
TEST_F(StreamTest, RunProcessCases) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string cwd;
    int exit_code;
    std::string out;
    bool err_empty;
    std::string start_error_part;
  } cases[] = {
      {"output", {"echo", "hello", "world; rm -rf /"}, "", 0, "hello world; rm -rf /\n", true, ""},
      {"exit code", {"false"}, "", 1, "", true, ""},
      {"standard error", {"ls", "/nonexistent-brivex"}, "", 2, "", false, ""},
      {"working folder", {"pwd"}, "/usr", 0, "/usr\n", true, ""},
      {"missing program", {"no-such-program-brivex"}, "", -1, "", true, "No such file or directory"},
      {"missing folder", {"pwd"}, "/no/such/dir", -1, "", true, "No such file or directory"},
      {"empty argv", {}, "", -1, "", true, "no program"},
      {"stdin is empty", {"cat"}, "", 0, "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = run_child(c.argv, nullptr, c.cwd);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.empty(), c.err_empty) << r.err;
    if (c.start_error_part.empty()) EXPECT_EQ(r.start_error, "");
    else EXPECT_NE(r.start_error.find(c.start_error_part), std::string::npos) << r.start_error;
  }
}

TEST_F(StreamTest, RunProcessStreamsLargeOutputWithoutStalling) {
  std::string chunks;
  // Far more than a pipe holds, on both pipes at once.
  ProcessResult r = run_child({"sh", "-c", "head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2"}, &chunks);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 200000u);
  // on_output saw every byte of standard output, in order.
  EXPECT_EQ(chunks, r.out);
}

// mkdtemp makes a fresh folder for the marker, which the child creates after 0.2 s. The stream is
// closed while it waits on run_process, yet the child still finishes and leaves the marker, and
// the body is never resumed.
TEST_F(StreamTest, ClosingWhileAChildRunsLeavesItToFinish) {
  std::string dir = "/tmp/brivex-child-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string marker = dir + "/done";
  bool resumed = false;
  std::vector<std::string> argv{"sh", "-c", "sleep 0.2; touch " + marker};
  auto body = [&]() -> Stream {
    co_yield Value("start");
    co_await run_process(argv);
    resumed = true;
  };
  {
    Stream s = body();
    bool ready = false;
    s.pull([&] { ready = true; });
    EventLoop::global().run_until([&] { return ready; });
    s.pull([] {});
    s.close();
  }
  EventLoop::global().run_until([] { return false; });  // drains and reaps the child
  EXPECT_FALSE(resumed);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  std::filesystem::remove_all(dir);
}

// Plain posts run before timers, timers run in deadline order with ties in creation order, and
// cancelling twice or an unknown id has no effect. run_until returns false once no work is left,
// and the manual clock has then moved to the last deadline, 1000 ms.
TEST(EventLoopTest, ManualTimersFireInDeadlineOrderAndCancelHolds) {
  EventLoop loop;
  loop.use_manual_clock(true);
  auto t0 = loop.now();
  std::vector<int> fired;
  loop.post_after(milliseconds(1000), [&] { fired.push_back(1000); });
  loop.post_after(milliseconds(10), [&] { fired.push_back(10); });
  auto cancelled = loop.post_after(milliseconds(500), [&] { fired.push_back(500); });
  loop.post_after(milliseconds(10), [&] { fired.push_back(11); });  // same deadline: creation order
  loop.post([&] { fired.push_back(0); });
  loop.cancel(cancelled);
  loop.cancel(cancelled);  // twice is harmless
  loop.cancel(12345);
  EXPECT_FALSE(loop.run_until([] { return false; }));
  EXPECT_EQ(fired, (std::vector<int>{0, 10, 11, 1000}));
  EXPECT_EQ(loop.now() - t0, milliseconds(1000));
  EXPECT_EQ(loop.pending_timers(), 0u);
}

// With the real clock, a post from another thread runs before the 30 ms timer, and the second
// run_until finds nothing more to run.
TEST(EventLoopTest, RealClockTimersAndCrossThreadPosts) {
  EventLoop loop;
  std::vector<std::string> seen;
  auto start = std::chrono::steady_clock::now();
  loop.post_after(milliseconds(30), [&] { seen.push_back("timer"); });
  // An expired timer cancelled before the loop ran never fires.
  auto gone = loop.post_after(milliseconds(0), [&] { seen.push_back("cancelled"); });
  loop.cancel(gone);
  std::thread t([&] { loop.post([&] { seen.push_back("posted"); }); });
  t.join();
  loop.run_until([&] { return seen.size() == 2; });
  EXPECT_EQ(seen, (std::vector<std::string>{"posted", "timer"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
  loop.run_until([] { return false; });
  EXPECT_EQ(seen.size(), 2u);
}

// work_started() keeps run_until from returning while the job sleeps on the pool, until the posted
// work_finished() runs. run_for() returns after its 60 ms even with a 10 s timer still pending.
TEST(EventLoopTest, RunUntilWaitsForOutsideWorkAndRunForReturns) {
  EventLoop loop;
  bool back = false;
  loop.work_started();
  loop.offload([&] {
    std::this_thread::sleep_for(milliseconds(20));
    loop.post([&] {
      back = true;
      loop.work_finished();
    });
  });
  loop.run_until([] { return false; });  // returns only once the job posted back
  EXPECT_TRUE(back);
  auto start = std::chrono::steady_clock::now();
  loop.post_after(milliseconds(10000), [] {});
  loop.run_for(milliseconds(60));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(60));
  EXPECT_LT(took, milliseconds(10000));  // did not wait for the timer
}

}  // namespace
}  // namespace bx
