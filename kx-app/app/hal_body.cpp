#include "kx-app/app/hal_body.h"

#include <utility>

#include "kx-bg/src/lib/run.h"

namespace app {

boost::asio::awaitable<std::expected<void, std::error_code>> hal_body(kx_app_lib::state::AppState state) {
  co_return co_await kx_bg::run(std::move(state));
}

}  // namespace app
