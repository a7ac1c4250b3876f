// A serial device's whole life through the device runtime: the port list names one USB port, its
// opener hands out pseudo-terminals, and a fake v1 device serves the far side. Time is a manual
// clock moved in small steps; after each step the runtime handles what is ready and the fake
// answers what the worker wrote.

#include <pty.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/comm/serial/port/line.h"
#include "kx-bg/src/lib/run.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/can_fake_bus.h"
#include "kx-bg/tests/can_support.h"
#include "kx-bg/tests/serial_fake_line.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/encoding/empty.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"

namespace serial_run_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ids = kx_protocol::command::id;
namespace port = kx_bg::comm::serial::port;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;

// The far sides of the terminals the opener made, newest last.
struct Terminals {
  std::vector<kx_util::fd::UniqueFd> masters;
};

// A v1 device that announces itself on a reset, takes the id it is given and, while it answers,
// answers every status request. Every other frame it keeps.
struct FakeSerialDevice {
  kx_bg::testing::FakeSerialLine line;
  bool answering = true;
  std::optional<std::uint8_t> id;
  std::vector<kx_protocol::protocol::v1::CommandV1> commands;

  void serve() {
    while (auto frame = line.next_frame()) {
      switch (frame->markers.command) {
        case ids::RESET:
          if (answering) {
            line.send(*kx_protocol::encoding::encode_frame(
                kx_protocol::protocol::v1::EdsPayload{"PP6", 4242, std::nullopt, 500}, ids::BROADCAST_NODE,
                ids::ANNOUNCEMENT));
          }
          break;
        case ids::ID_ASSIGNMENT:
          id = frame->markers.device_id;
          break;
        case ids::STATUS:
          if (answering && id) line.send(*kx_protocol::encoding::encode_frame(kx_protocol::encoding::Empty{}, *id, ids::STATUS));
          break;
        default:
          commands.push_back(std::move(*frame));
      }
    }
  }
};

struct SerialRun {
  kx_bg::log::Capture capture;
  asio::io_context io;
  std::shared_ptr<kx_bg::runtime::ManualClock> clock = std::make_shared<kx_bg::runtime::ManualClock>();
  std::shared_ptr<Terminals> terminals = std::make_shared<Terminals>();
  std::optional<kx_app_lib::state::AppState> state;
  std::optional<kx_events::events::GlobalChannels> bus;
  std::shared_ptr<kx_bg::testing::Outcome<std::expected<void, std::error_code>>> outcome;
  std::optional<FakeSerialDevice> device;

  SerialRun() {
    auto settings = common::system::SystemSettings::defaults();
    settings.servers.tcp.ip = "127.0.0.1";
    settings.servers.tcp.port = 0;
    settings.settings.devices.timeout_ms = 5000;
    state = kx_app_lib::state::AppState::with_settings(std::move(settings), 4096);
    bus = state->channels();

    kx_bg::comm::serial::SerialPlatform serial;
    serial.list_ports = []() -> std::expected<std::vector<port::PortInfo>, port::ListError> {
      return std::vector{port::PortInfo{"/dev/ttyACM0", port::UsbPort{0x16C0, 0x0483, {}, {}, {}}}};
    };
    serial.open_port = [terminals = terminals](const std::string&, std::uint32_t baud)
        -> std::expected<kx_util::fd::UniqueFd, port::OpenError> {
      int master_fd = -1;
      int slave_fd = -1;
      if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr) != 0) {
        return std::unexpected(port::OpenError{std::error_code(errno, std::generic_category())});
      }
      kx_util::fd::UniqueFd slave(slave_fd);
      if (auto raw = port::configure_raw(slave.get(), baud); !raw) return std::unexpected(raw.error());
      terminals->masters.emplace_back(master_fd);
      return slave;
    };
    serial.clock = clock;
    outcome = kx_bg::testing::start(io, kx_bg::run(*state, clock, std::make_shared<kx_bg::Interrupt>(io.get_executor()),
                                                   std::move(serial),
                                                   std::make_shared<kx_bg::testing::FakeCanBus>(io)));
    kx_bg::testing::pump(io);
  }

  ~SerialRun() {
    if (outcome && !outcome->done) {
      (void)bus->send(GlobalEvent::Shutdown{});
      kx_bg::testing::pump(io);
    }
  }

  // One step of the manual clock; the fake takes over the newest terminal once there is one.
  void step(std::chrono::milliseconds by = 10ms) {
    clock->advance(by);
    kx_bg::testing::pump(io);
    if (!device && !terminals->masters.empty()) {
      device.emplace();
      device->line.master = std::move(terminals->masters.back());
    }
    if (device) device->serve();
    kx_bg::testing::pump(io);
  }

  // Steps of `by` until `done` holds, for at most `limit` of manual time.
  bool step_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  std::chrono::milliseconds by = 10ms) {
    for (auto passed = 0ms; passed < limit; passed += by) {
      if (done()) return true;
      step(by);
    }
    return done();
  }

  bool lab_device_is_serial(std::uint8_t id) {
    auto device = state->get_device_list(UserId::lab()).get(id);
    return device && (*device)->device &&
           (*device)->device->base().interface == common::interface::Interface::Serial;
  }
};

