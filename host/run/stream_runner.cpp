/*
 * Schedules progress streams on the global event loop. Each stream is held in an Entry that add()
 * either starts at once or places in the waiting_ queue when every network slot is taken. start()
 * puts the entry in running_ and pulls it, and each ready callback reaches on_ready(), which
 * passes on the yielded value or array and then pulls again or calls finish(). finish() frees the
 * entry's network slot and calls start_waiting(), so queued streams start in arrival order.
 * poll_stop() runs on every add and before every further pull; once it trips, stop_all() ends
 * everything and stopped_ stays true from then on.
 */
#include "host/run/stream_runner.h"

#include "core/cell_array.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include "host/run/event_loop.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/run/stream.h"

namespace bx {

// Accepts only one to six ASCII digits whose value is at least 1, so the std::stoul calls never
// see a sign, a decimal point or a number too large to convert. For example "3" gives 3, while
// "0", "-2", "2.5", "many" and "" log a warning and give the default.
std::size_t max_network_streams(const Settings& settings) {
  auto text = settings.get("net.max_streams");
  if (!text) return kDefaultMaxNetworkStreams;
  const std::string& t = *text;
  bool digits = !t.empty() && t.size() <= 6;
  for (char c : t) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits && std::stoul(t) >= 1) return std::stoul(t);
  log::warning("ignoring setting net.max_streams=" + t + " (not a whole number from 1)");
  return kDefaultMaxNetworkStreams;
}

// Bookkeeping for one added stream; the shared_ptr keeps the coroutine frame alive while the entry
// sits in running_ or waiting_.
struct StreamRunner::Entry {
  std::shared_ptr<Stream> stream;
  Callbacks cb;
  bool network = false;
  bool started = false;
  // Cleared by finish() and stop_all(); on_ready ignores a ready callback for an entry that is no
  // longer live.
  bool live = true;  // running or waiting
  // Lets finish() erase the entry from running_ in constant time; it only means something once
  // started is true.
  std::list<EntryPtr>::iterator pos;  // in running_, once started
};

// A limit of 0 is raised to 1, so a network stream can always get a slot and the queue can drain.
StreamRunner::StreamRunner(std::size_t max_network, std::function<bool()> should_stop)
    : max_network_(max_network == 0 ? 1 : max_network), should_stop_(std::move(should_stop)) {}

// Closing destroys each coroutine frame; on_end is not called here.
StreamRunner::~StreamRunner() {
  for (auto& e : running_) e->stream->close();
  for (auto& e : waiting_) e->stream->close();
}

// A null or already finished stream, or any stream after a stop, is reported through on_end with
// started false and never enters either list.
void StreamRunner::add(std::shared_ptr<Stream> stream, Callbacks callbacks) {
  auto e = std::make_shared<Entry>();
  e->stream = std::move(stream);
  e->cb = std::move(callbacks);
  if (!e->stream || e->stream->finished()) {
    if (e->cb.on_end) e->cb.on_end({End::kFinished, {}, false});
    return;
  }
  e->network = e->stream->network();
  if (poll_stop()) {
    e->stream->close();
    if (e->cb.on_end) e->cb.on_end({End::kStopped, {}, false});
    return;
  }
  // Only network streams queue; a plain stream starts even while every network slot is taken.
  if (e->network && running_network_ >= max_network_) {
    waiting_.push_back(std::move(e));
    return;
  }
  start(e);
}

// The network count and peak are raised before on_start runs, so a stream added from on_start
// already sees this slot as taken.
void StreamRunner::start(const EntryPtr& e) {
  if (e->network) {
    ++running_network_;
    if (running_network_ > peak_network_) peak_network_ = running_network_;
  }
  e->started = true;
  e->pos = running_.insert(running_.end(), e);
  if (e->cb.on_start) e->cb.on_start();
  pull(e);
}

