/*
 * Implements the serial worker's state machine; run_worker calls its handlers with the instant
 * each event is handled at. Until the port is initialized, the transmit tick broadcasts a reset
 * and waits out the discovery window. Meanwhile on_batch turns each new announcement into a device
 * entry, an AddDevice broadcast and a queued id assignment. After that, each transmit turn serves
 * one phase (external, internal or status), with pacing on a shared bus and resends in round-trip
 * mode. The supervision tick drops silent devices, falls back to discovery when none remain and
 * sends periodic rediscovery resets.
 */
#include "kx-bg/src/comm/serial/worker/worker.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kx-bg/src/log/log.h"
#include "kx-core/common/device/kinds.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/line.h"
#include "kx-core/kx-protocol/encoding/empty.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace kx_bg::comm::serial::worker {

namespace {

namespace ids = kx_protocol::command::id;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;
using kx_protocol::data::Data;
using kx_protocol::data::to_debug_string;

// Announced status intervals are clamped into this range: 50 ms becomes 100 ms and 5000 ms becomes
// 1000 ms.
constexpr Duration min_status_interval = std::chrono::milliseconds(100);
constexpr Duration max_status_interval = std::chrono::milliseconds(1000);
constexpr Duration late_warning = std::chrono::milliseconds(100);

// Truncates to whole milliseconds, so 2.9 ms gives 2, then narrows to 32 bits.
std::uint32_t whole_ms(Duration duration) {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

std::expected<Data, kx_protocol::error::Error> empty_frame(std::uint8_t node, std::uint16_t command) {
  return kx_protocol::encoding::encode_frame(kx_protocol::encoding::Empty{}, node, command);
}

std::expected<Data, kx_protocol::error::Error> reset_frame(Duration window, bool full) {
  return kx_protocol::encoding::encode_frame(kx_protocol::command::reset::Command{full, whole_ms(window)},
                                             ids::BROADCAST_NODE, ids::RESET);
}

std::string optional_id(const std::optional<std::uint8_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

std::string pending_debug(const ExternalPending& pending) {
  return fmt::format("ExternalPending {{ data: {}, attempts: {}, last_dequeued: {} }}", queue::debug_string(pending.data),
                     pending.attempts, queue::debug_string(pending.last_dequeued));
}

}  // namespace

// rediscovery_interval is only assigned when the port has that setting. Both the discovery window
// and the rediscovery clock start from the creation values.
DeviceCommWorker DeviceCommWorker::create(const common::system::SystemSettings& settings, std::uint64_t worker_id,
                                          std::string port_name, WorkerLinks links, Instant now) {
  DeviceCommWorker worker;
  worker.worker_id = worker_id;
  worker.state = DeviceState::create(settings, port_name);
  worker.discovery_delay = std::chrono::milliseconds(settings.serial_initialization_delay_ms(port_name));
  if (auto interval = settings.serial_rediscovery_interval_ms(port_name)) {
    worker.rediscovery_interval = std::chrono::milliseconds(*interval);
  }
  worker.rediscovery_duration = std::chrono::milliseconds(settings.serial_rediscovery_duration_ms(port_name));
  worker.default_record = common::system::settings::default_record(settings.settings);
  worker.window_length = worker.discovery_delay;
  worker.last_rediscovery = now;
  // An empty record always fits a frame.
  worker.status_ping = empty_frame(ids::BROADCAST_NODE, ids::STATUS).value_or(Data{});
  worker.port_name = std::move(port_name);
  worker.links = std::move(links);
  return worker;
}

Step DeviceCommWorker::on_transmit_tick(Instant now) {
  if (!state.initialized) {
    // No reset has gone out yet. An encoding failure or a blocked write leaves reset_sent_at
    // empty, so the next tick tries again.
    if (!reset_sent_at) {
      auto frame = reset_frame(discovery_delay, true);
      if (!frame) return Step::Continue;
      auto written = links.write(*frame);
      if (written) {
        log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending reset command...", worker_id);
        reset_sent_at = now;
        window_length = discovery_delay;
      } else if (!written.error().would_block) {
        log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending reset {}", worker_id,
                   written.error().text);
        return Step::Stop;
      }
    } else if (now - *reset_sent_at > window_length + window_grace) {
      reset_sent_at.reset();
      state.initialized = true;
      state.mark_all_fresh(now);
      last_rediscovery = now;
    }
    return Step::Continue;
  }

  // On a shared bus at most one frame leaves per transmit interval. With 5 ms and a send at 0, the
  // ticks up to 5 ms wait and the one at 6 ms may send. A received frame clears last_transmit and
  // so lifts this wait at once.
  if (state.shared_bus && state.last_transmit && now - *state.last_transmit <= state.transmit_interval) {
    return Step::Continue;
  }

  // What this turn sends, and what to do when the port would block.
  enum class Kind { External, Internal, StatusRequest, Ping };
  std::optional<queue::QueueData> frame;
  Kind kind = Kind::External;
  std::optional<Duration> lateness;

  switch (state.transmit_phase) {
    case TransmitPhase::External:
      // In round-trip mode at most one external frame is in flight; a new one is dequeued only
      // when none is pending or the pending one was given up.
      if (!state.round_trip) {
        frame = state.dequeue_external(now);
      } else if (!state.external_pending) {
        frame = state.dequeue_external_full(now);
      } else if (state.external_pending->attempts > state.round_trip_attempts) {
        log::error(log::target::comm_serial_worker, "RoundTrip Failure: {}", pending_debug(*state.external_pending));
        state.external_pending.reset();
        state.stats.add_error();
        frame = state.dequeue_external_full(now);
      } else if (now - state.external_pending->last_dequeued >= resend_gap) {
        auto& pending = *state.external_pending;
        if (pending.attempts < 255) ++pending.attempts;
        pending.last_dequeued = now;
        frame = pending.data.data;
      }
      break;
    case TransmitPhase::Internal:
      kind = Kind::Internal;
      frame = state.internal_queue.pop();
      // A frame for a device no longer known is discarded, and the phase advances as if the queue
      // were empty.
      if (frame && !state.status.contains(frame->device_id)) frame.reset();
      break;
    case TransmitPhase::Status:
      if (!state.shared_bus) {
        kind = Kind::Ping;
        if (last_ping && now - *last_ping <= status_ping_interval) {
          // Waits for the ping: the queues are not served meanwhile.
          return Step::Continue;
        }
        frame = queue::QueueData{ids::BROADCAST_NODE, ids::STATUS, 0, status_ping};
      } else {
        kind = Kind::StatusRequest;
        // The device with the greatest lateness is asked. The strict comparison keeps the lowest
        // id on a tie, since get_status_to_send lists the ids in order.
        std::optional<std::uint8_t> most_late;
        for (const auto& [id, late] : state.get_status_to_send(now)) {
          if (late && (!lateness || *late > *lateness)) {
            lateness = late;
            most_late = id;
          }
        }
        if (most_late) {
          if (auto request = empty_frame(*most_late, ids::STATUS)) {
            frame = queue::QueueData{*most_late, ids::STATUS, 0, std::move(*request)};
          }
        }
      }
      break;
  }

  if (!frame) {
    state.transmit_phase = next_phase(state.transmit_phase);
    return Step::Continue;
  }

  auto written = links.write(frame->data);
  if (!written) {
    // A blocked external frame goes back to the front of its queue, keeping its order, and an
    // internal frame goes back into its queue. A round-trip frame simply stays pending, while
    // status requests and pings are built again on a later turn.
    if (written.error().would_block) {
      if (kind == Kind::External && !state.round_trip) {
        state.external_queue.queue.push_front(queue::TimedQueueData{std::move(*frame), now, std::nullopt});
      } else if (kind == Kind::Internal) {
        state.internal_queue.insert(frame->device_id, frame->command, std::move(frame->data));
      }
      return Step::Pause;
    }
    const std::string& text = written.error().text;
    switch (kind) {
      case Kind::External:
        log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending from external queue {}, exiting...",
                   worker_id, text);
        break;
      case Kind::Internal:
        log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending from internal queue {}, exiting...",
                   worker_id, text);
        break;
      case Kind::StatusRequest:
        log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending from status queue {}, exiting...",
                   worker_id, text);
        break;
      case Kind::Ping:
        log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending status ping {}, exiting...",
                   worker_id, text);
        break;
    }
    return Step::Stop;
  }

  switch (kind) {
    case Kind::External:
      log::debug(log::target::comm_serial_worker,
                 "DeviceCommWorker[{}] sending from external queue: device id {}, command: {}, msg_id: {}, data {}",
                 worker_id, frame->device_id, frame->command, frame->message_id, to_debug_string(frame->data));
      break;
    case Kind::Internal:
      log::debug(log::target::comm_serial_worker,
                 "DeviceCommWorker[{}] sending from internal queue: device id {}, command: {}, msg_id: {}, data {}",
                 worker_id, frame->device_id, frame->command, frame->message_id, to_debug_string(frame->data));
      break;
    case Kind::StatusRequest: {
      const std::string late = queue::debug_string(lateness.value_or(Duration::zero()));
      log::debug(log::target::comm_serial_worker,
                 "DeviceCommWorker[{}] status request for device {} at {}, {} late, {}", worker_id, frame->device_id,
                 queue::debug_string(now), late, to_debug_string(frame->data));
      // When debug is on, the line above already carries this text, so the warning is only written
      // when it would otherwise be lost.
      if (lateness && *lateness > late_warning && !log::enabled(log::Level::debug)) {
        log::warn(log::target::comm_serial_worker,
                  "DeviceCommWorker[{}] status request for device {} at {}, {} late, {}", worker_id, frame->device_id,
                  queue::debug_string(now), late, to_debug_string(frame->data));
      }
      break;
    }
    case Kind::Ping:
      log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] ping status...", worker_id);
      last_ping = now;
      break;
  }
  // Restarts the shared-bus pacing and marks where on_batch starts its round-trip measurement.
  state.last_transmit = now;
  // A status command sent to a known device is recorded as outstanding until its report arrives;
  // the broadcast ping is not recorded.
  if ((kind == Kind::StatusRequest || kind == Kind::Internal) && frame->command == ids::STATUS) {
    if (auto device = state.status.find(frame->device_id); device != state.status.end()) {
      device->second.outstanding[ids::STATUS] = now;
    }
  }
  state.transmit_phase = next_phase(state.transmit_phase);
  return Step::Continue;
}

