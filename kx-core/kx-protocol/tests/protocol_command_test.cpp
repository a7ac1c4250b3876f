/*
 * Checks the exact bytes that command records become, and that they decode back, for line
 * commands, channel lists, pump, syringe, valve, sensor, optical-density and filtration records.
 * Most cases hand a record and its expected COBS-free bytes to expect_wire or expect_round_trip
 * from the shared test helpers, with floats written through f32 and f64 and pieces joined with
 * cat. A few cases decode hand-made bytes with decode_record_bytes to pin the error kind for a bad
 * option tag, over-long text, an overflowing varint and an unknown variant. The expected bytes
 * trace the rules under test: varint counts and integers, zigzagged 32-bit signed values, 0 or 1
 * tags in front of optional values, and lists whose entries are tagged or not depending on the
 * record.
 */
#include <gtest/gtest.h>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/line.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/peristaltic_stat.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/pump/syringe_stat.h"
#include "kx-core/kx-protocol/command/sensor/ph.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/kx-protocol/command/types/pump/syringe/tricontinent.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"
#include "kx-core/kx-protocol/command/types/test_device.h"
#include "kx-core/kx-protocol/command/valve/valve.h"
#include "kx-core/kx-protocol/encoding/empty.h"
#include "protocol_test_util.h"

