#include "kx-app/app/hal_body.h"

#include <utility>

#include <fmt/format.h>

#include "kx-bg/src/lib/run.h"
#include "kx-bg/src/tcp/server.h"
#include "kx-core/common/types/debug_text.h"

namespace app {

boost::asio::awaitable<std::expected<void, std::error_code>> hal_body(kx_app_lib::state::AppState state) {
  co_return co_await kx_bg::run(std::move(state));
}

std::string debug_string(const std::error_code& error) {
  // The listener's own failures (an address that resolves to nothing, or none at all) are
  // refusals of the input, not errors of the system.
  if (error.category() == kx_bg::tcp::server::error_category()) {
    return fmt::format("Custom {{ kind: InvalidInput, error: {} }}", common::types::quoted(error.message()));
  }
  return fmt::format("Os {{ code: {}, message: {} }}", error.value(), common::types::quoted(error.message()));
}

}  // namespace app
