#pragma once

// Setting the host clock from a time server: when a synchronisation is due, the server at the
// application settings' address is asked for the time (it answers one JSON record and closes),
// and the outcome is recorded in the status and the system log.
//
// The ask is bounded: a server that never answers, or answers without end, would otherwise hold
// the background worker (its Shutdown included) for ever. Either counts as a failed ask.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/runtime/clock.h"
#include "kx-core/kx-app-lib/state/app/datetime.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_db {
class Pool;
}

namespace kx_bg::bg {

inline constexpr auto time_sync_period = std::chrono::seconds(60);
// Connecting and reading together.
inline constexpr auto ping_time_limit = std::chrono::seconds(10);
inline constexpr std::size_t max_time_answer_bytes = 64 * 1024;

// The time server's answer, or the reason there is none.
boost::asio::awaitable<std::expected<kx_app_lib::state::app::datetime::Datetime, std::string>> ping_time_server(
    std::string address);

// The same within `ping_time_limit` of `clock`.
boost::asio::awaitable<std::expected<kx_app_lib::state::app::datetime::Datetime, std::string>> ping_time_server(
    std::string address, runtime::Clock& clock);

// One 60 s tick. `pool` is the worker's (null when it could not be opened at start).
boost::asio::awaitable<void> time_sync_tick(kx_app_lib::state::AppState state, runtime::Clock& clock,
                                            std::shared_ptr<kx_db::Pool> pool);

}  // namespace kx_bg::bg
