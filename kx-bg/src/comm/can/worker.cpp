/*
 * Runs the worker of one CAN node. It opens a main ISO-TP channel, a mirror channel with the ids
 * reversed and a filtered raw heartbeat socket, then spawns a reader that copies each received
 * message into a bounded inbox. The main loop selects over five sources: the worker's own event
 * queue, a transmit interval, a one-second watchdog, the inbox and the heartbeat socket. Queued
 * commands are written once with retries or repeated at their interval. The node's first command-0
 * message triggers the announcement, and every later message goes to the device runtime unparsed.
 * Heartbeat silence past the timeout ends the worker with a missing-device report; Shutdown or a
 * closed queue ends it silently.
 */
#include "kx-bg/src/comm/can/worker.h"

#include <cerrno>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kx-bg/src/comm/can/error.h"
#include "kx-bg/src/comm/can/ids.h"
#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/src/runtime/spawn.h"
#include "kx-comm/can-isotp-socket/isotp_awaitable.h"
#include "kx-core/common/system/operating_settings.h"
#include "kx-core/kx-protocol/encoding/debug.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace kx_bg::comm::can {

namespace {

namespace asio = boost::asio;
using can_isotp_socket::MessageEndpoint;
using can_isotp_socket::WriteFuture;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;
using kx_protocol::data::Data;

// Caps how many whole messages wait between the reader task and the worker loop.
constexpr std::size_t inbox_capacity = 32;

using Inbound = std::expected<std::vector<std::uint8_t>, SocketError>;

template <class... Args>
void wlog(log::Level level, std::uint8_t node, fmt::format_string<Args...> format, Args&&... args) {
  // Checked before formatting, so disabled levels cost no string building.
  if (!log::enabled(level)) return;
  log::write(level, log::target::comm_can, "DeviceCommWorker[{}]{}", node,
             fmt::format(format, std::forward<Args>(args)...));
}

bool is_cancelled(const SocketError& error) {
  // These two codes come from the worker cancelling or closing the channel on exit, not from the
  // bus. The reader treats them as its signal to stop rather than as data errors.
  return error.source.value() == ECANCELED || error.source.value() == EBADF;
}

// Reads whole messages off the channel into the worker's inbox; ends when the channel is
// cancelled (the worker ends) or the inbox is gone.
asio::awaitable<void> read_channel(std::shared_ptr<MessageEndpoint> channel, runtime::queue::Sender<Inbound> inbox) {
  for (;;) {
    auto received = co_await can_isotp_socket::async_receive(*channel, asio::use_awaitable);
    Inbound message;
    if (!received) {
      if (is_cancelled(received.error())) co_return;
      // Other receive errors are passed into the inbox, and the reader goes on reading.
      message = std::unexpected(received.error());
    } else {
      const auto view = channel->get_buffer();
      // ISO-TP carries no empty messages: an empty read is the far end gone, for good.
      if (view.empty()) co_return;
      message = std::vector<std::uint8_t>(view.begin(), view.end());
    }
    // A false result means the inbox receiver is gone, so the worker has ended.
    if (!co_await inbox.send(std::move(message))) co_return;
  }
}

asio::awaitable<void> one_shot(std::expected<WriteFuture, SocketError> pending, std::uint8_t node,
                               std::shared_ptr<runtime::Clock> clock) {
  if (!pending) {
    wlog(log::Level::err, node, "] one-shot write error: {}", can_isotp_socket::to_string(pending.error()));
    co_return;
  }
  // Up to `one_shot_attempts` (10) tries, each followed by a `one_shot_pause` (5 ms) sleep. A
  // clone that yields nothing still uses up its attempt and its pause. If every try fails, the log
  // counts down "9 attempts remaining" to "0".
  for (int count = 0; count < one_shot_attempts; ++count) {
    if (auto attempt = pending->try_clone()) {
      auto written = co_await can_isotp_socket::async_run(*attempt, asio::use_awaitable);
      if (written) {
        wlog(log::Level::debug, node, "] one-shot write ok on attempt: {}", count);
        co_return;
      }
      wlog(log::Level::err, node, "] await one-shot write error: {}, {} attempts remaining",
           can_isotp_socket::to_string(written.error()), one_shot_attempts - 1 - count);
    }
    // Reached only after an attempt that did not succeed, including the last one, so a fully
    // failed command takes at least ten pauses.
    co_await clock->sleep_for(one_shot_pause);
  }
}

asio::awaitable<void> timed_write(std::expected<WriteFuture, SocketError> pending, std::uint8_t node) {
  if (!pending) {
    wlog(log::Level::err, node, "] write error: {}", can_isotp_socket::to_string(pending.error()));
    co_return;
  }
  // A failed write is simply made again at the next tick.
  auto written = co_await can_isotp_socket::async_run(*pending, asio::use_awaitable);
  if (written) wlog(log::Level::debug, node, "] write ok...");
}

asio::awaitable<void> hand_on(EventSender queue, std::uint8_t node, std::vector<InterfaceMessage> messages) {
  // Built before the co_await: GCC 12 mishandles a braced temporary inside a co_await expression.
  GlobalEvent event = GlobalEvent::HandleInterfaceData{std::move(messages)};
  // The queue send is awaited, so this task waits while the device runtime's queue is full; the
  // worker loop does not.
  if (auto sent = co_await queue.send(std::move(event)); !sent) {
    wlog(log::Level::err, node, "] error emitting GlobalEvent::HandleDeviceData: {}",
         runtime::queue::to_text(sent.error()));
  }
}

asio::awaitable<void> report_missing(EventSender manager_queue, kx_events::events::GlobalChannels bus,
                                     std::uint8_t node) {
  GlobalEvent local = GlobalEvent::MissingDevice{node};
  // The manager queue is tried first and the bus second. A failure on one is logged and does not
  // stop the other send.
  if (auto sent = co_await manager_queue.send(std::move(local)); !sent) {
    wlog(log::Level::err, node, "] error emitting GlobalEvent::MissingDevice on Local Sender: {}",
         runtime::queue::to_text(sent.error()));
  }
  if (auto sent = bus.send(GlobalEvent::MissingDevice{node}); !sent) {
    wlog(log::Level::err, node, "] error emitting GlobalEvent::MissingDevice on Global Sender: {}", sent.error());
  }
}

InterfaceMessage can_message(std::uint8_t node, Data frame) {
  return InterfaceMessage{InterfaceMessage::Can{common::interface::Message{UserId::lab(), node, std::move(frame), {}}}};
}

// The node's first command-0 frame: echo the announcement back to it and add the device.
void announce(const kx_protocol::protocol::v1::CommandV1& command, std::uint8_t node, bool default_record,
              const kx_events::events::GlobalChannels& bus) {
  using kx_protocol::protocol::v1::EdsPayload;
  auto eds = kx_protocol::encoding::decode_payload<EdsPayload>(command);
  if (!eds) return;
  auto echo = kx_protocol::encoding::encode_frame(*eds, node, 0);
  if (!echo) return;
  if (auto sent = bus.send(GlobalEvent::SendInterfaceData{can_message(node, std::move(*echo))}); !sent) {
    wlog(log::Level::err, node, "] error emitting GlobalEvent::SendDeviceCommand: {}", sent.error());
    return;
  }
  kx_events::events::messages::AddDeviceMessage add;
  add.user_id = UserId::lab();
  add.device_id = node;
  // The device's mapping is chosen from the model code carried in the announcement payload.
  add.mapping = common::device::mapping_from_v1_code(eds->model_code);
  add.interface = common::interface::Interface::Can;
  add.defaults = common::device::CreationDefault{default_record};
  if (auto sent = bus.send(GlobalEvent::AddDevice{std::move(add)}); !sent) {
    wlog(log::Level::err, node, "] error emitting GlobalEvent::AddDevice: {}", sent.error());
    return;
  }
  wlog(log::Level::info, node, "] AddDevice: {}", kx_protocol::encoding::debug_string(*eds));
}

// `main` is shared with the reader task, so it stays alive until both are done. `mirror` and
// `heartbeat` are used only by the worker.
struct Channels {
  std::shared_ptr<MessageEndpoint> main;
  MessageEndpoint mirror;
  std::shared_ptr<RawSocket> heartbeat;
};

std::expected<Channels, error::Error> open_channels(WorkerStart& start, const NodeIds& ids) {
  // Receives on the node's `dst` id and transmits on its `src` id.
  auto main = start.port->open_isotp(start.interface_name, ids.dst, ids.src);
  if (!main) return std::unexpected(error::Error::iso_tp(main.error()));
  // Held for the worker's life, never read: a kernel may answer flow control on it.
  auto mirror = start.port->open_isotp(start.interface_name, ids.src, ids.dst);
  if (!mirror) return std::unexpected(error::Error::iso_tp(mirror.error()));
  auto heartbeat = start.port->open_raw(start.interface_name);
  // On any failure the channels already opened are released as the function returns.
  if (!heartbeat) return std::unexpected(error::Error::can_socket(heartbeat.error()));
  // The filter's own error is replaced by one naming the filter that was refused.
  if (!(*heartbeat)->set_filter(ids.heartbeat)) return std::unexpected(error::Error::filter_set(ids.heartbeat));
  return Channels{std::make_shared<MessageEndpoint>(std::move(*main)), std::move(*mirror), std::move(*heartbeat)};
}

}  // namespace

