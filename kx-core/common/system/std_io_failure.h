#pragma once

#include <expected>
#include <system_error>

#include "kx-core/common/error/error.h"

namespace common::system {

// A failed file-system or process call, as the error of a function that returns a Result.
inline std::unexpected<error::Error> std_io_failure(std::error_code ec) {
  return std::unexpected(error::Error{error::StdIo{ec}});
}

}  // namespace common::system
