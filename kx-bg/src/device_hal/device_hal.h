#pragma once

// DeviceHal, the device runtime's dispatcher: one long-running task that owns the receiving end
// of the device runtime queue and listens on the bus. It applies the bus events that change the
// users' devices and stored values, hands device data from the queue to the device models, runs
// the simulation and PID ticks and answers the recipe processes' TCP requests.
//
// The loop only dispatches: every bus event that touches shared state, and every device frame,
// is handed to a task of its own on the runtime's pool, which the loop never waits for. Only the
// two ticks run inside the loop, so a tick never overlaps the handling of the next loop event.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/device_hal/context.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace kx_bg::device_hal {

struct DeviceHal {
  // Runs until the first Shutdown on the bus. The loop runs on a strand of its own; its tasks
  // run on the caller's executor. Tick periods come from the settings (`sim_tick_ms`,
  // `pid_tick_ms`, 100 ms each by default).
  static boost::asio::awaitable<void> run(kx_app_lib::state::AppState state, kx_events::events::GlobalChannels bus,
                                          QueueReceiver queue, QueueSender queue_sender,
                                          std::shared_ptr<runtime::Clock> clock);
};

// One bus event: true when it ends the dispatcher (Shutdown).
bool dispatch(const Context& context, const GlobalEvent& event);

}  // namespace kx_bg::device_hal
