/*
 * Tests StreamRunner on the global event loop switched to its manual clock, so sleeps advance
 * simulated time and elapsed_ms() measures it exactly. Streams come from small coroutine bodies
 * such as slow(), wrapped by shared() with their network flag, and a Seen records what the
 * callbacks reported for each one. The cases cover array delivery, concurrent timing, network slot
 * queuing, stopping, failures, streams added from callbacks and parsing of net.max_streams.
 * TearDown requires that no timer is left pending, which checks that closed streams cancelled
 * theirs.
 */
#include "host/run/stream_runner.h"

#include "core/cell_array.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/run/event_loop.h"
#include "host/settings.h"
#include "host/run/stream.h"

namespace bx {
namespace {

using std::chrono::milliseconds;

class StreamRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { EventLoop::global().use_manual_clock(true); }
  void TearDown() override {
    EXPECT_EQ(EventLoop::global().pending_timers(), 0u);
    EventLoop::global().use_manual_clock(false);
  }
  static long long elapsed_ms(EventLoop::Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(EventLoop::global().now() - since).count();
  }
};

// Waits `steps` times `pause`, yielding "k/steps" after each; counts how many
// bodies run at once in *live.
Stream slow(int steps, milliseconds pause, int* live = nullptr, int* peak = nullptr) {
  // live and peak are only touched when live is given, so peak must then be non-null as well.
  if (live) {
    ++*live;
    if (*live > *peak) *peak = *live;
  }
  for (int k = 1; k <= steps; ++k) {
    co_await sleep_for(pause);
    Value step(std::to_string(k) + "/" + std::to_string(steps));
    co_yield step;
  }
  // Reached only when the body runs to its end; a stream closed earlier leaves *live raised.
  if (live) --*live;
}

// The flag is set before add(), which reads network() once when the stream is added.
std::shared_ptr<Stream> shared(Stream s, bool network = false) {
  auto p = std::make_shared<Stream>(std::move(s));
  p->set_network(network);
  return p;
}

// Records what the runner reported for one stream.
struct Seen {
  bool started = false;
  std::vector<std::string> values;
  std::optional<StreamRunner::Ending> end;
  // The callbacks capture this, so a Seen must stay in place while the runner uses them; the
  // vectors of Seen are sized up front and never grow. on_array is left unset here.
  StreamRunner::Callbacks callbacks() {
    return {[this] { started = true; }, [this](const Value& v) { values.push_back(py_str(v)); },
            [this](const StreamRunner::Ending& e) { end = e; }};
  }
};

// Yields a status text, then a 2x2 array.
CellArray two_rows() { return CellArray::from_rows({{Value("a"), Value(1)}, {Value("b"), Value(2)}}); }
// Two yields: first a single Value, then a CellArray, exercising both yield_value overloads.
Stream rows_after_status() {
  co_yield Value("正在抓取");
  co_yield two_rows();
}

// The first stream has on_array and sees the 2x2 array as 4 cells; the second lacks it, so
// on_value gets the top-left cell "a".
TEST_F(StreamRunnerTest, ArraysGoToTheirOwnCallbackOrShowTheirFirstCell) {
  Seen with, without;
  std::vector<std::size_t> sizes;
  StreamRunner runner;
  auto cb = with.callbacks();
  cb.on_array = [&](const CellArray& a) { sizes.push_back(a.rows() * a.cols()); };
  runner.add(shared(rows_after_status()), cb);
  runner.add(shared(rows_after_status()), without.callbacks());
  runner.run_until();
  EXPECT_EQ(with.values, (std::vector<std::string>{"正在抓取"}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4}));
  EXPECT_EQ(without.values, (std::vector<std::string>{"正在抓取", "a"}));
}

TEST_F(StreamRunnerTest, FiftySlowStreamsTakeTheSlowestOnesTimeNotTheSum) {
  // Stream i waits 10 times (i+1)*10 ms: the slowest 5 s, all of them 127.5 s.
  const int n = 50;
  std::vector<Seen> seen(n);
  StreamRunner runner;
  auto t0 = EventLoop::global().now();
  for (int i = 0; i < n; ++i) runner.add(shared(slow(10, milliseconds((i + 1) * 10))), seen[i].callbacks());
  // None of these is a network stream, so all fifty start at once and none waits.
  EXPECT_EQ(runner.running(), static_cast<std::size_t>(n));
  runner.run_until();
  // All fifty sleep side by side, so the manual clock stops at the slowest stream's 10 × 500 ms =
  // 5000 ms.
  EXPECT_EQ(elapsed_ms(t0), 5000);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(seen[i].end);
    EXPECT_EQ(seen[i].end->how, StreamRunner::End::kFinished);
    ASSERT_EQ(seen[i].values.size(), 10u);
    EXPECT_EQ(seen[i].values.back(), "10/10");
  }
  EXPECT_TRUE(runner.idle());
}

