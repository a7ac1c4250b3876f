/*
 * Runs the serial device manager. Each one-second tick it lists ports and starts a worker, on its
 * own strand, for every new port that looks like a device and is not blocked. On a Raspberry Pi
 * deployment it also starts one for the primary UART. Each worker's handle keeps its port and the
 * sender of its queue, keyed by the lowest free id. A worker is stopped with a Shutdown event when
 * it reports a serial `InterfaceError` on the manager's queue. All workers are stopped on a bus
 * `StopAllWorkers` or `Shutdown`, and `Shutdown` also ends the manager.
 */
#include "kx-bg/src/comm/serial/mod.h"

#include <chrono>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "kx-bg/src/comm/serial/port/cached_listing.h"
#include "kx-bg/src/comm/serial/worker/run.h"
#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/src/runtime/spawn.h"

namespace kx_bg::comm::serial {

namespace {

namespace asio = boost::asio;
using kx_events::events::GlobalEvent;

constexpr std::uint16_t lab_vendor_id = 0x16C0;
constexpr std::string_view dial_in_prefix = "/dev/tty.usbmodem";

// Example: two ports give "[a, b]" with each entry written by `port::debug_string`; none gives
// "[]".
std::string port_list_text(const std::vector<port::PortInfo>& ports) {
  std::string out = "[";
  for (const auto& p : ports) {
    if (out.size() > 1) out += ", ";
    out += port::debug_string(p);
  }
  return out + "]";
}

template <class T>
std::string optional_text(const std::optional<T>& value) {
  // "Some(3)" for a value, "None" when empty.
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// What the serial side reads of the settings. The whole record is not written out: it holds the
// session key, which never goes into a log.
std::string settings_text(const common::system::SystemSettings& settings) {
  const auto& devices = settings.settings.devices;
  return fmt::format(
      "SystemSettings {{ devices: DeviceSettings {{ default_record: {}, round_trip_attempts: {}, round_trip: {}, "
      "timeout_ms: {} }}, rpi: {}, secret_key: {} }}",
      optional_text(devices.default_record), optional_text(devices.round_trip_attempts),
      optional_text(devices.round_trip), devices.timeout_ms, settings.deployment.rpi,
      settings.deployment.secret_key ? "Some(<hidden>)" : "None");
}

// The manager acts on these two bus events alone; no other wakes it.
bool serial_manager_wants(const GlobalEvent& event) {
  return event.is<GlobalEvent::Shutdown>() || event.is<GlobalEvent::StopAllWorkers>();
}

}  // namespace

SerialPlatform SerialPlatform::host() {
  return SerialPlatform{port::cached_port_lister(port::read_tty_entries, port::list_host_ports), port::open_host_port,
                        std::make_shared<runtime::SteadyClock>()};
}

// Only USB ports with this vendor id count. A name containing the dial-in prefix is excluded even
// when the vendor id matches.
bool might_be_device(const port::PortInfo& port) {
  const auto* usb = std::get_if<port::UsbPort>(&port.port_type);
  return usb != nullptr && usb->vid == lab_vendor_id && port.port_name.find(dial_in_prefix) == std::string::npos;
}

DeviceCommManager DeviceCommManager::create(kx_app_lib::state::AppState app_state,
                                            const asio::any_io_executor& executor, SerialPlatform platform) {
  // The capacity is not zero, so the queue always opens.
  auto [tx, rx] = *runtime::queue::open<GlobalEvent>(executor, manager_queue_capacity);
  auto bus = app_state.channels();
  // Starts with no workers; the manager keeps both ends of its own queue.
  return DeviceCommManager{std::move(app_state), {}, std::move(tx), std::move(rx), std::move(bus),
                           std::move(platform), executor};
}

bool DeviceCommManager::port_is_active(const port::PortInfo& port) const {
  for (const auto& [id, handle] : workers) {
    // Port equality decides it, so a port listed again on the next scan does not get a second
    // worker.
    if (handle.port == port) return true;
  }
  return false;
}

// Counts up from 0 alongside the ids in iteration order and stops at the first mismatch. Assuming
// ascending order, taken ids 0, 1, 3 give 2, and 0, 1, 2 give 3. Nullopt means every id up to the
// largest is taken.
std::optional<std::uint64_t> DeviceCommManager::get_next_available_worker_id() const {
  std::uint64_t id = 0;
  for (const auto& [taken, handle] : workers) {
    if (taken != id) break;
    if (id == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    ++id;
  }
  return id;
}

void DeviceCommManager::create_worker(std::uint64_t worker_id, const port::PortInfo& port,
                                      const EventSender& device_runtime) {
  log::debug(log::target::comm_serial, "DeviceManager adding worker: {}", worker_id);
  // A worker already under this id is shut down first, so reusing an id never leaves two workers
  // behind it.
  stop_worker(worker_id);
  auto [tx, rx] = *runtime::queue::open<GlobalEvent>(executor, worker_queue_capacity);
  // The worker gets `own_sender`, the manager queue's sender, so it can report failures back to
  // the manager.
  worker::WorkerStart start{worker_id,    port,           app_state, std::move(rx), own_sender, app_state.channels(),
                            device_runtime, app_state.settings(), platform.open_port, platform.clock};
  runtime::spawn(asio::make_strand(executor), fmt::format("DeviceCommWorker[{}]", worker_id),
                 worker::run_worker(std::move(start)));
  // The handle is recorded after spawning, replacing any entry for this id.
  workers.insert_or_assign(worker_id, WorkerHandle{port, std::move(tx)});
}

void DeviceCommManager::stop_worker(std::uint64_t worker_id) {
  log::debug(log::target::comm_serial, "DeviceManager stopping worker: {}", worker_id);
  auto entry = workers.find(worker_id);
  if (entry == workers.end()) {
    log::debug(log::target::comm_serial, "DeviceCommWorker[{}] not found", worker_id);
    return;
  }
  // Copied before the erase, which destroys the handle holding it.
  EventSender queue = entry->second.queue;
  workers.erase(entry);
  // `try_send` does not wait. A closed queue means the worker has already ended, so only a full
  // queue is logged.
  auto sent = queue.try_send(GlobalEvent::Shutdown{});
  if (!sent && sent.error() == runtime::queue::TrySendError::Full) {
    log::error(log::target::comm_serial, "Error sending shutdown signal to DeviceCommWorker[{}]: {}", worker_id,
               runtime::queue::to_text(sent.error()));
  }
}

asio::awaitable<void> DeviceCommManager::stop_all_workers() {
  // The map is emptied before the first await, so no handle is visible while the shutdown sends
  // wait for room.
  auto taken = std::exchange(workers, {});
  for (auto& [id, handle] : taken) {
    GlobalEvent shutdown = GlobalEvent::Shutdown{};
    if (auto sent = co_await handle.queue.send(std::move(shutdown)); !sent) {
      log::error(log::target::comm_serial, "Error sending shutdown signal: {}", runtime::queue::to_text(sent.error()));
    }
  }
}

asio::awaitable<void> DeviceCommManager::scan(const EventSender& device_runtime) {
  const auto settings = app_state.settings();
  if (auto ports = platform.list_ports()) {
    for (const auto& p : *ports) {
      // Settings are read once per scan, so a port blocked mid-scan is still considered until the
      // next tick.
      if (port_is_active(p) || !might_be_device(p) || settings->serial_port_is_blocked(p.port_name)) continue;
      auto id = get_next_available_worker_id();
      if (!id) continue;
      create_worker(*id, p, device_runtime);
      // Leaves a millisecond between worker starts.
      co_await platform.clock->sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The UART is not in the listing filter's scope: it is added whenever the deployment is a Pi,
  // with no vendor check.
  if (settings->deployment.rpi) {
    const port::PortInfo uart{std::string(primary_uart), port::UnknownPort{}};
    if (!port_is_active(uart)) {
      if (auto id = get_next_available_worker_id()) create_worker(*id, uart, device_runtime);
    }
  }
}

asio::awaitable<void> run(DeviceCommManager manager, EventSender device_runtime) {
  log::info(log::target::comm_serial, "DeviceCommManager worker starting...");
  if (log::enabled(log::Level::debug)) {
    log::debug(log::target::comm_serial, "System Settings: {}", settings_text(*manager.app_state.settings()));
  }
  // A fresh subscription is taken at start, so only events sent from now on are seen.
  manager.bus.receiver = manager.bus.sender.subscribe();
  runtime::Interval scan_tick(*manager.platform.clock, std::chrono::seconds(1));
  if (auto ports = manager.platform.list_ports()) {
    log::debug(log::target::comm_serial, "Available serial ports: {}", port_list_text(*ports));
  }
  // With this filter, only the two bus events the loop acts on wake the select.
  manager.bus.receiver.set_filter(&serial_manager_wants);
  runtime::BusSource<GlobalEvent> bus(manager.bus.receiver);
  runtime::Fair order;

  for (;;) {
    auto picked = co_await runtime::select(order, bus, manager.own_receiver, scan_tick);
    if (picked.index() == 0) {
      auto& received = std::get<0>(picked);
      if (!received) {
        log::lagged(log::target::comm_serial, received.error());
        // Lag is logged and reading goes on; only a closed bus ends the manager.
        if (received.error().status == kx_events::broadcast::RecvStatus::Closed) co_return;
        continue;
      }
      const GlobalEvent& event = **received;
      if (event.is<GlobalEvent::Shutdown>()) {
        co_await manager.stop_all_workers();
        log::info(log::target::comm_serial, "DeviceCommManager worker shutting down...");
        co_return;
      }
      if (event.is<GlobalEvent::StopAllWorkers>()) co_await manager.stop_all_workers();
    } else if (picked.index() == 1) {
      auto& received = std::get<1>(picked);
      // The manager holds a sender itself, so its queue never closes while it runs.
      if (!received) continue;
      if (const auto* failed = received->get_if<GlobalEvent::InterfaceError>()) {
        if (failed->source.kind == kx_events::events::messages::InterfaceErrorSource::Kind::Serial) {
          // The error's key is taken as the worker id; a key with no worker only produces a log
          // line.
          manager.stop_worker(failed->source.key);
        }
      }
    } else {
      co_await manager.scan(device_runtime);
    }
  }
}

asio::awaitable<void> run_serial_manager(kx_app_lib::state::AppState app_state, EventSender device_runtime,
                                         SerialPlatform platform) {
  // The coroutine's own executor hosts the manager's queues and the workers' strands.
  auto executor = co_await asio::this_coro::executor;
  co_await run(DeviceCommManager::create(std::move(app_state), executor, std::move(platform)),
               std::move(device_runtime));
}

}  // namespace kx_bg::comm::serial
