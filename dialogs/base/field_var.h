// A dialog field's variable: a text with write traces, the one place a
// dialog reads a field from. The Tk view binds these to Tcl variables (so
// typing in a widget writes them); the headless view keeps them in memory.
//
// Dialog thread only. A trace that throws is reported through the view's
// background-error report; the write itself stands.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bx::panel {

class FieldVar {
 public:
  virtual ~FieldVar() = default;
  virtual std::string get() const = 0;
  // Writes the text and runs every write trace, in the order added.
  virtual void set(const std::string& value) = 0;
  virtual void trace_write(std::function<void()> fn) = 0;

  // Check boxes store "1"/"0".
  bool get_bool() const {
    auto v = get();
    return !v.empty() && v != "0" && v != "false";
  }
  void set_bool(bool b) { set(b ? "1" : "0"); }
};

// In-memory variable; traces run synchronously inside set().
class MemoryVar : public FieldVar {
 public:
  explicit MemoryVar(std::string initial, std::function<void(const std::string&)> on_trace_error = {})
      : value_(std::move(initial)), on_error_(std::move(on_trace_error)) {}
  std::string get() const override { return value_; }
  void set(const std::string& value) override;
  void trace_write(std::function<void()> fn) override { traces_.push_back(std::move(fn)); }

 private:
  std::string value_;
  std::vector<std::function<void()>> traces_;
  std::function<void(const std::string&)> on_error_;
};

}  // namespace bx::panel
