/*
 * Implements the free helpers declared beside Services: reading an address typed at the range box,
 * the scoped check that runs before that read, and the mappings between message buttons, icons,
 * their names and the button sets a box offers.
 */
#include "host/services/services.h"

#include <utility>

#include "host/application.h"
#include "host/book/workbook.h"

namespace bx {

namespace {

// One process-wide slot, which stays empty until a ScopedTypedRangeCheck fills it.
std::function<Status()>& typed_range_check() {
  static std::function<Status()> check;
  return check;
}

}  // namespace

// Swaps the new check into the slot and keeps the old one. The destructor puts the old one back,
// so nested scopes unwind in reverse order.
ScopedTypedRangeCheck::ScopedTypedRangeCheck(std::function<Status()> check)
    : previous_(std::exchange(typed_range_check(), std::move(check))) {}

ScopedTypedRangeCheck::~ScopedTypedRangeCheck() { typed_range_check() = std::move(previous_); }

// A failing check refuses the address before any workbook is consulted. An address that names no
// sheet is read on the active sheet.
Result<RangeSelection> read_typed_range(const Application& app, std::string_view typed) {
  if (const auto& check = typed_range_check())
    if (Status s = check(); !s.ok()) return s;
  Workbook* book = app.active_workbook();
  if (!book) return Status::NotFound("没有打开的工作簿");
  auto read = read_typed_address(*book, app.active_sheet(), typed);
  if (!read.ok()) return read.status();
  return RangeSelection{read->sheet, std::move(read->areas)};
}

const char* button_name(MessageButton b) {
  switch (b) {
    case MessageButton::kOk: return "ok";
    case MessageButton::kCancel: return "cancel";
    case MessageButton::kYes: return "yes";
    case MessageButton::kNo: return "no";
    case MessageButton::kRetry: return "retry";
  }
  // Reached only for a value outside the enumerators, which is then named "ok".
  return "ok";
}

// A linear search over the five buttons, so every name round-trips with button_name(). Any other
// text, including a different case, yields nullopt.
std::optional<MessageButton> button_from_name(const std::string& name) {
  for (MessageButton b : {MessageButton::kOk, MessageButton::kCancel, MessageButton::kYes, MessageButton::kNo,
                          MessageButton::kRetry})
    if (name == button_name(b)) return b;
  return std::nullopt;
}

const char* icon_name(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInfo: return "info";
    case MessageIcon::kWarning: return "warning";
    case MessageIcon::kError: return "error";
    case MessageIcon::kQuestion: return "question";
  }
  return "info";
}

std::vector<MessageButton> buttons_of(MessageButtons set) {
  using B = MessageButton;
  switch (set) {
    case MessageButtons::kOk: return {B::kOk};
    case MessageButtons::kOkCancel: return {B::kOk, B::kCancel};
    case MessageButtons::kYesNo: return {B::kYes, B::kNo};
    case MessageButtons::kYesNoCancel: return {B::kYes, B::kNo, B::kCancel};
    case MessageButtons::kRetryCancel: return {B::kRetry, B::kCancel};
  }
  return {B::kOk};
}

// An OK-only box cancels with OK and a yes/no box with No. OkCancel, YesNoCancel and RetryCancel
// all cancel with Cancel.
MessageButton cancel_button(MessageButtons set) {
  switch (set) {
    case MessageButtons::kOk: return MessageButton::kOk;
    case MessageButtons::kYesNo: return MessageButton::kNo;
    default: return MessageButton::kCancel;
  }
}

}  // namespace bx
