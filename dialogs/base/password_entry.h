// PasswordEntry: the display logic of a masked text entry with an optional
// placeholder hint (shown in grey, unmasked, while the entry is empty and
// unfocused) and a switch between masked and clear display.
//
// The entry's text lives in a FieldVar (the widget's text variable); the
// view applies look() to the widget after every change. Dialog thread only;
// nothing fails.
#pragma once

#include <memory>
#include <string>

#include "dialogs/base/dialog_view.h"
#include "dialogs/base/field_var.h"

namespace bx::panel {

class PasswordEntry {
 public:
  // `masked` is the `show "*"` the entry is made with. Runs focus_out once,
  // so an empty entry starts with the hint, unmasked and grey.
  PasswordEntry(std::shared_ptr<FieldVar> text, std::string placeholder = "", std::string placeholder_color = "grey",
                bool masked = true);

  void focus_in();
  void focus_out();
  // Clear <-> masked; the text is written twice (empty, then itself).
  void toggle_visibility();
  // The text, or "" while it equals the placeholder.
  std::string get_value() const;

  EntryLook look() const { return look_; }
  bool show_plaintext() const { return show_plaintext_; }
  const std::string& placeholder() const { return placeholder_; }
  const std::string& placeholder_color() const { return placeholder_color_; }

 private:
  std::shared_ptr<FieldVar> text_;
  std::string placeholder_;
  std::string placeholder_color_;
  bool show_plaintext_ = false;
  EntryLook look_;
};

// The eye button's text: U+1F441 when an installed font has the glyph and
// the toolkit can show it, else a plain glyph.
std::string eye_button_text();

}  // namespace bx::panel
