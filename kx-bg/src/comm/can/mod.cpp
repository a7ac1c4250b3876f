/*
 * Runs the CAN manager's loop and its helpers. `run` opens an NMT pair and then an LSS pair of raw
 * sockets, resets the nodes, and then fairly selects over the global bus, the two paced readers
 * and the manager's own queue. An LSS request gets a lab id from the app state. A spawned task
 * then answers the request and emits `AddCommWorker`, and that event, coming back on the bus,
 * makes `create_worker` spawn a worker on a new strand and keep its sender and ended flag in
 * `workers`. Device commands are forwarded to the matching worker's queue; stop and shutdown
 * events send `Shutdown` to the workers.
 */
#include "kx-bg/src/comm/can/mod.h"

#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "kx-bg/src/comm/can/ids.h"
#include "kx-bg/src/comm/can/paced_reader.h"
#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/src/runtime/spawn.h"

namespace kx_bg::comm::can {

namespace {

namespace asio = boost::asio;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;


// Two sockets on one interface, each with its own receive filter: the writer's filter keeps it
// from receiving the reader's traffic.
struct Pair {
  std::shared_ptr<RawSocket> writer;
  std::shared_ptr<RawSocket> reader;
};

// The writer is opened before the reader, and the reader's filter is set before the writer's. The
// first failure returns, and any socket already opened is released with its `shared_ptr`.
std::expected<Pair, error::Error> open_pair(CanPort& port, const std::string& name, CanFilter writer_filter,
                                            CanFilter reader_filter) {
  auto writer = port.open_raw(name);
  if (!writer) return std::unexpected(error::Error::can_socket(writer.error()));
  auto reader = port.open_raw(name);
  if (!reader) return std::unexpected(error::Error::can_socket(reader.error()));
  if (!(*reader)->set_filter(reader_filter)) return std::unexpected(error::Error::filter_set(reader_filter));
  if (!(*writer)->set_filter(writer_filter)) return std::unexpected(error::Error::filter_set(writer_filter));
  return Pair{std::move(*writer), std::move(*reader)};
}

// Called here only with `nmt_id` and the 8-byte NMT commands.
CanFrame frame_of(std::uint32_t id, std::span<const std::uint8_t> bytes) { return *CanFrame::standard(id, bytes); }

// A failed write is only logged; callers go on as if it had been sent.
asio::awaitable<void> write_nmt(RawSocket& writer, std::span<const std::uint8_t, 8> bytes) {
  if (auto written = co_await writer.write(frame_of(nmt_id, bytes)); !written) {
    log::error(log::target::comm_can, "NMTManager error writing to socket: {}",
               can_isotp_socket::to_string(written.error()));
  }
}

// The reset leaves the devices wired to the hub's own peripheral ports: their worker re-creates
// them itself, and clearing them here could undo that.
void clear_lab_devices_on_bus(const kx_app_lib::state::AppState& state) {
  // Every lab device id whose entry is not on the `Pal` interface is deleted. An entry without a
  // device object counts as not peripheral and is deleted too.
  auto devices = state.get_device_list(UserId::lab());
  for (std::uint8_t id : devices.ids()) {
    bool peripheral = false;
    if (auto device = devices.get(id); device && (*device)->device) {
      peripheral = (*device)->device->base().interface == common::interface::Interface::Pal;
    }
    if (!peripheral) devices.delete_device(id);
  }
}

// The lab devices are cleared even when the reset frame failed, since `write_nmt` only logs.
asio::awaitable<void> reset_all(RawSocket& writer, const kx_app_lib::state::AppState& state) {
  co_await write_nmt(writer, nmt_reset_all);
  clear_lab_devices_on_bus(state);
}

// The writer and bus are taken by value so the spawned task keeps them alive. `AddCommWorker` is
// emitted even when the answer could not be written.
asio::awaitable<void> answer_lss(std::shared_ptr<RawSocket> writer, CanFrame answer,
                                 kx_events::events::GlobalChannels bus, std::uint8_t id) {
  if (auto written = co_await writer->write(answer); !written) {
    log::error(log::target::comm_can, "LSSManager error writing to socket: {}",
               can_isotp_socket::to_string(written.error()));
  }
  if (auto sent = bus.send(GlobalEvent::AddCommWorker{id}); !sent) {
    log::error(log::target::comm_can, "LSSManager error emitting GlobalEvent::AddCommWorker: {}", sent.error());
  }
}

void handle_lss_frame(const CanFrame& frame, const std::shared_ptr<RawSocket>& writer, DeviceCommManager& manager) {
  if (frame.id != lss_request_id) {
    log::error(log::target::comm_can, "Unrecognized LSSManager frame id: 0x{:X}", frame.id);
    return;
  }
  // Checked before bytes 4 and 5 are read, since a shorter frame has no such slots.
  if (frame.length < lss_min_length) {
    log::debug(log::target::comm_can, "LSSManager request too short: {}", can_isotp_socket::to_string(frame));
    return;
  }
  if (frame.data[lss_ignore_slot] == lss_ignore_mark) return;
  std::optional<std::uint8_t> id;
  // Tries up to `id_assignment_attempts` (10) times and stops at the first id the state hands out.
  for (int attempt = 0; attempt < id_assignment_attempts && !id; ++attempt) {
    if (auto added = manager.app_state.add_temp_device(UserId::lab(), std::nullopt)) id = *added;
  }
  if (!id) {
    log::error(log::target::comm_can, "Could not assign device id!");
    return;
  }
  log::debug(log::target::comm_can, "LSSManager assigning device ID: {}", *id);
  // The answer echoes the request apart from its id, its extended flag and byte 4. For example, if
  // the state assigns id 5, the answer goes out on 0x7E5 with byte 4 set to 5.
  CanFrame answer = frame;
  answer.id = lss_answer_id;
  answer.extended = false;
  answer.data[lss_id_slot] = *id;
  // Spawned rather than awaited, so the loop does not wait for the write or the bus send.
  runtime::spawn(manager.executor, "LSSManager answer", answer_lss(writer, answer, manager.bus, *id));
}

asio::awaitable<void> forward(DeviceCommManager& manager, const GlobalEvent& event) {
  // Callers pass only `SendInterfaceData` events, so `get_if` is not null here.
  const auto& message = event.get_if<GlobalEvent::SendInterfaceData>()->message;
  // Sim and Virtual messages are not for CAN workers and are dropped.
  if (std::holds_alternative<InterfaceMessage::Sim>(message.value) ||
      std::holds_alternative<InterfaceMessage::Virtual>(message.value)) {
    co_return;
  }
  // A message with no device id, or one whose id has no worker, is dropped without a log.
  auto id = common::interface::device_id_of(message);
  if (!id) co_return;
  auto entry = manager.workers.find(*id);
  if (entry == manager.workers.end()) co_return;
  // The send uses a copy of the sender, so it does not depend on the map entry.
  EventSender queue = entry->second.queue;
  GlobalEvent copy = event;
  // The manager's loop stays suspended until this send completes.
  if (auto sent = co_await queue.send(std::move(copy)); !sent) {
    log::error(log::target::comm_can, "Error sending command message signal: {}",
               runtime::queue::to_text(sent.error()));
  }
}

}  // namespace

// Opens the manager's own queue (capacity 256) and keeps both ends. Workers get `own_sender` and
// post back through it, and the loop reads the other end as source 3. The bus receiver taken here
// is replaced by a fresh subscription in `run`.
DeviceCommManager DeviceCommManager::create(std::string interface_name, kx_app_lib::state::AppState app_state,
                                            const asio::any_io_executor& executor, std::shared_ptr<CanPort> port,
                                            std::shared_ptr<runtime::Clock> clock) {
  auto [tx, rx] = *runtime::queue::open<GlobalEvent>(executor, manager_queue_capacity);
  auto bus = app_state.channels();
  return DeviceCommManager{std::move(interface_name), std::move(app_state), {}, std::move(tx), std::move(rx),
                           std::move(bus), std::move(port), std::move(clock), executor};
}

asio::awaitable<void> DeviceCommManager::create_worker(std::uint8_t id, const EventSender& device_runtime) {
  log::debug(log::target::comm_can, "DeviceManager adding worker: {}", id);
  // Any worker already under the id is sent `Shutdown` first. If that send fails,
  // `insert_or_assign` below still replaces its handle.
  co_await stop_worker(id);
  auto [tx, rx] = *runtime::queue::open<GlobalEvent>(executor, worker_queue_capacity);
  // Shared with the worker through `WorkerStart`; `retire_worker` drops the handle only once it
  // reads true.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  WorkerStart start{interface_name, app_state.settings(), id,   app_state.channels(), own_sender, std::move(rx),
                    device_runtime, port,                 clock, executor,            ended};
  // Each worker gets a new strand of its own, and its task is named after its id.
  runtime::spawn(asio::make_strand(executor), fmt::format("DeviceCommWorker[{}]", id), run_worker(std::move(start)));
  workers.insert_or_assign(id, WorkerHandle{std::move(tx), std::move(ended)});
}

