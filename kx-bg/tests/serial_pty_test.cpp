// A serial worker on a pseudo-terminal, with a fake v1 device on the terminal's master side.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/comm/serial/mod.h"
#include "kx-bg/src/comm/serial/worker/run.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/src/runtime/spawn.h"
#include "kx-bg/tests/serial_fake_line.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/encoding/empty.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace serial_pty_test {
namespace {

using namespace std::chrono_literals;
namespace ids = kx_protocol::command::id;
namespace port = kx_bg::comm::serial::port;
namespace worker = kx_bg::comm::serial::worker;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;
using kx_protocol::data::Data;
using Bytes = std::vector<std::uint8_t>;

// The only name the fixture's opener accepts; any other name fails with no_such_file_or_directory.
constexpr const char* port_name = "/dev/ttyFAKE0";

using kx_bg::testing::eventually;
using FakeDevice = kx_bg::testing::FakeSerialLine;

// Runs one real worker, with id 7, on its own thread over a pseudo-terminal. The test keeps the
// master side as the fake device and keeps the slave side so the opener can duplicate it.
struct PtyFixture {
  boost::asio::io_context context;
  // Keeps context.run() from returning while the worker waits for events; it is released only in
  // the destructor.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::thread runner;
  FakeDevice device;
  kx_util::fd::UniqueFd slave;
  std::optional<kx_app_lib::state::AppState> app_state;
  std::optional<kx_events::events::GlobalChannels> bus;
  worker::EventSender own_tx;
  worker::EventReceiver manager_rx;
  worker::EventReceiver runtime_rx;

  PtyFixture() {
    int master_fd = -1;
    int slave_fd = -1;
    // Checked with EXPECT only, so a failed openpty lets construction go on with fds of -1.
    EXPECT_EQ(::openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr), 0);
    device.master.reset(master_fd);
    slave.reset(slave_fd);

    auto settings = common::system::SystemSettings::defaults();
    common::system::settings::serial::SerialInterfaceSettings line;
    line.port = port_name;
    // Generous times: the worker clears the line's output before each frame, which on a
    // pseudo-terminal also drops what the fake device has not read yet.
    line.discovery_delay_ms = 300;
    // The worker leaves this gap between frames it transmits.
    line.transmit_interval_ms = 50;
    settings.settings.serial.ports = std::vector{line};
    app_state = kx_app_lib::state::AppState::with_settings(settings, 256);
    bus = app_state->channels();

    // Three queues: the worker's own input (capacity 32), its reports to the manager, and frames
    // handed on to the device runtime. The test keeps the other end of each.
    auto [own_sender, own_receiver] = *kx_bg::runtime::queue::open<GlobalEvent>(context.get_executor(), 32);
    auto [manager_sender, manager_receiver] = *kx_bg::runtime::queue::open<GlobalEvent>(context.get_executor(), 256);
    auto [runtime_sender, runtime_receiver] = *kx_bg::runtime::queue::open<GlobalEvent>(context.get_executor(), 1024);
    own_tx = std::move(own_sender);
    manager_rx = std::move(manager_receiver);
    runtime_rx = std::move(runtime_receiver);

    // The id 7 given here is the source key checked in the closed-line test.
    worker::WorkerStart start{7,
                              port::PortInfo{port_name, port::UnknownPort{}},
                              *app_state,
                              std::move(own_receiver),
                              std::move(manager_sender),
                              app_state->channels(),
                              std::move(runtime_sender),
                              app_state->settings(),
                              [this](const std::string& name, std::uint32_t baud)
                                  -> std::expected<kx_util::fd::UniqueFd, port::OpenError> {
                                if (name != port_name) return std::unexpected(port::OpenError{std::make_error_code(std::errc::no_such_file_or_directory)});
                                // A duplicate, so the worker's descriptor closes independently of
                                // the fixture's slave.
                                kx_util::fd::UniqueFd fd(::dup(slave.get()));
                                // Puts the duplicate into raw mode at the requested baud; a
                                // failure is returned as the open error.
                                if (auto raw = port::configure_raw(fd.get(), baud); !raw) return std::unexpected(raw.error());
                                return fd;
                              },
                              std::make_shared<kx_bg::runtime::SteadyClock>()};
    // The strand keeps the worker's handlers from running concurrently on the context.
    kx_bg::runtime::spawn(boost::asio::make_strand(context), "worker", worker::run_worker(std::move(start)));
    // The context runs on this thread until the work guard is released and no work is left.
    runner = std::thread([this] { context.run(); });
  }

