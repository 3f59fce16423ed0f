// Status and Result<T>: ordinary failures as values.
//
// Host I/O, the binding layer and plug-in entry points report a missing file,
// a broken workbook or a refused argument as a Status with a one-line message
// instead of throwing across module boundaries.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace bx {

class Status {
 public:
  enum class Code { kOk, kInvalidArgument, kNotFound, kIOError, kCorruption, kTypeError, kUnsupported, kCancelled };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status InvalidArgument(std::string msg) { return Status(Code::kInvalidArgument, std::move(msg)); }
  static Status NotFound(std::string msg) { return Status(Code::kNotFound, std::move(msg)); }
  static Status IOError(std::string msg) { return Status(Code::kIOError, std::move(msg)); }
  static Status Corruption(std::string msg) { return Status(Code::kCorruption, std::move(msg)); }
  static Status TypeError(std::string msg) { return Status(Code::kTypeError, std::move(msg)); }
  static Status Unsupported(std::string msg) { return Status(Code::kUnsupported, std::move(msg)); }
  static Status Cancelled(std::string msg) { return Status(Code::kCancelled, std::move(msg)); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return msg_; }

 private:
  Status(Code c, std::string m) : code_(c), msg_(std::move(m)) {}
  Code code_ = Code::kOk;
  std::string msg_;
};

// Either a value or a non-ok Status.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Status status) : v_(std::move(status)) {}   // NOLINT: REQUIRES: !status.ok()
  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &std::get<T>(v_); }
  const T* operator->() const { return &std::get<T>(v_); }
  T& operator*() { return std::get<T>(v_); }
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<Status>(v_);
  }

 private:
  std::variant<T, Status> v_;
};

// Raised by worksheet functions for an error that ends the call. The binding
// layer catches it at the entry point and turns it into the calling cell's
// error value, whose text is "<Kind>: <message>" in the style of the Python
// exception the behaviour mirrors ("TypeError: Argument 'title' has ...").
class CallError : public std::runtime_error {
 public:
  enum class Kind { kValue, kType, kAssertion, kKey, kRuntime, kZeroDivision, kIndex, kOS };
  CallError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }
  // "ValueError", "TypeError", "AssertionError", ...
  const char* kind_name() const;

 private:
  Kind kind_;
};

[[noreturn]] inline void raise_value_error(const std::string& m) { throw CallError(CallError::Kind::kValue, m); }
[[noreturn]] inline void raise_type_error(const std::string& m) { throw CallError(CallError::Kind::kType, m); }
[[noreturn]] inline void raise_assertion(const std::string& m) { throw CallError(CallError::Kind::kAssertion, m); }
[[noreturn]] inline void raise_key_error(const std::string& m) { throw CallError(CallError::Kind::kKey, m); }
[[noreturn]] inline void raise_runtime_error(const std::string& m) { throw CallError(CallError::Kind::kRuntime, m); }

}  // namespace bx
