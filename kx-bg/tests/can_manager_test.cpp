/*
 * Tests the CAN DeviceCommManager against the in-process FakeCanBus and a manual clock, so time
 * passes only when a test advances it. Each test builds a ManagerFixture, starts the manager
 * coroutine on a strand of the fixture's io_context and pumps that context before checking the
 * frames the fake recorded, the events left on the app state's global channels, the lab user's
 * device list and captured log lines. Input comes as raw frames injected on id 0x7E4 or as
 * GlobalEvents sent on those channels, and ISO-TP traffic is observed at the node ends the fake
 * keeps per (rx, tx). The fixture's destructor shuts down a manager still running.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/comm/can/ids.h"
#include "kx-bg/src/comm/can/mod.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/can_fake_bus.h"
#include "kx-bg/tests/can_support.h"
#include "kx-comm/can-isotp-socket/isotp_socket.h"
#include "kx-core/kx-app-lib/setup/setup.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace can_manager_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace can = kx_bg::comm::can;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_bg::log::Capture;
using kx_bg::runtime::ManualClock;
using kx_bg::testing::Bytes;
using kx_bg::testing::FakeCanBus;
using kx_bg::testing::NodeReader;
using kx_bg::testing::pump;
using kx_events::events::GlobalEvent;
using Result = std::expected<void, can::error::Error>;

// Copies a frame's payload so written frames can be compared with Bytes literals, whatever their
// length.
Bytes bytes_of(const can::CanFrame& frame) { return Bytes(frame.bytes().begin(), frame.bytes().end()); }

// Counts exact matches among the kx_bg::comm::can log lines only; lines of other targets are
// ignored.
std::size_t count_text(const Capture& capture, std::string_view text) {
  const auto texts = capture.texts("kx_bg::comm::can");
  return std::count(texts.begin(), texts.end(), std::string(text));
}

// Members are declared so that io outlives everything built on it: they are destroyed in reverse
// order, after the destructor below has stopped the manager.
struct ManagerFixture {
  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeCanBus> bus_fake = std::make_shared<FakeCanBus>(io);
  kx_app_lib::state::AppState state =
      kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 1024);
  kx_events::events::GlobalChannels bus = state.channels();
  can::EventSender runtime_tx;
  can::EventReceiver runtime_rx;
  std::shared_ptr<kx_bg::testing::Outcome<Result>> outcome;

  ManagerFixture() {
    // Opens the runtime event queue on io's executor with room for 1024 events; its sender is
    // handed to the manager in start_manager.
    std::tie(runtime_tx, runtime_rx) = *kx_bg::runtime::queue::open<GlobalEvent>(io.get_executor(), 1024);
  }
  // A manager still running gets Shutdown and the context is pumped, so its coroutine ends while
  // the state, bus and io it uses still exist.
  ~ManagerFixture() {
    if (outcome && !outcome->done) {
      (void)bus.send(GlobalEvent::Shutdown{});
      pump(io);
    }
  }

  // Builds the manager on interface can0 over the fake bus, spawns can::run on a strand of io, and
  // pumps so its start-up work, such as the first reset frame, is done before the test checks.
  void start_manager() {
    auto manager = can::DeviceCommManager::create("can0", state, io.get_executor(), bus_fake, clock);
    outcome = kx_bg::testing::start(
        io, asio::co_spawn(asio::make_strand(io), can::run(std::move(manager), runtime_tx), asio::use_awaitable));
    pump(io);
  }

  void send(GlobalEvent event) {
    ASSERT_TRUE(bus.send(std::move(event)));
    pump(io);
  }

  // Draining empties the bus, so each call returns only the events since the previous one.
  std::vector<GlobalEvent> bus_events() { return kx_bg::testing::drain(bus); }

  // Checks the lab user's device list, the one the manager assigns ids into and clears.
  bool has_device(std::uint8_t id) { return state.get_device_list(UserId::lab()).get(id).has_value(); }
};

bool contains(const std::vector<GlobalEvent>& events, const GlobalEvent& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

TEST(CanManager, StartResetsEveryNodeOnceAndClearsTheLabDevicesOnTheBus) {
  ManagerFixture f;
  auto lab = f.state.get_device_list(UserId::lab());
  // Device 2 is a temp lab device and device 3 a Pal-interface device added through setup; the
  // start removes only the first.
  ASSERT_TRUE(f.state.add_temp_device(UserId::lab(), 2).has_value());
  kx_events::events::messages::AddDeviceMessage pal;
  pal.user_id = UserId::lab();
  pal.device_id = 3;
  pal.mapping = common::device::mapping_from_v1_code("PP6");
  pal.interface = common::interface::Interface::Pal;
  ASSERT_TRUE(f.state.setup(UserId::lab()).add_device(pal).has_value());

  f.start_manager();
  // Start writes exactly one frame: id 0x000 with 0x81 and seven zero bytes.
  const auto written = f.bus_fake->written();
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0].id, 0x000U);
  EXPECT_EQ(bytes_of(written[0]), (Bytes{0x81, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(f.has_device(2));
  // The peripheral worker's devices are its own to re-create.
  EXPECT_TRUE(f.has_device(3));
  EXPECT_FALSE(f.outcome->done);
}

TEST(CanManager, AFailedStartReturnsItsErrorAndTheTaskLogsIt) {
  struct Case {
    int raw_failures;
    std::optional<can::CanFilter> failing_filter;
    std::string error;
  };
  // A raw open failure and each listed filter failure stop the start; each filter here is one the
  // start sets, since failing it gives that error.
  const Case cases[] = {
      {1, std::nullopt, "CanSocket(Io: Address family not supported by protocol)"},
      {0, can::CanFilter{0x000, 0x780}, "CanFilterSet((0x000, 0x780))"},
      {0, can::CanFilter{0x000, 0xFFF}, "CanFilterSet((0x000, 0xFFF))"},
      {0, can::CanFilter{0x7E4, 0xFFF}, "CanFilterSet((0x7E4, 0xFFF))"},
      {0, can::CanFilter{0x7E5, 0xFFF}, "CanFilterSet((0x7E5, 0xFFF))"},
  };
  for (const Case& c : cases) {
    Capture capture;
    ManagerFixture f;
    f.bus_fake->open_raw_failures = c.raw_failures;
    f.bus_fake->failing_filter = c.failing_filter;
    // run_can_manager, not can::run, is used here because it is the task that logs the launch
    // error and then ends.
    auto done = kx_bg::testing::start(f.io, can::run_can_manager(f.state, f.runtime_tx, f.bus_fake, f.clock,
                                                                     f.io.get_executor()));
    pump(f.io);
    EXPECT_TRUE(done->done);
    // Nothing is written, so every failure comes before the reset frame.
    EXPECT_TRUE(f.bus_fake->written().empty()) << c.error;
    EXPECT_EQ(capture.texts("kx_bg"), std::vector<std::string>{"Error launching Can DeviceCommManager: " + c.error});
  }
}

TEST(CanManager, OnAHostWithoutCanTheManagerFailsToStart) {
  // Only meaningful where the kernel lacks CAN sockets; the real host port is used instead of the
  // fake.
  if (can_isotp_socket::can_sockets_available()) GTEST_SKIP() << "this kernel has CAN sockets";
  Capture capture;
  ManagerFixture f;
  auto done = kx_bg::testing::start(f.io, can::run_can_manager(f.state, f.runtime_tx, can::host_can_port(f.io.get_executor()), f.clock,
                                                               f.io.get_executor()));
  pump(f.io);
  EXPECT_TRUE(done->done);
  const auto texts = capture.texts("kx_bg");
  ASSERT_EQ(texts.size(), 1U);
  // rfind at position 0 is a prefix check: the error text after CanSocket( depends on the host.
  EXPECT_EQ(texts[0].rfind("Error launching Can DeviceCommManager: CanSocket(", 0), 0U) << texts[0];
}

TEST(CanManager, LssRequestsGetTheLowestFreeIdAndAnAddCommWorker) {
  Capture capture;
  ManagerFixture f;
  f.start_manager();
  // The start's reset frame and events are cleared so each case sees only its own output.
  f.bus_fake->clear_written();
  f.bus_events();

  struct Case {
    Bytes request;
    std::optional<std::uint8_t> id;  // none: no answer
  };
  // Byte 4's own value does not matter: the first request has 0xFF there and still gets id 1, the
  // lowest free since start cleared the lab devices; the second gets 2 as 1 is taken.
  const Case cases[] = {
      {{0x11, 0x22, 0x33, 0x44, 0xFF, 0x00}, 1},
      {{0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x77, 0x88}, 2},
      {{0x11, 0x22, 0x33, 0x44, 0x00, 0xFF}, std::nullopt},  // byte 5 = 0xFF: left alone
      {{0x11, 0x22, 0x33, 0x44, 0x00}, std::nullopt},        // too short to carry the id
  };
  for (const Case& c : cases) {
    f.bus_fake->clear_written();
    // The worker the manager starts for each id opens channels: keep them quiet.
    f.bus_fake->inject(0x7E4, c.request);
    pump(f.io);
    const auto written = f.bus_fake->written();
    const auto events = f.bus_events();
    if (!c.id) {
      EXPECT_TRUE(written.empty());
      EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.template is<GlobalEvent::AddCommWorker>(); }));
      continue;
    }
    ASSERT_EQ(written.size(), 1U);
    // The answer goes to 0x7E5 and echoes the request with only byte 4 replaced by the new id,
    // keeping the request's length.
    EXPECT_EQ(written[0].id, 0x7E5U);
    Bytes expected = c.request;
    expected[4] = *c.id;
    EXPECT_EQ(bytes_of(written[0]), expected);
    EXPECT_TRUE(f.has_device(*c.id));
    EXPECT_TRUE(contains(events, GlobalEvent::AddCommWorker{*c.id}));
  }
  EXPECT_EQ(count_text(capture, "LSSManager assigning device ID: 1"), 1U);
  // Only the two answered requests added devices.
  EXPECT_EQ(f.state.get_device_list(UserId::lab()).size(), 2U);

  // A freed id is given again, lowest first.
  f.state.get_device_list(UserId::lab()).delete_device(1);
  f.bus_fake->clear_written();
  // Byte 4 of the answer shows id 1 was reused rather than 3 given.
  f.bus_fake->inject(0x7E4, {1, 2, 3, 4, 0, 0});
  pump(f.io);
  ASSERT_EQ(f.bus_fake->written().size(), 1U);
  EXPECT_EQ(f.bus_fake->written()[0].data[4], 1);
}

TEST(CanManager, NoFreeIdMeansNoAnswer) {
  Capture capture;
  ManagerFixture f;
  f.start_manager();
  // With every id from 1 to 254 taken, the request gets no answer and an error is logged instead.
  for (int id = 1; id <= 254; ++id) ASSERT_TRUE(f.state.add_temp_device(UserId::lab(), static_cast<std::uint8_t>(id)));
  f.bus_fake->clear_written();
  f.bus_fake->inject(0x7E4, {1, 2, 3, 4, 0, 0});
  pump(f.io);
  EXPECT_TRUE(f.bus_fake->written().empty());
  EXPECT_TRUE(capture.contains({spdlog::level::err, "kx_bg::comm::can", "Could not assign device id!"}));
}

TEST(CanManager, EstopOfAnyUserStopsEveryNodeAndKeepsTheDevices) {
  // The estop frame is the same whichever user sends it.
  for (UserId user : {UserId::lab(), UserId::user(4)}) {
    ManagerFixture f;
    f.start_manager();
    // Added after start, because start removes lab devices; estop must leave it in place.
    ASSERT_TRUE(f.state.add_temp_device(UserId::lab(), 7).has_value());
    f.bus_fake->clear_written();
    f.send(GlobalEvent::Estop{{user, std::nullopt}});
    const auto written = f.bus_fake->written();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].id, 0x000U);
    // One frame to id 0x000 with 0x02 first; unlike a reset, it removes no device.
    EXPECT_EQ(bytes_of(written[0]), (Bytes{0x02, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(f.has_device(7));
  }
}

TEST(CanManager, ResetLabDevicesResetsTheNodesAgain) {
  ManagerFixture f;
  f.start_manager();
  ASSERT_TRUE(f.state.add_temp_device(UserId::lab(), 7).has_value());
  f.bus_fake->clear_written();
  f.send(GlobalEvent::ResetLabDevices{});
  ASSERT_EQ(f.bus_fake->written().size(), 1U);
  // A second 0x81 frame, and the temp lab device is removed as at start.
  EXPECT_EQ(f.bus_fake->written()[0].data[0], 0x81);
  EXPECT_FALSE(f.has_device(7));
}

// Kind picks the interface: 1 Serial, 2 Sim, 4 Pal, and any other value, such as 3, Can; the bytes
// must parse as a Data frame.
InterfaceMessage message(std::size_t kind, std::uint8_t id, Bytes bytes) {
  auto frame = *kx_protocol::data::Data::from_slice(bytes);
  common::interface::Message m{UserId::lab(), id, frame, {}};
  switch (kind) {
    case 1: return InterfaceMessage{InterfaceMessage::Serial{m}};
    case 2: return InterfaceMessage{InterfaceMessage::Sim{}};
    case 4: return InterfaceMessage{InterfaceMessage::Pal{common::interface::ProtocolCommandMessage{id, frame}}};
    default: return InterfaceMessage{InterfaceMessage::Can{m}};
  }
}

TEST(CanManager, CommandsReachTheWorkerOfTheirId) {
  ManagerFixture f;
  f.start_manager();
  f.send(GlobalEvent::AddCommWorker{5});
  // The worker for id 5 opened its ISO-TP channel with rx 0x205 and tx 0x185; the node's far end
  // is read here.
  auto end = f.bus_fake->node_end(0x205, 0x185);
  ASSERT_NE(end, nullptr);
  NodeReader reader(end);
  struct Case {
    std::size_t kind;
    std::uint8_t id;
    bool written;
  };
  // Only a Can-kind message for id 5 reaches the node; a different id or any other interface kind
  // is not written to it.
  const Case cases[] = {{3, 5, true}, {3, 6, false}, {2, 5, false}, {1, 5, false}, {4, 5, false}};
  for (const Case& c : cases) {
    reader.received->clear();
    f.send(GlobalEvent::SendInterfaceData{message(c.kind, c.id, {0x42, 0})});
    EXPECT_EQ(reader.received->size(), c.written ? 1U : 0U) << c.kind << " " << int(c.id);
  }
}

TEST(CanManager, ANewWorkerForAnIdStopsTheOldOneFirst) {
  Capture capture;
  ManagerFixture f;
  f.start_manager();
  f.send(GlobalEvent::AddCommWorker{5});
  // Starting a second worker for id 5 sends the first its Shutdown, so two start lines and one
  // shutdown line are logged.
  f.send(GlobalEvent::AddCommWorker{5});
  // The old worker was sent its Shutdown before the new one started; one of them runs on.
  EXPECT_EQ(count_text(capture, "DeviceCommWorker[5]] worker starting..."), 2U);
  EXPECT_EQ(count_text(capture, "DeviceCommWorker[5]] worker shutting down..."), 1U);
}

TEST(CanManager, ShutdownStopsEveryWorker) {
  Capture capture;
  ManagerFixture f;
  f.start_manager();
  for (std::uint8_t id : {1, 2, 3}) f.send(GlobalEvent::AddCommWorker{id});
  f.send(GlobalEvent::Shutdown{});
  // outcome->value holds the manager's Result, which must be a success after Shutdown.
  ASSERT_TRUE(f.outcome->done);
  ASSERT_TRUE(f.outcome->value.has_value());
  EXPECT_TRUE(f.outcome->value->has_value());
  for (int id : {1, 2, 3}) {
    EXPECT_EQ(count_text(capture, "DeviceCommWorker[" + std::to_string(id) + "]] worker shutting down..."), 1U);
  }
  EXPECT_EQ(count_text(capture, "DeviceCommManager worker shutting down..."), 1U);
}

TEST(CanManager, AMissingNodeRetiresOnlyAnEndedWorker) {
  Capture capture;
  ManagerFixture f;
  f.start_manager();
  f.send(GlobalEvent::AddCommWorker{5});
  // The node never beats: its worker ends and reports it.
  for (int s = 0; s < 12; ++s) {
    f.clock->advance(1s);
    pump(f.io);
  }
  EXPECT_EQ(count_text(capture, "DeviceCommWorker[5]] missing device!"), 1U);
  EXPECT_EQ(count_text(capture, "DeviceManager retiring worker: 5"), 1U);

  // The node joins again; a late report of the old one leaves the new worker running.
  f.send(GlobalEvent::AddCommWorker{5});
  // This MissingDevice arrives after the new worker started and does not retire it, so the count
  // stays at 1.
  f.send(GlobalEvent::MissingDevice{5});
  EXPECT_EQ(count_text(capture, "DeviceManager retiring worker: 5"), 1U);
  // open_isotp replaced the far end for (0x205, 0x185), so this end belongs to the new worker's
  // channel.
  auto end = f.bus_fake->node_end(0x205, 0x185);
  ASSERT_NE(end, nullptr);
  NodeReader reader(end);
  f.send(GlobalEvent::SendInterfaceData{message(3, 5, {0x42, 0})});
  EXPECT_EQ(reader.received->size(), 1U);
  // The manager deletes no device itself: DeviceHal does.
  EXPECT_EQ(count_text(capture, "Error deleting device: "), 0U);
}

TEST(CanManager, SocketsThatKeepFailingToReadAreReadAgainOnlyAfterAGrowingPause) {
  Capture capture;
  ManagerFixture f;
  f.start_manager();
  const auto read_errors = [&] {
    const auto texts = capture.texts("kx_bg::comm::can");
    return std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Error "); });
  };

  // Both reading sockets fail once each; without time passing they are not read again.
  f.bus_fake->fail_reads(true);
  pump(f.io, 50);
  EXPECT_EQ(read_errors(), 2);

  // The pause doubles with every failure (10, 20, 40 ms...) up to a second.
  struct Step {
    std::chrono::milliseconds advance;
    long errors;
  };
  // Worked: the first failures were at 0 ms with a 10 ms pause, so 9 ms gives none and 10 ms two
  // more; the next pause is 20 ms, from 10 to 30 ms, so 29 ms gives none and 30 ms two; then 40
  // ms, due at 70 ms.
  for (const Step& step : {Step{9ms, 2}, Step{1ms, 4}, Step{19ms, 4}, Step{1ms, 6}, Step{40ms, 8}}) {
    f.clock->advance(step.advance);
    pump(f.io, 20);
    EXPECT_EQ(read_errors(), step.errors) << "after " << step.advance.count() << " ms more";
  }
  for (int s = 0; s < 10; ++s) {
    f.clock->advance(1s);
    pump(f.io, 20);
  }
  // With the pause capped at one second, ten one-second ticks add at most two failures a tick.
  EXPECT_LE(read_errors(), 8 + 2 * 10) << "at most one failure per socket and second once the pause is at its top";

  // The bus is served meanwhile, and once the sockets read again the manager answers as before.
  f.bus_fake->clear_written();
  // Writes still work while reads fail, so the estop frame goes out.
  f.send(GlobalEvent::Estop{{UserId::lab(), std::nullopt}});
  ASSERT_EQ(f.bus_fake->written().size(), 1U);
  EXPECT_EQ(f.bus_fake->written()[0].id, 0x000U);
  f.bus_fake->clear_written();
  f.bus_fake->fail_reads(false);
  // After reads recover, a second passes so any pending pause ends before the LSS request, which
  // gets id 1 as no lab device exists.
  f.clock->advance(1s);
  pump(f.io);
  f.bus_fake->inject(0x7E4, {0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00});
  pump(f.io);
  const auto written = f.bus_fake->written();
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0].data[4], 1);
}

}  // namespace
}  // namespace can_manager_test
