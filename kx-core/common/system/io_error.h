#pragma once

#include <string>
#include <string_view>

namespace common::system {

// Kinds of operating-system I/O failures, as far as the settings code tells them apart.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidData,
  InvalidInput,
  Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);

// An I/O failure: its kind and a message (for a parse failure, the TOML reader's message).
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  int os_error = 0;  // the errno behind it, 0 when none
};

// Maps an errno value to an IoError; `context` (a path, usually) is prefixed to the text.
IoError io_error_from_errno(int error_number, std::string_view context = {});

// "<message> (kind: <Kind>)", the form the settings log lines use.
std::string to_string(const IoError& error);

}  // namespace common::system