Step DeviceCommWorker::on_supervision_tick(Instant now) {
  if (state.initialized) {
    // Ids are collected first and erased afterwards, because erasing from the map inside the range
    // loop would invalidate the loop's iterator.
    std::vector<std::uint8_t> missing;
    for (const auto& [id, device] : state.status) {
      if (device.is_missing(now)) missing.push_back(id);
    }
    for (std::uint8_t id : missing) {
      state.status.erase(id);
      log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] missing device {}...", worker_id, id);
      if (auto sent = links.broadcast(GlobalEvent::MissingDevice{id}); !sent) {
        log::error(log::target::comm_serial_worker,
                   "DeviceCommWorker[{}] error emitting MissingDevice on Global Sender: {}", worker_id, sent.error());
      }
    }
    // reset_sent_at is always empty while initialized, so dropping back here makes the next
    // transmit tick send a full reset.
    if (state.status.empty()) state.initialized = false;
  }

  // Rediscovery runs only on a shared bus with an interval set. The partial reset opens a
  // rediscovery_duration window while known devices keep their entries, and on_batch skips their
  // announcements by random id. A blocked write or an encoding failure leaves last_rediscovery
  // unchanged, so it is tried again on the next supervision tick.
  if (state.shared_bus && rediscovery_interval && now - last_rediscovery >= *rediscovery_interval) {
    if (auto frame = reset_frame(rediscovery_duration, false)) {
      auto written = links.write(*frame);
      if (written) {
        log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending rediscovery reset command...",
                   worker_id);
        state.initialized = false;
        reset_sent_at = now;
        window_length = rediscovery_duration;
        last_rediscovery = now;
        state.last_transmit = now;
      } else if (!written.error().would_block) {
        log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending rediscovery reset {}", worker_id,
                   written.error().text);
        return Step::Stop;
      }
    }
  }

  // The counter saturates at 255 and resets at 10, so the state is dumped every tenth supervision
  // tick while debug logging is on.
  if (supervision_counter < 255) ++supervision_counter;
  if (supervision_counter >= 10) {
    if (log::enabled(log::Level::debug)) {
      log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] state: {}", worker_id, debug_string(state));
    }
    supervision_counter = 0;
  }
  return Step::Continue;
}

