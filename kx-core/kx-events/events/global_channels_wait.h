#pragma once

// Awaiting the bus from a coroutine. Kept apart from global_channels.h so that the many holders
// that only send do not compile Asio.

#include "kx-core/kx-events/broadcast/broadcast_wait.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace kx_events::events {

// The next event, a lag report, Closed or Cancelled. For a worker that waits on the bus alone.
inline boost::asio::awaitable<broadcast::RecvResult<GlobalEvent>> receive(GlobalChannels& bus) {
  return broadcast::receive(bus.receiver);
}

// True once try_receive has something to report; false when cancelled. Consumes nothing, so it
// may lose a race (`ready(bus) || timer.async_wait(...)`) without losing an event.
inline boost::asio::awaitable<bool> ready(GlobalChannels& bus) { return broadcast::ready(bus.receiver); }

}  // namespace kx_events::events
