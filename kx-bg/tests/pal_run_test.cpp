// A device wired to the hub board, through the device runtime: the simulated peripheral layer on
// its manual clock, the runtime on another, no CAN bus and no serial port.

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
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/encoding/payload.h"

namespace pal_run_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace sys = common::system;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_bg::testing::pump;
using kx_events::events::GlobalEvent;

// How many of the layer's own records start with `prefix`.
std::size_t layer_records(const kx_bg::log::Capture& capture, std::string_view prefix) {
  const auto records = capture.records();
  return static_cast<std::size_t>(std::ranges::count_if(records, [&](const kx_bg::log::Record& r) {
    return r.text.starts_with(std::string("rpi_hal::kx_pal: ") + std::string(prefix));
  }));
}

TEST(PalRunTest, AConfiguredDeviceBecomesALabDeviceTakesCommandsAndStopsOnAnyUsersEstop) {
  kx_bg::log::Capture capture;
  asio::io_context io;
  auto clock = std::make_shared<kx_bg::runtime::ManualClock>();
  auto settings = sys::SystemSettings::defaults();
  settings.servers.tcp.ip = "127.0.0.1";
  settings.servers.tcp.port = 0;
  settings.pal = sys::pal::Pal{std::nullopt, std::nullopt,
                               std::map<sys::pal::PalPort, sys::pal::PalDevice>{
                                   {sys::pal::PalPort::Mio0, sys::pal::PalDevice{"pump", std::nullopt, {}, {}}}}};
  auto state = kx_app_lib::state::AppState::with_settings(std::move(settings), 4096);
  auto bus = state.channels();
  kx_bg::comm::serial::SerialPlatform serial{
      [] { return std::expected<std::vector<kx_bg::comm::serial::port::PortInfo>, kx_bg::comm::serial::port::ListError>{}; },
      [](const std::string&, std::uint32_t) -> std::expected<kx_util::fd::UniqueFd, kx_bg::comm::serial::port::OpenError> {
        return std::unexpected(kx_bg::comm::serial::port::OpenError{});
      },
      clock};
  // The settings file cannot be read here, so nothing is ever written to it.
  kx_bg::pal::SettingsFile no_file{
      []() -> std::expected<sys::SystemSettings, std::string> { return std::unexpected(std::string("no file")); },
      [](const sys::SystemSettings&) -> common::error::Result<void> { return {}; }};
  kx_bg::pal::PalPlatform layer{clock, std::make_shared<rpi_hal::ManualClock>(), rpi_hal::uart_drivers(), no_file};
  auto outcome = kx_bg::testing::start(io, kx_bg::run(state, clock, std::make_shared<kx_bg::Interrupt>(io.get_executor()),
                                                      std::move(serial), std::make_shared<kx_bg::testing::FakeCanBus>(io),
                                                      std::move(layer)));
  pump(io);

  // DeviceHal holds the configured device as a lab device of the peripheral interface.
  auto lab = state.get_device_list(UserId::lab());
  std::optional<std::uint8_t> id;
  for (std::uint8_t candidate : lab.ids()) {
    auto device = lab.get(candidate);
    if (device && (*device)->device && (*device)->device->base().interface == common::interface::Interface::Pal) {
      id = candidate;
    }
  }
  ASSERT_TRUE(id.has_value());

  // Its status goes to DeviceHal on every status tick, and the model takes it without a fault.
  for (int ms = 0; ms < 200; ++ms) {
    clock->advance(1ms);
    pump(io, 2);
  }
  EXPECT_FALSE(outcome->done);
  for (const auto& record : capture.records()) {
    if (record.target == "kx_bg::bg") continue;  // no database here
    EXPECT_LT(record.level, spdlog::level::warn) << record.target << ": " << record.text;
  }

  // A start for the pump reaches the layer.
  auto start = kx_protocol::encoding::encode_frame(
      kx_protocol::command::pump::start::Commands{{kx_protocol::command::pump::start::Command{0, 1, 3, 20.0F, {}, {}}}},
      *id, kx_protocol::command::id::pump::START);
  ASSERT_TRUE(start.has_value());
  ASSERT_TRUE(bus.send(GlobalEvent::SendInterfaceData{
      InterfaceMessage{InterfaceMessage::Pal{common::interface::ProtocolCommandMessage{*id, *start}}}}));
  pump(io);
  EXPECT_EQ(layer_records(capture, "Start("), 1U);

  // A numbered user's e-stop stops the hub's own devices too.
  ASSERT_EQ(layer_records(capture, "estopping "), 0U);
  ASSERT_TRUE(bus.send(GlobalEvent::Estop{{UserId::user(3), std::nullopt}}));
  pump(io);
  EXPECT_EQ(layer_records(capture, "estopping "), 1U);

  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  pump(io);
  EXPECT_TRUE(outcome->done);
}

}  // namespace
}  // namespace pal_run_test
