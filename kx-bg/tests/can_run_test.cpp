#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/lib/run.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/can_fake_bus.h"
#include "kx-bg/tests/can_support.h"
#include "kx-core/common/system/system_settings.h"

namespace can_run_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_bg::testing::Bytes;
using kx_bg::testing::FakeCanBus;
using kx_bg::testing::NodeReader;
using kx_bg::testing::pump;
using kx_events::events::GlobalEvent;
using Result = std::expected<void, std::error_code>;

// A CAN node's whole life through the device runtime, on the in-process bus and a manual clock.
TEST(CanRunTest, ANodeJoinsIsServedAndIsRemovedWhenItFallsSilent) {
  kx_bg::log::Capture capture;
  asio::io_context io;
  auto clock = std::make_shared<kx_bg::runtime::ManualClock>();
  auto interrupt = std::make_shared<kx_bg::Interrupt>(io.get_executor());
  auto fake = std::make_shared<FakeCanBus>(io);
  auto settings = common::system::SystemSettings::defaults();
  settings.servers.tcp.ip = "127.0.0.1";
  settings.servers.tcp.port = 0;
  auto state = kx_app_lib::state::AppState::with_settings(std::move(settings), 4096);
  auto bus = state.channels();
  kx_bg::comm::serial::SerialPlatform serial{
      [] { return std::expected<std::vector<kx_bg::comm::serial::port::PortInfo>, kx_bg::comm::serial::port::ListError>{}; },
      [](const std::string&, std::uint32_t) -> std::expected<kx_util::fd::UniqueFd, kx_bg::comm::serial::port::OpenError> {
        return std::unexpected(kx_bg::comm::serial::port::OpenError{});
      },
      clock};
  auto outcome = kx_bg::testing::start(io, kx_bg::run(state, clock, interrupt, std::move(serial), fake));
  pump(io);

  // The reset at start.
  ASSERT_FALSE(fake->written().empty());
  EXPECT_EQ(fake->written()[0].id, 0x000U);
  EXPECT_EQ(fake->written()[0].data[0], 0x81);

  // The node asks for an id and gets 1.
  fake->clear_written();
  fake->inject(0x7E4, {0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00});
  pump(io);
  ASSERT_EQ(fake->written().size(), 1U);
  EXPECT_EQ(fake->written()[0].data[4], 1);
  auto end = fake->node_end(0x201, 0x181);
  ASSERT_NE(end, nullptr);
  NodeReader reader(end);

  // It announces itself: DeviceHal holds it as a lab device of its kind on the CAN interface,
  // and the announcement is echoed to it.
  const auto payload = kx_bg::testing::eds("PP6");
  kx_bg::testing::node_send(io, *end, kx_bg::testing::frame_bytes(payload, 1, 0));
  pump(io);
  {
    auto device = state.get_device_list(UserId::lab()).get(1);
    ASSERT_TRUE(device.has_value());
    ASSERT_TRUE((*device)->device);
    EXPECT_EQ((*device)->device->base().interface, common::interface::Interface::Can);
    EXPECT_NE(std::string((*device)->device->base().type.str()), "unknown");
  }
  ASSERT_EQ(reader.received->size(), 1U);
  auto echo = kx_protocol::protocol::v1::parse_command(reader.received->at(0));
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->markers.command, 0);

  // A device command on the bus reaches the node over its channel.
  const Bytes command{0x01, 0x02, 0x00};
  ASSERT_TRUE(bus.send(GlobalEvent::SendInterfaceData{InterfaceMessage{InterfaceMessage::Can{
      common::interface::Message{UserId::lab(), 1, *kx_protocol::data::Data::from_slice(command), {}}}}}));
  pump(io);
  ASSERT_EQ(reader.received->size(), 2U);
  EXPECT_EQ(reader.received->at(1), command);

  // Its heartbeats stop: it is removed and the lab room is told.
  kx_bg::testing::drain(bus);
  for (int s = 0; s < 12; ++s) {
    clock->advance(1s);
    pump(io);
  }
  EXPECT_FALSE(state.get_device_list(UserId::lab()).get(1).has_value());
  const auto events = kx_bg::testing::drain(bus);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const GlobalEvent& e) {
    const auto* push = e.get_if<GlobalEvent::TxWebSocket>();
    return push != nullptr && push->message.user_id == UserId::lab() &&
           push->message.payload.find("missing_lab_device") != std::string::npos;
  }));

  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  pump(io);
  EXPECT_TRUE(outcome->done);
}

}  // namespace
}  // namespace can_run_test
