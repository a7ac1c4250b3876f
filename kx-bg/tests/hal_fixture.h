#pragma once

// The dispatcher's surroundings for a test: an application state with the default settings, a
// bus watcher subscribed before anything happens, the device runtime queue, a manual clock and
// a single-threaded context that runs the tasks when the test settles it.

#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kx-bg/src/device_hal/context.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-bg/tests/support.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace kx_bg::testing {

struct HalFixture {
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  kx_app_lib::state::AppState state =
      kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096);
  kx_events::events::GlobalChannels watcher = state.channels();
  device_hal::QueueSender queue_tx;
  device_hal::QueueReceiver queue_rx;

  HalFixture() {
    auto queue = *runtime::queue::open<device_hal::GlobalEvent>(io.get_executor(), 1024);
    queue_tx = std::move(queue.first);
    queue_rx = std::move(queue.second);
  }

  device_hal::Context context() { return {state, watcher.sender, queue_tx, clock, io.get_executor()}; }
  void run_tasks() { settle(io); }

  // The events the bus carried since the last call.
  std::vector<device_hal::GlobalEvent> bus_events() {
    std::vector<device_hal::GlobalEvent> out;
    for (;;) {
      auto received = watcher.try_receive();
      if (!received) break;
      out.push_back(**received);
    }
    return out;
  }
  // Only the events of one kind.
  template <class E>
  std::vector<E> bus_events_of() {
    std::vector<E> out;
    for (const auto& event : bus_events()) {
      if (const auto* e = event.get_if<E>()) out.push_back(*e);
    }
    return out;
  }
};

}  // namespace kx_bg::testing
