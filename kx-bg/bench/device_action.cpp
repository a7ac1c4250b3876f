// A recipe's device_action request for a lab pump on CAN, from the request's arrival at the
// dispatcher (which answers it and hands the work on to the runtime's pool) to its
// SendInterfaceData frame in the hands of a bus subscriber that stands in for the CAN transport (a coroutine on a thread of its
// own, as the transport's worker is). Reports the median and the 99th percentile of that latency.
//
// On one core the request's thread, the pool's and the transport's share the core, so each sample
// includes the switches from one to the next.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "kx-bg/src/device_hal/tcp_request.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-core/common/device/kinds.h"
#include "kx-core/common/interface/interface.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-events/events/global_channels_wait.h"

namespace {

namespace asio = boost::asio;
namespace device_hal = kx_bg::device_hal;
using common::types::user::UserId;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kPumpId = 1;
// A frame that has not arrived by then never will: the run is abandoned instead of spinning.
constexpr auto kFrameTimeout = std::chrono::seconds(2);

void BM_DeviceActionToFrame(benchmark::State& bench) {
  asio::io_context tasks;
  auto clock = std::make_shared<kx_bg::runtime::ManualClock>();
  auto state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096);
  auto hal_bus = state.channels();
  auto transport_bus = state.channels();
  auto queue = *kx_bg::runtime::queue::open<device_hal::GlobalEvent>(tasks.get_executor(), 1024);
  const device_hal::Context context{state, hal_bus.sender, queue.first, clock, tasks.get_executor()};

  kx_events::events::messages::AddDeviceMessage pump;
  pump.user_id = UserId::lab();
  pump.device_id = kPumpId;
  pump.mapping = common::device::make_mapping("peristaltic_pump", 1, 0);
  pump.interface = common::interface::Interface::Can;
  if (!state.setup(UserId::lab()).add_device(std::move(pump))) {
    bench.SkipWithError("could not add the lab pump");
    return;
  }

  // The transport: stamps the arrival of each frame.
  std::atomic<std::uint64_t> frames{0};
  std::atomic<Clock::rep> arrived{0};
  asio::io_context transport;
  asio::cancellation_signal stop_transport;
  asio::co_spawn(
      transport,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto got = co_await kx_events::events::receive(transport_bus);
          if (!got) {
            if (got.error().status == kx_events::broadcast::RecvStatus::Lagged) continue;
            co_return;
          }
          if ((*got)->is<device_hal::GlobalEvent::SendInterfaceData>()) {
            arrived.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            frames.fetch_add(1, std::memory_order_release);
          }
        }
      },
      asio::bind_cancellation_slot(stop_transport.slot(), asio::detached));
  std::thread transport_thread([&] { transport.run(); });

  // Filled field by field: GCC 12 at -O3 reports the braced form's string as used uninitialized.
  kx_events::events::messages::RxTcpSocketMessage request;
  request.client_address = {"127.0.0.1", 4000};
  request.user_id = UserId::lab();
  request.data =
      R"({"request":"device_action","payload":{"device_id":1,"action":3,"command":{"commands":[[1,2,3,12,2,4]]}}})";

  // The runtime's pool, which runs what the dispatcher hands on.
  auto pool_work = asio::make_work_guard(tasks);
  std::thread pool_thread([&] { tasks.run(); });

  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 16);
  for (auto _ : bench) {
    const auto before = frames.load(std::memory_order_acquire);
    const auto start = Clock::now();
    device_hal::on_tcp_request(context, request);
    bool arrived_in_time = true;
    while (frames.load(std::memory_order_acquire) == before) {
      if (Clock::now() - start > kFrameTimeout) {
        arrived_in_time = false;
        break;
      }
      std::this_thread::yield();
    }
    if (!arrived_in_time) {
      bench.SkipWithError("no SendInterfaceData frame reached the transport");
      break;
    }
    const auto end = Clock::time_point(Clock::duration(arrived.load(std::memory_order_relaxed)));
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    // The dispatcher's own subscriber is drained as the running dispatcher would.
    while (hal_bus.try_receive()) {
    }
  }

  pool_work.reset();
  pool_thread.join();
  asio::post(transport, [&] { stop_transport.emit(asio::cancellation_type::all); });
  transport_thread.join();

  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double fraction) {
    return latencies_us[std::min(latencies_us.size() - 1, static_cast<std::size_t>(fraction * latencies_us.size()))];
  };
  bench.counters["p50_us"] = at(0.50);
  bench.counters["p99_us"] = at(0.99);
  bench.counters["max_us"] = latencies_us.back();
}
BENCHMARK(BM_DeviceActionToFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
