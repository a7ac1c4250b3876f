#pragma once

// The serial communication manager: lists the host's serial ports once a second and keeps one
// worker per port that may lead to a lab device. Workers take their commands from the bus
// themselves; the manager only starts them, and stops one when it reports that it gave up its
// port (then the next scan starts a new one if the port is still there).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/comm/serial/port/host.h"
#include "kx-bg/src/comm/serial/port/port_info.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_bg::comm::serial {

using EventSender = runtime::queue::Sender<kx_events::events::GlobalEvent>;
using EventReceiver = runtime::queue::Receiver<kx_events::events::GlobalEvent>;

inline constexpr std::size_t manager_queue_capacity = 256;
inline constexpr std::size_t worker_queue_capacity = 32;
// The board's own UART, used on the hub's board whatever the port list says.
inline constexpr std::string_view primary_uart = "/dev/serial0";

// What the serial side needs of the host. Tests list and open pseudo-terminals instead.
struct SerialPlatform {
  port::PortLister list_ports;
  port::PortOpener open_port;
  std::shared_ptr<runtime::Clock> clock;

  // The kernel's port list, real serial devices and the steady clock.
  static SerialPlatform host();
};

// A USB port of the lab devices' vendor, and only the call-out name where the host offers both.
bool might_be_device(const port::PortInfo& port);

struct WorkerHandle {
  port::PortInfo port;
  EventSender queue;  // the worker's own queue; dropping the handle does not stop the worker
};

struct DeviceCommManager {
  kx_app_lib::state::AppState app_state;
  std::map<std::uint64_t, WorkerHandle> workers;
  EventSender own_sender;
  EventReceiver own_receiver;
  kx_events::events::GlobalChannels bus;
  SerialPlatform platform;
  boost::asio::any_io_executor executor;  // where the workers run, each on a strand of its own

  static DeviceCommManager create(kx_app_lib::state::AppState app_state, const boost::asio::any_io_executor& executor,
                                  SerialPlatform platform = SerialPlatform::host());

  bool port_is_active(const port::PortInfo& port) const;
  // The lowest id not in the map; nothing when every id is taken.
  std::optional<std::uint64_t> get_next_available_worker_id() const;
  void create_worker(std::uint64_t worker_id, const port::PortInfo& port, const EventSender& device_runtime);
  void stop_worker(std::uint64_t worker_id);
  boost::asio::awaitable<void> stop_all_workers();
  // One scan: new workers for new suitable ports (and the primary UART on the hub's board).
  boost::asio::awaitable<void> scan(const EventSender& device_runtime);
};

// Runs until Shutdown; never fails.
boost::asio::awaitable<void> run(DeviceCommManager manager, EventSender device_runtime);

// The device runtime's task: builds the manager on the current executor and runs it.
boost::asio::awaitable<void> run_serial_manager(kx_app_lib::state::AppState app_state, EventSender device_runtime,
                                                SerialPlatform platform = SerialPlatform::host());

}  // namespace kx_bg::comm::serial
