#include "kx-app/app/hal_body.h"

#include <spdlog/spdlog.h>

#include "kx-core/kx-events/broadcast/broadcast_wait.h"

namespace app {

// PLACEHOLDER until the device runtime lands: replace the body below by
//   co_return co_await kx_bg::run(std::move(state));
// (and link kx_bg). Meanwhile the thread only waits for Shutdown on the bus, as the device
// runtime's own manager loop does, so that start-up, restart and shutdown behave as they will.
boost::asio::awaitable<std::expected<void, std::error_code>> hal_body(kx_app_lib::state::AppState state) {
  auto bus = state.channels();
  spdlog::default_logger()->clone("app")->warn("Device runtime not built in: the HAL thread only waits for shutdown");
  while (true) {
    auto event = co_await kx_events::broadcast::receive(bus.receiver);
    if (!event) {
      using kx_events::broadcast::RecvStatus;
      if (event.error().status == RecvStatus::Lagged) continue;
      co_return std::expected<void, std::error_code>{};
    }
    if ((*event)->is<kx_events::events::GlobalEvent::Shutdown>()) co_return std::expected<void, std::error_code>{};
  }
}

}  // namespace app