  // The worker ends on the Shutdown and the runtime runs out of work: nothing is left waiting
  // (a task abandoned inside a wait would keep its queue, and the queue it, alive).
  ~PtyFixture() {
    (void)own_tx.try_send(GlobalEvent::Shutdown{});
    work.reset();
    runner.join();
  }

  // The id the worker gave the fake device after its announcement.
  std::optional<std::uint8_t> announce() {
    // Plays the device's side of discovery: wait for the worker's RESET, answer with a broadcast
    // announcement, then wait for the ID assignment.
    if (!device.wait_for(ids::RESET)) return std::nullopt;
    device.send(*kx_protocol::encoding::encode_frame(kx_protocol::protocol::v1::EdsPayload{"PP6", 4242, std::nullopt, 500},
                                                     ids::BROADCAST_NODE, ids::ANNOUNCEMENT));
    auto assignment = device.wait_for(ids::ID_ASSIGNMENT);
    if (!assignment) return std::nullopt;
    // The assignment frame must carry a non-zero message id.
    EXPECT_NE(assignment->markers.message_id, 0);
    return assignment->markers.device_id;
  }

  std::vector<GlobalEvent> bus_events() {
    std::vector<GlobalEvent> out;
    for (;;) {
      // Drains whatever is already queued on the bus, without waiting.
      auto received = bus->try_receive();
      if (!received) break;
      out.push_back(**received);
    }
    return out;
  }
};

TEST(SerialWorkerPty, DiscoversTheFakeDeviceAndForwardsItsFrames) {
  PtyFixture f;
  const auto id = f.announce();
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(f.app_state->get_device_list(UserId::lab()).get(*id).has_value()) << "a placeholder holds the id";

  std::vector<GlobalEvent> events;
  // Events are kept across polls, so an AddDevice seen in an earlier poll still counts.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : f.bus_events()) events.push_back(std::move(e));
    return std::ranges::any_of(events, [](const GlobalEvent& e) { return e.is<GlobalEvent::AddDevice>(); });
  }));

  // A status report reaches the device runtime.
  f.device.send(*kx_protocol::encoding::encode_frame(kx_protocol::encoding::Empty{}, *id, ids::STATUS));
  std::optional<GlobalEvent> handed;
  ASSERT_TRUE(eventually([&] {
    auto received = f.runtime_rx.try_receive();
    if (received) handed = std::move(*received);
    return handed.has_value();
  }));
  // The frame must come through as one HandleInterfaceData event holding exactly one message, from
  // the announced device.
  const auto* data = handed->get_if<GlobalEvent::HandleInterfaceData>();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->messages.size(), 1u);
  EXPECT_EQ(common::interface::device_id_of(data->messages[0]), *id);

  // A command for the device goes out with a message id in its header.
  auto command = *kx_protocol::encoding::encode_frame(kx_protocol::encoding::Empty{}, *id, 0x100);
  ASSERT_TRUE(f.bus->send(GlobalEvent::SendInterfaceData{
      InterfaceMessage{InterfaceMessage::Serial{{UserId::lab(), *id, command, std::nullopt}}}}));
  auto sent = f.device.wait_for(0x100);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->markers.device_id, *id);
  // The worker fills in a non-zero message id before the frame goes out.
  EXPECT_NE(sent->markers.message_id, 0);
}

TEST(SerialWorkerPty, ClosedLineReportsTheDeviceMissingAndTellsTheManager) {
  PtyFixture f;
  const auto id = f.announce();
  ASSERT_TRUE(id.has_value());
  // Drains the discovery events, so the later check sees only what the closed line causes.
  f.bus_events();
  // Closing the master side, and the fixture's own slave, ends the line under the worker.
  f.device.master.reset();
  f.slave.reset();
  std::optional<GlobalEvent> report;
  ASSERT_TRUE(eventually([&] {
    auto received = f.manager_rx.try_receive();
    if (received) report = std::move(*received);
    return report.has_value();
  }));
  // The manager gets an InterfaceError whose source is the serial worker with key 7.
  const auto* failed = report->get_if<GlobalEvent::InterfaceError>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->source.kind, kx_events::events::messages::InterfaceErrorSource::Kind::Serial);
  EXPECT_EQ(failed->source.key, 7u);
  const auto events = f.bus_events();
  // The bus must also carry a MissingDevice for the id that was assigned.
  EXPECT_TRUE(std::ranges::any_of(events, [&](const GlobalEvent& e) {
    const auto* missing = e.get_if<GlobalEvent::MissingDevice>();
    return missing != nullptr && missing->device_id == *id;
  }));
}

