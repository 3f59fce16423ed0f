// Test seam shared by the places a test must act at one exact moment of a
// run (a file swapped while it is open, a task written while a lock is
// held, a lock turned bad once a task is written, a signal sent before
// handlers are in place): the run holds there
// until a writer has opened a FIFO and closed it again. The test opens the
// FIFO for writing (which returns once the run holds), does its deed and
// closes it. Any thread; does nothing unless the variable is set.
#pragma once

namespace bx {

// With the environment variable `variable` naming a FIFO, waits until a
// writer has opened that FIFO and closed it again; returns at once when the
// variable is unset or empty or the FIFO cannot be opened. Signals that come
// meanwhile are handled and the wait goes on.
void hold_at_test_fifo(const char* variable);

}  // namespace bx
