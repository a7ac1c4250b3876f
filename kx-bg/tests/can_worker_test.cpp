/*
 * Drives one CAN device worker for node 5 through its life on the in-process fake bus and a manual
 * clock. It checks what the worker logs, what it writes to the node, and what it puts on its
 * queues and the global bus. WorkerFixture opens a manager, a worker and a runtime queue on one
 * io_context, hands the worker its ends in WorkerStart, and runs run_worker on a strand. Tests
 * feed it commands through worker_tx, node frames through the node's end of the ISO-TP channel or
 * injected raw frames, and clock steps, pumping after each step so the worker reaches its next
 * wait. Results are read back from a NodeReader, the log capture, manager_rx, runtime_rx and
 * drained bus events.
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
#include "kx-bg/src/comm/can/worker.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/can_fake_bus.h"
#include "kx-bg/tests/can_support.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace can_worker_test {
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

// The node every fixture worker serves; node_ids derives its ids from it, so 5 gives src 0x185,
// dst 0x205 and a heartbeat filter on 0x705.
constexpr std::uint8_t node = 5;

// Only the worker logger's lines, in order, so exact comparisons are not disturbed by other
// components logging.
std::vector<std::string> worker_texts(const Capture& capture) { return capture.texts("kx_bg::comm::can"); }

// Counts lines holding part anywhere, for checks that a line appeared exactly once or not at all.
std::size_t count_with(const std::vector<std::string>& texts, std::string_view part) {
  return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// A lab-user CAN command for the fixture's node; no interval or a zero one makes it one-shot, and
// a nonzero interval asks the worker to repeat it.
InterfaceMessage can_command(const Bytes& bytes, std::optional<std::chrono::steady_clock::duration> interval = {}) {
  return InterfaceMessage{InterfaceMessage::Can{
      common::interface::Message{UserId::lab(), node, *kx_protocol::data::Data::from_slice(bytes), interval}}};
}

// Members are built in declaration order, so io exists before the fake bus and queues that take
// its executor, and state exists before the channels taken from it.
struct WorkerFixture {
  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeCanBus> bus_fake = std::make_shared<FakeCanBus>(io);
  kx_app_lib::state::AppState state =
      kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 256);
  kx_events::events::GlobalChannels bus = state.channels();
  // manager_rx receives MissingDevice reports, worker_tx feeds the worker its events, and
  // runtime_rx receives node frames handed on as HandleInterfaceData.
  can::EventSender manager_tx, worker_tx, runtime_tx;
  can::EventReceiver manager_rx, worker_rx, runtime_rx;
  // Set by the worker when it ends because its node is missing or its sockets failed; a plain
  // shutdown leaves it false.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<kx_bg::testing::Outcome<bool>> outcome;

  WorkerFixture() {
    // Capacities are 256 for the manager, 32 for the worker and 1024 for the runtime.
    std::tie(manager_tx, manager_rx) = *kx_bg::runtime::queue::open<GlobalEvent>(io.get_executor(), 256);
    std::tie(worker_tx, worker_rx) = *kx_bg::runtime::queue::open<GlobalEvent>(io.get_executor(), 32);
    std::tie(runtime_tx, runtime_rx) = *kx_bg::runtime::queue::open<GlobalEvent>(io.get_executor(), 1024);
  }
  // A worker still running is sent Shutdown and pumped, so it can finish while its queues and
  // io_context still exist.
  ~WorkerFixture() {
    if (outcome && !outcome->done) {
      worker_tx.try_send(GlobalEvent::Shutdown{});
      pump(io);
    }
  }

  // worker_rx is moved into the worker, so afterwards worker_tx is the only way to reach it.
  // run_worker is spawned on a strand and awaited, so outcome->done turns true only once the
  // worker returns. The pump lets it open its sockets and reach its first wait.
  void start_worker() {
    can::WorkerStart start{"can0", state.settings(), node,         state.channels(), manager_tx, std::move(worker_rx),
                           runtime_tx, bus_fake,     clock,       io.get_executor(), ended};
    outcome = kx_bg::testing::start(io, [](can::WorkerStart s) -> asio::awaitable<void> {
      co_await asio::co_spawn(asio::make_strand(s.tasks), can::run_worker(std::move(s)), asio::use_awaitable);
    }(std::move(start)));
    pump(io);
  }

  // Looked up with the worker's dst first, so for node 5 this is node_end(0x205, 0x185).
  std::shared_ptr<can_isotp_socket::MessageEndpoint> node_end() {
    const auto ids = can::node_ids(node);
    return bus_fake->node_end(ids.dst, ids.src);
  }

  // The event goes straight onto the worker's own queue, bypassing the global bus, and the pump
  // lets the worker act on it.
  void command(InterfaceMessage message) {
    ASSERT_TRUE(worker_tx.try_send(GlobalEvent::SendInterfaceData{std::move(message)}));
    pump(io);
  }

  // Timers due by the new time fire during the pump, so a step of exactly an interval triggers the
  // next write.
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    pump(io);
  }

  // Takes everything queued so far; a later call returns only newer events.
  std::vector<GlobalEvent> runtime_events() {
    std::vector<GlobalEvent> out;
    while (auto r = runtime_rx.try_receive()) out.push_back(std::move(*r));
    return out;
  }
};

// src is 0x180 + node, dst is 0x200 + node, and the heartbeat filter is 0x700 + node with mask
// 0xFFF. For example, 254 = 0xFE gives 0x1FE, 0x2FE and 0x7FE. Every data id stays below 0x800,
// inside the 11-bit standard range.
TEST(CanIds, NodeFiveReceivesOn205TransmitsOn185AndBeatsOn705) {
  struct Case {
    std::uint8_t node;
    std::uint16_t src, dst;
    std::uint32_t heartbeat;
  };
  const Case cases[] = {{5, 0x185, 0x205, 0x705}, {1, 0x181, 0x201, 0x701}, {254, 0x1FE, 0x2FE, 0x7FE}};
  for (const Case& c : cases) {
    const auto ids = can::node_ids(c.node);
    EXPECT_EQ(ids.src, c.src);
    EXPECT_EQ(ids.dst, c.dst);
    EXPECT_EQ(ids.heartbeat, (can::CanFilter{c.heartbeat, 0xFFF}));
    EXPECT_LT(ids.src, 0x800);
    EXPECT_LT(ids.dst, 0x800);
  }
}

// Both directions of the node's channel exist once the worker starts. Shutdown ends it without
// setting ended and without reporting the node missing to the manager.
TEST(CanWorker, OpensTheChannelAndItsMirrorAndEndsOnShutdown) {
  Capture capture;
  WorkerFixture f;
  f.start_worker();
  EXPECT_NE(f.bus_fake->node_end(0x205, 0x185), nullptr);
  EXPECT_NE(f.bus_fake->node_end(0x185, 0x205), nullptr);
  EXPECT_EQ(worker_texts(capture), (std::vector<std::string>{
                                       "DeviceCommWorker[5]] worker starting...",
                                       "DeviceCommWorker[5]] worker opened ISO-TP socket on src: 185, dst: 205...",
                                   }));
  ASSERT_TRUE(f.worker_tx.try_send(GlobalEvent::Shutdown{}));
  pump(f.io);
  EXPECT_TRUE(f.outcome->done);
  EXPECT_EQ(worker_texts(capture).back(), "DeviceCommWorker[5]] worker shutting down...");
  EXPECT_FALSE(f.ended->load());
  EXPECT_FALSE(f.manager_rx.try_receive().has_value());
}

// Assigning an empty sender drops the last sender of the worker queue and closes it; the worker
// returns without having been sent Shutdown.
TEST(CanWorker, AQueueClosedWithoutShutdownEndsTheWorker) {
  WorkerFixture f;
  f.start_worker();
  f.worker_tx = {};
  pump(f.io);
  EXPECT_TRUE(f.outcome->done);
}

// Each case makes one socket fail: the ISO-TP open, the first raw socket open, or setting the
// heartbeat filter. In every case the worker logs the error, ends with ended set, and reports
// MissingDevice both to manager_rx and on the global bus.
TEST(CanWorker, SocketsThatDoNotOpenReportTheNodeMissing) {
  struct Case {
    bool fail_isotp;
    int raw_failures;
    std::optional<can::CanFilter> failing_filter;
    std::string error;
  };
  const Case cases[] = {
      {true, 0, std::nullopt, "SocketCanIsoTp(Io: Address family not supported by protocol)"},
      {false, 1, std::nullopt, "CanSocket(Io: Address family not supported by protocol)"},
      {false, 0, can::CanFilter{0x705, 0xFFF}, "CanFilterSet((0x705, 0xFFF))"},
  };
  for (const Case& c : cases) {
    Capture capture;
    WorkerFixture f;
    f.bus_fake->fail_isotp = c.fail_isotp;
    f.bus_fake->open_raw_failures = c.raw_failures;
    f.bus_fake->failing_filter = c.failing_filter;
    f.start_worker();
    EXPECT_TRUE(f.outcome->done);
    EXPECT_TRUE(f.ended->load());
    EXPECT_TRUE(capture.contains({spdlog::level::err, "kx_bg::comm::can",
                                  "DeviceCommWorker[5]] worker could not open its sockets: " + c.error}))
        << c.error;
    auto local = f.manager_rx.try_receive();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, GlobalEvent(GlobalEvent::MissingDevice{node}));
    auto global = kx_bg::testing::drain(f.bus);
    EXPECT_NE(std::find(global.begin(), global.end(), GlobalEvent(GlobalEvent::MissingDevice{node})), global.end());
  }
}

// A known model maps through mapping_from_v1_code; an unknown one is still added, with the Unknown
// type and size and kind 0.
TEST(CanWorker, AnnouncementAddsTheDeviceOnceAndLaterFramesGoToDeviceHal) {
  struct Case {
    std::string model;
    common::device::DeviceMapping mapping;
  };
  const Case cases[] = {
      {"PP6", common::device::mapping_from_v1_code("PP6")},
      {"NOT-A-MODEL", common::device::DeviceMapping{common::device::kinds::Type::Unknown, 0, 0}},
  };
  for (const Case& c : cases) {
    WorkerFixture f;
    f.start_worker();
    auto end = f.node_end();
    ASSERT_NE(end, nullptr);
    const auto payload = kx_bg::testing::eds(c.model);
    kx_bg::testing::drain(f.bus);

    // Frames before the announcement, of any other command, are dropped.
    kx_bg::testing::node_send(f.io, *end, kx_bg::testing::frame_bytes(payload, node, 5));
    EXPECT_TRUE(f.runtime_events().empty());
    EXPECT_TRUE(kx_bg::testing::drain(f.bus).empty());

    // Command 0 is the announcement. It yields exactly two bus events in this order: the echo back
    // to the node as SendInterfaceData, then AddDevice.
    kx_bg::testing::node_send(f.io, *end, kx_bg::testing::frame_bytes(payload, node, 0));
    auto events = kx_bg::testing::drain(f.bus);
    ASSERT_EQ(events.size(), 2U) << c.model;
    const auto* echo = events[0].get_if<GlobalEvent::SendInterfaceData>();
    ASSERT_NE(echo, nullptr);
    const auto* echo_can = std::get_if<InterfaceMessage::Can>(&echo->message.value);
    ASSERT_NE(echo_can, nullptr);
    EXPECT_EQ(echo_can->message.device_id, node);
    // The echo is one-shot, so it carries no interval.
    EXPECT_FALSE(echo_can->message.interval.has_value());
    auto parsed = kx_protocol::protocol::v1::parse_command(echo_can->message.data.bytes());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->markers.command, 0);
    EXPECT_EQ(kx_protocol::encoding::decode_payload<kx_protocol::protocol::v1::EdsPayload>(*parsed), payload);

    const auto* add = events[1].get_if<GlobalEvent::AddDevice>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->message.user_id, UserId::lab());
    EXPECT_EQ(add->message.device_id, std::optional<std::uint8_t>(node));
    EXPECT_EQ(add->message.mapping, c.mapping);
    EXPECT_EQ(add->message.interface, common::interface::Interface::Can);
    EXPECT_FALSE(add->message.name.has_value());
    // Nothing from the announcement is handed to the runtime.
    EXPECT_TRUE(f.runtime_events().empty());

    // A second announcement and other commands are device data now.
    const Bytes again = kx_bg::testing::frame_bytes(payload, node, 0);
    const Bytes data = kx_bg::testing::frame_bytes(payload, node, 5);
    kx_bg::testing::node_send(f.io, *end, again);
    kx_bg::testing::node_send(f.io, *end, data);
    EXPECT_TRUE(kx_bg::testing::drain(f.bus).empty());
    auto handed = f.runtime_events();
    ASSERT_EQ(handed.size(), 2U);
    std::vector<Bytes> frames;
    for (const auto& e : handed) {
      const auto* h = e.get_if<GlobalEvent::HandleInterfaceData>();
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(h->messages.size(), 1U);
      const auto* m = std::get_if<InterfaceMessage::Can>(&h->messages[0].value);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->message.user_id, UserId::lab());
      EXPECT_EQ(m->message.device_id, node);
      frames.emplace_back(m->message.data.bytes().begin(), m->message.data.bytes().end());
    }
    // The two frames may be handed on in either order, so both sides are sorted before comparing.
    std::sort(frames.begin(), frames.end());
    std::vector<Bytes> expected{again, data};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frames, expected);
  }
}

// Both the empty and the zero interval give one write, logged as succeeding on attempt 0. Three
// more seconds show no repeat, and the worker keeps running.
TEST(CanWorker, OneShotCommandsAreWrittenOnceAndZeroIntervalsCountAsOneShot) {
  for (auto interval : {std::optional<std::chrono::steady_clock::duration>{},
                        std::optional<std::chrono::steady_clock::duration>{std::chrono::steady_clock::duration::zero()}}) {
    Capture capture;
    WorkerFixture f;
    f.start_worker();
    NodeReader reader(f.node_end());
    const Bytes bytes{1, 2, 3, 0};
    f.command(can_command(bytes, interval));
    f.advance(3s);
    EXPECT_EQ(*reader.received, std::vector<Bytes>{bytes});
    EXPECT_EQ(count_with(worker_texts(capture), "] one-shot write: [01, 02, 03, 00]"), 1U);
    EXPECT_EQ(count_with(worker_texts(capture), "] one-shot write ok on attempt: 0"), 1U);
    EXPECT_FALSE(f.outcome->done);
  }
}

// Closing the node's end makes every write fail. The one-shot is tried ten times, logging the
// remaining count from 9 down to 0, and never succeeds.
TEST(CanWorker, AFailingOneShotIsTriedTenTimes) {
  Capture capture;
  WorkerFixture f;
  f.start_worker();
  const auto ids = can::node_ids(node);
  f.bus_fake->close_node_end(ids.dst, ids.src);
  f.command(can_command(Bytes{9, 9}));
  for (int i = 0; i < 30; ++i) f.advance(5ms);
  const auto texts = worker_texts(capture);
  std::vector<std::string> remaining;
  for (const auto& t : texts) {
    // Keeps only the text after the last ", ", so just "N attempts remaining" is compared.
    if (t.find(" attempts remaining") != std::string::npos) remaining.push_back(t.substr(t.rfind(", ") + 2));
  }
  EXPECT_EQ(remaining, (std::vector<std::string>{"9 attempts remaining", "8 attempts remaining", "7 attempts remaining",
                                                 "6 attempts remaining", "5 attempts remaining", "4 attempts remaining",
                                                 "3 attempts remaining", "2 attempts remaining", "1 attempts remaining",
                                                 "0 attempts remaining"}));
  EXPECT_EQ(count_with(texts, "one-shot write ok"), 0U);
}

// With a 500 ms interval the command is written at once, not at 499 ms, again at exactly 500 ms
// and again at 1000 ms. The later one-shot replaces it, so two more seconds add only the one-shot.
TEST(CanWorker, ATimedCommandRepeatsAtItsIntervalUntilAOneShot) {
  WorkerFixture f;
  f.start_worker();
  NodeReader reader(f.node_end());
  const Bytes timed{7, 0};
  f.command(can_command(timed, 500ms));
  EXPECT_EQ(reader.received->size(), 1U);  // at once
  f.advance(499ms);
  EXPECT_EQ(reader.received->size(), 1U);
  f.advance(1ms);
  EXPECT_EQ(reader.received->size(), 2U);
  f.advance(500ms);
  EXPECT_EQ(reader.received->size(), 3U);
  const Bytes once{8, 0};
  f.command(can_command(once));
  f.advance(2000ms);
  std::vector<Bytes> expected{timed, timed, timed, once};
  EXPECT_EQ(*reader.received, expected);
}

// A Serial message addressed to this node's id is not written to the CAN channel.
TEST(CanWorker, CommandsOfOtherInterfacesWriteNothing) {
  WorkerFixture f;
  f.start_worker();
  NodeReader reader(f.node_end());
  f.command(InterfaceMessage{InterfaceMessage::Serial{
      common::interface::Message{UserId::lab(), node, *kx_protocol::data::Data::from_slice(Bytes{1, 0}), {}}}});
  f.advance(2s);
  EXPECT_TRUE(reader.received->empty());
}

// The node is reported once more than 10 s pass since start or since the last heartbeat on 0x705.
// With none it is reported at second 11. A heartbeat at 3 s survives second 13, exactly 10 s
// later, and is reported at 14. Beats every 9 s keep it past 40 s.
TEST(CanWorker, HeartbeatWatchdog) {
  struct Case {
    std::string name;
    std::vector<int> heartbeats_at_s;  // seconds after start
    int missing_at_s;                  // first whole second at which the node is reported; 0: never (up to 40 s)
  };
  const Case cases[] = {
      {"never a heartbeat", {}, 11},
      {"exactly 10 s after the last one is in time", {3}, 14},
      {"every 9 s keeps the node", {9, 18, 27, 36}, 0},
  };
  for (const Case& c : cases) {
    Capture capture;
    WorkerFixture f;
    f.start_worker();
    int reported = 0;
    for (int second = 1; second <= 40 && reported == 0; ++second) {
      f.advance(1s);
      if (std::find(c.heartbeats_at_s.begin(), c.heartbeats_at_s.end(), second) != c.heartbeats_at_s.end()) {
        f.bus_fake->inject(0x705, {0x05});
        f.bus_fake->inject(0x706, {0x05});  // another node's heartbeat
        pump(f.io);
      }
      // The worker ends when it reports the node missing, so done marks the second of the report.
      if (f.outcome->done) reported = second;
    }
    EXPECT_EQ(reported, c.missing_at_s) << c.name;
    // Cases never reported have no report to check.
    if (c.missing_at_s == 0) continue;
    EXPECT_TRUE(f.ended->load());
    EXPECT_TRUE(capture.contains({spdlog::level::err, "kx_bg::comm::can", "DeviceCommWorker[5]] missing device!"}));
    auto local = f.manager_rx.try_receive();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, GlobalEvent(GlobalEvent::MissingDevice{node}));
    auto global = kx_bg::testing::drain(f.bus);
    EXPECT_NE(std::find(global.begin(), global.end(), GlobalEvent(GlobalEvent::MissingDevice{node})), global.end());
  }
}

}  // namespace
}  // namespace can_worker_test
