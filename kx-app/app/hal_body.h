#pragma once
// The device runtime the HAL thread runs, behind one call so the thread does not depend on how it
// is built.

#include <expected>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "kx-core/kx-app-lib/state/app_state.h"

namespace app {

boost::asio::awaitable<std::expected<void, std::error_code>> hal_body(kx_app_lib::state::AppState state);

// The debug rendering of the device runtime's failure, which names its kind as well as its text:
// "Os { code: 98, message: \"Address already in use\" }" for an error of the operating system.
std::string debug_string(const std::error_code& error);

}  // namespace app