void DeviceCommWorker::on_batch(const codec::Batch& batch, Instant now) {
  // Liveness and round-trip times use the batch's arrival instant; the queued assignments use now
  // for their freshness.
  const Instant t = batch.received_at;
  std::vector<std::pair<std::uint8_t, Data>> assignments;
  std::size_t data_messages = 0;

  for (const codec::SerialMessage& message : batch.messages) {
    if (message.kind == codec::SerialMessage::Kind::Log) {
      log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] {}", worker_id, codec::debug_string(message));
      continue;
    }
    ++data_messages;
    // A message longer than a frame can hold cannot be parsed; it is skipped like any bad frame.
    auto data = Data::from_slice(message.bytes);
    if (!data) {
      log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] error parsing: {}, {}", worker_id,
                 kx_protocol::error::to_string(data.error()), codec::debug_string(message));
      continue;
    }
    auto command = kx_protocol::protocol::v1::parse_command(data->bytes());
    if (!command) {
      log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] error parsing: {}, {}", worker_id,
                 kx_protocol::error::to_string(command.error()), to_debug_string(*data));
      continue;
    }
    log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] handling command: {}", worker_id,
               kx_protocol::protocol::v1::to_debug_string(*command));
    const auto& markers = command->markers;

    // During discovery only announcements are processed; every other frame is dropped without
    // being handed on.
    if (!state.initialized) {
      if (markers.command != ids::ANNOUNCEMENT) continue;
      auto eds = kx_protocol::encoding::decode_payload<kx_protocol::protocol::v1::EdsPayload>(*command);
      if (!eds) {
        log::error(log::target::comm_serial_worker,
                   "DeviceCommWorker[{}] error parsing EDS: {}, buffer: {}, markers: {}", worker_id,
                   kx_protocol::error::to_string(eds.error()), to_debug_string(*data),
                   kx_protocol::protocol::v1::to_debug_string(markers));
        continue;
      }
      const bool known = std::ranges::any_of(state.status, [&](const auto& entry) {
        return entry.second.random_id == eds->random_id;
      });
      if (known) continue;
      std::optional<std::uint8_t> id;
      // The app state is asked up to add_temp_device_calls times and the first success is kept;
      // the errors of failed calls are discarded.
      for (int call = 0; call < add_temp_device_calls && !id; ++call) {
        if (auto added = links.add_temp_device(eds->requested_id)) id = *added;
      }
      if (!id || *id == ids::BROADCAST_NODE) {
        log::error(log::target::comm_serial_worker, "Could not assign device id!");
        continue;
      }
      const Duration interval =
          std::clamp<Duration>(std::chrono::milliseconds(eds->interval_ms), min_status_interval, max_status_interval);
      // insert_or_assign replaces any entry already held under the same id.
      state.status.insert_or_assign(
          *id, DeviceStatusData::uninitialized_with_time(interval, t, eds->random_id, state.device_timeout));

      kx_events::events::messages::AddDeviceMessage add;
      add.user_id = UserId::lab();
      add.device_id = *id;
      add.mapping = common::device::mapping_from_v1_code(eds->model_code);
      add.interface = common::interface::Interface::Serial;
      add.defaults = common::device::CreationDefault{default_record};
      // A failed AddDevice broadcast is only logged; the device still gets its id assignment.
      if (auto sent = links.broadcast(GlobalEvent::AddDevice{std::move(add)})) {
        log::info(log::target::comm_serial_worker,
                  "DeviceCommWorker[{}] AddDevice: \"{}\", device id: {}, random id: {}, requested_id: {}, interval_ms: {}",
                  worker_id, eds->model_code, *id, eds->random_id, optional_id(eds->requested_id),
                  std::chrono::duration_cast<std::chrono::milliseconds>(interval).count());
      } else {
        log::error(log::target::comm_serial_worker,
                   "DeviceCommWorker[{}] error emitting GlobalEvent::AddDevice: {}, device id: {}, random id: {}",
                   worker_id, sent.error(), *id, eds->random_id);
      }

      auto assignment = kx_protocol::encoding::encode_frame(
          kx_protocol::command::id_assignment::Command{*id, eds->random_id, static_cast<std::uint8_t>(state.shared_bus)},
          *id, ids::ID_ASSIGNMENT);
      if (!assignment) {
        log::error(log::target::comm_serial_worker,
                   "DeviceCommWorker[{}] error assigning device id: {}, device id: {}, random id: {}", worker_id,
                   kx_protocol::error::to_string(assignment.error()), *id, eds->random_id);
        continue;
      }
      assignments.emplace_back(*id, std::move(*assignment));
      continue;
    }

    if (markers.device_id == ids::BROADCAST_NODE) continue;
    // Any frame carrying the pending frame's message id counts as its answer, whichever device
    // sent it.
    if (state.round_trip && state.external_pending &&
        markers.message_id == state.external_pending->data.data.message_id) {
      state.external_pending.reset();
    }
    // Every frame from a known device refreshes last_seen, and a status report also clears the
    // outstanding request. Frames from unknown devices are still handed on.
    if (auto device = state.status.find(markers.device_id); device != state.status.end()) {
      if (markers.command == ids::STATUS) {
        device->second.last_status = t;
        device->second.outstanding.erase(ids::STATUS);
      }
      device->second.last_seen = t;
    }
    // Only the first frame after a transmission is measured: a send at 10 ms and an arrival at 14
    // ms records 4 ms.
    if (state.last_transmit) {
      state.stats.add_round_trip(t - *state.last_transmit);
      state.last_transmit.reset();
    }
    links.hand_on(InterfaceMessage{InterfaceMessage::Serial{
        common::interface::Message{UserId::lab(), markers.device_id, std::move(*data), std::nullopt}}});
  }

  log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] received {} data messages", worker_id,
             data_messages);
  for (auto& [id, frame] : assignments) {
    // The assignment waits until the worker runs; it is worth sending until the window it
    // answers has surely closed.
    if (auto queued = state.queue_external(id, std::move(frame), now, window_length + std::chrono::seconds(1));
        !queued) {
      log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] error assigning device id: {}, device id: {}",
                 worker_id, to_text(queued.error()), id);
      continue;
    }
    state.mark_initialized(id, now);
  }
}