void StreamRunner::pull(const EntryPtr& e) {
  // The frame holds the callback: a weak reference keeps the entry (which
  // holds the frame) from owning itself.
  std::weak_ptr<Entry> weak = e;
  // The ready callback may arrive after the entry is gone; lock() then fails and the callback does
  // nothing.
  e->stream->pull([this, weak] {
    if (auto x = weak.lock()) on_ready(x);
  });
}

// Hands over at most one item per ready call. take() is tried first, and only when it is empty is
// take_array() checked; without on_array, an array goes to on_value as its top-left cell, or as an
// empty Value when the array is empty.
void StreamRunner::on_ready(const EntryPtr& e) {
  if (!e->live) return;
  if (auto v = e->stream->take()) {
    if (e->cb.on_value) e->cb.on_value(*v);
  } else if (auto a = e->stream->take_array()) {
    if (e->cb.on_array) e->cb.on_array(*a);
    else if (e->cb.on_value) e->cb.on_value(a->empty() ? Value() : a->at(0, 0));
  }
  if (!e->live) return;  // on_value added a stream after a stop, which closed this one too
  // A finished body ends kFinished, or kFailed with the exception it threw, with started true
  // either way.
  if (e->stream->finished()) {
    Ending ending{End::kFinished, {}, true};
    try {
      e->stream->rethrow_if_failed();
    } catch (...) {
      ending.how = End::kFailed;
      ending.error = std::current_exception();
    }
    finish(e, ending);
    return;
  }
  // A stop asked for by the value just shown ends the stream here, before
  // its body runs any further.
  if (poll_stop()) return;
  pull(e);
}

// The slot is freed and the stream closed before on_end runs, so a stream added from on_end can
// take the slot directly; start_waiting() then fills whatever slots are still free.
void StreamRunner::finish(const EntryPtr& e, Ending ending) {
  e->live = false;
  running_.erase(e->pos);
  if (e->network) --running_network_;
  e->stream->close();
  if (e->cb.on_end) e->cb.on_end(ending);
  start_waiting();
}

void StreamRunner::start_waiting() {
  while (!stopped_ && !waiting_.empty() && running_network_ < max_network_) {
    EntryPtr next = std::move(waiting_.front());
    waiting_.pop_front();
    start(next);
  }
}

// should_stop_ is consulted only until it first returns true; after that stopped_ alone gives the
// answer.
bool StreamRunner::poll_stop() {
  if (!stopped_ && should_stop_ && should_stop_()) stop_all();
  return stopped_;
}

// Moves both lists out first, so on_end callbacks that call add() find empty lists and stopped_
// already set, and each stream they add is ended kStopped at once. Entries that were running
// report started true; waiting ones report false.
void StreamRunner::stop_all() {
  stopped_ = true;
  std::list<EntryPtr> running = std::move(running_);
  std::deque<EntryPtr> waiting = std::move(waiting_);
  running_.clear();
  waiting_.clear();
  running_network_ = 0;
  auto end = [](const EntryPtr& e) {
    e->live = false;
    e->stream->close();
    if (e->cb.on_end) e->cb.on_end({End::kStopped, {}, e->started});
  };
  for (const auto& e : running) end(e);
  for (const auto& e : waiting) end(e);
}

// Alternates between running the loop and failing stuck streams. When the loop runs out of work
// while streams remain, each live running stream is finished kFailed, which may start waiting
// ones, and the loop is run again.
void StreamRunner::run_until(const std::function<bool()>& done) {
  EventLoop& loop = EventLoop::global();
  auto finished = [&] { return poll_stop() || idle() || (done && done()); };
  while (!finished()) {
    if (loop.run_until(finished)) break;
    // The loop has nothing left to do, yet these streams still wait.
    std::list<EntryPtr> stuck = running_;
    for (const auto& e : stuck)
      if (e->live)
        finish(e, {End::kFailed,
                   std::make_exception_ptr(std::runtime_error("stream is waiting for something that can never happen")),
                   true});
  }
}

}  // namespace bx
