#include "host/run/key_state.h"

#include <dlfcn.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

namespace bx {
namespace {

// Set by hold_stop_key() from any thread or a signal handler, read by default_key_down() and
// stop_key_held().
std::atomic<bool> g_stop_key{false};
// Guards g_query; key_down() copies the query under it and calls the copy outside the lock.
std::mutex g_query_mu;
KeyStateQuery g_query;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// libX11 loaded on first use, with one display connection kept open.
class X11Keys {
 public:
  static X11Keys& get() {
    static X11Keys keys;
    return keys;
  }
  bool down(const std::string& keysym_name) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!display_) return false;
    KeySym sym = string_to_keysym_(keysym_name.c_str());
    if (sym == NoSymbol) return false;
    KeyCode code = keysym_to_keycode_(display_, sym);
    if (code == 0) return false;
    // XQueryKeymap fills 32 bytes, one bit per keycode 0 to 255.
    char keys[32] = {};
    query_keymap_(display_, keys);
    // For keycode 9 this reads byte 9 / 8 = 1, bit 9 % 8 = 1.
    return (keys[code / 8] >> (code % 8)) & 1;
  }

 private:
  X11Keys() {
    const char* name = std::getenv("DISPLAY");
    // With no DISPLAY nothing is loaded and display_ stays null, so down() answers false for the
    // whole process.
    if (!name || !*name) return;
    lib_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib_) return;
    auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib_, "XOpenDisplay"));
    query_keymap_ = reinterpret_cast<int (*)(Display*, char*)>(dlsym(lib_, "XQueryKeymap"));
    keysym_to_keycode_ = reinterpret_cast<KeyCode (*)(Display*, KeySym)>(dlsym(lib_, "XKeysymToKeycode"));
    string_to_keysym_ = reinterpret_cast<KeySym (*)(const char*)>(dlsym(lib_, "XStringToKeysym"));
    // Every symbol must resolve; otherwise display_ stays null and all lookups fail.
    if (!open || !query_keymap_ || !keysym_to_keycode_ || !string_to_keysym_) return;
    display_ = open(name);
  }
  std::mutex mu_;
  void* lib_ = nullptr;
  Display* display_ = nullptr;
  int (*query_keymap_)(Display*, char*) = nullptr;
  KeyCode (*keysym_to_keycode_)(Display*, KeySym) = nullptr;
  KeySym (*string_to_keysym_)(const char*) = nullptr;
};

// Our key names to X keysym names.
std::string keysym_name(std::string_view key) {
  std::string k = lower(key);
  // Only these four names are mapped; any other key is passed in its original case as an X keysym
  // name.
  if (k == "esc" || k == "escape") return "Escape";
  if (k == "return" || k == "enter") return "Return";
  if (k == "space") return "space";
  if (k == "tab") return "Tab";
  return std::string(key);
}

}  // namespace

bool default_key_down(std::string_view key) {
  std::string k = lower(key);
  if ((k == "esc" || k == "escape") && g_stop_key.load()) return true;
  return X11Keys::get().down(keysym_name(key));
}

bool key_down(std::string_view key) {
  KeyStateQuery q;
  {
    std::lock_guard<std::mutex> lock(g_query_mu);
    q = g_query;
  }
  // A null query means the default one.
  return q ? q(key) : default_key_down(key);
}

void hold_stop_key(bool down) { g_stop_key.store(down); }
bool stop_key_held() { return g_stop_key.load(); }

void set_key_state_query(KeyStateQuery query) {
  std::lock_guard<std::mutex> lock(g_query_mu);
  g_query = std::move(query);
}

}  // namespace bx