namespace protocol_command_test {
namespace {

using namespace kx_protocol_test;
namespace cmd = kx_protocol::command;
namespace types = kx_protocol::command::types;
using kx_protocol::encoding::ErrorKind;
using kx_protocol::encoding::Text16;
using kx_protocol::encoding::Text32;
using kx_protocol::error::Error;

// Unwraps with value(), which throws std::bad_expected_access if the text is refused, so only
// literals within Text32's limit belong here.
Text32 text(std::string_view s) { return Text32::from(s).value(); }

TEST(ProtocolCommand, LineRecordsAndStatusRequest) {
  // The status request is an empty record sent to the broadcast node: after start byte 0x01 come
  // node 0xFF, command 6 as the zero-free triple 03 01 06, message id 0 as 07 01 01, checksum
  // 0x10B as 01 01 0B, and the COBS form of no bytes, 01 00.
  auto request = kx_protocol::encoding::encode_frame(kx_protocol::encoding::Empty{},
                                                     cmd::id::BROADCAST_NODE, cmd::id::STATUS);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(Bytes(request->bytes().begin(), request->bytes().end()),
            (Bytes{0x01, 0xFF, 0x03, 0x01, 0x06, 0x07, 0x01, 0x01, 0x01, 0x01, 0x0B, 0x01, 0x00}));

  // 0x12345678 as a varint: its low seven bits 0x78 plus the continuation bit give 0xF8, and four
  // more groups follow, the last being 0x01.
  expect_wire(cmd::id_assignment::Command{5, 0x12345678, 1},
              Bytes{0x05, 0xF8, 0xAC, 0xD1, 0x91, 0x01, 0x01});
  // 3000 is 0xBB8: the low seven bits 0x38 with the continuation bit give 0xB8, and 3000 >> 7 = 23
  // gives 0x17.
  expect_wire(cmd::reset::Command{true, 3000}, Bytes{0x01, 0xB8, 0x17});
  // The leading byte is 1 when the name is set, followed by its length 2 and the two characters;
  // with no name the whole record is the single 0 tag.
  expect_wire(types::common::set_config::Commands{text("pv")}, Bytes{0x01, 0x02, 'p', 'v'});
  expect_wire(types::common::set_config::Commands{}, Bytes{0x00});
}

TEST(ProtocolCommand, ChannelLists) {
  // all_absent(n) makes n entries, so 0 gives an empty list and 3 gives three.
  EXPECT_TRUE(cmd::pump::start::CommandsV::all_absent(0).entries.empty());
  expect_wire(cmd::pump::stop::Commands{}, Bytes{0x00});
  EXPECT_EQ(cmd::pump::change_speed::CommandsV::all_absent(3).entries.size(), 3u);

  auto start = cmd::pump::start::CommandsV::all_absent(2);
  start.entries[1] = cmd::pump::start::Command{0, 1, 3, 12.5f, std::nullopt, std::nullopt};
  // Each list entry carries its own tag: count 2, then 0 for the absent first entry, then 1 and
  // the fields 0, 1, 3, the speed and two 0 tags for the unset optional fields.
  expect_wire(start, cat({{0x02, 0x00, 0x01, 0x00, 0x01, 0x03}, f32(12.5f), {0x00, 0x00}}));

  cmd::pump::start::Commands finite{{cmd::pump::start::Command{1, 2, 4, 1.5f, 10.0f, 4}}};
  // The Commands list tags each entry too; here both optional fields are set, so each is tag 1
  // followed by its value.
  expect_wire(finite, cat({{0x01, 0x01, 0x01, 0x02, 0x04}, f32(1.5f), {0x01}, f32(10.0f), {0x01, 0x04}}));

  // Count 2, a present entry (tag 1, value 1), then an absent entry (tag 0).
  expect_wire(cmd::pump::stop::Commands{{1, std::nullopt}}, Bytes{0x02, 0x01, 0x01, 0x00});
  expect_wire(cmd::pump::change_speed::Commands{{cmd::pump::change_speed::Command{3, 2.0f}}},
              cat({{0x01, 0x01, 0x03}, f32(2.0f)}));
  // An option tag other than 0 or 1 in a list entry.
  EXPECT_EQ(kx_protocol::encoding::decode_record_bytes<cmd::pump::stop::Commands>(Bytes{0x01, 0x02, 0x01})
                .error(),
            Error::encoding(ErrorKind::BadOption));
}

TEST(ProtocolCommand, PumpStatusRecords) {
  // Pump status entries carry no per-entry tag: count 1 is followed straight by the double, the
  // float and the byte.
  expect_wire(cmd::pump::status::Commands{{2.5, 1.25f, 1}}, cat({{0x01}, f64(2.5), f32(1.25f), {0x01}}));
  using types::pump::peristaltic::kestrix::status::Command;
  // The middle field -1 is zigzagged to 0x01.
  expect_wire(std::vector<Command>{{60.0f, -1, 2}}, cat({{0x01}, f32(60.0f), {0x01, 0x02}}));
  // Checks the zigzag step at both ends of the 32-bit signed range.
  expect_round_trip(std::vector<Command>{{1.0f, 2147483647, 1}, {0.0f, -2147483647 - 1, 0}});
}

TEST(ProtocolCommand, PumpSetConfigs) {
  namespace kestrix = types::pump::peristaltic::kestrix;
  namespace masterflex = types::pump::peristaltic::masterflex;
  kestrix::set_config::Commands k;
  k.name = text("board");
  k.stat.entries = {cmd::pump::peristaltic::stat::Command{100.0f, std::nullopt, 30.0f}, std::nullopt};
  k.scaling.entries = {kestrix::scaling::Command{2.0f, 200.0f, std::nullopt}};
  // Traced: name tag 1, length 5, "board"; stat count 2, entry tag 1, then each field behind its
  // own tag (1 and 100.0, 0 for tubing_id_mm, 1 and 30.0), then 0 for the absent second entry;
  // scaling count 1, entry tag 1, then 1 and 2.0, 1 and 200.0, 0.
  expect_wire(k, cat({{0x01, 0x05, 'b', 'o', 'a', 'r', 'd'},
                      {0x02, 0x01, 0x01}, f32(100.0f), {0x00, 0x01}, f32(30.0f), {0x00},
                      {0x01, 0x01, 0x01}, f32(2.0f), {0x01}, f32(200.0f), {0x00}}));

  masterflex::scaling::Command scaling;
  scaling.masterflex_sn = Text16::from("SN-1").value();
  scaling.tx_adc_write_value_low = 0.0f;
  scaling.rx_adc_ml_min_value_high = 100.0f;
  // No name and an empty stat list give the leading 0x00 0x00.
  masterflex::set_config::Commands m{std::nullopt, {}, {{scaling}}};
  // After the scaling count and entry tag, the serial number is tag 1, length 4 and its text, then
  // the first float behind tag 1, six unset fields at one 0x00 each, and the last float behind tag
  // 1.
  expect_wire(m, cat({{0x00, 0x00, 0x01, 0x01, 0x01, 0x04, 'S', 'N', '-', '1', 0x01}, f32(0.0f),
                      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, f32(100.0f)}));

  // A serial number over 16 bytes is refused on decoding.
  Bytes long_sn = {0x00, 0x00, 0x01, 0x01, 0x01, 17};
  long_sn.resize(long_sn.size() + 17, 'x');
  // Eight 0 tags for the remaining optional scaling fields keep the input otherwise complete, so
  // the expected RecordCheck comes from the length 17 rather than from running out of bytes.
  long_sn.resize(long_sn.size() + 8, 0x00);
  EXPECT_EQ(kx_protocol::encoding::decode_record_bytes<masterflex::set_config::Commands>(long_sn).error(),
            Error::encoding(ErrorKind::RecordCheck));

  masterflex::set_calibration::Commands cal{{masterflex::set_calibration::Command{1, 0, 4.5f}}};
  expect_wire(cal, cat({{0x01, 0x01, 0x01, 0x00, 0x01}, f32(4.5f)}));
  expect_wire(kestrix::calc_frequency::Commands{{std::uint8_t{1}}}, Bytes{0x01, 0x01, 0x01});
}

TEST(ProtocolCommand, StatDebugForms) {
  namespace stat = cmd::pump::peristaltic::stat;
  stat::Commands list{{stat::Command{1.0f, std::nullopt, 2.5f}, std::nullopt}};
  // Optional fields print as Some(...) or None, and whole floats keep a trailing .0.
  EXPECT_EQ(stat::to_debug_string(list),
            "Commands([Some(Command { tubing_length_mm: Some(1.0), tubing_id_mm: None, "
            "max_ml_min: Some(2.5) }), None])");
  namespace sstat = cmd::pump::syringe::stat;
  sstat::Command s{10.0f, 4.61f, text("glass"), 1000.0f, 2};
  EXPECT_EQ(sstat::to_debug_string(s),
            "Command { syringe_length_mm: Some(10.0), syringe_diam_mm: Some(4.61), "
            "syringe_material: Some(\"glass\"), syringe_volume_ul: Some(1000.0), "
            "valve_configuration: Some(2) }");
}

TEST(ProtocolCommand, SyringeRecords) {
  namespace tri = types::pump::syringe::tricontinent;
  struct InitCase {
    std::size_t option;  // 1-based
    Bytes wire;
  };
  // Option k sets bit 16 - k of a 16-bit word sent as a varint: option 1 is 0x8000, giving 80 80
  // 02; option 9 is 0x80, giving 80 01; option 16 is 1, giving 01.
  const InitCase init_cases[] = {{1, {0x80, 0x80, 0x02}}, {16, {0x01}}, {9, {0x80, 0x01}}};
  for (const auto& c : init_cases) {
    tri::initialize::Commands init;
    init.options[c.option - 1] = true;
    EXPECT_EQ(tri::initialize::encode_optional_initialize(init.options),
              static_cast<std::uint16_t>(1u << (16 - c.option)));
    expect_wire(init, c.wire);
  }
  // The options travel as a 16-bit varint, so a third byte above 3 would pass 0xFFFF and is
  // refused.
  EXPECT_EQ(kx_protocol::encoding::decode_record_bytes<tri::initialize::Commands>(Bytes{0xFF, 0xFF, 0x04})
                .error(),
            Error::encoding(ErrorKind::BadVarint));

  EXPECT_EQ(tri::status::read_status_word(0x4150),
            (tri::status::StatusWord{0, 1, 1, true, 0, true}));
  EXPECT_TRUE(tri::status::read_status_word(0x4150).high_resolution());
  // 0x3E0F sets bits 0 to 3 and 9 to 13, and the test expects them back as valve position 15 and
  // error code 31.
  EXPECT_EQ(tri::status::read_status_word(0x3E0F).error_code, 31);
  EXPECT_EQ(tri::status::read_status_word(0x3E0F).valve_position, 15);

  struct StrokeCase {
    std::uint8_t series;
    std::uint32_t standard;
    std::uint32_t high;
  };
  // In every row the high-resolution count is eight times the standard one; series 4 and 255
  // expect the same pair as series 2.
  const StrokeCase strokes[] = {{0, 6000, 48000}, {1, 48000, 384000}, {2, 3000, 24000},
                                {3, 24000, 192000}, {4, 3000, 24000}, {255, 3000, 24000}};
  for (const auto& c : strokes) {
    EXPECT_EQ(tri::status::full_stroke_steps(c.series, false), c.standard);
    EXPECT_EQ(tri::status::full_stroke_steps(c.series, true), c.high);
  }

  // 0x4150 = 16720 as a varint: 0x50 with the continuation bit is D0, 16720 >> 7 = 130 leaves 2
  // with the bit, 82, and 130 >> 7 = 1 ends it; 300 likewise becomes AC 02.
  expect_wire(tri::status::Commands{{0x4150, 1.0f, 2.0f, 300}},
              cat({{0x01, 0xD0, 0x82, 0x01}, f32(1.0f), f32(2.0f), {0xAC, 0x02}}));

  tri::set_config::Commands config;
  config.name = text("syringe");
  config.stat.entries = {cmd::pump::syringe::stat::Command{60.0f, std::nullopt, text("glass"),
                                                           std::nullopt, 3}};
  config.config.entries = {tri::config::Command{1}};
  expect_round_trip(config);
  expect_wire(tri::set_plunger::Commands{{std::uint8_t{4}}}, Bytes{0x01, 0x01, 0x04});
  // Each entry is tagged and its second field is optional: 3 with nothing, then 2 with 9.
  expect_wire(cmd::valve::rotary::set_position::Commands{
                  {cmd::valve::rotary::set_position::Command{3, std::nullopt},
                   cmd::valve::rotary::set_position::Command{2, 9}}},
              Bytes{0x02, 0x01, 0x03, 0x00, 0x01, 0x02, 0x01, 0x09});
}

TEST(ProtocolCommand, ValveAndSensorRecords) {
  expect_wire(cmd::valve::set_position::Commands{{0.5f}}, cat({{0x01, 0x01}, f32(0.5f)}));
  expect_wire(cmd::valve::status::Commands{0.5f}, cat({{0x01}, f32(0.5f)}));
  // Count 2 of tagged floats, the second absent.
  expect_wire(cmd::ph::set_calibration::Commands{{7.0f, std::nullopt}}, cat({{0x02, 0x01}, f32(7.0f), {0x00}}));
  expect_wire(cmd::ph::status::Commands{7.25f, std::nullopt}, cat({{0x02, 0x01}, f32(7.25f), {0x00}}));
  // Pressure entries are untagged pairs of an optional float and an optional byte: 1, 1.5, 1, 3,
  // then 1, 2.0, 0.
  expect_wire(cmd::pressure::transducer::status::Commands{{1.5f, 3}, {2.0f, std::nullopt}},
              cat({{0x02, 0x01}, f32(1.5f), {0x01, 0x03, 0x01}, f32(2.0f), {0x00}}));
  // One entry with both fields unset.
  expect_wire(cmd::balance::status::Commands{{std::nullopt, std::nullopt}}, Bytes{0x01, 0x00, 0x00});
  expect_wire(cmd::balance::tare::Commands{{std::uint8_t{1}, std::nullopt}}, Bytes{0x02, 0x01, 0x01, 0x00});

  namespace td = types::test_device;
  expect_wire(td::set_roc::Commands{{std::uint16_t{300}}}, Bytes{0x01, 0x01, 0xAC, 0x02});
  // Both fields at their maxima: 65535 as FF FF 03 and 4294967295 as FF FF FF FF 0F.
  expect_wire(td::status::Commands{{65535, 4294967295u}}, Bytes{0x01, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
  // A rate above 65535 does not decode.
  EXPECT_EQ(kx_protocol::encoding::decode_record_bytes<td::status::Commands>(Bytes{0x01, 0xFF, 0xFF, 0x04, 0x00})
                .error(),
            Error::encoding(ErrorKind::BadVarint));
}

TEST(ProtocolCommand, OpticalDensityRecords) {
  namespace od = types::optical_density::kestrix;
  od::CalibrationPointUpdate nothing{};
  // Three channels of five points, each absent, give fifteen 0 tags.
  EXPECT_EQ(plain_bytes(nothing), Bytes(15, 0x00));

  od::set_config::Commands config;
  config.name = text("od");
  od::StoredConfig stored{};
  for (std::size_t ch = 0; ch < 3; ++ch)
    for (std::size_t p = 0; p < 5; ++p)
      stored[ch][p] = od::CalibrationPoint{float(ch * 10 + p), 0.5f, 1.0f};
  config.stored = stored;
  config.update = nothing;
  // at(2).at(4) is the last point of the last channel, so it follows the fourteen absent ones on
  // the wire.
  config.update->at(2).at(4) = od::OptionalCalibrationPoint{1.0f, std::nullopt, 2.0f};
  const Bytes wire = plain_bytes(config);
  // 212 bytes: name tag, length and "od" (4); stored tag (1) and 15 points of three floats (180);
  // update tag (1); fourteen absent points (14); the set point with its tag, tx tag and float, 0
  // for od, mcfarland tag and float (12).
  EXPECT_EQ(wire.size(), 4u + 1u + 45u * 4u + 1u + 14u + 1u + 1u + 4u + 1u + 1u + 4u);
  // Channel 1's first point comes first, as tx, od, mcfarland.
  EXPECT_EQ(Bytes(wire.begin() + 5, wire.begin() + 17), cat({f32(0.0f), f32(0.5f), f32(1.0f)}));
  expect_round_trip(config);
  expect_wire(od::status::Commands{{1.0f, std::nullopt, 3.0f}},
              cat({{0x01, 0x01}, f32(1.0f), {0x00, 0x01}, f32(3.0f)}));
}

TEST(ProtocolCommand, FiltrationRecords) {
  namespace tff = types::systems::tff;
  // With nothing set, every one of the six bytes is 0.
  expect_wire(tff::set_config::Commands{}, Bytes(6, 0x00));

  tff::set_config::PumpSetConfig pump;
  pump.name = text("feed");
  types::pump::peristaltic::masterflex::scaling::Command scaling;
  scaling.tx_adc_write_value_high = 4095.0f;
  pump.scaling = scaling;
  // The converted config keeps the name, gets a stat list with one absent entry, and a scaling
  // list holding the pump's scaling.
  const auto masterflex = tff::set_config::to_masterflex_set_config(pump);
  EXPECT_EQ(masterflex.name, pump.name);
  ASSERT_EQ(masterflex.stat.entries.size(), 1u);
  EXPECT_FALSE(masterflex.stat.entries[0].has_value());
  ASSERT_EQ(masterflex.scaling.entries.size(), 1u);
  EXPECT_EQ(masterflex.scaling.entries[0], scaling);

  tff::set_config::Commands config;
  config.pumps[1] = pump;
  config.balance = tff::set_config::BalanceSetConfig{text("scale")};
  expect_round_trip(config);

  tff::action::Commands action;
  action.pumps[0] = tff::action::PumpAction{
      tff::action::PumpActionKind::Run, cmd::pump::start::Command{0, 0, 3, 5.0f, std::nullopt, std::nullopt}};
  action.pumps[2] = tff::action::PumpAction{tff::action::PumpActionKind::Stop, std::nullopt};
  action.balances[1] = true;
  action.pinch_valve = tff::action::PinchValveAction{true, 0.25f};
  // Pump 0 traced: tag 1, kind 0 for Run, tag 1 for the start command, its fields 0, 0, 3 and 5.0
  // and two 0 tags; pump 1 absent (0); pump 2 is tag 1, kind 1 for Stop and 0 for no start
  // command; then the balance entries with only the second set to true.
  expect_wire(action, cat({{0x01, 0x00, 0x01, 0x00, 0x00, 0x03}, f32(5.0f), {0x00, 0x00},
                           {0x00},
                           {0x01, 0x01, 0x00},
                           {0x00, 0x01, 0x01, 0x00},
                           {0x00, 0x00, 0x00},
                           {0x01, 0x01, 0x01}, f32(0.25f)}));
  // A pump variant the controller does not have.
  EXPECT_EQ(kx_protocol::encoding::decode_record_bytes<tff::action::Commands>(Bytes{0x01, 0x03, 0x00}).error(),
            Error::encoding(ErrorKind::BadVariant));

  tff::status::Commands status;
  status.pumps[2] = cmd::pump::status::Command{1.5, 2.0f, 1};
  status.pressures[0] = cmd::Reading{1.0f, 0};
  status.balances[2] = cmd::Reading{std::nullopt, 1};
  status.pinch_valve_position = 0.5f;
  // Pumps 0 and 1 absent, pump 2 tagged with double, float and byte; pressure 0 tagged, then 1 and
  // 1.0, then 1 and 0, pressures 1 and 2 absent; balances 0 and 1 absent, balance 2 tagged with 0
  // for no value and 1 and 1; then the pinch position behind tag 1.
  expect_wire(status, cat({{0x00, 0x00, 0x01}, f64(1.5), f32(2.0f), {0x01},
                           {0x01, 0x01}, f32(1.0f), {0x01, 0x00, 0x00, 0x00},
                           {0x00, 0x00, 0x01, 0x00, 0x01, 0x01},
                           {0x01}, f32(0.5f)}));
}

}  // namespace
}  // namespace protocol_command_test
