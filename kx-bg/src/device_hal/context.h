#pragma once

// What every piece of DeviceHal's work needs: the shared state, a bus sender, a sender of the
// device runtime queue, the runtime's clock and the executor on which short tasks run (the
// runtime's own pool, not the dispatcher's strand, so that they run in parallel with it).

#include <expected>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/broadcast/broadcast.h"
#include "kx-core/kx-events/error/error.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_bg::device_hal {

using kx_events::events::GlobalEvent;
using BusSender = kx_events::broadcast::Sender<GlobalEvent>;
using QueueSender = runtime::queue::Sender<GlobalEvent>;
using QueueReceiver = runtime::queue::Receiver<GlobalEvent>;

struct Context {
  kx_app_lib::state::AppState state;
  BusSender bus;
  QueueSender queue;
  std::shared_ptr<runtime::Clock> clock;
  boost::asio::any_io_executor executor;

  // The current UTC time in milliseconds, from the runtime's clock.
  std::int64_t utc_millis() const { return kx_util::time::utc_millis(clock->utc_now()); }
};

// A broadcast as the bus's own send reports it: fails only when the bus has no receiver.
inline std::expected<void, kx_events::error::Error> send(const BusSender& bus, GlobalEvent event) {
  auto sent = bus.send(std::move(event));
  if (!sent) return std::unexpected(kx_events::error::Error{kx_events::error::ChannelSend{std::move(sent.error())}});
  return {};
}

}  // namespace kx_bg::device_hal