asio::awaitable<void> run_worker(WorkerStart start) {
  const std::uint8_t node = start.node_id;
  runtime::Clock& clock = *start.clock;
  const NodeIds ids = node_ids(node);
  // Read once when the worker starts; later settings changes do not reach this worker.
  const bool default_record = common::system::settings::default_record(start.settings->settings);

  // Marks the handle ended, then reports the node missing, so that the manager can tell this
  // worker's report from a newer worker under the same id.
  auto report_gone = [&] {
    start.ended->store(true);
    runtime::spawn(start.tasks, fmt::format("DeviceCommWorker[{}] missing", node),
                   report_missing(start.manager_queue, start.bus, node));
  };

  wlog(log::Level::info, node, "] worker starting...");
  auto channels = open_channels(start, ids);
  if (!channels) {
    // Without a report the placeholder device of the id assignment would stay for ever.
    wlog(log::Level::err, node, "] worker could not open its sockets: {}", error::debug_string(channels.error()));
    report_gone();
    co_return;
  }
  wlog(log::Level::debug, node, "] worker opened ISO-TP socket on src: {:X}, dst: {:X}...", ids.src, ids.dst);

  // The dereference relies on the queue opening, which it does for a non-zero capacity.
  auto inbox = *runtime::queue::open<Inbound>(start.tasks, inbox_capacity);
  auto inbox_rx = std::move(inbox.second);
  runtime::spawn(start.tasks, fmt::format("DeviceCommWorker[{}] reader", node),
                 read_channel(channels->main, std::move(inbox.first)));

  Data transmit_buffer;
  bool timed = false;
  bool announced = false;
  bool inbox_open = true;
  // Empty until the first watchdog tick, which sets the baseline. With ticks a second apart and no
  // heartbeat, the tick 11 s later is the first where the gap exceeds 10 s.
  std::optional<runtime::Instant> last_heartbeat;
  // Ticks from the start, but writes nothing until a command with an interval sets `timed`.
  runtime::Interval transmit(clock, default_transmit_period);
  runtime::Interval watchdog(clock, watchdog_period);
  runtime::Fair order;
  bool missing = false;

  for (;;) {
    // Rebuilt on each pass so that a finished reader's inbox drops out of the select instead of
    // waking it again.
    runtime::When inbox(inbox_open, inbox_rx);
    // The index of the result follows the argument order: 0 own queue, 1 transmit, 2 watchdog, 3
    // inbox, 4 heartbeat.
    auto picked = co_await runtime::select(order, start.own_queue, transmit, watchdog, inbox, *channels->heartbeat);
    if (picked.index() == 0) {
      auto& received = std::get<0>(picked);
      // A queue closed without Shutdown leaves nobody to command the node: end.
      if (!received || received->is<GlobalEvent::Shutdown>()) break;
      const auto* send = received->get_if<GlobalEvent::SendInterfaceData>();
      if (send == nullptr) continue;
      const auto* can = std::get_if<InterfaceMessage::Can>(&send->message.value);
      if (can == nullptr) continue;
      // Kept, so each transmit tick resends the latest command until another replaces it.
      transmit_buffer = can->message.data;
      const auto interval = can->message.interval;
      // A zero interval would repeat without pause: it is a one-shot command.
      if (!interval || *interval <= runtime::Duration::zero()) {
        // A one-shot command also stops any repetition set up earlier.
        timed = false;
        auto pending = channels->main->write(transmit_buffer.bytes());
        wlog(log::Level::debug, node, "] one-shot write: {}", hex_list(transmit_buffer.bytes()));
        runtime::spawn(start.tasks, fmt::format("DeviceCommWorker[{}] one-shot", node),
                       one_shot(std::move(pending), node, start.clock));
      } else {
        // A fresh interval starts the new period from now rather than keeping the old phase.
        transmit = runtime::Interval(clock, *interval);
        timed = true;
      }
    } else if (picked.index() == 1) {
      // Ticks are ignored while no repeating command is set.
      if (!timed) continue;
      auto pending = channels->main->write(transmit_buffer.bytes());
      wlog(log::Level::debug, node, "] timed_tx wrote: {}", hex_list(transmit_buffer.bytes()));
      runtime::spawn(start.tasks, fmt::format("DeviceCommWorker[{}] timed write", node),
                     timed_write(std::move(pending), node));
    } else if (picked.index() == 2) {
      const runtime::Instant now = clock.now();
      if (!last_heartbeat) {
        last_heartbeat = now;
      } else if (now - *last_heartbeat > heartbeat_timeout) {
        wlog(log::Level::err, node, "] missing device!");
        missing = true;
        break;
      }
    } else if (picked.index() == 3) {
      auto& received = std::get<3>(picked);
      if (!received) {
        // The channel's reader ended: nothing more can come from the node on it.
        inbox_open = false;
        continue;
      }
      // Receive errors forwarded by the reader are dropped here without a log.
      if (!*received) continue;
      auto frame = Data::from_slice(**received);
      if (!frame) {
        wlog(log::Level::err, node, "] {}", kx_protocol::error::to_string(frame.error()));
        continue;
      }
      // Once announced, every frame is handed on as device data without being parsed.
      if (announced) {
        std::vector<InterfaceMessage> messages;
        messages.push_back(can_message(node, std::move(*frame)));
        runtime::spawn(start.tasks, fmt::format("DeviceCommWorker[{}] data", node),
                       hand_on(start.device_runtime, node, std::move(messages)));
        continue;
      }
      auto command = kx_protocol::protocol::v1::parse_command(frame->bytes());
      if (!command) {
        wlog(log::Level::err, node, "] command parsing error: {}, {}", kx_protocol::error::to_string(command.error()),
             hex_list(frame->bytes()));
        continue;
      }
      wlog(log::Level::debug, node, "] received command: {}", kx_protocol::protocol::v1::to_debug_string(*command));
      // Before the announcement, only command 0 counts; other commands are logged and dropped.
      if (command->markers.command != 0) continue;
      announced = true;
      announce(*command, node, default_record, start.bus);
    } else {
      auto& received = std::get<4>(picked);
      if (!received) {
        wlog(log::Level::err, node, "] HB error: {}", can_isotp_socket::to_string(received.error()));
        continue;
      }
      // Any frame passing the heartbeat filter refreshes the watchdog; read errors do not.
      last_heartbeat = clock.now();
      wlog(log::Level::debug, node, "] HB frame: {}", hex_list(received->bytes()));
    }
  }

  wlog(log::Level::info, node, "] worker shutting down...");
  // Cancelling wakes the reader with a cancellation error, so it ends instead of waiting on a node
  // that is no longer served.
  channels->main->cancel();
  // After Shutdown or a closed queue, `ended` is left unset and nothing is reported.
  if (missing) report_gone();
}

}  // namespace kx_bg::comm::can
