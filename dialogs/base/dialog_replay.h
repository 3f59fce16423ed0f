// DialogReplay: a person's use of a dialog replayed from the steps of an
// answers file (host/scripted_services.h holds the vocabulary). show() starts
// one when the services hand over steps; the steps run inside the dialog's
// own modal loop, in a real window or a headless one alike.
//
// Timing: the first step runs 300 ms after the loop starts, each next one
// 150 ms after the previous, so what a step started (the insertion 100 ms
// after OK, a list hidden 100 ms after focus leaves) happens first. A step
// that cannot be done (no such field or button) or that no person could do
// (a choice not in the list, a text typed where only "选择" fills the field:
// RefusedAnswer) ends the replay: the reason is kept, logged and printed,
// and the window is closed without writing. When the steps run out with the window still open
// (a person would still be looking at it) it closes 1 s later.
//
// Test seam: with BRIVEX_TEST_STEP_FIFO naming a FIFO, the replay holds
// before each step it runs, and once more when it ends (its dialog closed,
// before the caller saves the book), until a writer has opened and closed
// it (host/files/test_fifo.h): a test changes the workbook there as another
// program would while a person fills the dialog.
//
// Dialog thread only; lives as long as its dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/services/services.h"

namespace bx::panel {

class ChartDialogBase;

class DialogReplay {
 public:
  DialogReplay(ChartDialogBase& dialog, std::vector<DialogStep> steps);
  ~DialogReplay();
  DialogReplay(const DialogReplay&) = delete;
  DialogReplay& operator=(const DialogReplay&) = delete;
  // Schedules the steps on the dialog's loop.
  void start();

  // The first step that failed and why ("第2步 {...}: 没有字段: x").
  const std::optional<std::string>& failure() const { return failure_; }
  // Whether that step was refused as no person could do it (RefusedAnswer).
  bool refused() const { return refused_; }
  // Whether the steps ran out with the window still open.
  bool left_open() const { return left_open_; }

 private:
  void run_next();
  ChartDialogBase& dialog_;
  std::vector<DialogStep> steps_;
  std::size_t next_ = 0;
  std::optional<std::string> failure_;
  bool left_open_ = false;
  bool refused_ = false;
};

// Does one step on the dialog as a person would; throws std::invalid_argument
// (or the dialog's own error) when it cannot be done.
void run_dialog_step(ChartDialogBase& dialog, const DialogStep& step);

}  // namespace bx::panel
