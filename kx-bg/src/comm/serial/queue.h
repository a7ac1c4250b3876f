#pragma once

// The outgoing frame queues of one serial port.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "kx-bg/src/runtime/clock.h"
#include "kx-core/kx-protocol/data.h"

namespace kx_bg::comm::serial::queue {

using runtime::Duration;
using runtime::Instant;

// One frame waiting to be sent.
struct QueueData {
  std::uint8_t device_id = 0;
  std::uint16_t command = 0;     // decoded from the frame header
  std::uint16_t message_id = 0;  // carried in the header; 0 for internal frames
  kx_protocol::data::Data data;  // the complete v1 frame

  friend bool operator==(const QueueData&, const QueueData&) = default;
};

struct TimedQueueData {
  QueueData data;
  Instant queued_at;
  // How long the frame stays worth sending; absent: the queue's own freshness.
  std::optional<Duration> good_for;

  friend bool operator==(const TimedQueueData&, const TimedQueueData&) = default;
};

// Fresh while less than `good_for` (or `freshness`) has passed since it was queued.
bool is_fresh(const TimedQueueData& entry, Duration freshness, Instant now);

// Frames in the order they were queued, each worth sending for a limited time.
struct FifoQueue {
  std::deque<TimedQueueData> queue;
  Duration freshness = std::chrono::seconds(1);

  void push(TimedQueueData entry) { queue.push_back(std::move(entry)); }
  // Removes the oldest entry. A stale one is dropped and gives nothing: the next entry waits for
  // the next turn.
  std::optional<QueueData> dequeue(Instant now);
  bool empty() const { return queue.empty(); }
  std::size_t size() const { return queue.size(); }
  void clear() { queue.clear(); }
};

struct UniqueKey {
  std::uint8_t device_id = 0;
  std::uint16_t command = 0;

  friend bool operator==(const UniqueKey&, const UniqueKey&) = default;
};

struct UniqueKeyHash {
  std::size_t operator()(const UniqueKey& key) const noexcept {
    return std::hash<std::uint32_t>{}((std::uint32_t{key.device_id} << 16) | key.command);
  }
};

// At most one frame per device and command waits; a newer frame for a waiting key replaces the
// waiting one and keeps its place in the order.
struct UniqueQueue {
  std::unordered_map<UniqueKey, QueueData, UniqueKeyHash> queue;
  std::deque<UniqueKey> fifo_order;

  void insert(std::uint8_t device_id, std::uint16_t command, kx_protocol::data::Data frame);
  // The frame of the oldest waiting key; a key without a frame gives nothing.
  std::optional<QueueData> pop();
  bool empty() const { return fifo_order.empty(); }
  std::size_t size() const { return queue.size(); }
  void clear() {
    queue.clear();
    fifo_order.clear();
  }
};

// A monotonic instant for logs: its distance from the clock's epoch.
std::string debug_string(Instant instant);
// Durations as the runtime's logs show them: "5ms", "1s", "1.5s", "250µs".
std::string debug_string(Duration duration);
std::string debug_string(const QueueData& data);
std::string debug_string(const TimedQueueData& entry);
std::string debug_string(const FifoQueue& queue);
std::string debug_string(const UniqueQueue& queue);

}  // namespace kx_bg::comm::serial::queue
