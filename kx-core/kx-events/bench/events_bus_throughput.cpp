// Events per second through the bus to 10 receivers, each a coroutine on a four-thread pool.
// The sender never runs more than the bus capacity ahead of the slowest receiver, so no receiver
// may lag; the "lagged" counter reports any event a receiver missed all the same.
//
// "anon_rss_kb" is the process's anonymous resident memory with the bus full (its ring of
// capacity events, the pool's threads, the receivers): what the bus costs. The peak RSS of the
// whole process also counts the pages of the shared libraries it maps (libc and libstdc++ alone
// hold about 3 MB here, faulted in around every page touched), which an empty benchmark
// executable already shows.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "kx-core/common/device/base.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-events/events/global_channels_wait.h"

namespace {

namespace asio = boost::asio;
using kx_events::broadcast::RecvStatus;
using kx_events::events::GlobalChannels;
using kx_events::events::GlobalEvent;

constexpr int kReceivers = 10;
constexpr std::int64_t kEventsPerIteration = 100'000;

// RssAnon of this process in kB; 0 where /proc has no such line.
double anon_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::stod(line.substr(8));
  }
  return 0.0;
}

struct alignas(64) Counter {
  std::atomic<std::uint64_t> received{0};
};

GlobalEvent frame_event(std::uint8_t device_id) {
  common::device::DeviceBase base;
  base.device_id = device_id;
  base.interface = common::interface::Interface::Can;
  kx_protocol::data::Data frame;
  for (std::uint8_t i = 0; i < 24; ++i) (void)frame.push_back(i);
  return GlobalEvent::SendInterfaceData{common::interface::message_for_device(base, std::move(frame))};
}

GlobalEvent recordable_event(std::uint8_t device_id) {
  kx_events::events::messages::DeviceRecordableUpdatedMessage message;
  message.user_id = common::types::user::UserId::lab();
  message.device_id = device_id;
  message.data[device_id] = nlohmann::json{{"g0", {1700000000000, 12.5}}};
  return GlobalEvent::DeviceRecordableUpdated{std::move(message)};
}

template <GlobalEvent (*MakeEvent)(std::uint8_t)>
void BM_BusToTenReceivers(benchmark::State& state) {
  asio::thread_pool pool(4);
  auto bus = GlobalChannels::create().value();
  std::array<Counter, kReceivers> counters;
  std::atomic<std::uint64_t> lagged{0};

  for (int r = 0; r < kReceivers; ++r) {
    auto handle = bus;
    asio::co_spawn(
        asio::make_strand(pool),
        [&, r, rx = std::move(handle.receiver)]() mutable -> asio::awaitable<void> {
          for (;;) {
            auto got = co_await kx_events::broadcast::receive(rx);
            if (got) {
              benchmark::DoNotOptimize(got->get());
              counters[r].received.fetch_add(1, std::memory_order_release);
            } else if (got.error().status == RecvStatus::Lagged) {
              lagged.fetch_add(got.error().missed, std::memory_order_relaxed);
            } else {
              co_return;
            }
          }
        },
        asio::detached);
  }
  // The bus's own receiver is never read, as in the running hub.
  const auto slowest = [&] {
    std::uint64_t least = UINT64_MAX;
    for (const auto& c : counters) least = std::min(least, c.received.load(std::memory_order_acquire));
    return least;
  };
  const auto window = GlobalChannels::default_capacity - 64;
  std::uint64_t sent = 0;
  const auto event = MakeEvent(7);

  for (auto _ : state) {
    const std::uint64_t target = sent + kEventsPerIteration;
    while (sent < target) {
      while (sent - slowest() >= window) std::this_thread::yield();
      auto copy = event;
      if (!bus.send(std::move(copy))) state.SkipWithError("send failed");
      ++sent;
    }
    while (slowest() < sent) std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent) - 0);
  state.counters["receivers"] = kReceivers;
  state.counters["lagged"] = static_cast<double>(lagged.load());
  state.counters["deliveries_per_second"] =
      benchmark::Counter(static_cast<double>(sent) * kReceivers, benchmark::Counter::kIsRate);
  state.counters["anon_rss_kb"] = anon_rss_kb();

  { auto gone = std::move(bus); }
  pool.join();
}

BENCHMARK(BM_BusToTenReceivers<frame_event>)->Name("bus_frame_event_to_10_receivers")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusToTenReceivers<recordable_event>)->Name("bus_recordable_event_to_10_receivers")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
