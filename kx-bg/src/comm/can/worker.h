#pragma once

// The worker of one CAN node with an id: its ISO-TP channel (announcement, then device data to
// DeviceHal), commands written once with retries or at an interval, and the heartbeat watchdog.
//
// A worker that ends for any reason other than Shutdown (its sockets would not open, or its node
// went silent) first marks `ended`, then reports MissingDevice(n) on the manager queue and on
// the bus; the manager retires only handles so marked, so a late report never touches a newer
// worker of the same id.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/comm/can/port.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_bg::comm::can {

using EventSender = runtime::queue::Sender<kx_events::events::GlobalEvent>;
using EventReceiver = runtime::queue::Receiver<kx_events::events::GlobalEvent>;

inline constexpr std::chrono::seconds heartbeat_timeout{10};
inline constexpr std::chrono::seconds watchdog_period{1};
inline constexpr std::chrono::seconds default_transmit_period{1};
inline constexpr int one_shot_attempts = 10;
inline constexpr std::chrono::milliseconds one_shot_pause{5};

struct WorkerStart {
  std::string interface_name;
  std::shared_ptr<const common::system::SystemSettings> settings;
  std::uint8_t node_id = 0;
  kx_events::events::GlobalChannels bus;
  EventSender manager_queue;
  EventReceiver own_queue;
  EventSender device_runtime;
  std::shared_ptr<CanPort> port;
  std::shared_ptr<runtime::Clock> clock;
  // Short tasks (writes, hand-overs, reports) and the channel reader run here, beside the
  // worker's own strand.
  boost::asio::any_io_executor tasks;
  std::shared_ptr<std::atomic<bool>> ended;
};

// Run it on a strand of its own.
boost::asio::awaitable<void> run_worker(WorkerStart start);

}  // namespace kx_bg::comm::can
