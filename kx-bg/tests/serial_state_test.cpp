/*
 * Tests for the serial worker's per-port bookkeeping: DeviceState with its per-device status
 * records, its external FIFO and internal unique queues, the round-trip statistics and the cycle
 * of transmit phases. Each test builds a fresh DeviceState from default settings, most through
 * state_with_device, and drives it with instants measured from t0, so every expected time is an
 * exact offset. Frames come from frame(), which encodes a real v1 frame, so header parsing and
 * checksums are exercised rather than faked.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/comm/serial/queue.h"
#include "kx-bg/src/comm/serial/worker/device_state.h"
#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace serial_state_test {
namespace {

using namespace std::chrono_literals;
using kx_bg::comm::serial::queue::FifoQueue;
using kx_bg::comm::serial::queue::QueueData;
using kx_bg::comm::serial::queue::TimedQueueData;
using kx_bg::comm::serial::queue::UniqueQueue;
using kx_bg::comm::serial::worker::DeviceNodeState;
using kx_bg::comm::serial::worker::DeviceState;
using kx_bg::comm::serial::worker::DeviceStatusData;
using kx_bg::comm::serial::worker::QueueError;
using kx_bg::comm::serial::worker::Stats;
using kx_bg::comm::serial::worker::TransmitPhase;
using kx_bg::runtime::Duration;
using kx_bg::runtime::Instant;
using kx_protocol::data::Data;

// A base instant well above zero, so tests can place requests and status times hundreds of
// milliseconds or seconds before it.
const Instant t0 = Instant{} + 100s;

// A real v1 frame for `node` and `command` with a short payload.
Data frame(std::uint8_t node, std::uint16_t command) {
  const std::uint8_t payload[] = {0x02, 0x07, 0x00};
  // Encoded through to_v1_protocol, so the frame has a genuine header and checksum that
  // queue_external and parse_command can read.
  return *Data::from_slice(payload)->to_v1_protocol(node, command);
}

DeviceState state_with_device(std::uint8_t id) {
  DeviceState state = DeviceState::create(common::system::SystemSettings::defaults(), "/dev/ttyUSB0");
  // One device registered as uninitialized at t0 with a 100 ms status interval and a 2 s timeout;
  // the status-due and missing tests below take their numbers from these two durations.
  state.status.emplace(id, DeviceStatusData::uninitialized_with_time(100ms, t0, 42, 2s));
  return state;
}

TEST(SerialDeviceStateTest, NewStateFromSettings) {
  auto settings = common::system::SystemSettings::defaults();
  const DeviceState state = DeviceState::create(settings, "/dev/ttyUSB0");
  // Default settings give the external queue a 1 s freshness, message ids starting at 1, a 5 ms
  // transmit interval on a shared bus, round trip off with 5 attempts, the External phase first
  // and a 2000 ms device timeout.
  EXPECT_FALSE(state.initialized);
  EXPECT_TRUE(state.status.empty());
  EXPECT_EQ(state.external_queue.freshness, 1s);
  EXPECT_EQ(state.external_queue_message_id, 1);
  EXPECT_EQ(state.transmit_interval, 5ms);
  EXPECT_TRUE(state.shared_bus);
  EXPECT_FALSE(state.round_trip);
  EXPECT_EQ(state.round_trip_attempts, 5);
  EXPECT_EQ(state.transmit_phase, TransmitPhase::External);
  EXPECT_EQ(state.device_timeout, 2000ms);
  // rfind(prefix, 0) == 0 checks that the debug text starts with the prefix; the find below checks
  // the tail, leaving the queue's own text between them unchecked.
  EXPECT_EQ(debug_string(state).rfind("DeviceState { initialized: false, status: {}, external_queue: FifoQueue", 0), 0u);
  EXPECT_NE(debug_string(state).find("transmit_interval: 5ms, shared_bus: true, round_trip: false, "
                                     "round_trip_attempts: 5, last_transmit: None, transmit_phase: External, "
                                     "stats: Stats { round_trip_durations: [], errors: 0 }, device_timeout: 2s }"),
            std::string::npos);
}

TEST(SerialDeviceStateTest, MessageIdsAreWrittenIntoTheHeader) {
  struct Case {
    std::uint16_t counter;
    std::uint16_t next;
    std::uint8_t b5, b6, b7;
  };
  // Each case gives the counter before queuing, the counter expected after, and header bytes 5 to
  // 7, which hold the id in a zero-free form: byte 5 is 1, plus 2 when the high byte is zero, plus
  // 4 when the low byte is zero, and a zero byte is written as 1. For 0x0100 that gives 1|4 = 5,
  // then 0x01, 0x01. After 0xFFFF the counter wraps to 1, skipping 0.
  for (const Case& c : {Case{1, 2, 0x03, 0x01, 0x01}, Case{0x0100, 0x0101, 0x05, 0x01, 0x01},
                        Case{0x1234, 0x1235, 0x01, 0x12, 0x34}, Case{0xFFFF, 1, 0x01, 0xFF, 0xFF}}) {
    SCOPED_TRACE(c.counter);
    DeviceState state = state_with_device(3);
    state.external_queue_message_id = c.counter;
    const Data original = frame(3, 0x0206);
    // queue_external returns the counter value it used and writes it into both the QueueData and
    // the frame bytes.
    auto id = state.queue_external(3, original, t0);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, c.counter);
    EXPECT_EQ(state.external_queue_message_id, c.next);
    const auto& queued = state.external_queue.queue.back();
    EXPECT_EQ(queued.data.device_id, 3);
    EXPECT_EQ(queued.data.command, 0x0206);
    EXPECT_EQ(queued.data.message_id, c.counter);
    EXPECT_EQ(queued.queued_at, t0);
    // Without a good_for argument the entry carries none and falls back to the queue's freshness,
    // as FreshnessOfExternalEntries shows.
    EXPECT_EQ(queued.good_for, std::nullopt);
    const Data& sent = queued.data.data;
    EXPECT_EQ(sent[5], c.b5);
    EXPECT_EQ(sent[6], c.b6);
    EXPECT_EQ(sent[7], c.b7);
    // Only the id field changed, and the frame still parses with its checksum, carrying the id.
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Every byte outside 5 to 7 is unchanged, so the header checksum does not cover the id
      // bytes; the parse below confirms the frame still validates.
      if (i < 5 || i > 7) {
        EXPECT_EQ(sent[i], original[i]) << i;
      }
    }
    auto parsed = kx_protocol::protocol::v1::parse_command(sent.bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->markers.message_id, c.counter);
    EXPECT_EQ(parsed->markers.command, 0x0206);
  }
}

// reset() does not clear the message-id counter: ids 1, 2 and 3 before it, 4 after.
TEST(SerialDeviceStateTest, IdsRunOnAndSurviveReset) {
  DeviceState state = state_with_device(1);
  std::vector<std::uint16_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(*state.queue_external(1, frame(1, 6), t0));
  state.reset();
  ids.push_back(*state.queue_external(1, frame(1, 6), t0));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

// Commands whose high or low byte is zero, such as 0xFF00 or 0x0100, must still come back as the
// full value in QueueData.command.
TEST(SerialDeviceStateTest, CommandsWithZeroBytesAreDecoded) {
  for (std::uint16_t command : {0x0000, 0x0007, 0x0100, 0xFF00, 0x1234}) {
    DeviceState state = state_with_device(1);
    ASSERT_TRUE(state.queue_external(1, frame(1, command), t0));
    EXPECT_EQ(state.external_queue.queue.back().data.command, command);
  }
}

// Frames with no readable header, namely an empty one, a 12-byte one with a wrong first byte and a
// 10-byte one, are each refused with IncompleteHeader. Nothing is queued and the counter stays at
// 1, so a refused frame consumes no message id.
TEST(SerialDeviceStateTest, FrameWithoutACompleteHeaderIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases{{"empty", {}},
                                {"no start byte", {0x02, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
                                {"ten bytes", {0x01, 1, 1, 1, 1, 1, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceState state = state_with_device(1);
    EXPECT_EQ(state.queue_external(1, *Data::from_slice(c.bytes), t0), std::unexpected(QueueError::IncompleteHeader));
    EXPECT_TRUE(state.external_queue.empty());
    EXPECT_EQ(state.external_queue_message_id, 1);
  }
}

// The queue's freshness is 1 s and an entry is stale once its age reaches it, so 999 ms is sent
// and exactly 1 s is dropped. A per-entry good_for replaces that limit in both directions: 3 s
// keeps a 2 s old entry, and 100 ms drops a 200 ms old one. Only the round-trip dequeue leaves a
// sent entry in external_pending.
TEST(SerialDeviceStateTest, FreshnessOfExternalEntries) {
  struct Case {
    const char* name;
    Duration age;
    std::optional<Duration> good_for;
    bool round_trip;
    bool sent;
  };
  const std::vector<Case> cases{
      {"fresh", 999ms, std::nullopt, false, true},
      {"stale at exactly 1 s", 1s, std::nullopt, false, false},
      {"stale at exactly 1 s, round trip", 1s, std::nullopt, true, false},
      {"good_for longer than the queue's", 2s, 3s, false, true},
      {"good_for shorter than the queue's", 200ms, 100ms, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceState state = state_with_device(4);
    ASSERT_TRUE(state.queue_external(4, frame(4, 6), t0, c.good_for));
    const Instant now = t0 + c.age;
    auto out = c.round_trip ? state.dequeue_external_full(now) : state.dequeue_external(now);
    EXPECT_EQ(out.has_value(), c.sent);
    EXPECT_TRUE(state.external_queue.empty());  // a stale entry is dropped, not kept
    EXPECT_EQ(state.external_pending.has_value(), c.round_trip && c.sent);
  }
}

TEST(SerialDeviceStateTest, RoundTripDequeue) {
  DeviceState state = state_with_device(4);
  EXPECT_EQ(state.dequeue_external_full(t0), std::nullopt);  // nothing queued
  ASSERT_TRUE(state.queue_external(9, frame(9, 6), t0));     // unknown device
  ASSERT_TRUE(state.queue_external(4, frame(4, 6), t0));
  // Each call takes one entry. Device 9 has no status record, so its entry, which got message id
  // 1, is dropped; this call returns nothing and leaves no pending entry.
  EXPECT_EQ(state.dequeue_external_full(t0 + 1ms), std::nullopt);
  EXPECT_FALSE(state.external_pending);
  // The next call sends device 4's entry with id 2 and keeps a copy in external_pending, with zero
  // attempts and the dequeue time.
  auto sent = state.dequeue_external_full(t0 + 2ms);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->device_id, 4);
  EXPECT_EQ(sent->message_id, 2);
  ASSERT_TRUE(state.external_pending);
  EXPECT_EQ(state.external_pending->attempts, 0);
  EXPECT_EQ(state.external_pending->last_dequeued, t0 + 2ms);
  EXPECT_EQ(state.external_pending->data.data, *sent);
}

// A fresh record starts with last_seen and last_status at its creation time, is Unassigned and has
// no outstanding requests.
TEST(SerialDeviceStateTest, IsMissingOnlyAfterTheTimeout) {
  const auto device = DeviceStatusData::uninitialized_with_time(100ms, t0, 7, 2s);
  EXPECT_EQ(device.last_seen, t0);
  EXPECT_EQ(device.last_status, t0);
  EXPECT_EQ(device.node_state, DeviceNodeState::Unassigned);
  EXPECT_TRUE(device.outstanding.empty());
  // is_missing holds only strictly after last_seen plus the timeout: at exactly 2 s the device
  // still counts as present, and one nanosecond later it does not.
  EXPECT_FALSE(device.is_missing(t0 + 1999ms));
  EXPECT_FALSE(device.is_missing(t0 + 2s));
  EXPECT_TRUE(device.is_missing(t0 + 2s + 1ns));
}

// get_status_to_send lists each device with its lateness past the 100 ms interval, or no lateness
// when no request is due; 250 ms since the last status gives 250 - 100 = 150 ms. An unanswered
// request up to 50 ms old, 50 included, holds the device back, while at 60 ms old the device is
// due again with the same lateness.
TEST(SerialDeviceStateTest, StatusDueTest) {
  struct Case {
    const char* name;
    Duration since_status;
    std::optional<Duration> request_age;  // an unanswered status request sent this long ago
    std::optional<Duration> lateness;
  };
  const std::vector<Case> cases{
      {"before the interval", 99ms, std::nullopt, std::nullopt},
      {"at the interval", 100ms, std::nullopt, 0ms},
      {"late", 250ms, std::nullopt, 150ms},
      {"request out 30 ms ago", 250ms, 30ms, std::nullopt},
      {"request out exactly 50 ms ago", 250ms, 50ms, std::nullopt},
      {"request out 60 ms ago", 250ms, 60ms, 150ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceState state = state_with_device(2);
    const Instant now = t0 + c.since_status;
    // The request is recorded under key 6; only its send time is used here.
    if (c.request_age) state.status.at(2).outstanding[6] = now - *c.request_age;
    EXPECT_EQ(state.get_status_to_send(now), (std::vector<std::pair<std::uint8_t, std::optional<Duration>>>{{2, c.lateness}}));
  }
}

// With several unanswered requests the oldest decides: the 100 ms old request is past the 50 ms
// hold, so the device is due with 500 - 100 = 400 ms lateness, even though another request is only
// 10 ms old.
TEST(SerialDeviceStateTest, OldestOutstandingRequestDecides) {
  DeviceState state = state_with_device(2);
  const Instant now = t0 + 500ms;
  state.status.at(2).outstanding[6] = now - 100ms;
  state.status.at(2).outstanding[9] = now - 10ms;
  EXPECT_EQ(state.get_status_to_send(now)[0].second, 400ms);
}

// mark_initialized sets the device Operating and refreshes last_seen but leaves last_status; for
// an unknown id it adds no record.
TEST(SerialDeviceStateTest, MarksAndReset) {
  DeviceState state = state_with_device(2);
  state.status.at(2).outstanding[6] = t0;
  state.mark_initialized(2, t0 + 1s);
  state.mark_initialized(8, t0 + 1s);  // unknown: nothing
  EXPECT_EQ(state.status.size(), 1u);
  EXPECT_EQ(state.status.at(2).node_state, DeviceNodeState::Operating);
  EXPECT_EQ(state.status.at(2).last_seen, t0 + 1s);
  EXPECT_EQ(state.status.at(2).last_status, t0);

  // mark_all_fresh stamps both times on every device and drops its outstanding requests.
  state.mark_all_fresh(t0 + 3s);
  EXPECT_EQ(state.status.at(2).last_seen, t0 + 3s);
  EXPECT_EQ(state.status.at(2).last_status, t0 + 3s);
  EXPECT_TRUE(state.status.at(2).outstanding.empty());

  // Every part of the state is filled so reset() shows what it clears. Initialized, the status
  // records, both queues and the pending entry go. The message-id counter (3 after two ids),
  // last_transmit, transmit_phase and stats stay.
  state.initialized = true;
  ASSERT_TRUE(state.queue_external(2, frame(2, 6), t0));
  ASSERT_TRUE(state.queue_external(2, frame(2, 7), t0));
  // This dequeue leaves one entry queued and one in external_pending, so reset() is seen clearing
  // both.
  ASSERT_TRUE(state.dequeue_external_full(t0));
  state.internal_queue.insert(2, 6, frame(2, 6));
  state.last_transmit = t0;
  state.transmit_phase = TransmitPhase::Status;
  state.stats.add_error();
  state.reset();
  EXPECT_FALSE(state.initialized);
  EXPECT_TRUE(state.status.empty());
  EXPECT_TRUE(state.external_queue.empty());
  EXPECT_FALSE(state.external_pending);
  EXPECT_TRUE(state.internal_queue.empty());
  EXPECT_EQ(state.external_queue_message_id, 3);
  EXPECT_EQ(state.last_transmit, t0);
  EXPECT_EQ(state.transmit_phase, TransmitPhase::Status);
  EXPECT_EQ(state.stats.errors, 1u);
}

// UniqueQueue keys entries by device and command. Inserting an existing key replaces its frame but
// keeps its position, so pop order is first-insertion order; entries come out with message id 0.
TEST(SerialQueueTest, UniqueQueueKeepsOneFramePerDeviceAndCommand) {
  UniqueQueue q;
  q.insert(5, 7, frame(5, 1));
  q.insert(6, 7, frame(6, 1));
  q.insert(5, 7, frame(5, 2));  // replaces the first, keeps its place
  q.insert(5, 8, frame(5, 3));
  EXPECT_EQ(q.size(), 3u);
  std::vector<QueueData> out;
  while (auto d = q.pop()) out.push_back(*d);
  EXPECT_EQ(out, (std::vector<QueueData>{{5, 7, 0, frame(5, 2)}, {6, 7, 0, frame(6, 1)}, {5, 8, 0, frame(5, 3)}}));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(SerialQueueTest, KeyWithoutAFrameYieldsNothing) {
  UniqueQueue q;
  q.insert(1, 1, frame(1, 1));
  // Clears only the frame storage, leaving the key in place.
  q.queue.clear();
  // pop yields nothing for the frameless key, and afterwards the queue counts as empty.
  EXPECT_EQ(q.pop(), std::nullopt);
  EXPECT_TRUE(q.empty());
}

// FifoQueue.dequeue handles one entry per call: the 1 s old head is stale and is dropped with no
// result, and the 100 ms old entry behind it waits for the next call.
TEST(SerialQueueTest, StaleEntryIsDroppedAndTheNextWaitsForItsTurn) {
  FifoQueue q;
  q.push({{1, 6, 1, frame(1, 6)}, t0, std::nullopt});
  q.push({{1, 6, 2, frame(1, 6)}, t0 + 900ms, std::nullopt});
  EXPECT_EQ(q.dequeue(t0 + 1s), std::nullopt);
  EXPECT_EQ(q.size(), 1u);
  auto next = q.dequeue(t0 + 1s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->message_id, 2);
}

// The round-trip ring holds the last 100 durations, so after 0 to 104 ms it runs from 5 ms to 104
// ms. The error count stops at UINT64_MAX instead of wrapping to zero.
TEST(SerialStatsTest, RingKeepsTheLastHundredAndErrorsSaturate) {
  Stats stats;
  for (int i = 0; i < 105; ++i) stats.add_round_trip(std::chrono::milliseconds(i));
  ASSERT_EQ(stats.round_trip_durations.size(), 100u);
  EXPECT_EQ(stats.round_trip_durations.front(), 5ms);
  EXPECT_EQ(stats.round_trip_durations.back(), 104ms);
  stats.errors = UINT64_MAX - 1;
  stats.add_error();
  stats.add_error();
  EXPECT_EQ(stats.errors, UINT64_MAX);
}

// next_phase cycles External, Internal, Status and back to External, one step per call.
TEST(SerialStatsTest, PhasesGoRound) {
  EXPECT_EQ(next_phase(TransmitPhase::External), TransmitPhase::Internal);
  EXPECT_EQ(next_phase(TransmitPhase::Internal), TransmitPhase::Status);
  EXPECT_EQ(next_phase(TransmitPhase::Status), TransmitPhase::External);
}

}  // namespace
}  // namespace serial_state_test