asio::awaitable<void> DeviceCommManager::stop_worker(std::uint8_t id) {
  log::debug(log::target::comm_can, "DeviceManager stopping worker: {}", id);
  auto entry = workers.find(id);
  if (entry == workers.end()) {
    log::debug(log::target::comm_can, "DeviceCommWorker[{}] not found", id);
    co_return;
  }
  EventSender queue = entry->second.queue;
  GlobalEvent shutdown = GlobalEvent::Shutdown{};
  // The handle is erased only once `Shutdown` is queued; on failure it stays so a later stop can
  // try again.
  if (auto sent = co_await queue.send(std::move(shutdown)); sent) {
    workers.erase(id);
  } else {
    log::error(log::target::comm_can, "Error sending shutdown signal to DeviceCommWorker[{}]", id);
  }
}

asio::awaitable<void> DeviceCommManager::stop_all_workers() {
  // The map is emptied first, so every handle is dropped even when its send fails, and events
  // handled meanwhile see no workers.
  auto taken = std::exchange(workers, {});
  for (auto& [id, handle] : taken) {
    GlobalEvent shutdown = GlobalEvent::Shutdown{};
    if (auto sent = co_await handle.queue.send(std::move(shutdown)); !sent) {
      log::error(log::target::comm_can, "Error sending shutdown signal: {}", runtime::queue::to_text(sent.error()));
    }
  }
}

