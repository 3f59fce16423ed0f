/*
 * Keeps a placeholder hint in a password field while it is empty and unfocused. focus_out fills in
 * the placeholder with hint colour and no mask; focus_in clears it and restores masking according
 * to the visibility toggle. get_value hides the placeholder, so a field showing it reads as empty.
 */
#include "dialogs/base/password_entry.h"

#include <fontconfig/fontconfig.h>

namespace bx::panel {

PasswordEntry::PasswordEntry(std::shared_ptr<FieldVar> text, std::string placeholder, std::string placeholder_color,
                             bool masked)
    : text_(std::move(text)), placeholder_(std::move(placeholder)), placeholder_color_(std::move(placeholder_color)) {
  look_.masked = masked;
  // Starting in the unfocused state shows the placeholder when the initial text is empty.
  focus_out();
}

void PasswordEntry::focus_in() {
  if (text_->get() != placeholder_) return;
  text_->set("");
  look_.hint_colour = false;
  look_.masked = !show_plaintext_;
}

void PasswordEntry::focus_out() {
  if (!text_->get().empty()) return;
  text_->set(placeholder_);
  look_.hint_colour = true;
  look_.masked = false;
}

void PasswordEntry::toggle_visibility() {
  show_plaintext_ = !show_plaintext_;
  std::string current = text_->get();
  look_.masked = !show_plaintext_;
  // Setting the text twice runs every write trace, even though the text ends up unchanged.
  text_->set("");
  text_->set(current);
}

std::string PasswordEntry::get_value() const {
  std::string current = text_->get();
  // A typed text equal to the placeholder also reads as empty.
  return current == placeholder_ ? std::string() : current;
}

std::string eye_button_text() {
  // The font check runs once, on the first call, and its result is reused afterwards.
  static const std::string text = [] {
    // Tk 8.6 keeps texts in UTF-16-like units and cannot draw characters
    // beyond U+FFFF reliably; a font with the glyph is still required.
    bool have = false;
    if (FcInit()) {
      FcPattern* pat = FcPatternCreate();
      FcCharSet* cs = FcCharSetCreate();
      FcCharSetAddChar(cs, 0x1F441);
      FcPatternAddCharSet(pat, FC_CHARSET, cs);
      FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
      FcFontSet* fs = FcFontList(nullptr, pat, os);
      have = fs && fs->nfont > 0;
      if (fs) FcFontSetDestroy(fs);
      FcObjectSetDestroy(os);
      FcCharSetDestroy(cs);
      FcPatternDestroy(pat);
    }
    return have ? std::string("\xF0\x9F\x91\x81") : std::string("\xE2\x97\x89");  // 👁 or ◉
  }();
  return text;
}

}  // namespace bx::panel
