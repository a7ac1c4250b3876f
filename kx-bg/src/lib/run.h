#pragma once

// The device runtime: binds the recipe processes' TCP listener, creates the device runtime queue,
// starts the runtime's long-running tasks and runs the manager loop until a Shutdown. A listener
// that cannot be bound holds up none of it: its task binds again every second (tcp/server.h).
//
// The caller runs it on a multi-threaded io_context of its own and drops that context when it
// returns; tasks still running then end with it.

#include <expected>
#include <memory>
#include <optional>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/comm/can/port.h"
#include "kx-bg/src/comm/serial/mod.h"
#include "kx-bg/src/lib/interrupt.h"
#include "kx-bg/src/pal/pal_worker.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_bg {

// Capacity of the queue that carries device data into DeviceHal.
inline constexpr std::size_t device_runtime_queue_capacity = 1024;

// Success once the manager loop has seen a Shutdown; a failed bind of the listener is not the
// runtime's failure (the listener is bound again). Interrupts are SIGINT and SIGTERM.
boost::asio::awaitable<std::expected<void, std::error_code>> run(kx_app_lib::state::AppState state);

// The same with an injected clock, interrupt source (tests trigger the interrupt), serial ports,
// CAN bus (none: the host's SocketCAN) and peripheral layer platform (none: the host's, on the
// runtime's clock).
boost::asio::awaitable<std::expected<void, std::error_code>> run(kx_app_lib::state::AppState state,
                                                                 std::shared_ptr<runtime::Clock> clock,
                                                                 std::shared_ptr<Interrupt> interrupt,
                                                                 comm::serial::SerialPlatform serial,
                                                                 std::shared_ptr<comm::can::CanPort> can = nullptr,
                                                                 std::optional<pal::PalPlatform> pal = std::nullopt);

}  // namespace kx_bg