Step DeviceCommWorker::on_send_interface_data(const InterfaceMessage& message, Instant now) {
  const auto* serial = std::get_if<InterfaceMessage::Serial>(&message.value);
  // Messages of another interface, or for a device unknown on this port, are ignored without a
  // log.
  if (serial == nullptr || !state.status.contains(serial->message.device_id)) return Step::Continue;
  const std::uint8_t id = serial->message.device_id;
  const Data& frame = serial->message.data;

  auto queue_it = [&] {
    if (auto queued = state.queue_external(id, frame, now); !queued) {
      log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] error queueing frame for device {}: {}, {}",
                 worker_id, id, to_text(queued.error()), to_debug_string(frame));
    }
  };
  // The frame is queued on a shared bus, for the pacing, or while frames are waiting, so it stays
  // behind them. Otherwise it is written as given, without the message id that queue_external
  // writes into the header, and a blocked write falls back to the queue.
  if (state.shared_bus || !state.external_queue.empty()) {
    queue_it();
    return Step::Continue;
  }
  auto written = links.write(frame);
  if (written) {
    log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] sending: {}", worker_id, to_debug_string(frame));
    state.last_transmit = now;
    return Step::Continue;
  }
  if (written.error().would_block) {
    queue_it();
    return Step::Continue;
  }
  log::error(log::target::comm_serial_worker, "DeviceCommWorker[{}] error sending {}, exiting...", worker_id,
             written.error().text);
  return Step::Stop;
}

