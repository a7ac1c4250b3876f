/*
 * Exercises the three UART drivers, ohaus::Device, scipres::Device and wk6::Device, and the text
 * lookup that picks one. Commands enter as encoded frames through parse_buffer and handle_command.
 * That returns a MessageGroup of bytes to transmit and may mark the configuration changed. Line
 * output and replies come back as UartTransmitMessage records in a queue that update drains.
 * Readings leave through to_status_data, which reports them only while fresh, and wk6 settings
 * round-trip through set_config frames and JSON. Wk6 traffic is checked by decoding each
 * transmitted message back into a Tmcm6214Command instead of comparing raw bytes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-firmware/hal-drivers/interface/device/uart/uart_device.h"

namespace uart_drivers_test {
namespace {

using namespace hal_drivers::interface::device::uart;
using kx_protocol::data::Data;
using Bytes = std::vector<std::uint8_t>;
namespace cmd = kx_protocol::command;
namespace kestrix = kx_protocol::command::types::pump::peristaltic::kestrix;
namespace tmc = hal_drivers::motor_control::tmc;
using tmc::tmcm6214::Tmcm6214Command;

// Encodes a record into a complete v1 frame for the given command, addressed to node 7 unless
// another node is passed; the encoding is taken as succeeding.
template <typename Record>
Data frame_of(const Record& record, std::uint16_t command, std::uint8_t node = 7) {
  return *kx_protocol::encoding::encode_frame(record, node, command);
}

// Parses a frame a driver produced and decodes its payload as Record; each stage adds a test
// failure when it does not succeed.
template <typename Record>
Record decode_frame(const Data& frame) {
  auto parsed = kx_protocol::protocol::v1::parse_command(frame.bytes());
  EXPECT_TRUE(parsed.has_value());
  auto record = kx_protocol::encoding::decode_payload<Record>(*parsed);
  EXPECT_TRUE(record.has_value());
  return *record;
}

// What one command produced: the group of messages to transmit or the error, and whether the
// handler marked the configuration as changed.
struct Sent {
  std::expected<MessageGroup, Error> group;
  bool config_changed = false;
};

// Runs a frame through the same two steps the peripheral layer takes: parse_buffer splits it, then
// handle_command acts on it. config_changed is read from the parsed frame after the handler ran,
// so a change the handler records there is seen.
Sent send(hal_drivers::interface::device::UartDevice& driver, UartDeviceObj& object, const Data& frame) {
  auto parsed = parse_buffer(frame.bytes());
  EXPECT_TRUE(parsed.has_value());
  auto group = driver.handle_command(object, frame, *parsed);
  return {std::move(group), parsed->config_changed};
}

// Builds a queue record as if the line had delivered text: received bytes and an optional tick
// stamp, with nothing transmitted.
UartTransmitMessage received(std::string_view text, std::optional<std::uint64_t> ticks) {
  UartTransmitMessage message;
  message.received = std::make_shared<const Bytes>(text.begin(), text.end());
  message.received_ticks = ticks;
  return message;
}

// Copies the transmitted bytes out of their view so they can be compared with a plain vector.
Bytes sent_bytes(const UartTransmitMessage& message) {
  const auto view = message.transmitted.view();
  return {view.begin(), view.end()};
}

// Every wk6 message must expect a 9-byte reply within 50 ms; each transmitted payload is decoded
// back into a command so tests compare fields, not bytes.
template <typename Messages>
std::vector<Tmcm6214Command> commands_of(const Messages& group) {
  std::vector<Tmcm6214Command> out;
  for (const auto& message : group) {
    EXPECT_TRUE(message.response_expected);
    EXPECT_EQ(message.response_size, 9U);
    EXPECT_EQ(message.response_timeout_ms, 50U);
    out.push_back(*tmc::tmcm6214::command_from_bytes(message.transmitted.view()));
  }
  return out;
}

// ---------------------------------------------------------------- balance

TEST(OhausDriver, TareAndZeroBecomeLineCommands) {
  struct Case {
    std::uint16_t command;
    std::vector<std::optional<std::uint8_t>> entries;
    Bytes expected;  // empty: nothing sent
  };
  // Only a first entry of 1 sends anything: a leading absent entry, a 0 or an empty list send
  // nothing, and a 1 in second place is not looked at. Commands 0x101 and 0x103 each give their
  // own three-byte line; 0x102 gives nothing.
  const std::vector<Case> cases{
      {0x101, {1}, {0x54, 0x0A, 0x0D}},
      {0x103, {1, std::nullopt}, {0x5A, 0x0A, 0x0D}},
      {0x101, {std::nullopt, 1}, {}},
      {0x101, {0}, {}},
      {0x101, {}, {}},
      {0x102, {1}, {}},
  };
  for (const auto& c : cases) {
    ohaus::Device driver;
    UartDeviceObj object;
    auto sent = send(driver, object, frame_of(cmd::balance::tare::Commands{c.entries}, c.command));
    ASSERT_TRUE(sent.group.has_value());
    if (c.expected.empty()) {
      EXPECT_TRUE(sent.group->empty()) << c.command;
      continue;
    }
    // A line command expects no reply: no reply size and no timeout are attached.
    ASSERT_EQ(sent.group->size(), 1U);
    EXPECT_EQ(sent_bytes(sent.group->front()), c.expected);
    EXPECT_FALSE(sent.group->front().response_expected);
    EXPECT_EQ(sent.group->front().response_size, 0U);
    EXPECT_FALSE(sent.group->front().response_timeout_ms.has_value());
  }
  // A tare whose payload cannot be read is ignored without an error.
  ohaus::Device driver;
  UartDeviceObj object;
  // Raw payload bytes are wrapped straight into a v1 frame, bypassing the encoder, so the record
  // cannot be decoded; the driver still answers with an empty group, not an error.
  auto bad = send(driver, object, *Data::from_slice(Bytes{0x01, 0x00})->to_v1_protocol(7, 0x101));
  ASSERT_TRUE(bad.group.has_value());
  EXPECT_TRUE(bad.group->empty());
}

TEST(OhausDriver, UpdateKeepsTheNewestStampedReading) {
  ohaus::Device driver;
  std::deque<UartTransmitMessage> queue;
  queue.push_back(UartTransmitMessage{});                       // nothing received: dropped
  queue.push_back(received("1.0 g\r\n2.0 g\r\n", 1000));        // both lines read, newest kept
  queue.push_back(received("3.0 g\r\n", std::nullopt));         // no time stamp: discarded
  // One update drains the whole queue when no record holds noise. The second stamped line replaces
  // the first, and the unstamped record leaves the kept reading at 2.0 from tick 1000.
  ASSERT_TRUE(driver.update(queue).has_value());
  EXPECT_TRUE(queue.empty());
  ASSERT_TRUE(driver.reading.reading.has_value());
  EXPECT_EQ(driver.reading.reading->weight, 2.0F);
  EXPECT_EQ(driver.reading.last_reading, 1000U);

  // An update stops at the first record with non-text bytes and returns ParsingError. That record
  // is consumed and the ones after it stay queued.
  queue.push_back(received("\xff\xfe", 2000));
  queue.push_back(received("4.0 g\r\n", 2001));
  queue.push_back(received("5.0 g\r\n", 2002));
  auto failed = driver.update(queue);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Error::uart_device(UartDeviceError::ohaus(hal_drivers::balance::ohaus::Error::ParsingError)));
  ASSERT_EQ(queue.size(), 2U);  // the later records wait for the next update
  ASSERT_TRUE(driver.update(queue).has_value());
  // The noise had no line end: the line it fell into ends with the next record's line feed.
  EXPECT_EQ(driver.reading.reading->weight, 5.0F);
  EXPECT_EQ(driver.reading.last_reading, 2002U);
}

// Feeds the records as the peripheral layer does, one update after another until none is left;
// answers the newest reading and how many updates reported line noise.
template <typename Driver>
std::pair<decltype(std::declval<Driver&>().reading.reading), int> feed_all(const std::vector<std::string>& records) {
  Driver driver;
  std::deque<UartTransmitMessage> queue;
  std::uint64_t ticks = 1000;
  // Each record gets its own tick, counting up from 1000.
  for (const auto& text : records) queue.push_back(received(text, ticks++));
  int noisy = 0;
  // A failing update consumes only up to its noisy record, so the loop keeps calling until the
  // queue is empty and counts each failure.
  while (!queue.empty()) {
    if (!driver.update(queue)) ++noisy;
  }
  return {driver.reading.reading, noisy};
}

// Bytes that are not text cost the whole line they fall into, wherever the reads split it, and
// never a neighbouring line: no reading is made of two lines' pieces.
TEST(UartLineNoise, DropsTheWholeLineTheBadBytesFallInto) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::optional<float> weight;  // the balance reading left afterwards
    int noisy;
  };
  // In these cases noisy equals the number of reads holding bad bytes. The cut character costs two
  // because each half fails in its own read, and the overlong form and the surrogate also sit in
  // separate reads.
  const std::vector<Case> cases{
      {"noise inside a line split over three reads", {"  1", "2\xFF", ".345 g ?\r\n"}, std::nullopt, 1},
      {"noise in the middle of a line read whole", {"1.0 g\r\n2\xFF.0 g\r\n"}, 1.0F, 1},
      {"noise at a line's start, a good line after it", {"\xFF junk\r\n3.0 g\r\n"}, 3.0F, 1},
      {"noise with no line end: the next read's line is its tail", {"\xFE", "4.0 g\r\n", "5.0 g\r\n"}, 5.0F, 1},
      {"noise just before the line feed", {"6.0 g\xFF\n"}, std::nullopt, 1},
      {"a character cut in two by the reads", {"7.0 g \xC3", "\xA9\r\n"}, std::nullopt, 2},
      {"noise in the unfinished line after a good one", {"8.0 g\r\n9", ".0 g\xFF", "\r\n"}, 8.0F, 1},
      {"noise in two lines of one read", {"\xFF\n1.5 g\r\n\xFE\n2.5 g\r\n"}, 2.5F, 1},
      {"an overlong form and a surrogate", {"1.25 g\r\n3\xC0\xAF", "\xED\xA0\x80.0 g\r\n"}, 1.25F, 2},
  };
  for (const auto& c : cases) {
    const auto [reading, noisy] = feed_all<ohaus::Device>(c.records);
    EXPECT_EQ(noisy, c.noisy) << c.name;
    ASSERT_EQ(reading.has_value(), c.weight.has_value()) << c.name << ": " << (reading ? reading->weight : 0.0F);
    if (reading) {
      EXPECT_EQ(reading->weight, *c.weight) << c.name;
    }
  }

  // The pressure monitor's lines take the same road: 12.5 split around noise is not 1.5.
  const auto [pressure, noisy] = feed_all<scipres::Device>({"12:00:01,1", "2\xFF", ".5,4.5,7.5,0,0\r\n"});
  EXPECT_EQ(noisy, 1);
  EXPECT_FALSE(pressure.has_value()) << pressure->pressures[0].value_or(0);
  // Noise costs only the line it falls in: the complete line after it, in the same read, still
  // yields 12.5 with its own time stamp.
  const auto [after, noisy_after] = feed_all<scipres::Device>({"12:00:01,1\xFF", ".5,0.5,0.5,0,0\r\n12:00:02,12.5,4.5,7.5,0,0\r\n"});
  EXPECT_EQ(noisy_after, 1);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->pressures[0], 12.5F);
  EXPECT_EQ(after->timestamp, "12:00:02");
}

TEST(OhausDriver, StatusReportsOnlyFreshReadings) {
  ohaus::Device driver;
  // The reading is stamped 10'000; the two status checks below show it stays fresh for less than
  // 2000 ticks.
  std::deque<UartTransmitMessage> queue{received("12.5 kg ?\r\n", 10'000)};
  ASSERT_TRUE(driver.update(queue).has_value());
  // At 11'999 the reading goes out with second field 3, taken from the kg line; at 12'000, 2000
  // ticks after the stamp, an empty Reading is reported instead.
  const std::vector<std::pair<std::uint64_t, cmd::Reading>> cases{
      {11'999, cmd::Reading{12.5F, 3}}, {12'000, cmd::Reading{}}};
  for (const auto& [now, expected] : cases) {
    auto frame = driver.to_status_data(5, now);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(decode_frame<cmd::balance::status::Commands>(*frame), cmd::balance::status::Commands{expected});
  }
  // The balance keeps no settings, so its JSON configuration is an empty object.
  EXPECT_EQ(driver.to_config_json(), nlohmann::ordered_json::object());
}

// ---------------------------------------------------------------- pressure

TEST(SciPresDriver, StatusReportsThreeChannelsInPsi) {
  scipres::Device driver;
  // The second line is split over two records. Its values 1.25, 4.50 and 7.75 come from both
  // pieces, and its stamp comes from the record that completed it, 10'010. That line replaces the
  // first one.
  std::deque<UartTransmitMessage> queue{received("12:00:01,1.2.3,.5,.7,0,0\r\n12:00:02,1.25,", 10'000),
                                        received("4.50,7.75,0,0\r\n", 10'010)};
  ASSERT_TRUE(driver.update(queue).has_value());
  EXPECT_EQ(driver.reading.last_reading, 10'010U);
  // At 12'009, 1999 ticks after 10'010, the values are fresh; at 12'010 all three channels come
  // back as defaults.
  auto fresh = decode_frame<cmd::pressure::transducer::status::Commands>(*driver.to_status_data(3, 12'009));
  EXPECT_EQ(fresh, (cmd::pressure::transducer::status::Commands{{1.25F, 1}, {4.5F, 1}, {7.75F, 1}}));
  auto stale = decode_frame<cmd::pressure::transducer::status::Commands>(*driver.to_status_data(3, 12'010));
  EXPECT_EQ(stale, cmd::pressure::transducer::status::Commands(3));

  // A line whose values are all absent still counts: the unit stays, the values are absent.
  std::deque<UartTransmitMessage> absent{received("12:00:03,1.2.3,.5,.7,0,0\r\n", 20'000)};
  ASSERT_TRUE(driver.update(absent).has_value());
  auto empty_values = decode_frame<cmd::pressure::transducer::status::Commands>(*driver.to_status_data(3, 20'000));
  EXPECT_EQ(empty_values, (cmd::pressure::transducer::status::Commands{{std::nullopt, 1}, {std::nullopt, 1}, {std::nullopt, 1}}));
}

TEST(SciPresDriver, OnlySetConfigIsHandled) {
  scipres::Device driver;
  UartDeviceObj object;
  object.device_id = 7;
  // A command this driver does not handle yields an empty group rather than an error.
  auto tare = send(driver, object, frame_of(cmd::balance::tare::Commands{{1}}, 0x101));
  ASSERT_TRUE(tare.group.has_value());
  EXPECT_TRUE(tare.group->empty());
  // A set_config carrying only a name renames the object, marks the configuration changed and
  // queues one answer frame on the object.
  auto renamed = send(driver, object,
                      frame_of(cmd::types::common::set_config::Commands{*Name::from("P1")}, 1));
  ASSERT_TRUE(renamed.group.has_value());
  EXPECT_TRUE(renamed.config_changed);
  EXPECT_EQ(object.name.view(), "P1");
  EXPECT_EQ(object.frames.size(), 1U);
}

// ---------------------------------------------------------------- six-motor board

TEST(Wk6Conversions, RateToRpm) {
  // With 24 revolutions per mL, the cases show unit 0 passing the rate through and unit 3
  // multiplying by 24 (3 × 24 = 72). Units 1, 2 and 4 first divide by 1000, 60000 and 60, so 1000,
  // 60000 and 60 all give 24. Unit 5 is unknown and gives no value.
  const std::vector<std::tuple<std::uint8_t, float, std::optional<float>>> cases{
      {0, 30.0F, 30.0F}, {1, 1000.0F, 24.0F}, {2, 60000.0F, 24.0F}, {3, 3.0F, 72.0F}, {4, 60.0F, 24.0F},
      {5, 1.0F, std::nullopt}};
  for (const auto& [units, rate, rpm] : cases) EXPECT_EQ(wk6::rate_to_rpm(units, rate, 24.0F), rpm) << int(units);
}

// The results are full steps times 256, with 200 full steps per turn. Unit 2 with 0.5 at 72 rpm is
// 36 turns, 7200 steps. Unit 4 with 1.0 at 24 per mL is 24 turns, 4800 steps. Unit 5 with 500 is
// 12 turns, a thousandth of unit 4's scale. Unit 3 with 360 is one turn. Negative amounts clamp to
// 0 and overflow clamps to 2147483647.
TEST(Wk6Conversions, AmountToMicrosteps) {
  // rpm 72, 24 revolutions per mL
  const std::vector<std::tuple<std::uint8_t, float, std::optional<std::int32_t>>> cases{
      {0, 100.0F, 100 * 256},
      {1, 1.0F, 240 * 256},       // 72 rpm for one second: 1.2 turns
      {2, 0.5F, 7200 * 256},
      {3, 360.0F, 200 * 256},
      {4, 1.0F, 4800 * 256},
      {5, 500.0F, 2400 * 256},
      {6, 2.5F, 500 * 256},       // revolutions at 200 full steps each
      {6, 1.0F, 51200},
      {0, -5.0F, 0},
      {0, 1e12F, 2147483647},
      {7, 1.0F, std::nullopt},
  };
  for (const auto& [units, amount, microsteps] : cases) {
    EXPECT_EQ(wk6::amount_to_microsteps(units, amount, 72.0F, 24.0F), microsteps) << int(units) << " " << amount;
  }
}

TEST(Wk6Driver, ContinuousAndFiniteStarts) {
  struct Case {
    cmd::pump::start::Command start;
    std::vector<Tmcm6214Command> expected;
  };
  // Start entries are read as mode, direction, rate unit, rate, amount and amount unit. Rate 3.0
  // in unit 3 is 72 rpm, and 72 × 51200 / 60 = 61440 microsteps per second. Amount 1.0 in unit 4
  // is 24 turns, 24 × 51200 = 1228800, negated for direction 2. A valid start opens with a {5, 1}
  // command. Continuous mode then sends {1, 0} with the speed; finite mode sends {5, 4} with the
  // speed and {4, 1} with the target.
  const std::vector<Case> cases{
      {{0, 1, 3, 3.0F, std::nullopt, std::nullopt}, {{1, 5, 1, 2, 0}, {1, 1, 0, 2, 61440}}},
      {{1, 1, 3, 3.0F, 1.0F, 4}, {{1, 5, 1, 2, 0}, {1, 5, 4, 2, 61440}, {1, 4, 1, 2, 1228800}}},
      {{1, 2, 3, 3.0F, 1.0F, 4}, {{1, 5, 1, 2, 0}, {1, 5, 4, 2, 61440}, {1, 4, 1, 2, -1228800}}},
      {{1, 1, 0, 60.0F, 1.0F, 6}, {{1, 5, 1, 2, 0}, {1, 5, 4, 2, 51200}, {1, 4, 1, 2, 51200}}},
      {{0, 7, 3, 3.0F, std::nullopt, std::nullopt}, {{1, 5, 1, 2, 0}}},  // unknown direction: stopped
      {{2, 1, 3, 3.0F, std::nullopt, std::nullopt}, {}},                  // unknown mode: left out
      {{0, 1, 5, 3.0F, std::nullopt, std::nullopt}, {}},                  // unknown rate unit
      {{1, 1, 3, 3.0F, std::nullopt, std::nullopt}, {}},                  // finite without amount
      {{1, 1, 3, 3.0F, 1.0F, 7}, {}},                                     // unknown amount unit
  };
  for (const auto& c : cases) {
    wk6::Device driver;
    UartDeviceObj object;
    // Filling index 2 of a three-entry list puts the start on motor 2; the other entries stay
    // absent and send nothing.
    cmd::pump::start::Commands list = cmd::pump::start::Commands::all_absent(3);
    list.entries[2] = c.start;
    auto sent = send(driver, object, frame_of(list, 0x100));
    ASSERT_TRUE(sent.group.has_value());
    EXPECT_EQ(commands_of(*sent.group), c.expected);
  }
}

TEST(Wk6Driver, EntriesBeyondTheSixthAreNotExecuted) {
  wk6::Device driver;
  UartDeviceObj object;
  // Entry 7 lies beyond the six motors, so the start is skipped without error.
  cmd::pump::start::Commands start = cmd::pump::start::Commands::all_absent(8);
  start.entries[7] = cmd::pump::start::Command{0, 1, 0, 10.0F, std::nullopt, std::nullopt};
  auto started = send(driver, object, frame_of(start, 0x100));
  ASSERT_TRUE(started.group.has_value());
  EXPECT_TRUE(started.group->empty());
  // Only a stop entry of 1 stops its motor; 0, absent and 2 do not. Entries 6 and 7 are past the
  // last motor, so motors 0, 4 and 5 are the only ones stopped.
  auto stopped = send(driver, object, frame_of(cmd::pump::stop::Commands{{1, 0, std::nullopt, 2, 1, 1, 1, 1}}, 0x101));
  ASSERT_TRUE(stopped.group.has_value());
  const std::vector<Tmcm6214Command> expected{{1, 3, 0, 0, 0}, {1, 3, 0, 4, 0}, {1, 3, 0, 5, 0}};
  EXPECT_EQ(commands_of(*stopped.group), expected);
}

TEST(Wk6Driver, ChangeSpeedOnAStoppedChannelOnlyStoresIt) {
  wk6::Device driver;
  UartDeviceObj object;
  cmd::pump::change_speed::Commands list = cmd::pump::change_speed::Commands::all_absent(2);
  // Rate 3.0 in unit 3 is 72 rpm, stored as 61440; since the motor is not running, nothing is
  // transmitted.
  list.entries[1] = cmd::pump::change_speed::Command{3, 3.0F};
  auto sent = send(driver, object, frame_of(list, 0x102));
  ASSERT_TRUE(sent.group.has_value());
  EXPECT_TRUE(sent.group->empty());
  EXPECT_EQ(driver.tmcm6214.motors[1].pps, 61440);
  // A payload that cannot be read is logged and ignored.
  auto bad = send(driver, object, *Data::from_slice(Bytes{0x02, 0x07, 0x00})->to_v1_protocol(7, 0x102));
  ASSERT_TRUE(bad.group.has_value());
  EXPECT_TRUE(bad.group->empty());
}

TEST(Wk6Driver, BootAndEstopGroups) {
  wk6::Device driver;
  // boot returns an expected that holds an optional group; both layers must hold a value.
  auto boot = driver.boot(0);
  ASSERT_TRUE(boot.has_value() && boot->has_value());
  const auto commands = commands_of(**boot);
  // Thirty commands: indices 0 and 4 address motor 0 and index 29 motor 5, with the value 60 at
  // both 4 and 29.
  ASSERT_EQ(commands.size(), 30U);
  EXPECT_EQ(commands[0], (Tmcm6214Command{1, 5, 5, 0, 500000}));
  EXPECT_EQ(commands[4], (Tmcm6214Command{1, 5, 6, 0, 60}));
  EXPECT_EQ(commands[29], (Tmcm6214Command{1, 5, 6, 5, 60}));
  auto estop = driver.handle_estop();
  ASSERT_TRUE(estop.has_value() && estop->has_value());
  const auto stops = commands_of(**estop);
  ASSERT_EQ(stops.size(), 6U);
  // The emergency stop sends the same stop command as a stop entry, to each of the six motors in
  // order.
  for (std::uint8_t m = 0; m < 6; ++m) EXPECT_EQ(stops[m], (Tmcm6214Command{1, 3, 0, m, 0}));
}

TEST(Wk6Driver, PollCyclesThroughTheMotors) {
  // A round begins only once more than 200 ticks have passed since the last poll: 200 is too early
  // after 0, and 456 too early after 256. Inside a round each motor follows 11 ticks after the one
  // before, and 10 ticks is too soon.
  wk6::Device driver;
  // (now, motor polled or none)
  const std::vector<std::pair<std::uint64_t, std::optional<std::uint8_t>>> steps{
      {200, std::nullopt}, {201, 0}, {211, std::nullopt}, {212, 1}, {223, 2}, {234, 3}, {245, 4}, {256, 5},
      {267, std::nullopt}, {456, std::nullopt}, {457, 0}};
  for (const auto& [now, motor] : steps) {
    auto messages = driver.generate_low_priority_messages(now);
    ASSERT_TRUE(messages.has_value());
    if (!motor) {
      EXPECT_FALSE(messages->has_value()) << now;
      continue;
    }
    ASSERT_TRUE(messages->has_value()) << now;
    EXPECT_EQ(commands_of(**messages), (std::vector<Tmcm6214Command>{{1, 6, 1, *motor, 0}})) << now;
  }
}

// Builds a nine-byte reply: four header bytes, the value most significant byte first, then a
// checksum equal to the sum of the first eight bytes modulo 256.
Bytes reply_bytes(std::uint8_t command, std::int32_t value) {
  const auto raw = static_cast<std::uint32_t>(value);
  Bytes out{2, 1, 100, command, static_cast<std::uint8_t>(raw >> 24), static_cast<std::uint8_t>(raw >> 16),
            static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)};
  std::uint8_t sum = 0;
  for (auto b : out) sum = static_cast<std::uint8_t>(sum + b);
  out.push_back(sum);
  return out;
}

// A poll for one motor together with its answer, as the queue holds it after the line replied.
UartTransmitMessage answered_poll(std::uint8_t motor, std::int32_t position, std::uint64_t ticks) {
  UartTransmitMessage message = wk6::controller_message({1, 6, 1, motor, 0});
  message.received = std::make_shared<const Bytes>(reply_bytes(6, position));
  message.received_ticks = ticks;
  return message;
}

TEST(Wk6Driver, PollAnswersDecideRunningState) {
  wk6::Device driver;
  UartDeviceObj object;
  cmd::pump::start::Commands list = cmd::pump::start::Commands::all_absent(1);
  list.entries[0] = cmd::pump::start::Command{0, 1, 0, 60.0F, std::nullopt, std::nullopt};
  // The start leaves motor 0 marked dirty, and the first answer clears that mark.
  ASSERT_TRUE(send(driver, object, frame_of(list, 0x100)).group.has_value());

  // The motor was started after the last poll: the first answer does not stop it even though the
  // position is unchanged.
  std::deque<UartTransmitMessage> queue{answered_poll(0, 0, 100)};
  ASSERT_TRUE(driver.update(queue).has_value());
  EXPECT_EQ(driver.wkx[0].status.status, 1);
  EXPECT_FLOAT_EQ(driver.wkx[0].status.rpm, 60.0F);
  EXPECT_FALSE(driver.tmcm6214.motors[0].dirty);

  // 51200 × 3 + 100 = 153700 microsteps, reported as position 600: divided by 256 and truncated,
  // which is three turns of 200 full steps.
  queue = {answered_poll(0, 51200 * 3 + 100, 200)};
  ASSERT_TRUE(driver.update(queue).has_value());
  EXPECT_EQ(driver.wkx[0].status.position, 600);
  EXPECT_EQ(driver.wkx[0].status.status, 1);
  EXPECT_EQ(driver.tmcm6214.motors[0].last_position_ms, 200U);

  queue = {answered_poll(0, 51200 * 3 + 100, 300)};  // no motion between two polls: stopped
  ASSERT_TRUE(driver.update(queue).has_value());
  EXPECT_EQ(driver.wkx[0].status.status, 0);
  EXPECT_EQ(driver.wkx[0].status.rpm, 0.0F);
  // Finding the motor stopped clears the status, the rpm and the stored speed alike.
  EXPECT_EQ(driver.tmcm6214.motors[0].pps, 0);

  // Status is drawn from the same per-motor state, so the stop found by polling shows in it
  // without any further command; the frame lists all six channels.
  auto status = decode_frame<kestrix::status::Commands>(*driver.to_status_data(7, 0));
  ASSERT_EQ(status.size(), 6U);
  EXPECT_EQ(status[0], (kestrix::status::Command{0.0F, 600, 0}));
}

TEST(Wk6Driver, BadRepliesStopTheUpdate) {
  UartTransmitMessage bad_checksum = answered_poll(1, 5, 1);
  Bytes corrupted = reply_bytes(6, 5);
  // Byte 8 is the checksum; flipping one bit makes it disagree with the sum of the other bytes.
  corrupted[8] ^= 1;
  bad_checksum.received = std::make_shared<const Bytes>(corrupted);
  // Nothing was transmitted, so the reply has no command to answer.
  UartTransmitMessage unsolicited;  // bytes that answer nothing sent
  unsolicited.received = std::make_shared<const Bytes>(reply_bytes(6, 5));
  UartTransmitMessage short_reply = answered_poll(1, 5, 1);
  short_reply.received = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  // Each bad record sits ahead of a good answer for motor 2. The update stops at the bad one,
  // reports its error, leaves the good answer queued and does not change motor 1's position.
  const std::vector<std::pair<UartTransmitMessage, tmc::Error>> cases{
      {bad_checksum, tmc::Error::Checksum}, {unsolicited, tmc::Error::BadCommand}, {short_reply, tmc::Error::BadCommand}};
  for (const auto& [record, error] : cases) {
    wk6::Device driver;
    std::deque<UartTransmitMessage> queue{record, answered_poll(2, 5, 1)};
    auto result = driver.update(queue);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::uart_device(UartDeviceError::wk6(error)));
    EXPECT_EQ(queue.size(), 1U);
    EXPECT_EQ(driver.tmcm6214.motors[1].position, 0);
  }
}

TEST(Wk6Driver, SetConfigAppliesTheFirstSixChannels) {
  wk6::Device driver;
  UartDeviceObj object;
  object.device_id = 7;
  kestrix::set_config::Commands record;
  record.name = *Name::from("Board");
  // Eight channels are sent, and only the first six are applied to the six motors.
  for (int k = 0; k < 8; ++k) {
    record.stat.entries.push_back(cmd::pump::peristaltic::stat::Command{100.0F + k, 2.0F, 9.0F});
    record.scaling.entries.push_back(kestrix::scaling::Command{10.0F + k, 400.0F, std::nullopt});
  }
  // Channel 1's stat entry is absent, so its tubing length keeps the 300 it had.
  record.stat.entries[1] = std::nullopt;
  auto sent = send(driver, object, frame_of(record, 1));
  ASSERT_TRUE(sent.group.has_value());
  EXPECT_TRUE(sent.group->empty());
  EXPECT_TRUE(sent.config_changed);
  EXPECT_EQ(object.name.view(), "Board");
  EXPECT_EQ(driver.wkx[0].config.tubing_length_mm, 100.0F);
  EXPECT_EQ(driver.wkx[1].config.tubing_length_mm, 300.0F);  // absent entry: unchanged
  EXPECT_EQ(driver.wkx[5].config.tubing_length_mm, 105.0F);
  EXPECT_EQ(driver.wkx[5].config.rev_per_ml, 15.0F);
  EXPECT_EQ(driver.wkx[5].config.frequency_scaling, 1.21F);

  // The answer lists six channels. The stat entry's 9.0 comes back absent, and the scaling entry's
  // 400 comes back as 200. Its absent third field comes back as 1.21, the value the driver now
  // holds.
  ASSERT_EQ(object.frames.size(), 1U);
  auto answer = decode_frame<kestrix::set_config::Commands>(object.frames.front());
  EXPECT_EQ(answer.name->view(), "Board");
  ASSERT_EQ(answer.stat.entries.size(), 6U);
  ASSERT_EQ(answer.scaling.entries.size(), 6U);
  EXPECT_EQ(answer.stat.entries[0], (cmd::pump::peristaltic::stat::Command{100.0F, 2.0F, std::nullopt}));
  EXPECT_EQ(answer.scaling.entries[5], (kestrix::scaling::Command{15.0F, 200.0F, 1.21F}));
}

TEST(Wk6Driver, ConfigurationJson) {
  using Json = nlohmann::ordered_json;
  // One channel in object form, with all five keys the driver requires.
  auto channel = [](float rev) {
    return Json{{"rev_per_ml", rev}, {"frequency_scaling", 1.0}, {"tubing_length_mm", 10.0}, {"tubing_id_mm", 0.5},
                {"tubing_material", "silicone"}};
  };
  wk6::Device driver;
  Json seven = Json::array();
  for (int k = 0; k < 7; ++k) seven.push_back(channel(1.0F + k));
  // Channel 1 in positional array form, with the five values in the same field order as the object
  // form.
  seven[1] = Json::array({9.0, 1.0, 10.0, 0.5, "pvc"});
  ASSERT_TRUE(driver.update_from_config_json(seven).has_value());
  EXPECT_EQ(driver.wkx[0].config.rev_per_ml, 1.0F);
  EXPECT_EQ(driver.wkx[1].config.tubing_material, "pvc");
  EXPECT_EQ(driver.wkx[5].config.rev_per_ml, 6.0F);
  // A shorter list changes only the channels it covers.
  ASSERT_TRUE(driver.update_from_config_json(Json::array({channel(42.0F)})).has_value());
  EXPECT_EQ(driver.wkx[0].config.rev_per_ml, 42.0F);
  EXPECT_EQ(driver.wkx[1].config.tubing_material, "pvc");  // shorter list: the rest stays
  ASSERT_TRUE(driver.update_from_config_json(std::nullopt).has_value());

  // to_config_json writes one object per motor, keys in declared order.
  const auto json = *driver.to_config_json();
  ASSERT_EQ(json.size(), 6U);
  EXPECT_EQ(json[0].begin().key(), "rev_per_ml");

  Json missing_key = Json::array({channel(1.0F)});
  missing_key[0].erase("tubing_id_mm");
  Json long_material = Json::array({channel(1.0F)});
  long_material[0]["tubing_material"] = std::string(25, 'm');
  // The JSON layer's own words follow the prefix.
  const std::vector<std::pair<Json, std::string>> refused{
      {Json::object(), "invalid type: map, expected a sequence"},
      {missing_key, "missing field `tubing_id_mm`"},
      {long_material, "invalid length 25, expected a string no more than 24 bytes long"},
      {Json::array({Json::array({1, 2})}), "invalid length 2, expected struct WkxConfig with 5 elements"},
      {Json::array({Json::array({1, 2, 3, 4, "pvc", 6})}), "invalid length 6, expected fewer elements in array"},
      {Json::array({Json::array({"1", 2, 3, 4, "pvc"})}), "invalid type: string \"1\", expected f32"},
  };
  // Each refused input runs on a fresh driver, which must still match a default device afterwards,
  // so no part of a refused configuration is applied.
  for (const auto& [bad, text] : refused) {
    wk6::Device fresh;
    auto result = fresh.update_from_config_json(bad);
    ASSERT_FALSE(result.has_value()) << bad.dump();
    EXPECT_EQ(result.error().device.variant, UartDeviceError::Variant::InvalidConfig);
    EXPECT_TRUE(result.error().device.text.starts_with("bad WK6 config: ")) << result.error().device.text;
    EXPECT_EQ(result.error().device.text, "bad WK6 config: " + text);
    EXPECT_EQ(fresh.wkx, wk6::Device{}.wkx);
  }
}

// ---------------------------------------------------------------- driver selection

TEST(UartDriverSelection, TypeTextsChooseTheDriver) {
  // Driver texts are matched exactly: no case folding and no trimming.
  const std::vector<std::pair<std::string, std::optional<types::Type>>> cases{
      {"ohaus", types::Type::Ohaus}, {"wk6", types::Type::Wk6}, {"scipres", types::Type::SciPres},
      {"OHAUS", std::nullopt},       {"wk6 ", std::nullopt}};
  for (const auto& [text, type] : cases) {
    auto driver = make_driver(text);
    if (!type) {
      ASSERT_FALSE(driver.has_value());
      EXPECT_EQ(driver.error(), Error::uart_device(UartDeviceError::invalid_type(text)));
      continue;
    }
    ASSERT_TRUE(driver.has_value());
    EXPECT_EQ((*driver)->as_device().as_type(), *type);
    // The debug text starts with the type's debug name and then the driver's own form.
    EXPECT_TRUE((*driver)->debug_text().starts_with(std::string(types::debug_name(*type)) + "(Device {"));
  }
  // as_any returns the concrete driver only when the type matches, and null otherwise.
  auto balance = make_driver("ohaus");
  EXPECT_NE((*balance)->as_any<ohaus::Device>(), nullptr);
  EXPECT_EQ((*balance)->as_any<wk6::Device>(), nullptr);
}

}  // namespace
}  // namespace uart_drivers_test
