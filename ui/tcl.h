// Thin C++ over the Tcl 8.6 C library: an owned interpreter, a refcounted
// Tcl_Obj value, commands built as object vectors, variables with write
// traces, `after` timers and C++ callbacks as Tcl commands.
//
// Ownership: an Interp owns its Tcl_Interp (deleted with Tcl_DeleteInterp)
// and every callback registered through it; deleting the interpreter cancels
// its pending `after` timers, so a callback never outlives its Interp.
// Thread: the thread that created the Interp, only.
// Failure: every TCL_ERROR becomes a ui::TclError carrying the interpreter's
// result text. Callbacks that throw are reported through the interpreter's
// background-error handler and never unwind into Tcl.
//
// Tcl types appear only in headers of ui/; modules see ui::Obj and the
// wrappers in tk.h.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace bx::ui {

class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A counted reference to a Tcl_Obj (Tcl_IncrRefCount on take,
// Tcl_DecrRefCount on drop). Copyable; an empty Obj holds no object.
class Obj {
 public:
  Obj() = default;
  Obj(std::string_view text);  // NOLINT: words are usually texts
  Obj(const char* text) : Obj(std::string_view(text)) {}  // NOLINT
  Obj(const std::string& text) : Obj(std::string_view(text)) {}  // NOLINT
  Obj(int number);  // NOLINT
  static Obj list(const std::vector<Obj>& items);
  static Obj list(const std::vector<std::string>& items);
  // Takes a new reference to `raw` (which may have refcount 0).
  static Obj adopt(Tcl_Obj* raw);

  Obj(const Obj& o);
  Obj(Obj&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Obj& operator=(Obj o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Obj();

  Tcl_Obj* get() const { return p_; }
  std::string str() const;  // "" for an empty Obj
  // Elements of a Tcl list (REQUIRES: a well-formed list; throws TclError otherwise).
  std::vector<std::string> elements(Tcl_Interp* interp = nullptr) const;
  int to_int(Tcl_Interp* interp = nullptr) const;

 private:
  Tcl_Obj* p_ = nullptr;
};

using Words = std::vector<Obj>;

class Interp {
 public:
  // Creates an interpreter and runs Tcl_Init. Throws TclError on failure.
  Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;
  ~Interp();

  Tcl_Interp* get() const { return interp_.get(); }

  // Runs one command given as words (Tcl_EvalObjv): no word is ever parsed
  // as script, so user text cannot add commands. Returns the result.
  Obj call(const Words& words);
  // Runs a fixed script of ours. REQUIRES: `script` holds no outside text.
  Obj eval_script(std::string_view script);
  // TCL_OK passes; anything else throws TclError with the result text.
  void check(int code);
  std::string result() const;

  // Registers `fn` as the Tcl command `name` (a fresh name when empty) and
  // returns the name. The arguments after the command word reach `fn`.
  std::string command(std::function<void(const std::vector<std::string>&)> fn, std::string name = {});

  // Global variables.
  void set_var(const std::string& name, std::string_view value);
  std::string get_var(const std::string& name) const;  // "" when unset
  // Calls `fn` after every write of the variable (including writes by Tk
  // widgets and by set_var).
  void trace_write(const std::string& name, std::function<void()> fn);

  // `after ms` with a C++ callback; the timer dies with the interpreter.
  void after(int ms, std::function<void()> fn);

  // Reports an error the way Tk reports errors in callbacks (bgerror).
  void background_error(const std::string& message);

  // Where background errors go (default: stderr line).
  void set_background_error_sink(std::function<void(const std::string&)> sink);

  struct Callback;  // internal

 private:
  friend struct Callback;
  // Declared before interp_: destroyed after the interpreter is deleted.
  std::vector<std::unique_ptr<Callback>> callbacks_;
  std::function<void(const std::string&)> bg_sink_;
  struct Deleter {
    void operator()(Tcl_Interp* p) const;
  };
  std::unique_ptr<Tcl_Interp, Deleter> interp_;
  int next_id_ = 0;

 public:
  void report_background(const std::string& message);
};

}  // namespace bx::ui
