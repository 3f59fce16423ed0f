/*
 * Wraps the Tcl C library: Obj holds one counted reference to a Tcl_Obj, and Interp owns a
 * Tcl_Interp plus a Callback record for each C++ command or variable trace it registers. Tcl is
 * set up once per process, before the first object or interpreter is made. Each callback reaches
 * Tcl as ClientData pointing into callbacks_. command_proc and trace_proc catch C++ exceptions and
 * turn them into an error result or a background report.
 */
#include "ui/tcl.h"

#include <tcl.h>

#include <cstdio>
#include <mutex>

namespace bx::ui {

namespace {
void ensure_tcl_initialized() {
  static std::once_flag once;
  // call_once runs Tcl_FindExecutable exactly once, even when several threads make their first Obj
  // or Interp at the same moment.
  std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
}
}  // namespace

// ---- Obj --------------------------------------------------------------------

Obj::Obj(std::string_view text) {
  ensure_tcl_initialized();
  p_ = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  // A new object starts with refcount 0; this reference keeps it alive until the destructor drops
  // it.
  Tcl_IncrRefCount(p_);
}

Obj::Obj(int number) {
  ensure_tcl_initialized();
  p_ = Tcl_NewIntObj(number);
  Tcl_IncrRefCount(p_);
}

Obj::Obj(const Obj& o) : p_(o.p_) {
  if (p_) Tcl_IncrRefCount(p_);
}

Obj::~Obj() {
  if (p_) Tcl_DecrRefCount(p_);
}

// A new reference is taken, not an existing one stolen, so this suits fresh objects with count 0
// and objects Tcl keeps, such as the interpreter result or list elements.
Obj Obj::adopt(Tcl_Obj* raw) {
  Obj o;
  o.p_ = raw;
  if (raw) Tcl_IncrRefCount(raw);
  return o;
}

Obj Obj::list(const std::vector<Obj>& items) {
  ensure_tcl_initialized();
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const auto& i : items) raw.push_back(i.get());
  return adopt(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

Obj Obj::list(const std::vector<std::string>& items) {
  std::vector<Obj> objs(items.begin(), items.end());
  return list(objs);
}

std::string Obj::str() const {
  if (!p_) return {};
  int len = 0;
  const char* s = Tcl_GetStringFromObj(p_, &len);
  // The length comes from Tcl, so embedded NUL bytes survive the copy.
  return std::string(s, static_cast<std::size_t>(len));
}

std::vector<std::string> Obj::elements(Tcl_Interp* interp) const {
  std::vector<std::string> out;
  if (!p_) return out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, p_, &n, &items) != TCL_OK)
    throw TclError("not a list: " + str());
  // items points into the list's own storage; each element is copied out at once. Adopting it and
  // dropping the temporary leaves its count as before.
  for (int i = 0; i < n; ++i) out.push_back(Obj::adopt(items[i]).str());
  return out;
}

int Obj::to_int(Tcl_Interp* interp) const {
  int v = 0;
  if (!p_ || Tcl_GetIntFromObj(interp, p_, &v) != TCL_OK) throw TclError("not an integer: " + str());
  return v;
}

// ---- Interp -----------------------------------------------------------------

struct Interp::Callback {
  Interp* owner = nullptr;
  std::function<void(const std::vector<std::string>&)> command;
  std::function<void()> on_write;
  std::string var_name;
};

namespace {

// objv[0] is the command word itself, so arguments start at index 1: `::bx_cb3 a b` passes {"a",
// "b"}.
int command_proc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cb = static_cast<Interp::Callback*>(data);
  std::vector<std::string> args;
  for (int i = 1; i < objc; ++i) args.push_back(Obj::adopt(objv[i]).str());
  try {
    cb->command(args);
    return TCL_OK;
  } catch (const std::exception& e) {
    // The exception text becomes the result; Interp::check turns the TCL_ERROR back into a
    // TclError when the command was run from C++.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
    return TCL_ERROR;
  }
}