void DeviceCommWorker::on_reset_lab_devices() {
  window_length = discovery_delay;
  // An open window would otherwise run out first: the full discovery starts on the next tick.
  reset_sent_at.reset();
  state.reset();
}

DeviceCommWorker::Estop DeviceCommWorker::begin_estop(Instant now) {
  // Queued and pending external frames are dropped so that none of them follows the stop frame.
  state.external_queue.clear();
  state.external_pending.reset();
  Duration wait = state.transmit_interval;
  // With a 5 ms interval and the last send 2 ms ago the wait is 3 ms, and 7 ms ago it is 0. With
  // no recorded send it is the full interval.
  if (state.last_transmit) wait = std::max(Duration::zero(), state.transmit_interval - (now - *state.last_transmit));
  return Estop{empty_frame(ids::BROADCAST_NODE, ids::EMERGENCY_STOP).value_or(Data{}), wait};
}

void DeviceCommWorker::stop_report() {
  for (const auto& [id, device] : state.status) {
    if (auto sent = links.broadcast(GlobalEvent::MissingDevice{id}); !sent) {
      log::error(log::target::comm_serial_worker,
                 "DeviceCommWorker[{}] error emitting MissingDevice on Global Sender: {}", worker_id, sent.error());
    }
  }
  links.report_interface_error();
}

}  // namespace kx_bg::comm::serial::worker
