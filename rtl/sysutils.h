// Failure objects. Every failure the run-time raises carries the code
// address it was raised at, which the unhandled-failure report shows, and,
// where the system gave one, the system's own reason, for a program that
// tells it (the report does not).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace rtl {

using CodeAddress = const void*;

class Exception {
 public:
  Exception(std::string message, CodeAddress raise_address, std::string reason = {})
      : message_(std::move(message)), raise_address_(raise_address), reason_(std::move(reason)) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception() = default;

  virtual std::string_view ClassName() const { return "Exception"; }
  const std::string& Message() const { return message_; }
  CodeAddress RaiseAddress() const { return raise_address_; }
  // The system's reason, in its words ("Permission denied"); "" when none.
  const std::string& Reason() const { return reason_; }

 private:
  std::string message_;
  CodeAddress raise_address_;
  std::string reason_;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const override { return "EStreamError"; }
};

class EFOpenError final : public EStreamError {
 public:
  using EStreamError::EStreamError;
  std::string_view ClassName() const override { return "EFOpenError"; }
};

class EReadError final : public EStreamError {
 public:
  using EStreamError::EStreamError;
  std::string_view ClassName() const override { return "EReadError"; }
};

class EWriteError final : public EStreamError {
 public:
  using EStreamError::EStreamError;
  std::string_view ClassName() const override { return "EWriteError"; }
};

// Replaces each %s or %p in `format`, in turn, by the next of `values`.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> values);

// An error code of the system's: errno on POSIX, GetLastError() on Windows.
using SystemError = unsigned;

// What the system calls running out of memory (ENOMEM, ERROR_OUTOFMEMORY).
extern const SystemError kOutOfMemory;

// The system's own words for `error` ("Permission denied").
std::string SysErrorMessage(SystemError error);

// The same for the error the last failed call of the system's left.
std::string LastSysErrorMessage();

// Each raises its failure with the file's name in the message and the
// system's `reason`, recording the caller as the raise site.
[[noreturn]] void RaiseFOpenError(std::string_view file_name, std::string reason);
[[noreturn]] void RaiseReadError(std::string_view file_name, std::string reason);
[[noreturn]] void RaiseWriteError(std::string_view file_name, std::string reason);

}  // namespace rtl
