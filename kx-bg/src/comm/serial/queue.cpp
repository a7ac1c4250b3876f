/*
 * Implements the freshness test, the two outgoing queues and log renderings of instants, durations
 * and queue contents. The FIFO drops an entry that has outlived its freshness when it reaches the
 * front. The unique queue keeps one frame per device and command, in first-insertion order.
 */
#include "kx-bg/src/comm/serial/queue.h"

#include <fmt/format.h>

namespace kx_bg::comm::serial::queue {

bool is_fresh(const TimedQueueData& entry, Duration freshness, Instant now) {
  // The comparison is strictly less: an entry queued at 0 with 1 s freshness is stale when now is
  // exactly 1 s. An entry's own good_for overrides the queue's freshness.
  return now - entry.queued_at < entry.good_for.value_or(freshness);
}

std::optional<QueueData> FifoQueue::dequeue(Instant now) {
  if (queue.empty()) return std::nullopt;
  TimedQueueData entry = std::move(queue.front());
  queue.pop_front();
  if (!is_fresh(entry, freshness, now)) return std::nullopt;
  return std::move(entry.data);
}

void UniqueQueue::insert(std::uint8_t device_id, std::uint16_t command, kx_protocol::data::Data frame) {
  const UniqueKey key{device_id, command};
  // A new frame for a waiting key overwrites it with message id 0. Only a key not yet waiting is
  // appended to the order, so a replaced frame keeps its original place.
  auto [it, inserted] = queue.insert_or_assign(key, QueueData{device_id, command, 0, std::move(frame)});
  (void)it;
  if (inserted) fifo_order.push_back(key);
}

std::optional<QueueData> UniqueQueue::pop() {
  if (fifo_order.empty()) return std::nullopt;
  const UniqueKey key = fifo_order.front();
  fifo_order.pop_front();
  auto it = queue.find(key);
  // A key left in the order without a frame yields nothing, though it is still consumed.
  if (it == queue.end()) return std::nullopt;
  QueueData out = std::move(it->second);
  queue.erase(it);
  return out;
}

std::string debug_string(Instant instant) {
  return fmt::format("Instant({})", debug_string(instant.time_since_epoch()));
}

std::string debug_string(Duration duration) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(duration).count();
  // Units are chosen by magnitude, so negative durations pick the same unit as positive ones; for
  // example, 1,500,000,000 ns gives 1.5s and 250,000 ns gives 250µs.
  const auto magnitude = ns < 0 ? -ns : ns;
  if (magnitude >= 1'000'000'000) return fmt::format("{}s", static_cast<double>(ns) / 1e9);
  if (magnitude >= 1'000'000) return fmt::format("{}ms", static_cast<double>(ns) / 1e6);
  if (magnitude >= 1'000) return fmt::format("{}µs", static_cast<double>(ns) / 1e3);
  return fmt::format("{}ns", ns);
}

std::string debug_string(const QueueData& data) {
  return fmt::format("QueueData {{ device_id: {}, command: {}, message_id: {}, data: {} }}", data.device_id,
                     data.command, data.message_id, kx_protocol::data::to_debug_string(data.data));
}

std::string debug_string(const TimedQueueData& entry) {
  return fmt::format("TimedQueueData {{ data: {}, queued_at: {}, good_for: {} }}", debug_string(entry.data),
                     debug_string(entry.queued_at),
                     entry.good_for ? fmt::format("Some({})", debug_string(*entry.good_for)) : std::string("None"));
}

std::string debug_string(const FifoQueue& queue) {
  std::string entries;
  for (const auto& entry : queue.queue) {
    if (!entries.empty()) entries += ", ";
    entries += debug_string(entry);
  }
  return fmt::format("FifoQueue {{ queue: [{}], freshness: {} }}", entries, debug_string(queue.freshness));
}

std::string debug_string(const UniqueQueue& queue) {
  std::string entries;
  std::string order;
  // Every key in the order is listed, but only keys that still have a frame appear among the
  // entries.
  for (const auto& key : queue.fifo_order) {
    if (!order.empty()) order += ", ";
    order += fmt::format("({}, {})", key.device_id, key.command);
    auto it = queue.queue.find(key);
    if (it == queue.queue.end()) continue;
    if (!entries.empty()) entries += ", ";
    entries += fmt::format("({}, {}): {}", key.device_id, key.command, debug_string(it->second));
  }
  return fmt::format("UniqueQueue {{ queue: {{{}}}, fifo_order: [{}] }}", entries, order);
}

}  // namespace kx_bg::comm::serial::queue
