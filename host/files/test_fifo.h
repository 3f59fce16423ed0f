// Test seam shared by the places a test must act at one exact moment of a
// run (a file swapped while it is open, a task written while a lock is
// held, a lock turned bad once a task is written, a signal sent before
// handlers are in place): the run holds there
// until a writer has opened a FIFO and closed it again. The test opens the
// FIFO for writing (which returns once the run holds), does its deed and
// closes it. Any thread; does nothing unless the variable is set. Each hold
// entered adds one byte to the file FIFO.holds beside the FIFO: a test that
// releases several holds of one FIFO in turn waits for the next byte before
// it opens the FIFO again.
//
// A variable set by mistake never holds a run its person cannot end: a path
// that is no FIFO (/dev/zero, a file, a folder) is not waited on (one line
// on stderr says so), and while the run waits for a writer who never comes,
// the second Ctrl-C (core/stop.h interrupts_counted) ends the wait with a
// line on stderr and the run goes on to its own end of an interrupted run.
#pragma once

namespace bx {

// With the environment variable `variable` naming a FIFO, waits until a
// writer has opened that FIFO and closed it again; returns at once when the
// variable is unset or empty, names no FIFO or the FIFO cannot be opened.
// A first interrupt that comes meanwhile is handled by the program's own
// handler and the wait goes on; a second ends it.
void hold_at_test_fifo(const char* variable);

}  // namespace bx
