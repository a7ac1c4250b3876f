#pragma once

#include <string_view>

#include "kx-core/common/system/io_error.h"

namespace common::system {

// Logs `prefix` and the error at error level under the target "common::system".
void log_settings_error(std::string_view prefix, const IoError& error);

}  // namespace common::system
