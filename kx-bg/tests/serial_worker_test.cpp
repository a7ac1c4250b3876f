/*
 * Tests for DeviceCommWorker, the per-port state machine that discovers v1 devices, sends their
 * queued frames and status requests and supervises them, driven here without I/O or a real clock.
 * Fixture builds the worker with index 3 on top of an Outside whose WorkerLinks record every
 * write, broadcast, handed-on message and id request, and can make the next writes fail. tick()
 * calls on_transmit_tick at the fixture's own now, and run_until advances now in 1 ms steps.
 * Device traffic enters through on_batch as byte messages built by from_device, device_frame and
 * announcement. Most tests first call discover(), so they start with a running worker and one
 * assigned device.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/comm/serial/codec.h"
#include "kx-bg/src/comm/serial/worker/worker.h"
#include "kx-bg/src/log/capture.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/line.h"
#include "kx-core/kx-protocol/encoding/empty.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace serial_worker_test {
namespace {

using namespace std::chrono_literals;
namespace ids = kx_protocol::command::id;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_bg::comm::serial::codec::Batch;
using kx_bg::comm::serial::codec::SerialMessage;
using kx_bg::comm::serial::port::WriteError;
using kx_bg::comm::serial::worker::DeviceCommWorker;
using kx_bg::comm::serial::worker::Step;
using kx_bg::comm::serial::worker::TransmitPhase;
using kx_bg::comm::serial::worker::WorkerLinks;
using kx_bg::runtime::Duration;
using kx_bg::runtime::Instant;
using kx_events::events::GlobalEvent;
using kx_protocol::data::Data;
using kx_protocol::protocol::v1::EdsPayload;

// A base instant well above zero, so tests can set times hundreds of milliseconds before now.
const Instant t0 = Instant{} + 100s;
constexpr const char* port_name = "/dev/ttyTEST0";
// The logger name the worker's log records carry; the captured-log checks match on it.
constexpr std::string_view worker_target = "kx_bg::comm::serial::worker";

// Everything the worker does outside itself, kept for the test to look at.
struct Outside {
  std::vector<Data> written;
  std::deque<WriteError> next_failures;  // outcomes of the next writes; success when empty
  std::vector<GlobalEvent> broadcast;
  std::vector<InterfaceMessage> handed_on;
  std::set<std::uint8_t> taken_ids;
  int interface_errors = 0;

  WorkerLinks links() {
    WorkerLinks l;
    l.write = [this](const Data& frame) -> std::expected<void, WriteError> {
      // A queued failure is returned instead of recording the frame, so a failed write never
      // appears in written. The first field of WriteError is true for a would-block failure and
      // false for a hard error, as the discovery tests use them.
      if (!next_failures.empty()) {
        auto failure = next_failures.front();
        next_failures.pop_front();
        return std::unexpected(failure);
      }
      written.push_back(frame);
      return {};
    };
    l.broadcast = [this](GlobalEvent event) -> std::expected<void, std::string> {
      broadcast.push_back(std::move(event));
      return {};
    };
    l.hand_on = [this](InterfaceMessage message) { handed_on.push_back(std::move(message)); };
    // A requested id in 1..254 that is still free is granted; otherwise the lowest free id in
    // 1..254 is taken. With all 254 taken, the call fails with "Addition Error".
    l.add_temp_device = [this](std::optional<std::uint8_t> requested) -> std::expected<std::uint8_t, std::string> {
      if (requested && *requested >= 1 && *requested <= 254 && !taken_ids.contains(*requested)) {
        taken_ids.insert(*requested);
        return *requested;
      }
      for (std::uint8_t id = 1; id < 255; ++id) {
        if (taken_ids.insert(id).second) return id;
      }
      return std::unexpected(std::string("Addition Error"));
    };
    l.report_interface_error = [this] { ++interface_errors; };
    return l;
  }

  // Device ids of the MissingDevice broadcasts, in the order they were sent.
  std::vector<std::uint8_t> missing() const {
    std::vector<std::uint8_t> out;
    for (const auto& e : broadcast) {
      if (const auto* m = e.get_if<GlobalEvent::MissingDevice>()) out.push_back(m->device_id);
    }
    return out;
  }
};

kx_protocol::protocol::v1::Markers markers_of(const Data& frame) {
  auto parsed = kx_protocol::protocol::v1::parse_command(frame.bytes());
  // A parse failure fails the test through EXPECT_TRUE but still returns default markers, so the
  // caller keeps running and reports its own mismatches.
  EXPECT_TRUE(parsed.has_value());
  return parsed ? parsed->markers : kx_protocol::protocol::v1::Markers{};
}

// The bytes a device puts on the line: the frame and CR LF after its zero terminator.
SerialMessage from_device(const Data& frame) {
  SerialMessage m{SerialMessage::Kind::Data, {frame.bytes().begin(), frame.bytes().end()}};
  m.bytes.push_back(0x0D);
  m.bytes.push_back(0x0A);
  return m;
}

Data device_frame(std::uint8_t node, std::uint16_t command, std::uint16_t message_id = 0) {
  Data frame = *kx_protocol::encoding::encode_frame(kx_protocol::encoding::Empty{}, node, command);
  if (message_id != 0) {
    // The device echoes the id in the header's zero-free form; the header checksum leaves it out.
    const std::uint8_t hi = message_id >> 8;
    const std::uint8_t lo = message_id & 0xFF;
    // For example, message id 0x0100 has hi 1 and lo 0, so byte 5 is 1 | 4 = 5 and bytes 6 and 7
    // are both 1, the same bytes queue_external writes for that id.
    frame[5] = static_cast<std::uint8_t>(1 | (hi == 0 ? 2 : 0) | (lo == 0 ? 4 : 0));
    frame[6] = hi == 0 ? 1 : hi;
    frame[7] = lo == 0 ? 1 : lo;
  }
  return frame;
}

Batch announcement(Instant at, std::uint32_t random_id, std::optional<std::uint8_t> requested = std::nullopt,
                   std::uint16_t interval_ms = 500, std::string model = "PP6") {
  EdsPayload eds{std::move(model), random_id, requested, interval_ms};
  // One announcement frame to the broadcast node, delivered as a single-message Batch stamped with
  // `at`.
  return Batch{{from_device(*kx_protocol::encoding::encode_frame(eds, ids::BROADCAST_NODE, ids::ANNOUNCEMENT))}, at};
}

common::system::SystemSettings settings_for(std::optional<bool> shared_bus, bool round_trip = false,
                                            std::optional<std::uint64_t> rediscovery_interval_ms = std::nullopt) {
  auto settings = common::system::SystemSettings::defaults();
  common::system::settings::serial::SerialInterfaceSettings port;
  port.port = port_name;
  port.shared_bus = shared_bus;
  port.rediscovery_interval_ms = rediscovery_interval_ms;
  // One port named port_name; shared_bus and the rediscovery interval stay unset unless given, and
  // the device timeout is 2000 ms, the figure the supervision tests count against.
  settings.settings.serial.ports = std::vector{port};
  settings.settings.devices.round_trip = round_trip;
  settings.settings.devices.timeout_ms = 2000;
  return settings;
}

struct Fixture {
  Outside outside;
  DeviceCommWorker worker;
  Instant now = t0;

  // outside is declared before worker, so it exists when its links are built. The links capture a
  // pointer to outside, so a Fixture must not be copied or moved. Index 3 is the number the
  // worker's log lines show.
  explicit Fixture(const common::system::SystemSettings& settings)
      : worker(DeviceCommWorker::create(settings, 3, port_name, outside.links(), t0)) {}

  // Does not advance now; the caller moves time.
  Step tick() { return worker.on_transmit_tick(now); }
  // Ticks every 1 ms up to and including `until`.
  void run_until(Instant until) {
    while (now < until) {
      now += 1ms;
      tick();
    }
  }
  // Discovery with one device announced during the window; returns its id. Running afterwards.
  std::uint8_t discover(std::uint32_t random_id = 77, std::optional<std::uint8_t> requested = std::nullopt) {
    // At the current now, which is t0 for a fresh fixture, this tick sends the discovery reset and
    // opens the 1000 ms window.
    tick();
    worker.on_batch(announcement(now + 10ms, random_id, requested), now + 10ms);
    // 1011 ms after the reset is the first 1 ms tick past the window and its grace, when the
    // worker starts running, as the first discovery test shows.
    run_until(now + 1011ms);
    EXPECT_TRUE(worker.state.initialized);
    // The lowest assigned id; with one announcement it is the only device.
    return worker.state.status.begin()->first;
  }
  std::vector<Data> written_with(std::uint16_t command) const {
    std::vector<Data> out;
    for (const auto& f : outside.written) {
      if (markers_of(f).command == command) out.push_back(f);
    }
    return out;
  }
};

// The first tick writes one reset to node 0xFF with the flag set and a 1000 ms duration. The
// worker stays in discovery at t0 + 1010 ms and runs from t0 + 1011 ms, the first tick after the
// window plus 10 ms.
TEST(SerialWorkerDiscovery, ResetFrameThenRunningOnFirstTickPastWindowAndGrace) {
  Fixture f(settings_for(true));
  f.tick();
  ASSERT_EQ(f.outside.written.size(), 1u);
  const auto markers = markers_of(f.outside.written[0]);
  EXPECT_EQ(markers.device_id, 0xFF);
  EXPECT_EQ(markers.command, ids::RESET);
  auto parsed = kx_protocol::protocol::v1::parse_command(f.outside.written[0].bytes());
  auto reset = kx_protocol::encoding::decode_payload<kx_protocol::command::reset::Command>(*parsed);
  ASSERT_TRUE(reset.has_value());
  EXPECT_TRUE(reset->flag);
  EXPECT_EQ(reset->duration_ms, 1000u);

  f.run_until(t0 + 1010ms);
  EXPECT_FALSE(f.worker.state.initialized);
  EXPECT_EQ(f.outside.written.size(), 1u) << "no second reset while the window is open";
  f.run_until(t0 + 1011ms);
  EXPECT_TRUE(f.worker.state.initialized);
}

// A would-block write keeps the worker going with reset_sent_at empty, so the next tick retries
// and stamps the time it succeeded. Any other write error stops the worker with an error log
// naming the port index.
TEST(SerialWorkerDiscovery, WouldBlockResetIsTriedAgainAndOtherErrorsStop) {
  Fixture f(settings_for(true));
  f.outside.next_failures.push_back(WriteError{true, "Resource temporarily unavailable"});
  EXPECT_EQ(f.tick(), Step::Continue);
  EXPECT_FALSE(f.worker.reset_sent_at);
  f.now += 1ms;
  f.tick();
  EXPECT_EQ(f.worker.reset_sent_at, f.now);

  Fixture g(settings_for(true));
  kx_bg::log::Capture capture;
  g.outside.next_failures.push_back(WriteError{false, "Input/output error"});
  EXPECT_EQ(g.tick(), Step::Stop);
  EXPECT_TRUE(capture.contains({spdlog::level::err, std::string(worker_target),
                                "DeviceCommWorker[3] sending reset Input/output error"}));
}

// Requested id 7 is free, so the device gets it along with its announced 250 ms interval and its
// random id. One AddDevice goes to the lab for the serial interface, with the mapping derived from
// the model code.
TEST(SerialWorkerDiscovery, AnnouncementAddsDeviceAndQueuesItsIdAssignment) {
  Fixture f(settings_for(true));
  kx_bg::log::Capture capture;
  f.tick();
  f.worker.on_batch(announcement(t0 + 5ms, 0xABCDEF, 7, 250), t0 + 5ms);

  ASSERT_EQ(f.worker.state.status.count(7), 1u) << "the requested id is free";
  EXPECT_EQ(f.worker.state.status.at(7).random_id, 0xABCDEFu);
  EXPECT_EQ(f.worker.state.status.at(7).status_interval, 250ms);
  ASSERT_EQ(f.outside.broadcast.size(), 1u);
  const auto* add = f.outside.broadcast[0].get_if<GlobalEvent::AddDevice>();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->message.user_id, UserId::lab());
  EXPECT_EQ(add->message.device_id, 7);
  EXPECT_EQ(add->message.interface, common::interface::Interface::Serial);
  EXPECT_EQ(add->message.mapping, common::device::mapping_from_v1_code("PP6"));
  EXPECT_TRUE(capture.contains({spdlog::level::info, std::string(worker_target),
                                "DeviceCommWorker[3] AddDevice: \"PP6\", device id: 7, random id: 11259375, "
                                "requested_id: Some(7), interval_ms: 250"}));

  ASSERT_EQ(f.worker.state.external_queue.size(), 1u);
  const auto& queued = f.worker.state.external_queue.queue.front();
  EXPECT_EQ(queued.data.device_id, 7);
  EXPECT_EQ(queued.data.command, ids::ID_ASSIGNMENT);
  EXPECT_EQ(queued.data.message_id, 1);
  // good_for is the 1000 ms window plus 1 s. The entry is queued at t0 + 5 ms and can first be
  // sent once the worker runs at t0 + 1011 ms, 1006 ms later, which the queue's own 1 s freshness
  // would already count as stale.
  EXPECT_EQ(queued.good_for, 1000ms + 1s);
  EXPECT_EQ(markers_of(queued.data.data).message_id, 1);
  auto parsed = kx_protocol::protocol::v1::parse_command(queued.data.data.bytes());
  auto assignment = kx_protocol::encoding::decode_payload<kx_protocol::command::id_assignment::Command>(*parsed);
  ASSERT_TRUE(assignment.has_value());
  EXPECT_EQ(assignment->device_id, 7);
  EXPECT_EQ(assignment->random_id, 0xABCDEFu);
  EXPECT_EQ(assignment->flag, 1) << "shared bus";

  // The same device announcing again during the window is no second device.
  f.worker.on_batch(announcement(t0 + 8ms, 0xABCDEF, 7, 250), t0 + 8ms);
  EXPECT_EQ(f.worker.state.status.size(), 1u);
  EXPECT_EQ(f.outside.broadcast.size(), 1u);

  // The assignment is sent once the worker runs.
  f.run_until(t0 + 1012ms);
  EXPECT_EQ(f.written_with(ids::ID_ASSIGNMENT).size(), 1u);
}

TEST(SerialWorkerDiscovery, AnnouncedStatusIntervalIsClamped) {
  struct Case {
    std::uint16_t announced_ms;
    Duration used;
  };
  // The announced interval is clamped to 100..1000 ms: 20 rises to 100, 5000 falls to 1000, and
  // values inside the range pass unchanged.
  for (const Case& c : {Case{20, 100ms}, Case{100, 100ms}, Case{999, 999ms}, Case{5000, 1000ms}}) {
    Fixture f(settings_for(true));
    f.tick();
    f.worker.on_batch(announcement(t0, 5, std::nullopt, c.announced_ms), t0);
    ASSERT_EQ(f.worker.state.status.size(), 1u);
    EXPECT_EQ(f.worker.state.status.begin()->second.status_interval, c.used) << c.announced_ms;
  }
}

// With every id from 1 to 254 taken, add_temp_device fails, so there is no status record and no
// queued assignment, only an error log.
TEST(SerialWorkerDiscovery, NoFreeIdLogsAndAddsNothing) {
  Fixture f(settings_for(true));
  kx_bg::log::Capture capture;
  for (std::uint8_t id = 1; id < 255; ++id) f.outside.taken_ids.insert(id);
  f.tick();
  f.worker.on_batch(announcement(t0, 5), t0);
  EXPECT_TRUE(f.worker.state.status.empty());
  EXPECT_TRUE(f.worker.state.external_queue.empty());
  EXPECT_TRUE(capture.contains({spdlog::level::err, std::string(worker_target), "Could not assign device id!"}));
}

// During discovery, a frame that is not an announcement is neither handed on nor turned into a
// device.
TEST(SerialWorkerDiscovery, OnlyAnnouncementsAreReadDuringDiscovery) {
  Fixture f(settings_for(true));
  f.tick();
  f.worker.on_batch(Batch{{from_device(device_frame(4, 0x100))}, t0}, t0);
  EXPECT_TRUE(f.outside.handed_on.empty());
  EXPECT_TRUE(f.worker.state.status.empty());
}

TEST(SerialWorkerReceive, FramesAreHandedOnAndUpdateTheirDevice) {
  Fixture f(settings_for(true));
  const std::uint8_t id = f.discover();
  const Instant at = f.now + 300ms;
  // Marks a status request as outstanding so the answer below can be seen clearing it.
  f.worker.state.status.at(id).outstanding[ids::STATUS] = f.now;
  f.worker.on_batch(Batch{{from_device(device_frame(id, ids::STATUS)), from_device(device_frame(200, 0x100)),
                           from_device(device_frame(0xFF, 0x100)),
                           SerialMessage{SerialMessage::Kind::Log, {'[', 'x', 0, 0x0D, 0x0A}}},
                          at},
                    at);
  // The status answer sets last_seen and last_status to the batch time and clears the outstanding
  // request. Of the other messages, node 200's frame is handed on without creating a record, while
  // the broadcast node's frame and the log line are not handed on.
  const auto& device = f.worker.state.status.at(id);
  EXPECT_EQ(device.last_seen, at);
  EXPECT_EQ(device.last_status, at);
  EXPECT_TRUE(device.outstanding.empty());
  ASSERT_EQ(f.outside.handed_on.size(), 2u) << "a frame of an unknown node still goes on; node 0xFF does not";
  const auto* serial = std::get_if<InterfaceMessage::Serial>(&f.outside.handed_on[0].value);
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->message.user_id, UserId::lab());
  EXPECT_EQ(serial->message.device_id, id);
  EXPECT_FALSE(f.worker.state.status.contains(200));
}

TEST(SerialWorkerReceive, OverlongAndBrokenFramesAreLoggedAndSkipped) {
  Fixture f(settings_for(true));
  f.discover();
  kx_bg::log::Capture capture;
  // An overlong line of 5000 bytes and a short broken frame; each must produce one parse-error
  // log, and nothing is handed on.
  SerialMessage overlong{SerialMessage::Kind::Data, std::vector<std::uint8_t>(5000, 0x01)};
  SerialMessage broken{SerialMessage::Kind::Data, {0x01, 0x02, 0x00, 0x0D, 0x0A}};
  f.worker.on_batch(Batch{{overlong, broken}, f.now}, f.now);
  EXPECT_TRUE(f.outside.handed_on.empty());
  int parse_errors = 0;
  for (const auto& r : capture.records()) {
    if (r.level == spdlog::level::err && r.text.starts_with("DeviceCommWorker[3] error parsing: ")) ++parse_errors;
  }
  EXPECT_EQ(parse_errors, 2);
}

// With round trip on, a frame stays pending until a reply with its message id arrives. Unanswered,
// it is written seven times within the 1000 ms, at least 50 ms apart, then dropped with one error
// counted and a "RoundTrip Failure" log.
TEST(SerialWorkerTransmit, RoundTripResendsSevenTimesThenGivesUp) {
  Fixture f(settings_for(true, true));
  const std::uint8_t id = f.discover();
  f.run_until(f.now + 50ms);  // the id assignment goes out and is given up first
  // Drops the unanswered assignment so the test frame does not wait behind it.
  f.worker.state.external_pending.reset();
  f.outside.written.clear();
  kx_bg::log::Capture capture;

  const auto msg_id = f.worker.state.queue_external(id, device_frame(id, 0x100), f.now);
  ASSERT_TRUE(msg_id.has_value());
  std::vector<Instant> sent_at;
  for (int i = 0; i < 1000; ++i) {
    f.now += 1ms;
    const auto before = f.outside.written.size();
    f.tick();
    // Counts only ticks on which a frame with command 0x100 was written, so status requests in
    // between do not count.
    if (f.outside.written.size() > before && markers_of(f.outside.written.back()).command == 0x100) {
      sent_at.push_back(f.now);
    }
  }
  ASSERT_EQ(sent_at.size(), 7u);
  for (std::size_t i = 1; i < sent_at.size(); ++i) EXPECT_GE(sent_at[i] - sent_at[i - 1], 50ms);
  EXPECT_EQ(f.worker.state.stats.errors, 1u);
  EXPECT_FALSE(f.worker.state.external_pending);
  bool failure_logged = false;
  for (const auto& r : capture.records()) {
    failure_logged |= r.level == spdlog::level::err && r.text.starts_with("RoundTrip Failure: ");
  }
  EXPECT_TRUE(failure_logged);
}

TEST(SerialWorkerTransmit, AnswerWithThePendingMessageIdClearsItWhateverTheNode) {
  Fixture f(settings_for(true, true));
  const std::uint8_t id = f.discover();
  f.run_until(f.now + 50ms);
  f.worker.state.external_pending.reset();
  const auto msg_id = *f.worker.state.queue_external(id, device_frame(id, 0x100), f.now);
  // Ticks until the frame is written and held as pending.
  while (!f.worker.state.external_pending) {
    f.now += 1ms;
    f.tick();
  }
  // A reply is matched by message id alone. Node 99 is no device here, yet the right id clears the
  // pending entry, while a wrong id leaves it; a matched reply counts no error.
  f.worker.on_batch(Batch{{from_device(device_frame(99, 0x100, msg_id + 1))}, f.now}, f.now);
  EXPECT_TRUE(f.worker.state.external_pending) << "another id does not answer it";
  f.worker.on_batch(Batch{{from_device(device_frame(99, 0x100, msg_id))}, f.now}, f.now);
  EXPECT_FALSE(f.worker.state.external_pending);
  EXPECT_EQ(f.worker.state.stats.errors, 0u);
}

// With shared_bus false the port is point to point. Within 100 ms of running, the id assignment
// goes out along with one status ping to broadcast node 0xFF, and a ping follows every two
// seconds.
TEST(SerialWorkerTransmit, PointToPointPingsEveryTwoSecondsAndSendsQueuedFramesAfterAPing) {
  Fixture f(settings_for(false));
  const std::uint8_t id = f.discover();
  f.run_until(f.now + 100ms);
  ASSERT_EQ(f.written_with(ids::ID_ASSIGNMENT).size(), 1u);
  auto pings = f.written_with(ids::STATUS);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(markers_of(pings[0]).device_id, 0xFF);

  // Frames queued shortly before the next ping: the external queue is not empty, so the command
  // waits too, and only the turn after the ping serves the queue.
  const Instant pinged = f.worker.last_ping.value();
  // 500 ms before the next ping, 0x200 is queued directly. 0x100 arrives through
  // on_send_interface_data and is queued behind it rather than written.
  f.run_until(pinged + 1500ms);
  f.worker.state.queue_external(id, device_frame(id, 0x200), f.now);
  f.worker.on_send_interface_data(
      InterfaceMessage{InterfaceMessage::Serial{{UserId::lab(), id, device_frame(id, 0x100), std::nullopt}}}, f.now);
  EXPECT_EQ(f.worker.state.external_queue.size(), 2u);
  // At pinged + 2000 ms the second ping has not gone out and nothing queued has been written.
  f.run_until(pinged + 2000ms);
  EXPECT_EQ(f.written_with(ids::STATUS).size(), 1u);
  EXPECT_TRUE(f.written_with(0x200).empty());
  // By pinged + 2100 ms the ping has gone, followed by exactly one queued frame, 0x200 from the
  // head; 0x100 waits for the next cycle.
  f.run_until(pinged + 2100ms);
  EXPECT_EQ(f.written_with(ids::STATUS).size(), 2u);
  EXPECT_EQ(f.written_with(0x200).size(), 1u);
  EXPECT_TRUE(f.written_with(0x100).empty()) << "one queued frame per ping cycle";
}

// With an empty queue, a frame for the worker's device is written at once and stamps
// last_transmit. When that write reports would-block, the frame is queued instead of lost.
TEST(SerialWorkerTransmit, PointToPointWritesAtOnceWhenNothingIsQueued) {
  Fixture f(settings_for(false));
  const std::uint8_t id = f.discover();
  f.run_until(f.now + 100ms);
  f.outside.written.clear();
  const Step step = f.worker.on_send_interface_data(
      InterfaceMessage{InterfaceMessage::Serial{{UserId::lab(), id, device_frame(id, 0x100), std::nullopt}}}, f.now);
  EXPECT_EQ(step, Step::Continue);
  ASSERT_EQ(f.outside.written.size(), 1u);
  EXPECT_EQ(f.worker.state.last_transmit, f.now);

  // A would-block write queues it instead.
  f.outside.next_failures.push_back(WriteError{true, "busy"});
  f.worker.on_send_interface_data(
      InterfaceMessage{InterfaceMessage::Serial{{UserId::lab(), id, device_frame(id, 0x101), std::nullopt}}}, f.now);
  EXPECT_EQ(f.worker.state.external_queue.size(), 1u);
}

// A serial message for an id the worker does not hold, and a CAN message for its own id, both
// leave the queue as it was.
TEST(SerialWorkerTransmit, SendForADeviceOfAnotherWorkerIsIgnored) {
  Fixture f(settings_for(true));
  const std::uint8_t id = f.discover();
  f.worker.on_send_interface_data(
      InterfaceMessage{InterfaceMessage::Serial{{UserId::lab(), static_cast<std::uint8_t>(id + 1),
                                                  device_frame(id + 1, 0x100), std::nullopt}}},
      f.now);
  f.worker.on_send_interface_data(InterfaceMessage{InterfaceMessage::Can{{UserId::lab(), id, device_frame(id, 0x100), std::nullopt}}},
                                  f.now);
  EXPECT_EQ(f.worker.state.external_queue.size(), 1u) << "only the id assignment";
}

// Two devices, 10 and 20, both announcing 100 ms intervals, go through discovery on a shared bus.
TEST(SerialWorkerTransmit, SharedBusAsksTheMostOverdueDeviceFirst) {
  Fixture f(settings_for(true));
  f.tick();
  f.worker.on_batch(announcement(f.now, 1, 10, 100), f.now);
  f.worker.on_batch(announcement(f.now, 2, 20, 100), f.now);
  f.run_until(t0 + 1011ms);
  ASSERT_TRUE(f.worker.state.initialized);
  // Both assignments go out first, each waiting for the transmit interval on a shared bus.
  f.run_until(f.now + 30ms);
  f.outside.written.clear();
  // Device 10 is 150 - 100 = 50 ms late and device 20 is 400 - 100 = 300 ms late. Forcing the
  // Status phase and clearing last_transmit lets this one tick send a request, and it goes to the
  // more overdue device 20, recorded as outstanding at now.
  f.worker.state.status.at(10).last_status = f.now - 150ms;
  f.worker.state.status.at(20).last_status = f.now - 400ms;
  f.worker.state.transmit_phase = TransmitPhase::Status;
  f.worker.state.last_transmit.reset();
  f.tick();
  ASSERT_EQ(f.outside.written.size(), 1u);
  EXPECT_EQ(markers_of(f.outside.written[0]).device_id, 20);
  EXPECT_EQ(markers_of(f.outside.written[0]).command, ids::STATUS);
  EXPECT_EQ(f.worker.state.status.at(20).outstanding.at(ids::STATUS), f.now);

  // Within the transmit interval nothing more goes out on a shared bus.
  f.worker.state.transmit_phase = TransmitPhase::Status;
  // One millisecond after the request is inside the 5 ms transmit interval, so even the forced
  // Status phase sends nothing.
  f.now += 1ms;
  f.tick();
  EXPECT_EQ(f.outside.written.size(), 1u);
  // Then the other device: the first was asked less than 50 ms ago.
  f.now += 10ms;
  f.tick();
  ASSERT_EQ(f.outside.written.size(), 2u);
  EXPECT_EQ(markers_of(f.outside.written[1]).device_id, 10);
}

// With a 2000 ms timeout the device is missing only after last_seen + 2 s. At + 2.5 s one
// MissingDevice goes out, its record is removed and the worker leaves the running state. Having
// lost its last device, the worker sends a fresh discovery reset on the next tick.
TEST(SerialWorkerSupervision, SilentDeviceIsMissingAndTheLastOneStartsANewDiscovery) {
  Fixture f(settings_for(true));
  const std::uint8_t id = f.discover();
  f.run_until(f.now + 20ms);
  const Instant seen = f.worker.state.status.at(id).last_seen;
  f.worker.on_supervision_tick(seen + 2s);
  EXPECT_TRUE(f.outside.missing().empty()) << "exactly the timeout is not yet missing";
  f.outside.written.clear();
  f.worker.on_supervision_tick(seen + 2500ms);
  EXPECT_EQ(f.outside.missing(), std::vector<std::uint8_t>{id});
  EXPECT_TRUE(f.worker.state.status.empty());
  EXPECT_FALSE(f.worker.state.initialized);
  f.now = seen + 2501ms;
  f.tick();
  ASSERT_EQ(f.outside.written.size(), 1u);
  EXPECT_EQ(markers_of(f.outside.written[0]).command, ids::RESET);
}

// With a shared bus and a 5000 ms rediscovery interval, the supervision tick 5000 ms after
// discovery closed sends a short reset: flag clear, a 50 ms duration and a 50 ms window, while
// known devices keep their records. last_seen is moved to 4900 ms so the 2 s timeout does not
// remove the device first.
TEST(SerialWorkerSupervision, SharedBusRediscoveryKeepsKnownDevices) {
  Fixture f(settings_for(true, false, 5000));
  const std::uint8_t id = f.discover();
  const Instant closed = f.now;
  f.outside.written.clear();
  f.worker.state.status.at(id).last_seen = closed + 4900ms;
  f.worker.on_supervision_tick(closed + 4999ms);
  EXPECT_TRUE(f.outside.written.empty());
  f.worker.on_supervision_tick(closed + 5000ms);
  ASSERT_EQ(f.outside.written.size(), 1u);
  auto parsed = kx_protocol::protocol::v1::parse_command(f.outside.written[0].bytes());
  auto reset = kx_protocol::encoding::decode_payload<kx_protocol::command::reset::Command>(*parsed);
  ASSERT_TRUE(reset.has_value());
  EXPECT_FALSE(reset->flag);
  EXPECT_EQ(reset->duration_ms, 50u);
  EXPECT_FALSE(f.worker.state.initialized);
  EXPECT_EQ(f.worker.window_length, 50ms);
  EXPECT_TRUE(f.worker.state.status.contains(id));
}

// begin_estop empties the external queue and drops the pending entry but leaves the internal
// queue. first_wait is the rest of the 5 ms transmit interval: 5 - 2 = 3 ms after a write 2 ms
// ago, zero once the interval has long passed, and the full 5 ms when nothing was ever written.
// The frame is an emergency stop to broadcast node 0xFF.
TEST(SerialWorkerEstop, EmptiesExternalQueueAndWaitsForTheRestOfTheInterval) {
  Fixture f(settings_for(true, true));
  const std::uint8_t id = f.discover();
  f.worker.state.queue_external(id, device_frame(id, 0x100), f.now);
  f.worker.state.internal_queue.insert(id, 0x101, device_frame(id, 0x101));
  f.worker.state.last_transmit = f.now - 2ms;
  auto estop = f.worker.begin_estop(f.now);
  EXPECT_TRUE(f.worker.state.external_queue.empty());
  EXPECT_FALSE(f.worker.state.external_pending);
  EXPECT_EQ(f.worker.state.internal_queue.size(), 1u);
  EXPECT_EQ(estop.first_wait, 3ms);
  EXPECT_EQ(markers_of(estop.frame).command, ids::EMERGENCY_STOP);
  EXPECT_EQ(markers_of(estop.frame).device_id, 0xFF);

  f.worker.state.last_transmit = f.now - 1s;
  EXPECT_EQ(f.worker.begin_estop(f.now).first_wait, Duration::zero());
  f.worker.state.last_transmit.reset();
  EXPECT_EQ(f.worker.begin_estop(f.now).first_wait, 5ms);
}

// stop_report broadcasts one MissingDevice per known device, in id order, and reports one
// interface error.
TEST(SerialWorkerStop, StopReportNamesEveryDeviceAndTellsTheManager) {
  Fixture f(settings_for(true));
  f.tick();
  f.worker.on_batch(announcement(f.now, 1, 10), f.now);
  f.worker.on_batch(announcement(f.now, 2, 11), f.now);
  f.outside.broadcast.clear();
  f.worker.stop_report();
  EXPECT_EQ(f.outside.missing(), (std::vector<std::uint8_t>{10, 11}));
  EXPECT_EQ(f.outside.interface_errors, 1);
}

// Called while a short rediscovery window is open, on_reset_lab_devices forgets all devices and
// restores the 1000 ms window, so the next tick sends a full discovery reset.
TEST(SerialWorkerReset, ResetLabDevicesForgetsDevicesAndStartsAFullDiscovery) {
  Fixture f(settings_for(true, false, 5000));
  f.discover();
  f.worker.on_supervision_tick(f.now + 5s);  // a rediscovery window is open
  ASSERT_TRUE(f.worker.reset_sent_at);
  f.worker.on_reset_lab_devices();
  EXPECT_TRUE(f.worker.state.status.empty());
  EXPECT_EQ(f.worker.window_length, 1000ms);
  f.outside.written.clear();
  f.tick();
  ASSERT_EQ(f.outside.written.size(), 1u);
  EXPECT_EQ(markers_of(f.outside.written[0]).command, ids::RESET);
}

}  // namespace
}  // namespace serial_worker_test
