#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/device_hal/device_hal.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/fake_device.h"
#include "kx-core/common/system/system_settings.h"

namespace device_hal_loop_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace device_hal = kx_bg::device_hal;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using device_hal::GlobalEvent;

// Waits for a condition that other threads make true; a generous bound keeps a broken build
// from hanging, the test asserts only the outcome.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

bool logged(const kx_bg::log::Capture& capture, std::string_view text) {
  const auto texts = capture.texts("kx_bg::device_hal");
  return std::count(texts.begin(), texts.end(), text) > 0;
}

// DeviceHal on two threads, fed through the bus and its queue, on a manual clock.
TEST(DeviceHalLoopTest, BusQueueAndTicksEndToEnd) {
  kx_bg::log::Capture capture;
  spdlog::default_logger()->set_level(spdlog::level::info);
  asio::thread_pool pool(2);
  auto clock = std::make_shared<kx_bg::runtime::ManualClock>();
  auto state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096);
  auto watcher = state.channels();
  auto queue = *kx_bg::runtime::queue::open<GlobalEvent>(pool.get_executor(), 1024);
  auto queue_tx = queue.first;
  std::atomic<bool> ended{false};
  asio::co_spawn(pool, device_hal::DeviceHal::run(state, state.channels(), std::move(queue.second), queue.first, clock),
                 [&ended](std::exception_ptr) { ended = true; });
  ASSERT_TRUE(eventually([&] { return logged(capture, "DeviceHal worker starting..."); }));

  // A simulated balance of a numbered user, added through the bus, advances on the ticks and
  // its recorded values end up in the user's store.
  kx_events::events::messages::AddDeviceMessage add;
  add.user_id = UserId::user(1);
  add.mapping = common::device::make_mapping("balance", 1, 0);
  add.defaults.record = true;
  ASSERT_TRUE(watcher.send(GlobalEvent::AddDevice{add}));
  ASSERT_TRUE(eventually([&] { return state.get_device_list(UserId::user(1)).size() == 1; }));
  ASSERT_TRUE(eventually([&] {
    clock->advance(100ms);
    return !(*state.get_stored_device_params(UserId::user(1)).read()).empty();
  }));

  // A lab device takes in its frame from the queue and pushes "get_device" once.
  auto behaviour = std::make_shared<kx_bg::testing::FakeBehaviour>();
  behaviour->changed = true;
  auto lab = state.get_device_list(UserId::lab());
  kx_bg::testing::insert_fake(lab, 5, UserId::lab(), behaviour);
  common::interface::Message frame;
  frame.user_id = UserId::lab();
  frame.device_id = 5;
  ASSERT_TRUE(queue_tx.try_send(GlobalEvent::HandleInterfaceData{{InterfaceMessage{InterfaceMessage::Can{frame}}}}));
  ASSERT_TRUE(eventually([&] { return behaviour->updates.load() == 1; }));

  // A recipe process's request is answered to its client.
  kx_events::events::messages::RxTcpSocketMessage request{{"127.0.0.1", 4000}, UserId::user(1),
                                                          R"({"request":"run_recipe","payload":null})"};
  ASSERT_TRUE(watcher.send(GlobalEvent::RxTcpSocket{request}));

  int pushes = 0;
  std::optional<kx_events::events::messages::TxTcpSocketMessage> answer;
  ASSERT_TRUE(eventually([&] {
    for (;;) {
      auto received = watcher.try_receive();
      if (!received) break;
      if (const auto* push = (*received)->get_if<GlobalEvent::TxWebSocket>()) {
        if (push->message.payload.starts_with(R"(["get_device")")) ++pushes;
      }
      if (const auto* tx = (*received)->get_if<GlobalEvent::TxTcpSocket>()) answer = tx->message;
    }
    return pushes == 1 && answer.has_value();
  }));
  EXPECT_EQ(answer->client_address, request.client_address);
  EXPECT_EQ(answer->payload, R"(["run_recipe","ack"])");

  ASSERT_TRUE(watcher.send(GlobalEvent::Shutdown{}));
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  const auto texts = capture.texts("kx_bg::device_hal");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "DeviceHal worker shutting down..."), 1);
  pool.join();
}

}  // namespace
}  // namespace device_hal_loop_test