TEST(SerialWorkerPty, EstopOfTheLabUserWritesTheStopFrameThreeTimes) {
  PtyFixture f;
  ASSERT_TRUE(f.announce().has_value());
  // Sent first: the numbered user's stop is sent before the lab user's.
  ASSERT_TRUE(f.bus->send(GlobalEvent::Estop{{UserId::user(3), std::nullopt}}));
  ASSERT_TRUE(f.bus->send(GlobalEvent::Estop{{UserId::lab(), std::nullopt}}));
  int stops = 0;
  // Its result is not asserted; the count is checked after one more read below, so a fourth stop
  // frame would also be caught.
  eventually([&] {
    while (auto frame = f.device.next_frame()) {
      if (frame->markers.command == ids::EMERGENCY_STOP) ++stops;
    }
    return stops >= 3;
  });
  // Reads once more to pick up any frames written after the wait ended.
  f.device.read_available();
  while (auto frame = f.device.next_frame()) {
    if (frame->markers.command == ids::EMERGENCY_STOP) ++stops;
  }
  EXPECT_EQ(stops, 3) << "the numbered user's stop is not the serial worker's";
}

TEST(SerialWorkerPty, ShutdownEndsTheWorkerWithoutReportingItsDevices) {
  kx_bg::log::Capture capture;
  PtyFixture f;
  ASSERT_TRUE(f.announce().has_value());
  f.bus_events();
  ASSERT_TRUE(f.bus->send(GlobalEvent::Shutdown{}));
  // Exactly one shutdown line from worker 7 must be logged.
  const auto ended = [&] {
    const auto texts = capture.texts("kx_bg::comm::serial::worker");
    return std::ranges::count(texts, std::string("DeviceCommWorker[7] worker shutting down...")) == 1;
  };
  ASSERT_TRUE(eventually(ended));
  // On Shutdown, no device is reported missing and nothing is sent to the manager.
  for (const auto& e : f.bus_events()) EXPECT_FALSE(e.is<GlobalEvent::MissingDevice>());
  EXPECT_FALSE(f.manager_rx.try_receive().has_value());
}

// The full manager on real pseudo-terminals: closing the device side ends the first worker, and a
// later scan opens the still-listed port again.
TEST(SerialManagerPty, ClosedLineGetsANewWorkerOnceThePortIsListedAgain) {
  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  auto app_state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 256);
  auto bus = app_state.channels();
  auto [runtime_tx, runtime_rx] = *kx_bg::runtime::queue::open<GlobalEvent>(context.get_executor(), 1024);

  // Every open makes a new terminal pair; the test holds the device sides.
  struct Terminals {
    std::mutex mutex;
    std::vector<kx_util::fd::UniqueFd> masters;
    std::atomic<int> opened{0};
  };
  auto terminals = std::make_shared<Terminals>();
  kx_bg::comm::serial::SerialPlatform platform;
  // The same USB port is listed on every scan, so the port is always there to be opened again.
  platform.list_ports = []() -> std::expected<std::vector<port::PortInfo>, port::ListError> {
    return std::vector{port::PortInfo{"/dev/ttyACM0", port::UsbPort{0x16C0, 0x0483, {}, {}, {}}}};
  };
  platform.open_port = [terminals](const std::string&, std::uint32_t baud)
      -> std::expected<kx_util::fd::UniqueFd, port::OpenError> {
    int master_fd = -1;
    int slave_fd = -1;
    // Each open makes a new terminal pair: the slave goes to the worker and the master is kept for
    // the test.
    if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr) != 0) {
      return std::unexpected(port::OpenError{std::error_code(errno, std::generic_category())});
    }
    kx_util::fd::UniqueFd slave(slave_fd);
    if (auto raw = port::configure_raw(slave.get(), baud); !raw) return std::unexpected(raw.error());
    std::lock_guard lock(terminals->mutex);
    terminals->masters.emplace_back(master_fd);
    // Counted only after the master is stored, so once opened reaches 1 the test can find that
    // master.
    ++terminals->opened;
    return slave;
  };
  platform.clock = std::make_shared<kx_bg::runtime::SteadyClock>();
  kx_bg::runtime::spawn(boost::asio::make_strand(context), "serial manager",
                        kx_bg::comm::serial::run_serial_manager(app_state, runtime_tx, platform));
  std::thread runner([&] { context.run(); });

  EXPECT_TRUE(eventually([&] { return terminals->opened == 1; }));
  {
    std::lock_guard lock(terminals->mutex);
    // Closing the first master ends the first worker's line, which should lead to a second open.
    if (!terminals->masters.empty()) terminals->masters.front().reset();
  }
  EXPECT_TRUE(eventually([&] { return terminals->opened == 2; }));

  // The manager passes the Shutdown on to its worker, and both end.
  EXPECT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  // Releasing the guard lets run() return once the manager and its worker have ended.
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace serial_pty_test
