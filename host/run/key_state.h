// The global keyboard state: whether a named key is held down at this moment,
// wherever the input focus is. Long tool streams poll it (the paged crawler
// stops while "esc" is down).
//
// The default query answers "esc" from two sources, either one enough:
//  - the X server of $DISPLAY (XQueryKeymap through libX11, loaded on first
//    use; no display or no libX11 means "not down");
//  - the process's Esc stand-in, a flag that the command line raises: the
//    first Ctrl-C of `brivex calc` holds it down (see app/brivex.cpp), and
//    hold_stop_key() raises it from code. It stays down until released.
// Other key names are answered from the X server only ("return", "space",
// or any X keysym name such as "F5").
//
// Tests install their own query with ScopedKeyState.
// Threads: key_down() and the stand-in flag are safe from any thread;
// hold_stop_key(true) is async-signal-safe (an atomic store).
#pragma once

#include <functional>
#include <string_view>

namespace bx {

using KeyStateQuery = std::function<bool(std::string_view key)>;

// Whether `key` (case-insensitive: "esc", "escape", "F5") is down now.
bool key_down(std::string_view key);

// The default query described above.
bool default_key_down(std::string_view key);

// Holds (or releases) the Esc stand-in.
void hold_stop_key(bool down);
bool stop_key_held();

// Replaces the query (null: the default one). Not for use while streams poll it.
void set_key_state_query(KeyStateQuery query);

class ScopedKeyState {
 public:
  explicit ScopedKeyState(KeyStateQuery query) { set_key_state_query(std::move(query)); }
  ~ScopedKeyState() { set_key_state_query(nullptr); }
  ScopedKeyState(const ScopedKeyState&) = delete;
  ScopedKeyState& operator=(const ScopedKeyState&) = delete;
};

}  // namespace bx
