/*
 * Runs one serial port's worker as a coroutine. It opens the port, wraps it in a SerialLine and
 * builds a DeviceCommWorker whose links write to that line and reach the bus, the device runtime,
 * the app state and the manager. It then loops on a select over the bus, the worker's own queue, a
 * 1 ms transmit tick, a 1 s supervision tick and the line. Each branch passes its event to the
 * worker, and the returned Step decides whether the loop goes on, pauses or ends. Frames handed on
 * and interface error reports leave through spawned coroutines, so the loop itself never waits on
 * those queues.
 */
#include "kx-bg/src/comm/serial/worker/run.h"

#include <string>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "kx-bg/src/comm/serial/port/line.h"
#include "kx-bg/src/comm/serial/worker/worker.h"
#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/src/runtime/spawn.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-events/error/error.h"

namespace kx_bg::comm::serial::worker {

namespace {

namespace asio = boost::asio;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;


// Each frame reaches the device runtime from a task of its own, so that a full queue never holds
// up the worker.
// The frames travel in a vector: GCC 12 cannot copy a coroutine parameter that holds a frame's
// inline bytes directly.
asio::awaitable<void> hand_on(EventSender queue, std::uint64_t id,
                              std::vector<common::interface::InterfaceMessage> messages) {
  // Built before the co_await: GCC 12 mishandles a braced temporary inside a co_await expression
  // (the frames were freed while the queue still held them).
  GlobalEvent event = GlobalEvent::HandleInterfaceData{std::move(messages)};
  // A failed send is only logged: the frames are dropped and the worker is not told.
  auto sent = co_await queue.send(std::move(event));
  if (!sent) {
    log::error(log::target::comm_serial_worker,
               "DeviceCommWorker[{}] error emitting GlobalEvent::HandleInterfaceData: {}", id,
               runtime::queue::to_text(sent.error()));
  }
}

// Tells the manager that this port's worker has failed, naming the serial source kind and the
// worker id; a failed send is only logged.
asio::awaitable<void> report_interface_error(EventSender queue, std::uint64_t id) {
  using Source = kx_events::events::messages::InterfaceErrorSource;
  GlobalEvent event = GlobalEvent::InterfaceError{Source{Source::Kind::Serial, id}};
  auto sent = co_await queue.send(std::move(event));
  if (!sent) {
    log::error(log::target::comm_serial_worker,
               "DeviceCommWorker[{}] error emitting InterfaceError on Local Sender: {}", id,
               runtime::queue::to_text(sent.error()));
  }
}

// write captures the line by reference, so the line must outlive the worker that holds these
// links. hand_on and report_interface_error spawn one coroutine per call and return at once.
WorkerLinks make_links(const asio::any_io_executor& executor, port::SerialLine& line, WorkerStart& start) {
  WorkerLinks links;
  links.write = [&line](const kx_protocol::data::Data& frame) { return line.write_frame(frame.bytes()); };
  // Any failed send is reported to the worker as a closed channel, whatever made it fail.
  links.broadcast = [bus = start.bus.sender](GlobalEvent event) -> std::expected<void, std::string> {
    if (bus.send(std::move(event))) return {};
    return std::unexpected(std::string("channel closed"));
  };
  links.hand_on = [executor, queue = start.device_runtime, id = start.worker_id](common::interface::InterfaceMessage message) {
    runtime::spawn(executor, std::string("serial frame"), hand_on(queue, id, {std::move(message)}));
  };
  links.add_temp_device = [state = start.app_state](std::optional<std::uint8_t> requested)
      -> std::expected<std::uint8_t, std::string> {
    // Serial devices are always added for the lab user, and the app state's error reaches the
    // worker only as text.
    auto added = state.add_temp_device(UserId::lab(), requested);
    if (added) return *added;
    return std::unexpected(kx_app_lib::error::to_string(added.error()));
  };
  links.report_interface_error = [executor, queue = start.manager_queue, id = start.worker_id] {
    runtime::spawn(executor, std::string("serial interface error"), report_interface_error(queue, id));
  };
  return links;
}

// Writes the stop frame three times, paced by the transmit interval. False after a fatal write.
asio::awaitable<bool> write_estop(DeviceCommWorker& worker, runtime::Clock& clock) {
  // The first write waits only for what is left of the current transmit interval, so the
  // shared-bus pacing holds; each later write waits a full interval.
  auto estop = worker.begin_estop(clock.now());
  Duration wait = estop.first_wait;
  for (int write = 0; write < 3; ++write) {
    co_await clock.sleep_for(wait);
    wait = worker.state.transmit_interval;
    for (;;) {
      auto written = worker.links.write(estop.frame);
      if (written) {
        log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending estop command...", worker.worker_id);
        break;
      }
      // A full port makes the same write retry after would_block_pause; only a write error that
      // does not block ends the estop with false.
      if (!written.error().would_block) {
        log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending estop {}", worker.worker_id,
                   written.error().text);
        co_return false;
      }
      co_await clock.sleep_for(would_block_pause);
    }
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> run_worker(WorkerStart start) {
  auto executor = co_await asio::this_coro::executor;
  runtime::Clock& clock = *start.clock;
  const common::system::SystemSettings& settings = *start.settings;
  const std::string& name = start.port.port_name;

  auto fd = start.open_port(name, settings.serial_baud_rate(name));
  // No worker or links exist yet, so the manager is told by awaiting report_interface_error
  // directly instead of spawning it.
  if (!fd) {
    // A port held by another user is expected on a shared host: not worth an error line.
    const auto level = fd.error().code.message() == "Device or resource busy" ? log::Level::debug : log::Level::err;
    log::write(level, log::target::comm_serial_worker, "DeviceCommWorker[{}] error opening port: {}, {}",
               start.worker_id, port::debug_string(fd.error()), port::debug_string(start.port));
    co_await report_interface_error(start.manager_queue, start.worker_id);
    co_return;
  }

  log::info(log::target::comm_serial_worker, "DeviceCommWorker[{}] worker starting...", start.worker_id);
  // The line is declared before the worker, so the worker and its write link are destroyed first.
  port::SerialLine line(executor, std::move(*fd), clock);
  DeviceCommWorker worker =
      DeviceCommWorker::create(settings, start.worker_id, name, make_links(executor, line, start), clock.now());
  runtime::BusSource<GlobalEvent> bus(start.bus.receiver);
  runtime::Interval transmit_tick(clock, std::chrono::milliseconds(1));
  runtime::Interval supervision_tick(clock, std::chrono::seconds(1));
  runtime::Precedence order;
  // Cleared once the own queue closes; the When built on each pass then keeps that branch out of
  // the select.
  bool own_queue_open = true;

  // The exit taken on a line error or a Stop step: every device still known is reported missing
  // and the manager hears of an interface error. The bus-closed and Shutdown exits return without
  // it.
  auto stop = [&] {
    worker.stop_report();
    log::info(log::target::comm_serial_worker, "DeviceCommWorker[{}] worker shutting down...", start.worker_id);
  };

  for (;;) {
    runtime::When own(own_queue_open, start.own_queue);
    // The variant index follows the argument order: 0 bus, 1 own queue, 2 transmit tick, 3
    // supervision tick, 4 line.
    auto picked = co_await runtime::select(order, bus, own, transmit_tick, supervision_tick, line);
    Step step = Step::Continue;
    const Instant now = clock.now();
    switch (picked.index()) {
      case 0: {
        auto& received = std::get<0>(picked);
        if (!received) {
          if (received.error().status == kx_events::broadcast::RecvStatus::Closed) {
            // Nobody can send any more: nothing left to do on this port.
            log::info(log::target::comm_serial_worker, "DeviceCommWorker[{}] worker shutting down...", start.worker_id);
            co_return;
          }
          // A lagging receiver has missed events; this is logged and the loop goes on.
          log::lagged(log::target::comm_serial_worker, received.error());
          break;
        }
        const GlobalEvent& event = **received;
        if (const auto* estop = event.get_if<GlobalEvent::Estop>()) {
          // Only a lab user's estop concerns this port. The app state's lab devices are stopped
          // before the stop frame is written, and a fatal write ends the worker through a Stop
          // step.
          if (!estop->message.user_id.is_lab()) break;
          start.app_state.get_device_list(UserId::lab()).estop();
          if (!co_await write_estop(worker, clock)) step = Step::Stop;
        } else if (event.is<GlobalEvent::ResetLabDevices>()) {
          worker.on_reset_lab_devices();
        } else if (const auto* send = event.get_if<GlobalEvent::SendInterfaceData>()) {
          step = worker.on_send_interface_data(send->message, now);
        } else if (event.is<GlobalEvent::Shutdown>()) {
          log::info(log::target::comm_serial_worker, "DeviceCommWorker[{}] worker shutting down...", start.worker_id);
          co_return;
        }
        break;
      }
      case 1: {
        auto& received = std::get<1>(picked);
        if (!received) {
          // The manager is gone without a Shutdown: the queue is no longer watched.
          own_queue_open = false;
          break;
        }
        if (received->is<GlobalEvent::Shutdown>()) {
          log::info(log::target::comm_serial_worker, "DeviceCommWorker[{}] worker shutting down...", start.worker_id);
          co_return;
        }
        break;
      }
      case 2:
        step = worker.on_transmit_tick(now);
        break;
      case 3:
        step = worker.on_supervision_tick(now);
        break;
      case 4: {
        auto& received = std::get<4>(picked);
        if (!received) {
          // Any error from the line ends the worker through the stop path.
          log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] error parsing: {}", start.worker_id,
                     received.error().text);
          stop();
          co_return;
        }
        worker.on_batch(*received, now);
        break;
      }
    }
    if (step == Step::Stop) {
      stop();
      co_return;
    }
    // Pause follows a blocked write: sleeping would_block_pause before the next select keeps the
    // full port from being retried on every 1 ms tick.
    if (step == Step::Pause) co_await clock.sleep_for(would_block_pause);
  }
}

}  // namespace kx_bg::comm::serial::worker
