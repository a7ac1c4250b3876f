/*
 * Turns errno values into IoError records and renders those records for log lines.
 * io_error_from_errno sorts a few errno codes into kinds, keeps the original number and puts the
 * context in front of the system text.
 */
#include "kx-core/common/system/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace common::system {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only for a value outside the six enumerators, such as an integer cast to the enum.
  return "Other";
}

IoError io_error_from_errno(int error_number, std::string_view context) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (error_number) {
    // Only ENOENT, EACCES/EPERM, EEXIST and EINVAL get kinds of their own. Every other errno is
    // Other, and InvalidData is never produced here.
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EEXIST: kind = IoErrorKind::AlreadyExists; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    default: break;
  }
  std::string text = std::strerror(error_number);
  // With context "/proc/self/exe" and ENOENT the text reads "/proc/self/exe: No such file or
  // directory". An empty context leaves the bare strerror text.
  if (!context.empty()) text = fmt::format("{}: {}", context, text);
  return IoError{kind, std::move(text), error_number};
}

std::string to_string(const IoError& error) {
  return fmt::format("{} (kind: {})", error.message, io_error_kind_name(error.kind));
}

}  // namespace common::system
