/*
 * Replays answers-file steps on a dialog, one per timer callback on the dialog's own loop.
 * run_dialog_step turns an action into the dialog's pick, type, choose or press call. run_next
 * keeps the index of the next step, records the first failure and closes the window, or closes it
 * a second after the last step when it is still open.
 */
#include "dialogs/base/dialog_replay.h"

#include <cstdio>
#include <stdexcept>

#include "dialogs/base/chart_dialog_base.h"
#include "host/files/test_fifo.h"
#include "host/log.h"

namespace bx::panel {

void run_dialog_step(ChartDialogBase& d, const DialogStep& step) {
  if (step.queue_answers) step.queue_answers();
  switch (step.action) {
    case DialogStep::Action::kPick:
      d.press_pick(step.target);
      return;
    case DialogStep::Action::kSet:
      d.type_into(step.target, step.value);
      return;
    case DialogStep::Action::kChoose:
      d.choose(step.target, step.value);
      return;
    case DialogStep::Action::kPress:
      // "ok", "cancel", "example" and "help" are taken first; any other target is looked up as a
      // button label.
      if (step.target == "ok") d.press_ok();
      else if (step.target == "cancel") d.press_cancel();
      else if (step.target == "example") d.press_example();
      else if (step.target == "help") d.press_help_link();
      else d.press_button(step.target);
      return;
  }
}

DialogReplay::DialogReplay(ChartDialogBase& dialog, std::vector<DialogStep> steps)
    : dialog_(dialog), steps_(std::move(steps)) {}

DialogReplay::~DialogReplay() { hold_at_test_fifo("BRIVEX_TEST_STEP_FIFO"); }

void DialogReplay::start() {
  dialog_.view().after(300, [this] { run_next(); });
}

void DialogReplay::run_next() {
  DialogView& view = dialog_.view();
  // A step such as OK or Cancel may have closed the window; the chain of timers stops here.
  if (view.destroyed()) return;
  if (next_ == steps_.size()) {
    view.after(1000, [this] {
      left_open_ = true;
      dialog_.view().destroy();
    });
    return;
  }
  hold_at_test_fifo("BRIVEX_TEST_STEP_FIFO");
  // next_ is advanced before the step runs, so the failure message numbers steps from one: the
  // first step reads "第1步".
  const DialogStep& step = steps_[next_++];
  try {
    run_dialog_step(dialog_, step);
  } catch (const std::exception& e) {
    refused_ = dynamic_cast<const RefusedAnswer*>(&e) != nullptr;
    failure_ = "第" + std::to_string(next_) + "步 " + step.text + ": " + e.what();
    log::error("回放失败: " + *failure_);
    std::fprintf(stderr, "回放失败: %s\n", failure_->c_str());
    view.destroy();
    return;
  }
  view.after(150, [this] { run_next(); });
}

}  // namespace bx::panel