TEST_F(StreamRunnerTest, NetworkStreamsTakeTurnsForTheirSlots) {
  // 20 network streams of 1 s with 8 slots: three waves; plain streams never wait.
  int live = 0, peak = 0;
  std::vector<Seen> net(20), plain(5);
  StreamRunner runner(8);
  auto t0 = EventLoop::global().now();
  for (auto& s : net) runner.add(shared(slow(2, milliseconds(500), &live, &peak), true), s.callbacks());
  for (auto& s : plain) runner.add(shared(slow(1, milliseconds(100))), s.callbacks());
  // The first eight network streams take the slots and the other twelve queue; the five plain ones
  // start regardless.
  EXPECT_EQ(runner.running(), 8u + 5u);
  EXPECT_EQ(runner.waiting(), 12u);
  EXPECT_FALSE(net[8].started);
  runner.run_until();
  // Each network stream takes 2 × 500 ms = 1 s, and 20 streams in 8 slots run as 8, 8 and 4, which
  // makes three seconds.
  EXPECT_EQ(elapsed_ms(t0), 3000);
  // The peak counts bodies that actually began, so a queued stream's body does not run before it
  // gets a slot.
  EXPECT_EQ(peak, 8);
  EXPECT_EQ(runner.peak_network(), 8u);
  for (auto& s : net) EXPECT_EQ(s.values, (std::vector<std::string>{"1/2", "2/2"}));
  for (auto& s : plain) EXPECT_EQ(s.values, (std::vector<std::string>{"1/1"}));
}

TEST_F(StreamRunnerTest, StopClosesRunningAndWaitingStreamsAndLaterOnes) {
  int values = 0;
  // Two slots, and a stop once three values have been seen in total; the stop is polled after each
  // value, so the third one closes all four streams.
  StreamRunner runner(2, [&] { return values >= 3; });
  std::vector<Seen> seen(4);
  for (auto& s : seen) {
    auto cb = s.callbacks();
    auto inner = cb.on_value;
    cb.on_value = [&values, inner](const Value& v) {
      ++values;
      inner(v);
    };
    runner.add(shared(slow(100, milliseconds(10)), true), std::move(cb));
  }
  runner.run_until();
  EXPECT_TRUE(runner.stopped());
  EXPECT_EQ(values, 3);  // no stream ran on once the stop was asked for
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(seen[i].end);
    EXPECT_EQ(seen[i].end->how, StreamRunner::End::kStopped);
    EXPECT_EQ(seen[i].end->started, i < 2);  // two slots: the others never started
  }
  Seen late;
  // After the stop, add() ends a new stream at once, without starting it.
  runner.add(shared(slow(1, milliseconds(10))), late.callbacks());
  ASSERT_TRUE(late.end);
  EXPECT_FALSE(late.started);
  EXPECT_EQ(late.end->how, StreamRunner::End::kStopped);
}

Stream failing() {
  co_yield Value("开始");
  co_await sleep_for(milliseconds(5));
  raise_value_error("坏了");
}

// Suspends on an awaiter that arms nothing, so the loop runs out of work and run_until ends this
// stream kFailed.
Stream waits_forever() {
  co_yield Value("等待");
  co_await std::suspend_always();  // nothing will ever resume it
}

// One stream that throws and one that is stuck each end kFailed, while the third still yields its
// three values and finishes.
TEST_F(StreamRunnerTest, FailedAndStuckStreamsEndAsFailuresWhileOthersFinish) {
  StreamRunner runner;
  Seen bad, stuck, good;
  runner.add(shared(failing()), bad.callbacks());
  runner.add(shared(waits_forever()), stuck.callbacks());
  runner.add(shared(slow(3, milliseconds(20))), good.callbacks());
  runner.run_until();
  ASSERT_TRUE(bad.end && stuck.end && good.end);
  EXPECT_EQ(bad.values, std::vector<std::string>{"开始"});
  EXPECT_EQ(bad.end->how, StreamRunner::End::kFailed);
  try {
    std::rethrow_exception(bad.end->error);
  } catch (const CallError& e) {
    EXPECT_STREQ(e.what(), "坏了");
  }
  EXPECT_EQ(stuck.end->how, StreamRunner::End::kFailed);
  EXPECT_EQ(good.end->how, StreamRunner::End::kFinished);
  EXPECT_EQ(good.values.size(), 3u);
}

// The first run_until returns after one value, with the stream still running. The second finishes
// it, and its on_end adds another stream that the same call then runs to completion.
TEST_F(StreamRunnerTest, RunUntilReturnsWhenAskedAndCallbacksMayAddStreams) {
  StreamRunner runner;
  Seen first, second;
  auto cb = first.callbacks();
  auto inner_end = cb.on_end;
  cb.on_end = [&](const StreamRunner::Ending& e) {
    inner_end(e);
    runner.add(shared(slow(1, milliseconds(50))), second.callbacks());
  };
  runner.add(shared(slow(2, milliseconds(50))), std::move(cb));
  runner.run_until([&] { return first.values.size() == 1; });
  EXPECT_EQ(first.values.size(), 1u);
  EXPECT_FALSE(first.end);
  runner.run_until();
  ASSERT_TRUE(second.end);
  EXPECT_EQ(second.values, std::vector<std::string>{"1/1"});
}

// Covers an unset setting, valid values and each rejected form: zero, a sign, letters, a decimal
// point and an empty string.
TEST(MaxNetworkStreamsTest, SettingOrDefault) {
  struct {
    const char* text;
    std::size_t want;
  } cases[] = {{nullptr, 8}, {"3", 3}, {"1", 1}, {"0", 8}, {"-2", 8}, {"many", 8}, {"2.5", 8}, {"", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    Settings s;
    if (c.text) s.set("net.max_streams", c.text);
    EXPECT_EQ(max_network_streams(s), c.want);
  }
}

}  // namespace
}  // namespace bx