char* trace_proc(ClientData data, Tcl_Interp* interp, const char*, const char*, int flags) {
  // Traces also fire while the interpreter is being deleted; the callback is skipped then.
  if (flags & TCL_INTERP_DESTROYED) return nullptr;
  auto* cb = static_cast<Interp::Callback*>(data);
  try {
    cb->on_write();
  } catch (const std::exception& e) {
    // An error in a trace goes to the background report; the write stands.
    cb->owner->report_background(e.what());
  }
  return nullptr;
}

}  // namespace

void Interp::Deleter::operator()(Tcl_Interp* p) const {
  if (p) Tcl_DeleteInterp(p);
}

Interp::Interp() {
  ensure_tcl_initialized();
  Tcl_Interp* raw = Tcl_CreateInterp();
  interp_.reset(raw);  // owned before anything can fail
  check(Tcl_Init(raw));
  // Made the handler through `interp bgerror`, so Tcl's background errors reach report_background
  // with the message as the first argument.
  std::string sink = command([this](const std::vector<std::string>& args) {
    report_background(args.empty() ? std::string() : args[0]);
  });
  call({"interp", "bgerror", "", sink});
}

Interp::~Interp() = default;

void Interp::check(int code) {
  if (code == TCL_OK) return;
  throw TclError(result());
}

std::string Interp::result() const { return Obj::adopt(Tcl_GetObjResult(interp_.get())).str(); }

Obj Interp::call(const Words& words) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(words.size());
  for (const auto& w : words) raw.push_back(w.get());
  // TCL_EVAL_GLOBAL runs the command at global level, whatever call frame is current.
  int code = Tcl_EvalObjv(interp_.get(), static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
  check(code);
  return Obj::adopt(Tcl_GetObjResult(interp_.get()));
}

Obj Interp::eval_script(std::string_view script) {
  int code = Tcl_EvalEx(interp_.get(), script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
  check(code);
  return Obj::adopt(Tcl_GetObjResult(interp_.get()));
}

std::string Interp::command(std::function<void(const std::vector<std::string>&)> fn, std::string name) {
  // Fresh names run ::bx_cb0, ::bx_cb1 and so on in the global namespace.
  if (name.empty()) name = "::bx_cb" + std::to_string(next_id_++);
  auto cb = std::make_unique<Callback>();
  cb->owner = this;
  cb->command = std::move(fn);
  // No delete proc is given: callbacks_ frees the record, and it outlives the interpreter.
  Tcl_CreateObjCommand(interp_.get(), name.c_str(), command_proc, cb.get(), nullptr);
  callbacks_.push_back(std::move(cb));
  return name;
}

void Interp::set_var(const std::string& name, std::string_view value) {
  Obj v(value);
  // TCL_LEAVE_ERR_MSG leaves the reason in the result, which the TclError carries.
  if (!Tcl_SetVar2Ex(interp_.get(), name.c_str(), nullptr, v.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw TclError(result());
}

std::string Interp::get_var(const std::string& name) const {
  Tcl_Obj* v = Tcl_GetVar2Ex(interp_.get(), name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return v ? Obj::adopt(v).str() : std::string();
}

void Interp::trace_write(const std::string& name, std::function<void()> fn) {
  auto cb = std::make_unique<Callback>();
  cb->owner = this;
  cb->on_write = std::move(fn);
  cb->var_name = name;
  check(Tcl_TraceVar2(interp_.get(), name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_proc,
                      cb.get()));
  callbacks_.push_back(std::move(cb));
}

void Interp::after(int ms, std::function<void()> fn) {
  // An exception from fn makes the timer command fail, and Tcl reports that through the bgerror
  // handler set in the constructor.
  std::string name = command([fn = std::move(fn)](const std::vector<std::string>&) { fn(); });
  call({"after", ms, name});
}

void Interp::set_background_error_sink(std::function<void(const std::string&)> sink) { bg_sink_ = std::move(sink); }

void Interp::report_background(const std::string& message) {
  if (bg_sink_) {
    bg_sink_(message);
  } else {
    std::fprintf(stderr, "brivex: error in a dialog callback: %s\n", message.c_str());
  }
}

void Interp::background_error(const std::string& message) { report_background(message); }

}  // namespace bx::ui
