#pragma once

// The manager loop of the device runtime: it waits on the interrupt and on its own bus receiver
// (a random one looked at first on every pass) and ends on the first Shutdown it receives.
//
// An interrupt logs "ctrl-c received...", broadcasts Shutdown and waits 0.5 s; the loop then
// ends on that Shutdown as on any other. Restart and every other event are left to others.
// Run it on a strand: it races its sources.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/lib/interrupt.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace kx_bg {

boost::asio::awaitable<void> manager_loop(kx_events::events::GlobalChannels bus, runtime::Clock& clock,
                                          Interrupt& interrupt);

}  // namespace kx_bg
