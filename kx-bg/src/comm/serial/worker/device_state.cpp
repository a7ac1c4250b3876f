/*
 * Keeps the per-port record of the devices on a serial line: the external and internal send
 * queues, the external frame being waited on, per-device status timing, transmit settings and
 * round-trip statistics. Settings are read from the system settings at creation. External frames
 * get a rolling message id written into their header before queuing, and are dequeued only for
 * devices present in the status map. Status lateness decides which devices are due for a status
 * request, and the debug strings render everything for logs in a stable order.
 */
#include "kx-bg/src/comm/serial/worker/device_state.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "kx-core/kx-protocol/protocol/zero_free.h"

namespace kx_bg::comm::serial::worker {

namespace {

constexpr std::uint8_t start_byte = 0x01;
constexpr std::size_t header_size = kx_protocol::data::Data::v1_header_size;
// Byte offsets of the three-byte zero-free fields in a v1 header.
constexpr std::size_t command_at = 2;
constexpr std::size_t message_id_at = 5;

// A frame shorter than the header, or one not starting with the start byte, has no readable
// fields.
bool has_header(const kx_protocol::data::Data& frame) { return frame.size() >= header_size && frame[0] == start_byte; }

std::uint16_t read_field(const kx_protocol::data::Data& frame, std::size_t at) {
  // Three bytes of the frame decode into one 16-bit field; callers check has_header first so the
  // reads stay within the frame.
  return kx_protocol::protocol::v1::zero_free_decode(frame[at], frame[at + 1], frame[at + 2]);
}

std::string optional_instant(const std::optional<Instant>& instant) {
  return instant ? fmt::format("Some({})", queue::debug_string(*instant)) : std::string("None");
}

const char* phase_name(TransmitPhase phase) {
  switch (phase) {
    case TransmitPhase::External:
      return "External";
    case TransmitPhase::Internal:
      return "Internal";
    case TransmitPhase::Status:
      return "Status";
  }
  // Reached only for a value outside the enumerators; it prints as External.
  return "External";
}

std::string debug_string(const DeviceStatusData& d) {
  std::vector<std::pair<std::uint16_t, Instant>> outstanding(d.outstanding.begin(), d.outstanding.end());
  // Sorted by command so the log text does not depend on the container's iteration order.
  std::ranges::sort(outstanding);
  std::string sent;
  for (const auto& [command, at] : outstanding) {
    if (!sent.empty()) sent += ", ";
    sent += fmt::format("{}: {}", command, queue::debug_string(at));
  }
  return fmt::format(
      "DeviceStatusData {{ last_seen: {}, last_status: {}, status_interval: {}, timeout: {}, outstanding: {{{}}}, "
      "random_id: {}, node_state: {} }}",
      queue::debug_string(d.last_seen), queue::debug_string(d.last_status), queue::debug_string(d.status_interval),
      queue::debug_string(d.timeout), sent, d.random_id,
      d.node_state == DeviceNodeState::Operating ? "Operating" : "Unassigned");
}

std::string debug_string(const Stats& stats) {
  std::string durations;
  for (const auto& d : stats.round_trip_durations) {
    if (!durations.empty()) durations += ", ";
    durations += queue::debug_string(d);
  }
  return fmt::format("Stats {{ round_trip_durations: [{}], errors: {} }}", durations, stats.errors);
}

std::string debug_string(const std::optional<ExternalPending>& pending) {
  if (!pending) return "None";
  return fmt::format("Some(ExternalPending {{ data: {}, attempts: {}, last_dequeued: {} }})",
                     queue::debug_string(pending->data), pending->attempts,
                     queue::debug_string(pending->last_dequeued));
}

}  // namespace

// The phases cycle External, Internal, Status, then back to External.
TransmitPhase next_phase(TransmitPhase phase) {
  switch (phase) {
    case TransmitPhase::External:
      return TransmitPhase::Internal;
    case TransmitPhase::Internal:
      return TransmitPhase::Status;
    case TransmitPhase::Status:
      return TransmitPhase::External;
  }
  return TransmitPhase::External;
}

void Stats::add_round_trip(Duration duration) {
  // Keeps at most round_trip_capacity durations, dropping the oldest first.
  if (round_trip_durations.size() >= round_trip_capacity) round_trip_durations.pop_front();
  round_trip_durations.push_back(duration);
}

void Stats::add_error() {
  // Saturates at the maximum instead of wrapping.
  if (errors != std::numeric_limits<std::uint64_t>::max()) ++errors;
}

DeviceStatusData DeviceStatusData::uninitialized_with_time(Duration status_interval, Instant time,
                                                           std::uint32_t random_id, Duration timeout) {
  // A new device starts Unassigned, counted as seen and status-reported at the given time, with
  // nothing outstanding, so its first status becomes due one interval later.
  return DeviceStatusData{time, time, status_interval, timeout, {}, random_id, DeviceNodeState::Unassigned};
}

std::optional<Duration> status_lateness(const DeviceStatusData& device, Instant now) {
  const Duration since_status = now - device.last_status;
  // Example: with an interval of 1 s and the last status at 0, a now of 1.5 s gives a lateness of
  // 0.5 s; at 0.8 s nothing is due yet.
  if (since_status < device.status_interval) return std::nullopt;
  const Duration lateness = since_status - device.status_interval;
  if (!device.outstanding.empty()) {
    // With requests outstanding, the oldest send time decides. If even that one is within
    // status_request_gap of now, the device is not reported as due.
    const auto oldest = std::ranges::min_element(device.outstanding, {}, [](const auto& entry) { return entry.second; });
    if (now - oldest->second <= status_request_gap) return std::nullopt;
  }
  return lateness;
}

const char* to_text(QueueError error) {
  switch (error) {
    case QueueError::IncompleteHeader:
      return "frame without a complete v1 header";
  }
  return "frame refused";
}

std::optional<std::uint16_t> header_command(const kx_protocol::data::Data& frame) {
  if (!has_header(frame)) return std::nullopt;
  return read_field(frame, command_at);
}

std::optional<std::uint16_t> header_message_id(const kx_protocol::data::Data& frame) {
  if (!has_header(frame)) return std::nullopt;
  return read_field(frame, message_id_at);
}

DeviceState DeviceState::create(const common::system::SystemSettings& settings, std::string_view port) {
  DeviceState state;
  state.transmit_interval = std::chrono::milliseconds(settings.serial_transmit_interval_ms(port));
  // A port without a shared-bus setting counts as shared.
  state.shared_bus = settings.serial_shared_bus(port).value_or(true);
  state.round_trip = common::system::settings::round_trip(settings.settings);
  state.round_trip_attempts = common::system::settings::round_trip_attempts(settings.settings);
  state.device_timeout = std::chrono::milliseconds(settings.settings.devices.timeout_ms);
  return state;
}

std::expected<std::uint16_t, QueueError> DeviceState::queue_external(std::uint8_t device_id,
                                                                     kx_protocol::data::Data frame, Instant now,
                                                                     std::optional<Duration> good_for) {
  if (!has_header(frame)) return std::unexpected(QueueError::IncompleteHeader);
  const std::uint16_t command = read_field(frame, command_at);
  const std::uint16_t message_id = external_queue_message_id;
  // The id counts up and wraps from 0xFFFF to 1, skipping 0, the id of internal frames.
  external_queue_message_id = message_id == 0xFFFF ? 1 : static_cast<std::uint16_t>(message_id + 1);
  // The checksum leaves the message id field out, so it stays valid.
  const auto field = kx_protocol::protocol::v1::zero_free_encode(message_id);
  // The encoded id overwrites, in place, the three header bytes at the message id offset.
  std::copy(field.begin(), field.end(), frame.data() + message_id_at);
  external_queue.push({queue::QueueData{device_id, command, message_id, std::move(frame)}, now, good_for});
  return message_id;
}

std::optional<queue::QueueData> DeviceState::dequeue_external_full(Instant now) {
  if (external_queue.empty()) return std::nullopt;
  queue::TimedQueueData entry = std::move(external_queue.queue.front());
  external_queue.queue.pop_front();
  // A stale entry, or one for a device not in the status map, is consumed and gives nothing this
  // turn.
  if (!queue::is_fresh(entry, external_queue.freshness, now)) return std::nullopt;
  if (!status.contains(entry.data.device_id)) return std::nullopt;
  queue::QueueData out = entry.data;
  // The frame is copied out, and the dequeued entry becomes the pending external frame, stamped
  // with the dequeue time.
  external_pending = ExternalPending::create(std::move(entry), now);
  return out;
}

void DeviceState::mark_initialized(std::uint8_t device_id, Instant now) {
  auto it = status.find(device_id);
  // An unknown device id is ignored.
  if (it == status.end()) return;
  it->second.node_state = DeviceNodeState::Operating;
  it->second.last_seen = now;
}

void DeviceState::mark_all_fresh(Instant now) {
  for (auto& [id, device] : status) {
    device.last_seen = now;
    device.last_status = now;
    device.outstanding.erase(6);
  }
}

// Forgets the devices, both queues and the pending frame, and clears initialized; the message id
// counter, settings and statistics are kept.
void DeviceState::reset() {
  external_pending.reset();
  external_queue.clear();
  internal_queue.clear();
  status.clear();
  initialized = false;
}

std::vector<std::pair<std::uint8_t, std::optional<Duration>>> DeviceState::get_status_to_send(Instant now) const {
  std::vector<std::pair<std::uint8_t, std::optional<Duration>>> out;
  out.reserve(status.size());
  // One entry per known device: its lateness, or nothing while it is not due.
  for (const auto& [id, device] : status) out.emplace_back(id, status_lateness(device, now));
  return out;
}

std::string debug_string(const DeviceState& s) {
  std::string devices;
  for (const auto& [id, device] : s.status) {
    if (!devices.empty()) devices += ", ";
    devices += fmt::format("{}: {}", id, debug_string(device));
  }
  return fmt::format(
      "DeviceState {{ initialized: {}, status: {{{}}}, external_queue: {}, external_pending: {}, internal_queue: {}, "
      "external_queue_message_id: {}, transmit_interval: {}, shared_bus: {}, round_trip: {}, round_trip_attempts: {}, "
      "last_transmit: {}, transmit_phase: {}, stats: {}, device_timeout: {} }}",
      s.initialized, devices, queue::debug_string(s.external_queue), debug_string(s.external_pending),
      queue::debug_string(s.internal_queue), s.external_queue_message_id, queue::debug_string(s.transmit_interval),
      s.shared_bus, s.round_trip, s.round_trip_attempts, optional_instant(s.last_transmit), phase_name(s.transmit_phase),
      debug_string(s.stats), queue::debug_string(s.device_timeout));
}

}  // namespace kx_bg::comm::serial::worker
