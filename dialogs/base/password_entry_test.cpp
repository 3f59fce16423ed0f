/*
 * Tests drive PasswordEntry over an in-memory field variable and check the look it computes on
 * focus changes, on the eye toggle and with a placeholder. They also check which glyph the eye
 * button gets.
 */
#include "dialogs/base/password_entry.h"

#include <gtest/gtest.h>

namespace bx::panel {
namespace {

// Records each value written to the variable through its write trace, so a test can check the
// order of writes, such as the empty-then-text pair from the eye.
struct Recorder {
  std::shared_ptr<MemoryVar> var;
  std::vector<std::string> writes;
  explicit Recorder(std::string initial) : var(std::make_shared<MemoryVar>(std::move(initial))) {
    var->trace_write([this] { writes.push_back(var->get()); });
  }
};

TEST(PasswordEntry, EmptyFieldStartsUnmaskedGreyAndMasksOnFocus) {
  Recorder r("");
  PasswordEntry e(r.var);
  EXPECT_FALSE(e.look().masked);
  EXPECT_TRUE(e.look().hint_colour);
  e.focus_in();
  EXPECT_TRUE(e.look().masked);
  EXPECT_FALSE(e.look().hint_colour);
  r.var->set("secret");
  e.focus_out();  // a filled entry keeps its text, colour and mask
  EXPECT_TRUE(e.look().masked);
  EXPECT_EQ(e.get_value(), "secret");
  r.var->set("");
  e.focus_out();  // an emptied one turns unmasked and grey again
  EXPECT_FALSE(e.look().masked);
  EXPECT_TRUE(e.look().hint_colour);
}

TEST(PasswordEntry, DefaultTextStartsMaskedAndTheEyeWritesTwice) {
  Recorder r("k3y");
  PasswordEntry e(r.var);
  EXPECT_TRUE(e.look().masked);
  EXPECT_FALSE(e.look().hint_colour);
  e.focus_in();
  e.focus_out();
  EXPECT_TRUE(e.look().masked);
  // Drops the writes made while building and focusing, so only the toggle's writes are compared.
  r.writes.clear();
  e.toggle_visibility();
  EXPECT_FALSE(e.look().masked);
  EXPECT_EQ(r.writes, (std::vector<std::string>{"", "k3y"}));
  e.toggle_visibility();
  EXPECT_TRUE(e.look().masked);
  EXPECT_EQ(r.var->get(), "k3y");
}

TEST(PasswordEntry, PlaceholderIsTheTextButNeverTheValue) {
  Recorder r("");
  PasswordEntry e(r.var, "请输入私钥");
  // With a placeholder, the empty variable holds the hint right after construction, while
  // get_value still reports empty.
  EXPECT_EQ(r.var->get(), "请输入私钥");
  EXPECT_EQ(e.get_value(), "");
  e.toggle_visibility();  // masking the hint is allowed; the colour stays
  e.toggle_visibility();
  EXPECT_TRUE(e.look().hint_colour);
  e.focus_in();
  EXPECT_EQ(r.var->get(), "");
  EXPECT_FALSE(e.look().hint_colour);
  r.var->set("请输入私钥");  // typed text equal to the hint reads as empty
  EXPECT_EQ(e.get_value(), "");
}

TEST(EyeButton, FallsBackToAPlainGlyph) {
  const std::string t = eye_button_text();
  // Either glyph passes, because which one appears depends on the fonts and toolkit where the test
  // runs.
  EXPECT_TRUE(t == "\xF0\x9F\x91\x81" || t == "\xE2\x97\x89") << t;
}

}  // namespace
}  // namespace bx::panel