TEST(SerialRunTest, ADeviceOnALineIsFoundServedAndRemovedWhenItFallsSilent) {
  SerialRun r;

  // The port is opened, the device announces itself inside the window and gets an id, and
  // DeviceHal holds it as a lab device of the serial interface.
  ASSERT_TRUE(r.step_until([&] { return r.device && r.device->id; }, 5000ms));
  const std::uint8_t id = *r.device->id;
  ASSERT_TRUE(r.step_until([&] { return r.lab_device_is_serial(id); }, 1000ms));

  // A command for it reaches the device with a message id in its header.
  auto command = *kx_protocol::encoding::encode_frame(kx_protocol::encoding::Empty{}, id, 0x100);
  ASSERT_TRUE(r.bus->send(GlobalEvent::SendInterfaceData{
      InterfaceMessage{InterfaceMessage::Serial{{UserId::lab(), id, command, std::nullopt}}}}));
  ASSERT_TRUE(r.step_until([&] { return !r.device->commands.empty(); }, 5000ms));
  EXPECT_EQ(r.device->commands.front().markers.command, 0x100);
  EXPECT_EQ(r.device->commands.front().markers.device_id, id);
  EXPECT_NE(r.device->commands.front().markers.message_id, 0);

  // While it answers the status requests it stays, well past the timeout. Steps of 50 ms still
  // answer every request (sent every 100 ms at the least) long before the timeout, in a fifth of
  // the steps: each one waits for the terminal.
  for (auto passed = 0ms; passed < 8000ms; passed += 50ms) r.step(50ms);
  EXPECT_TRUE(r.lab_device_is_serial(id));

  // It falls silent: it is removed and the lab room is told.
  kx_bg::testing::drain(*r.bus);
  r.device->answering = false;
  std::vector<GlobalEvent> events;
  const bool removed = r.step_until(
      [&] {
        for (auto& e : kx_bg::testing::drain(*r.bus)) events.push_back(std::move(e));
        return !r.state->get_device_list(UserId::lab()).get(id).has_value();
      },
      10000ms, 50ms);
  EXPECT_TRUE(removed);
  for (auto& e : kx_bg::testing::drain(*r.bus)) events.push_back(std::move(e));
  EXPECT_TRUE(std::ranges::any_of(events, [](const GlobalEvent& e) {
    const auto* push = e.get_if<GlobalEvent::TxWebSocket>();
    return push != nullptr && push->message.user_id == UserId::lab() &&
           push->message.payload.find("missing_lab_device") != std::string::npos;
  }));

  ASSERT_TRUE(r.bus->send(GlobalEvent::Shutdown{}));
  kx_bg::testing::pump(r.io);
  EXPECT_TRUE(r.outcome->done);
}

}  // namespace
}  // namespace serial_run_test
