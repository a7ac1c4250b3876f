#pragma once

// The task of one serial port's worker: opens the port and runs the worker's state machine
// (worker.h) on the bus, its own queue, the 1 ms and 1 s ticks and the port, in that order of
// precedence. Run it on a strand of its own.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/comm/serial/port/host.h"
#include "kx-bg/src/comm/serial/port/port_info.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_bg::comm::serial::worker {

using EventSender = runtime::queue::Sender<kx_events::events::GlobalEvent>;
using EventReceiver = runtime::queue::Receiver<kx_events::events::GlobalEvent>;

struct WorkerStart {
  std::uint64_t worker_id = 0;
  port::PortInfo port;
  kx_app_lib::state::AppState app_state;
  EventReceiver own_queue;     // carries Shutdown from the manager
  EventSender manager_queue;   // takes the InterfaceError report
  kx_events::events::GlobalChannels bus;  // subscribed when the worker was built
  EventSender device_runtime;  // HandleInterfaceData for DeviceHal
  std::shared_ptr<const common::system::SystemSettings> settings;
  port::PortOpener open_port;
  std::shared_ptr<runtime::Clock> clock;
};

boost::asio::awaitable<void> run_worker(WorkerStart start);

}  // namespace kx_bg::comm::serial::worker