void DeviceCommManager::retire_worker(std::uint8_t id) {
  auto entry = workers.find(id);
  // A report for an id whose worker still runs, such as a node that joined again, leaves the
  // handle in place.
  if (entry == workers.end() || !entry->second.ended->load()) return;
  log::debug(log::target::comm_can, "DeviceManager retiring worker: {}", id);
  workers.erase(entry);
}

asio::awaitable<std::expected<void, error::Error>> run(DeviceCommManager manager, EventSender device_runtime) {
  log::info(log::target::comm_can, "DeviceCommManager worker starting...");
  // A fresh subscription made as the run starts; bus events sent before this line are not seen.
  manager.bus.receiver = manager.bus.sender.subscribe();
  // Either pair failing ends the run with that error before any frame is sent.
  auto nmt = open_pair(*manager.port, manager.interface_name, nmt_writer_filter, nmt_reader_filter);
  if (!nmt) co_return std::unexpected(nmt.error());
  auto lss = open_pair(*manager.port, manager.interface_name, lss_writer_filter, lss_reader_filter);
  if (!lss) co_return std::unexpected(lss.error());
  // The start reset also clears the lab devices on the bus.
  co_await reset_all(*nmt->writer, manager.app_state);

  runtime::BusSource<GlobalEvent> bus(manager.bus.receiver);
  PacedReader nmt_reader(nmt->reader, *manager.clock);
  PacedReader lss_reader(lss->reader, *manager.clock);
  runtime::Fair order;
  for (;;) {
    // The index of `picked` follows the order of the sources: 0 bus, 1 NMT reader, 2 LSS reader, 3
    // own queue.
    auto picked = co_await runtime::select(order, bus, nmt_reader, lss_reader, manager.own_receiver);
    switch (picked.index()) {
      case 0: {
        auto& received = std::get<0>(picked);
        if (!received) {
          log::lagged(log::target::comm_can, received.error());
          // Every receive error is logged. Only `Closed` ends the run, and it counts as success;
          // after a lag the loop goes on.
          if (received.error().status == kx_events::broadcast::RecvStatus::Closed) co_return std::expected<void, error::Error>{};
          break;
        }
        const GlobalEvent& event = **received;
        if (const auto* add = event.get_if<GlobalEvent::AddCommWorker>()) {
          co_await manager.create_worker(add->node_id, device_runtime);
        } else if (event.is<GlobalEvent::Estop>()) {
          // Any user's e-stop stops the whole bus: erring on the safe side.
          co_await write_nmt(*nmt->writer, nmt_stop_all);
        } else if (const auto* missing = event.get_if<GlobalEvent::MissingDevice>()) {
          // `MissingDevice` retires the worker whether it comes over the bus or the manager's own
          // queue.
          manager.retire_worker(missing->device_id);
        } else if (event.is<GlobalEvent::ResetLabDevices>()) {
          co_await reset_all(*nmt->writer, manager.app_state);
        } else if (event.is<GlobalEvent::SendInterfaceData>()) {
          co_await forward(manager, event);
        } else if (event.is<GlobalEvent::Shutdown>()) {
          // Every worker is sent `Shutdown` before the manager returns.
          co_await manager.stop_all_workers();
          log::info(log::target::comm_can, "DeviceCommManager worker shutting down...");
          co_return std::expected<void, error::Error>{};
        } else if (event.is<GlobalEvent::StopAllWorkers>()) {
          // Unlike `Shutdown`, the manager keeps running with no workers.
          co_await manager.stop_all_workers();
        } else if (const auto* stop = event.get_if<GlobalEvent::StopCommWorker>()) {
          co_await manager.stop_worker(stop->device_id);
        }
        break;
      }
      case 1: {
        auto& received = std::get<1>(picked);
        if (!received) {
          // NMT frames are only logged; repeated read errors are spaced out by the `PacedReader`.
          log::error(log::target::comm_can, "Error {}", can_isotp_socket::to_string(received.error()));
        } else {
          log::debug(log::target::comm_can, "NMTManager recv: {}", can_isotp_socket::to_string(*received));
        }
        break;
      }
      case 2: {
        auto& received = std::get<2>(picked);
        if (!received) {
          log::error(log::target::comm_can, "Error {}", can_isotp_socket::to_string(received.error()));
          break;
        }
        log::debug(log::target::comm_can, "LSSManager recv: {}", can_isotp_socket::to_string(*received));
        // Read errors from the LSS socket never reach `handle_lss_frame`.
        handle_lss_frame(*received, lss->writer, manager);
        break;
      }
      case 3: {
        auto& received = std::get<3>(picked);
        // The manager holds a sender itself, so its queue never closes while it runs.
        if (!received) break;
        // Only these two events are acted on from the manager's own queue; any other is ignored.
        if (const auto* missing = received->get_if<GlobalEvent::MissingDevice>()) {
          manager.retire_worker(missing->device_id);
        } else if (received->is<GlobalEvent::SendInterfaceData>()) {
          co_await forward(manager, *received);
        }
        break;
      }
    }
  }
}

asio::awaitable<void> run_can_manager(kx_app_lib::state::AppState app_state, EventSender device_runtime,
                                      std::shared_ptr<CanPort> port, std::shared_ptr<runtime::Clock> clock,
                                      asio::any_io_executor tasks) {
  // The interface name is read from the settings before the state is moved into the manager.
  std::string name = app_state.settings()->can_interface();
  auto result = co_await run(
      DeviceCommManager::create(std::move(name), std::move(app_state), tasks, std::move(port), std::move(clock)),
      std::move(device_runtime));
  // `run` returns an error only from its start, so this is the one failure logged here.
  if (!result)
    log::error(log::target::kx_bg, "Error launching Can DeviceCommManager: {}", error::debug_string(result.error()));
}

}  // namespace kx_bg::comm::can
