#pragma once

// The device runtime's housekeeping task: the reserved users and the emptied "recordable" table
// at start, the stored values moved into the recordable buffers every 2 s, the recipe monitor
// every 1 s, the buffers trimmed every 30 s, the time-server synchronisation every 60 s, clears
// on request, and every recipe process killed at Shutdown.
//
// The database is needed only by the start-up step, the monitor's event writes and the time
// synchronisation: when it cannot be opened at start the worker logs it and goes on with
// everything else (each database step tries again when it runs), so that the buffers stay
// bounded and the recipes are still killed at Shutdown.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/runtime/clock.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace kx_bg::bg {

inline constexpr auto move_period = std::chrono::seconds(2);
inline constexpr auto monitor_period = std::chrono::seconds(1);
inline constexpr auto trim_period = std::chrono::seconds(30);

struct BgWorker {
  kx_app_lib::state::AppState state;
  kx_events::events::GlobalChannels bus;
  std::shared_ptr<runtime::Clock> clock;

  // Ends after a Shutdown. Runs on a strand of its own (it waits on several sources).
  static boost::asio::awaitable<void> run(BgWorker worker);
};

}  // namespace kx_bg::bg
