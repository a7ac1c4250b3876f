#pragma once

// The bookkeeping of one serial port and every device discovered on it. Owned by the port's
// worker task alone and never shared or locked. Every operation is given the current instant
// instead of reading a clock, so the worker's decisions are a plain function of (event, now).

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kx-bg/src/comm/serial/queue.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-protocol/data.h"

namespace kx_bg::comm::serial::worker {

using queue::Duration;
using queue::Instant;

// The external frame that was sent and waits for its answer.
struct ExternalPending {
  queue::TimedQueueData data;  // a copy of the sent entry
  std::uint8_t attempts = 0;   // resends made so far
  Instant last_dequeued;       // the last transmission

  static ExternalPending create(queue::TimedQueueData data, Instant now) { return {std::move(data), 0, now}; }
};

// The worker serves one phase per transmit turn and then moves on to the next.
enum class TransmitPhase : std::uint8_t {
  External = 0,
  Internal = 1,
  Status = 2,
};

// External -> Internal -> Status -> External.
TransmitPhase next_phase(TransmitPhase phase);

enum class DeviceNodeState : std::uint8_t {
  Unassigned = 0,  // until its id assignment is queued
  Operating = 1,
};

struct Stats {
  static constexpr std::size_t round_trip_capacity = 100;

  std::deque<Duration> round_trip_durations;  // the last 100, oldest first
  std::uint64_t errors = 0;                   // external frames given up, saturating

  // Drops the oldest duration first when 100 are held.
  void add_round_trip(Duration duration);
  void add_error();
};

struct DeviceStatusData {
  Instant last_seen;        // arrival of the last frame from the device
  Instant last_status;      // arrival of the last status report, or the discovery time
  Duration status_interval; // the announced status interval
  Duration timeout;         // silence after which the device counts as missing
  // Status requests sent and not yet answered, with their send time.
  std::unordered_map<std::uint16_t, Instant> outstanding;
  std::uint32_t random_id = 0;
  DeviceNodeState node_state = DeviceNodeState::Unassigned;

  static DeviceStatusData uninitialized_with_time(Duration status_interval, Instant time, std::uint32_t random_id,
                                                  Duration timeout);

  // Silent for strictly longer than `timeout`.
  bool is_missing(Instant now) const { return now - last_seen > timeout; }
};

// The gap after a status request during which the device is not asked again.
inline constexpr Duration status_request_gap = std::chrono::milliseconds(50);

// How late the device's status report is, when one is due (see DeviceState::get_status_to_send).
std::optional<Duration> status_lateness(const DeviceStatusData& device, Instant now);

enum class QueueError {
  IncompleteHeader,  // no 0x01 start byte at the front, or fewer than 10 header bytes after it
};

// "frame without a complete v1 header".
const char* to_text(QueueError error);

struct DeviceState {
  bool initialized = false;  // true in normal operation, false during discovery
  std::map<std::uint8_t, DeviceStatusData> status;
  queue::FifoQueue external_queue;
  std::optional<ExternalPending> external_pending;
  queue::UniqueQueue internal_queue;
  std::uint16_t external_queue_message_id = 1;  // the id the next external frame gets; never 0
  Duration transmit_interval = std::chrono::milliseconds(5);
  bool shared_bus = true;
  bool round_trip = false;
  std::uint8_t round_trip_attempts = 5;
  std::optional<Instant> last_transmit;  // set at each transmission, cleared by the next frame received
  TransmitPhase transmit_phase = TransmitPhase::External;
  Stats stats;
  Duration device_timeout = std::chrono::milliseconds(2000);

  // The initial state of the port `port` with its own settings.
  static DeviceState create(const common::system::SystemSettings& settings, std::string_view port);

  // Queues an external frame under the next message id, written into its header, and returns
  // that id. A frame without a complete header is refused and nothing changes. `good_for`
  // overrides the queue's freshness (the worker's id assignments).
  std::expected<std::uint16_t, QueueError> queue_external(std::uint8_t device_id, kx_protocol::data::Data frame,
                                                          Instant now, std::optional<Duration> good_for = std::nullopt);

  // The round-trip dequeue: the oldest entry when it is fresh and for a known device, which then
  // becomes the pending frame; a stale entry or one for an unknown device is dropped.
  std::optional<queue::QueueData> dequeue_external_full(Instant now);
  // The plain dequeue, without round trips.
  std::optional<queue::QueueData> dequeue_external(Instant now) { return external_queue.dequeue(now); }

  void mark_initialized(std::uint8_t device_id, Instant now);
  // Every known device counts as just seen, with no status request outstanding.
  void mark_all_fresh(Instant now);
  // Forgets the bus: the message id counter, last transmission, phase and statistics stay.
  void reset();

  // For every known device, in id order: its id and its lateness when a status report is due.
  std::vector<std::pair<std::uint8_t, std::optional<Duration>>> get_status_to_send(Instant now) const;
};

// "DeviceState { initialized: false, status: {}, ... }": the fields in declaration order.
std::string debug_string(const DeviceState& state);

// The command id and message id in a v1 frame header (bytes 2-4 and 5-7, zero-free form).
std::optional<std::uint16_t> header_command(const kx_protocol::data::Data& frame);
std::optional<std::uint16_t> header_message_id(const kx_protocol::data::Data& frame);

}  // namespace kx_bg::comm::serial::worker
