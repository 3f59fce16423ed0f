// Runs progress streams side by side on the host's event loop: the streams of
// one recalculation (host/calc/recalc.h) and the stream of `brivex eval`.
//
// A stream added is started (pulled) at once, except a network stream
// (Stream::network()) while `max_network` of them are running: it waits in
// line, first come first started, until one of them ends. Every running
// stream advances whenever the loop has something for it, so fifty streams
// that each wait ten seconds take ten seconds together, not five hundred.
//
// Each stream's callbacks run on the loop thread: `on_start` once when it is
// pulled for the first time, `on_value` for every value it yields, in order
// (`on_array` for every array),
// and `on_end` exactly once, last (also for a stream that never started).
// Callbacks may add further streams.
//
// Stopping: `should_stop` is polled while run_until() runs the loop; once it
// is true every running and waiting stream is closed (ending kStopped) and a
// stream added later is closed at once. A stream that waits for something
// that can never happen (the loop has no work left) ends kFailed.
//
// Host thread only (the thread that runs the event loop). Not re-entrant:
// run_until() must not be called from a callback.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>

#include "core/cell_array.h"
#include "core/value.h"

namespace bx {

class Settings;
class Stream;

// How many network streams run at once: the setting `net.max_streams`, a
// whole number from 1 (default 8; a setting that is no such number is
// logged and ignored).
std::size_t max_network_streams(const Settings& settings);
inline constexpr std::size_t kDefaultMaxNetworkStreams = 8;

class StreamRunner {
 public:
  enum class End { kFinished, kFailed, kStopped };
  struct Ending {
    End how = End::kFinished;
    std::exception_ptr error;  // kFailed: what the body threw
    bool started = false;      // whether the stream was ever pulled
  };
  struct Callbacks {
    std::function<void()> on_start;
    std::function<void(const Value&)> on_value;
    std::function<void(const Ending&)> on_end;
    // For a yielded array; unset: on_value gets its top-left value.
    std::function<void(const CellArray&)> on_array;
  };

  explicit StreamRunner(std::size_t max_network = kDefaultMaxNetworkStreams, std::function<bool()> should_stop = {});
  // Closes the streams still running or waiting, without calling back.
  ~StreamRunner();
  StreamRunner(const StreamRunner&) = delete;
  StreamRunner& operator=(const StreamRunner&) = delete;

  // Starts `stream`, or queues it (see above). A null or finished stream ends
  // at once (kFinished), as does any stream after a stop (kStopped).
  void add(std::shared_ptr<Stream> stream, Callbacks callbacks);

  // Runs the loop until `done()` (optional) is true, every stream has ended
  // or the runner stopped. Returns at once when no stream is running.
  void run_until(const std::function<bool()>& done = {});

  std::size_t running() const { return running_.size(); }
  std::size_t waiting() const { return waiting_.size(); }
  bool idle() const { return running_.empty() && waiting_.empty(); }
  bool stopped() const { return stopped_; }
  // Network streams running now, and the most that ever ran at once.
  std::size_t running_network() const { return running_network_; }
  std::size_t peak_network() const { return peak_network_; }

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;
  void start(const EntryPtr& e);
  void pull(const EntryPtr& e);
  void on_ready(const EntryPtr& e);
  void finish(const EntryPtr& e, Ending ending);
  void start_waiting();
  bool poll_stop();
  void stop_all();

  std::size_t max_network_;
  std::function<bool()> should_stop_;
  std::list<EntryPtr> running_;
  std::deque<EntryPtr> waiting_;
  std::size_t running_network_ = 0;
  std::size_t peak_network_ = 0;
  bool stopped_ = false;
};

}  // namespace bx
