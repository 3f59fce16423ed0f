// What a person does in a dialog before pressing OK, for tests that drive a
// dialog headless: pick a range (answered by a FakeDialogHost), set a field,
// choose from a list. Header-only; tests only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dialogs/base/chart_dialog_base.h"
#include "dialogs/base/fake_dialog_host.h"

namespace bx::panel {

struct FakeStep {
  enum Kind { kPick, kSet, kChoose } kind;
  std::string field, value;
  long long cells = 1;  // the size of a picked range
};

inline FakeStep pick_step(std::string field, std::string address, long long cells = 1) {
  return {FakeStep::kPick, std::move(field), std::move(address), cells};
}
inline FakeStep set_step(std::string field, std::string value) {
  return {FakeStep::kSet, std::move(field), std::move(value)};
}
inline FakeStep choose_step(std::string field, std::string value) {
  return {FakeStep::kChoose, std::move(field), std::move(value)};
}

// Runs `steps` on `d` in order; a pick queues its answer on `host` first.
inline void drive(ChartDialogBase& d, FakeDialogHost& host, const std::vector<FakeStep>& steps) {
  for (const auto& s : steps) {
    switch (s.kind) {
      case FakeStep::kPick:
        host.answer_pick(s.value, s.cells);
        d.press_pick(s.field);
        break;
      case FakeStep::kSet: d.type_into(s.field, s.value); break;
      case FakeStep::kChoose: d.choose(s.field, s.value); break;
    }
  }
}

}  // namespace bx::panel
