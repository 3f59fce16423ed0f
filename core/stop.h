// A stop asked of long computations (Ctrl-C, a run's time limit), seen by the
// kernels that can run long over a large range: distinct rows, groups,
// pivots. The program that runs formulas installs its check for as long as
// they run (StopCheck); a kernel polls with poll_stop(i) in its loops, which
// looks at a flag every 65,536 steps, and gives up by throwing Stopped. The
// cell then shows #N/A "stopped before it finished" (host/calc/cell_error.h);
// the other formulas go on, and what finished is kept.
//
// Any thread: the check itself is called by one thread at a time.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace bx {

// What a kernel throws when it saw the stop.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "stopped before it finished"; }
};

// Installs `check` (true: stop) for the time it lives; one at a time (a
// second one replaces the first until it goes). Once the check says true the
// stop stays asked until the StopCheck goes. The check is called by one
// thread at a time, so it need not be safe from several.
class StopCheck {
 public:
  explicit StopCheck(std::function<bool()> check);
  ~StopCheck();
  StopCheck(const StopCheck&) = delete;
  StopCheck& operator=(const StopCheck&) = delete;

  // Calls the check now (after another thread's call ends): true once the
  // stop was asked. For the thread that runs the formulas and polls itself.
  bool check_now();

 private:
  std::function<bool()> previous_;  // the check this one replaced, back when it goes
};

// True once the stop was asked. Cheap and never blocking: the check itself
// is called at most once every 10 ms (by whichever thread asks first), the
// answer kept in between. False while no check is installed.
bool stop_requested() noexcept;

// The interrupts (Ctrl-C) a person sent the program: its signal handler
// counts each one (async-signal-safe). A wait that nothing else would end (a
// test hold, host/files/test_fifo.h) gives up at the second one counted
// while it waits.
void count_interrupt() noexcept;
unsigned interrupts_counted() noexcept;

// A kernel's poll at step i of a loop: every 65,536 steps (not at step 0, so
// a loop shorter than that never stops) throws Stopped once the stop was asked.
inline void poll_stop(std::size_t i) {
  if ((i & 0xffff) == 0 && i != 0 && stop_requested()) throw Stopped();
}

}  // namespace bx
