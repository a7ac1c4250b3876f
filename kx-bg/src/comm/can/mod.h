#pragma once

// The CAN communication manager: resets the nodes (NMT) at start and on ResetLabDevices, stops
// them on an Estop, answers their LSS requests with a lab device id, keeps one worker per node
// id and routes device commands to it.
//
// Missing nodes: the worker reports MissingDevice(n); DeviceHal alone deletes the lab device.
// The manager only retires the handle of a worker that has ended, so a report that arrives
// after the node joined again under the same id leaves the new worker alone.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/comm/can/error.h"
#include "kx-bg/src/comm/can/port.h"
#include "kx-bg/src/comm/can/worker.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace kx_bg::comm::can {

inline constexpr std::size_t manager_queue_capacity = 256;
inline constexpr std::size_t worker_queue_capacity = 32;
inline constexpr int id_assignment_attempts = 10;

struct WorkerHandle {
  EventSender queue;  // dropping the handle does not stop the worker
  std::shared_ptr<std::atomic<bool>> ended;
};

struct DeviceCommManager {
  std::string interface_name;
  kx_app_lib::state::AppState app_state;
  std::map<std::uint8_t, WorkerHandle> workers;
  EventSender own_sender;
  EventReceiver own_receiver;
  kx_events::events::GlobalChannels bus;
  std::shared_ptr<CanPort> port;
  std::shared_ptr<runtime::Clock> clock;
  boost::asio::any_io_executor executor;  // workers run on strands of it, short tasks on it

  static DeviceCommManager create(std::string interface_name, kx_app_lib::state::AppState app_state,
                                  const boost::asio::any_io_executor& executor, std::shared_ptr<CanPort> port,
                                  std::shared_ptr<runtime::Clock> clock);

  // Stops an older worker under the id first.
  boost::asio::awaitable<void> create_worker(std::uint8_t id, const EventSender& device_runtime);
  boost::asio::awaitable<void> stop_worker(std::uint8_t id);
  boost::asio::awaitable<void> stop_all_workers();
  // Drops the handle under `id` when its worker has ended.
  void retire_worker(std::uint8_t id);
};

// Runs until Shutdown. Fails only while starting (a socket or filter).
boost::asio::awaitable<std::expected<void, error::Error>> run(DeviceCommManager manager, EventSender device_runtime);

// The device runtime's task: builds the manager on the current executor (a strand of an
// io_context) and runs it; a start failure is logged as "Error launching Can DeviceCommManager: ".
boost::asio::awaitable<void> run_can_manager(kx_app_lib::state::AppState app_state, EventSender device_runtime,
                                             std::shared_ptr<CanPort> port, std::shared_ptr<runtime::Clock> clock,
                                             boost::asio::any_io_executor tasks);

}  // namespace kx_bg::comm::can
