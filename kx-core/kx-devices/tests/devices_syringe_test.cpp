// The syringe pump: rates and start lists, the simulated plunger across ticks, the TriContinent
// commands and reports, the emergency stop and resume, and the action table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kx-core/kx-json/number_text.h"

#include "kx-core/kx-devices/src/pump/syringe/device.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/pump/syringe/tricontinent.h"
#include "kx-core/kx-devices/tests/devices_pump_support.h"

namespace devices_syringe_test {
namespace {

using common::interface::Interface;
using kx_devices::pump::syringe::Pump;
using nlohmann::json;
using pump_test::action;
using pump_test::debug_of;
using pump_test::frame_in;
using pump_test::sent_frame;
using pump_test::tick_at;
namespace id = kx_protocol::command::id;
namespace tri = kx_protocol::command::types::pump::syringe::tricontinent;
using StartList = kx_protocol::command::pump::start::Commands;

// Drives syringe pump objects through their public calls and checks the live, stat and config
// state they leave behind. A pump comes from make as either simulated (Sim) or TriContinent
// (Serial). On a simulated pump, update moves a modelled plunger on each tick. On a TriContinent
// pump, actions become protocol frames, and live state changes only when status reports and echoes
// are fed back through update. Start-list entries read [mode, status, rate units, rate, finite
// amount, finite units]. handle_action takes a JSON action and the device id; the support helpers
// build the actions, ticks and frames and print the errors.
Pump sim(std::size_t channels = 1) { return Pump::make(channels, Interface::Sim, 0); }
Pump tricontinent(std::size_t channels = 1) { return Pump::make(channels, Interface::Serial, 0); }

// Reaches the TriContinent config list inside the pump's config variant: a Serial pump holds
// alternative 1, and its first member has one entry per channel. On a simulated pump std::get
// throws std::bad_variant_access, so call this only on a pump made with Interface::Serial.
std::vector<kx_devices::pump::syringe::types::tricontinent::config::TriContinentConfig>& configs(Pump& pump) {
  return std::get<0>(std::get<1>(pump.inner.config)).data;
}

// Wraps an error name the way debug_of prints errors from the syringe pump's own checks, e.g.
// pd("InvalidMode(2)") gives ProtocolDevice(Pump(Syringe(InvalidMode(2)))).
std::string pd(const char* inner) { return std::string("ProtocolDevice(Pump(Syringe(") + inner + ")))"; }

TEST(SyringePump, MakeChoosesTheConfiguration) {
  struct Case {
    Interface interface;
    std::uint8_t variant;
    std::size_t config;
    Interface base;
  };
  // A Can interface with variant 1 still gets the simulated configuration (index 0), and its base
  // interface comes out as Sim.
  const Case cases[] = {{Interface::Sim, 0, 0, Interface::Sim},
                        {Interface::Serial, 0, 1, Interface::Serial},
                        {Interface::Can, 1, 0, Interface::Sim}};
  for (const auto& c : cases) {
    auto pump = Pump::make(2, c.interface, c.variant);
    EXPECT_EQ(pump.inner.config.index(), c.config);
    EXPECT_EQ(pump.inner.base.interface, c.base);
    EXPECT_EQ(pump.kind(), 1);
    EXPECT_EQ(pump.registry_name(), "syringe_pump");
    EXPECT_FALSE(pump.get_live({5, 1}, 0).has_value());
  }
  // A fresh TriContinent channel defaults to pump series 3 and a 5000 µL syringe; the later
  // position arithmetic relies on that volume.
  auto board = tricontinent(1);
  EXPECT_EQ(configs(board)[0].pump_series, 3);
  EXPECT_EQ(board.inner.stat[0].syringe_volume_ul, 5000.0f);
}

TEST(SyringePump, StartListsPerEntry) {
  struct Case {
    const char* name;
    std::string commands;
    std::string error;
    float rate;
    std::uint8_t status;
    std::uint8_t mode;
    float target;
  };
  // Position 0.5 in a 5000 µL syringe; the target starts at 0.9.
  const Case cases[] = {
      {"continuous ul/min", "[[0,2,0,1000,null,null]]", "", 1000.0f, 2, 0, 0.9f},
      {"ul/h", "[[0,1,1,600,null,null]]", "", 10.0f, 1, 0, 0.9f},
      {"ml/min", "[[0,1,2,1.5,null,null]]", "", 1500.0f, 1, 0, 0.9f},
      {"ml/h", "[[0,1,3,0.6,null,null]]", "", 0.6f * 1000.0f / 60.0f, 1, 0, 0.9f},
      {"finite infusing 1 mL", "[[1,1,0,1000,1,1]]", "", 1000.0f, 1, 1, 0.3f},
      {"finite withdrawing 1000 uL", "[[1,2,0,1000,1000,0]]", "", 1000.0f, 2, 1, 0.7f},
      {"finite infusing past empty", "[[1,1,0,1000,4,1]]", "", 1000.0f, 1, 1, 0.0f},
      {"finite withdrawing past full", "[[1,2,0,1000,4000,0]]", "", 1000.0f, 2, 1, 1.0f},
      {"finite paused", "[[1,3,0,1000,1,1]]", pd("InvalidDirection(3)"), 1000.0f, 3, 1, 0.9f},
      {"finite without amount", "[[1,1,0,1000,null,1]]", pd("InvalidFiniteParams"), 1000.0f, 1, 1, 0.9f},
      {"mode 2", "[[2,1,0,1000,null,null]]", pd("InvalidMode(2)"), 7.0f, 9, 9, 0.9f},
      {"status 4", "[[0,4,0,1000,null,null]]", pd("InvalidStatus(4)"), 7.0f, 9, 9, 0.9f},
      {"rate units 4", "[[0,1,4,1000,null,null]]", pd("InvalidRateUnits(4)"), 7.0f, 9, 9, 0.9f},
      {"finite units 2", "[[1,1,0,1000,1,2]]", pd("InvalidFiniteUnits(Some(2))"), 7.0f, 9, 9, 0.9f},
      {"past the end", "[null,null]", "Device(InvalidIndex(1))", 7.0f, 9, 9, 0.9f},
  };
  // Rates are stored in µL/min: 600 µL/h / 60 = 10, and 1.5 mL/min × 1000 = 1500. A finite run
  // moves the target from position 0.5 by amount / 5000: 1 mL infusing gives 0.5 − 0.2 = 0.3, and
  // 1000 µL withdrawing gives 0.7. A run of 4 mL or 4000 µL would move it by 0.8, so the target is
  // clamped to 0 or 1.
  for (const auto& c : cases) {
    auto pump = sim(1);
    auto& live = pump.inner.live[0];
    // Fields in order: status 9, mode 9, rate 7 µL/min, five zeros, position 0.5, target 0.9, two
    // zeros. Refused cases expect these sentinels back.
    live = {9, 9, 7.0f, 0, 0, 0, 0, 0, 0.5f, 0.9f, 0, 0};
    // Action 3 is the start list; the action's device id and the second argument are both 1.
    auto reply = pump.handle_action(action(1, 3, R"({"commands":)" + c.commands + "}"), 1);
    EXPECT_EQ(debug_of(reply), c.error) << c.name;
    // In the paused and no-amount cases, the rate, status and mode are already written when the
    // finite check fails, yet the target stays 0.9; the other refusals touch nothing.
    EXPECT_EQ(live.ul_min, c.rate) << c.name;
    EXPECT_EQ(live.status, c.status) << c.name;
    EXPECT_EQ(live.mode, c.mode) << c.name;
    EXPECT_FLOAT_EQ(live.position_target, c.target) << c.name;
  }
}

TEST(SyringePump, AZeroSyringeVolumeTakesNoFiniteRunAndDoesNotMove) {
  auto pump = sim(1);
  ASSERT_TRUE(pump.handle_action(action(1, 0, R"({"base":{},"stat":[{"syringe_volume_ul":0}]})"), 1));
  // With a zero volume no finite amount can be turned into a target, so the finite start is
  // refused. A continuous withdraw is accepted, keeps status 2 and still leaves the position at 0
  // after 60 s.
  EXPECT_EQ(debug_of(pump.handle_action(action(1, 3, R"({"commands":[[1,2,0,1000,1,1]]})"), 1)), pd("InvalidFiniteParams"));
  ASSERT_TRUE(pump.handle_action(action(1, 3, R"({"commands":[[0,2,0,1000,null,null]]})"), 1));
  ASSERT_TRUE(pump.update(tick_at(0)));
  ASSERT_TRUE(pump.update(tick_at(60000)));
  EXPECT_EQ(pump.inner.live[0].position, 0.0f);
  EXPECT_EQ(pump.inner.live[0].status, 2);
}

TEST(SyringePump, SimulatedPlungerAcrossTicks) {
  struct Case {
    const char* name;
    float position;
    std::string start;
    std::vector<std::int64_t> ticks;
    float after;
    std::uint8_t status;
  };
  // Ticks are in milliseconds. Withdrawing at 1000 µL/min for 60 s moves 1000 / 5000 = 0.2, from
  // 0.5 to 0.7. Infusing at 6000 µL/min from 0.1 would move 0.12 in 6 s, so the channel stops at 0
  // with status 0 and rate 0. Withdrawing from 0.95 stops at 1 in the same way. The finite 1 mL
  // run from 0.5 aims at 0.3: after 30 s it has moved 500 µL, to 0.4. By 70 s it would overshoot,
  // so it ends exactly on 0.3 and stops.
  const Case cases[] = {
      {"continuous withdrawing for 60 s", 0.5f, "[[0,2,0,1000,null,null]]", {0, 30000, 60000}, 0.7f, 2},
      {"infusing below empty stops at 0", 0.1f, "[[0,1,0,6000,null,null]]", {0, 3000, 6000}, 0.0f, 0},
      {"withdrawing above full stops at 1", 0.95f, "[[0,2,0,6000,null,null]]", {0, 2000, 4000}, 1.0f, 0},
      {"finite infusing stops exactly at its target", 0.5f, "[[1,1,0,1000,1,1]]", {0, 50000, 70000}, 0.3f, 0},
      {"finite not yet at its target", 0.5f, "[[1,1,0,1000,1,1]]", {0, 30000}, 0.4f, 1},
  };
  for (const auto& c : cases) {
    auto pump = sim(1);
    pump.inner.live[0].position = c.position;
    ASSERT_TRUE(pump.handle_action(action(1, 3, R"({"commands":)" + c.start + "}"), 1)) << c.name;
    for (auto t : c.ticks) {
      auto outcome = pump.update(tick_at(t));
      ASSERT_TRUE(outcome) << c.name;
      // A simulated tick answers with an empty UpdateResponse, even on the tick where a channel
      // stops.
      EXPECT_EQ(*outcome, kx_types::device::UpdateResponse{});
    }
    EXPECT_FLOAT_EQ(pump.inner.live[0].position, c.after) << c.name;
    EXPECT_EQ(pump.inner.live[0].status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(pump.inner.live[0].ul_min, 0.0f) << c.name;
    }
  }
  // A paused channel does not move; a channel in an unknown mode fails the tick.
  auto paused = sim(1);
  paused.inner.live[0] = {3, 0, 1000.0f, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0};
  ASSERT_TRUE(paused.update(tick_at(0)));
  ASSERT_TRUE(paused.update(tick_at(60000)));
  EXPECT_EQ(paused.inner.live[0].position, 0.5f);
  auto odd = sim(1);
  // Mode 5 is neither continuous (0) nor finite (1), so the very first tick returns the device
  // error.
  odd.inner.live[0] = {2, 5, 1000.0f, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0};
  EXPECT_EQ(debug_of(odd.update(tick_at(0))), pd("InvalidMode(5)"));
}

TEST(SyringePump, SimulatedActionsChangeTheModelAtOnce) {
  auto pump = sim(2);
  // Channel 0 infuses at 10 µL/min and channel 1 withdraws at 20 µL/min.
  ASSERT_TRUE(pump.handle_action(action(1, 3, R"({"commands":[[0,1,0,10,null,null],[0,2,0,20,null,null]]})"), 1));
  // Stop entries are per-channel flags: 1 stops channel 0, and 0 leaves channel 1 withdrawing.
  ASSERT_TRUE(pump.handle_action(action(1, 4, R"({"commands":[1,0]})"), 1));
  EXPECT_EQ(pump.inner.live[0].status, 0);
  EXPECT_EQ(pump.inner.live[1].status, 2);
  // Change-speed entries are [rate units, rate], and a null entry skips its channel; [2,1] is 1
  // mL/min, stored as 1000 µL/min.
  ASSERT_TRUE(pump.handle_action(action(1, 5, R"({"commands":[null,[2,1]]})"), 1));
  EXPECT_EQ(pump.inner.live[1].ul_min, 1000.0f);
  EXPECT_EQ(debug_of(pump.handle_action(action(1, 5, R"({"commands":[[4,1]]})"), 1)), pd("InvalidRateUnits(4)"));
  // The first value of a valve entry is the position, so channel 0 moves to valve 4.
  ASSERT_TRUE(pump.handle_action(action(1, 6, R"({"commands":[[4,null],null]})"), 1));
  EXPECT_EQ(pump.inner.live[0].valve_position, 4);
  EXPECT_EQ(debug_of(pump.handle_action(action(1, 6, R"({"commands":[null,null,[1,null]]})"), 1)),
            "Device(InvalidIndex(2))");
  // Initialize and SetPlunger are taken without their commands and change nothing.
  const auto before = pump.inner.live;
  // Action 9 comes with no command and action 10 with a plain string; the simulated pump answers
  // both with an empty response.
  for (const char* text : {R"({"device_id":1,"action":9})", R"({"device_id":1,"action":10,"command":"anything"})"}) {
    auto reply = pump.handle_action(json::parse(text), 1);
    ASSERT_TRUE(reply) << text;
    EXPECT_EQ(*reply, kx_types::device::ActionResponse{});
  }
  EXPECT_EQ(pump.inner.live, before);
  // This set-config has a null middle entry and a third stat entry past the two channels, yet it
  // succeeds and reports a change. The name and channel 0's material and valve configuration are
  // applied.
  auto config = pump.handle_action(
      action(1, 0, R"({"base":{"name":"s1"},"stat":[{"syringe_material":"steel","valve_configuration":6},null,{"syringe_volume_ul":1}]})"), 1);
  ASSERT_TRUE(config) << debug_of(config);
  EXPECT_TRUE(config->changed);
  EXPECT_EQ(pump.inner.stat[0].syringe_material.view(), "steel");
  EXPECT_EQ(pump.inner.stat[0].valve_configuration, 6);
  EXPECT_EQ(pump.inner.base.name, "s1");
}

TEST(SyringePump, TriContinentActionsGoOutAsFrames) {
  struct Case {
    int number;
    std::string command;
    std::uint16_t command_id;
  };
  // Each action number maps to one protocol command id.
  const Case cases[] = {
      {0, R"({"base":{"name":"tc"},"stat":[null],"config":[{"pump_series":1}]})", id::SET_CONFIG},
      {3, R"({"commands":[[0,1,0,100,null,null]]})", id::syringe::START},
      {4, R"({"commands":[1,1,1]})", id::syringe::STOP},
      {5, R"({"commands":[[0,10],[0,20]]})", id::syringe::CHANGE_SPEED},
      {6, R"({"commands":[[3,null]]})", id::syringe::SET_VALVE_POSITION},
      {9, R"({"commands":[true,null,false,false,false,false,false,false,false,false,false,false,false,false,false,true]})",
       id::syringe::INITIALIZE},
      {10, R"({"commands":[2]})", id::syringe::SET_PLUNGER},
  };
  for (const auto& c : cases) {
    auto pump = tricontinent(1);
    // The device id 21 is given both in the action and as the handling id; the decoded frame must
    // carry it in its markers.
    auto reply = pump.handle_action(action(21, c.number, c.command), 21);
    ASSERT_TRUE(reply) << c.number << ": " << debug_of(reply);
    // The first outgoing message is decoded again with the v1 parser so its markers can be read.
    auto parsed = kx_protocol::protocol::v1::parse_command(
        common::interface::frame_of(reply->messages->at(0))->bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->markers.device_id, 21);
    EXPECT_EQ(parsed->markers.command, c.command_id) << c.number;
  }
  auto pump = tricontinent(1);
  auto initialize = pump.handle_action(
      action(2, 9, R"({"commands":[true,null,false,false,false,false,false,false,false,false,false,false,false,false,false,true]})"), 2);
  ASSERT_TRUE(initialize);
  auto options = sent_frame<tri::initialize::Commands>(*initialize).record;
  // Only the first and sixteenth options are true, and they encode to 0x8001.
  EXPECT_EQ(tri::initialize::encode_optional_initialize(options.options), 0x8001);
  // Unlike the simulated pump, the TriContinent pump refuses action 9 without a command.
  EXPECT_FALSE(pump.handle_action(json::parse(R"({"device_id":1,"action":9})"), 1).has_value());
}

TEST(SyringePump, TriContinentStartAppliesAllOrNothing) {
  auto pump = tricontinent(2);
  pump.inner.live[0].position = 0.5f;
  // Channel 0 gets a finite 1 mL infuse from 0.5 and channel 1 a continuous infuse; both entries
  // go out in one START frame.
  auto reply = pump.handle_action(action(2, 3, R"({"commands":[[1,1,0,100,1,1],[0,1,0,100,null,null]]})"), 2);
  ASSERT_TRUE(reply) << debug_of(reply);
  EXPECT_EQ(sent_frame<StartList>(*reply).record.entries.size(), 2u);
  // The target 0.5 − 1000/5000 = 0.3 and the mode are set locally at once.
  EXPECT_FLOAT_EQ(pump.inner.live[0].position_target, 0.3f);
  EXPECT_EQ(pump.inner.live[0].mode, 1);
  EXPECT_EQ(pump.inner.live[0].status, 0);  // from the pump's reports only
  EXPECT_EQ(pump.inner.live[0].ul_min, 0.0f);

  auto refused = tricontinent(2);
  const auto before = refused.inner.live;
  // The second entry's direction 3 fails, so the reply is an error and even channel 0's target and
  // mode stay as before.
  EXPECT_EQ(debug_of(refused.handle_action(action(2, 3, R"({"commands":[[1,1,0,100,1,1],[1,3,0,100,1,1]]})"), 2)),
            pd("InvalidDirection(3)"));
  EXPECT_EQ(refused.inner.live, before);
}

TEST(SyringePump, TriContinentStatusReports) {
  struct Case {
    const char* name;
    std::uint8_t series;
    std::uint16_t word;
    std::uint32_t steps;
    float position;
    std::uint8_t plunger_mode;
  };
  // The expected positions equal steps over a full stroke that depends on series and plunger mode.
  // For series 3, 12000 of 24000 gives 0.5, or 12000 of 192000 gives 0.0625 in fine mode. Series 0
  // gives 3000 of 6000, series 1 fine gives 96000 of 384000, and series 2 and 9 give 1500 of 3000.
  // A count past the full stroke, 30000 here, keeps the earlier 0.25.
  const Case cases[] = {
      {"series 3 normal", 3, 0x4145, 12000, 0.5f, 0},
      {"series 3 fine", 3, 0x4155, 12000, 0.0625f, 1},
      {"past a full stroke keeps the position", 3, 0x4145, 30000, 0.25f, 0},
      {"series 0", 0, 0x0040, 3000, 0.5f, 0},
      {"series 1 fine", 1, 0x00A0, 96000, 0.25f, 2},
      {"series 2", 2, 0x0040, 1500, 0.5f, 0},
      {"series 9", 9, 0x0040, 1500, 0.5f, 0},
  };
  for (const auto& c : cases) {
    auto pump = tricontinent(1);
    configs(pump)[0].pump_series = c.series;
    pump.inner.live[0].position = 0.25f;
    // A report entry carries the status word, the rate in µL/min, a volume and the plunger steps;
    // the rate 250 goes straight to ul_min.
    auto outcome = pump.update(frame_in(tri::status::Commands{{c.word, 250.0f, 40.0f, c.steps}}, id::STATUS));
    ASSERT_TRUE(outcome) << c.name << ": " << debug_of(outcome);
    EXPECT_EQ(outcome->command, id::STATUS);
    EXPECT_FLOAT_EQ(pump.inner.live[0].position, c.position) << c.name;
    EXPECT_EQ(pump.inner.live[0].plunger_mode, c.plunger_mode) << c.name;
    EXPECT_EQ(pump.inner.live[0].ul_min, 250.0f) << c.name;
  }
  // 0x4145: infusing, valve 5, booted, no error, initialised; a change of the flags marks the pump.
  auto pump = tricontinent(1);
  auto first = pump.update(frame_in(tri::status::Commands{{0x4145, 250.0f, 40.0f, 12000}}, id::STATUS));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->changed);
  const auto& live = pump.inner.live[0];
  EXPECT_EQ(live.status, 1);
  EXPECT_EQ(live.valve_position, 5);
  EXPECT_EQ(live.finite_ul_infused, 40.0f);
  EXPECT_EQ(live.finite_ul_withdrawn, 0.0f);
  // After the first report the channel's config still has series 3, and its other three fields are
  // taken from the word's flags.
  EXPECT_EQ(configs(pump)[0], (kx_devices::pump::syringe::types::tricontinent::config::TriContinentConfig{3, 1, 0, 1}));
  // The identical report changes nothing, so changed is false.
  auto again = pump.update(frame_in(tri::status::Commands{{0x4145, 250.0f, 40.0f, 12000}}, id::STATUS));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  // This word has 7 in the bits from 9 up, which goes to c_series_error. Its volume 8 goes to
  // finite_ul_withdrawn instead of finite_ul_infused.
  auto withdrawn = pump.update(frame_in(tri::status::Commands{{0x0080 | (7 << 9), 1.0f, 8.0f, 0}}, id::STATUS));
  ASSERT_TRUE(withdrawn);
  EXPECT_TRUE(withdrawn->changed);
  EXPECT_EQ(pump.inner.live[0].finite_ul_withdrawn, 8.0f);
  EXPECT_EQ(configs(pump)[0].c_series_error, 7);
  // Two report entries on a one-channel pump fail with the index of the extra entry.
  EXPECT_EQ(debug_of(pump.update(frame_in(tri::status::Commands{{0, 1, 1, 0}, {0, 1, 1, 0}}, id::STATUS))),
            "Device(InvalidIndex(1))");
  // A NaN rate fails the protocol's record check while the frame is decoded.
  EXPECT_EQ(debug_of(pump.update(frame_in(tri::status::Commands{{0, std::nanf(""), 1, 0}}, id::STATUS))),
            "Protocol(Encoding(RecordCheck))");
}

TEST(SyringePump, TriContinentEchoes) {
  auto pump = tricontinent(2);
  // Echoes of sent commands come back through update and are applied. This SET_CONFIG echo carries
  // the name, one stat entry, and a config list whose second entry sets channel 1's series.
  tri::set_config::Commands echo;
  echo.name = kx_protocol::encoding::Text32::from("pair").value();
  kx_protocol::command::pump::syringe::stat::Command stat;
  stat.syringe_length_mm = 150.0f;
  stat.syringe_diam_mm = 20.0f;
  echo.stat.entries = {stat};
  echo.config.entries = {std::nullopt, tri::config::Command{1}};
  auto outcome = pump.update(frame_in(echo, id::SET_CONFIG));
  ASSERT_TRUE(outcome) << debug_of(outcome);
  // The response carries the echoed command id and changed set to true.
  EXPECT_EQ(*outcome, (kx_types::device::UpdateResponse{std::nullopt, id::SET_CONFIG, true}));
  EXPECT_EQ(pump.inner.stat[0].syringe_length_mm, 150.0f);
  EXPECT_EQ(pump.inner.stat[0].syringe_diam_mm, 20.0f);
  EXPECT_EQ(configs(pump)[1].pump_series, 1);
  EXPECT_EQ(pump.inner.base.name, "pair");

  // A valve echo whose first entry is null moves only channel 1, to position 6.
  kx_protocol::command::valve::rotary::set_position::Commands valve{{std::nullopt, kx_protocol::command::valve::rotary::set_position::Command{6, std::nullopt}}};
  auto moved = pump.update(frame_in(valve, id::syringe::SET_VALVE_POSITION));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->command, id::syringe::SET_VALVE_POSITION);
  EXPECT_EQ(pump.inner.live[1].valve_position, 6);

  pump.inner.live[0].position = 0.5f;
  // A START echo for a finite withdraw of 500 µL (finite units 0) from 0.5 sets the target to 0.5
  // + 500/5000 = 0.6.
  auto started = pump.update(frame_in(StartList{{kx_protocol::command::pump::start::Command{1, 2, 0, 10.0f, 500.0f, 0}}},
                                      id::syringe::START));
  ASSERT_TRUE(started) << debug_of(started);
  EXPECT_FLOAT_EQ(pump.inner.live[0].position_target, 0.6f);
  // Three stop entries on two channels fail at index 2.
  EXPECT_EQ(debug_of(pump.update(frame_in(kx_protocol::command::pump::stop::Commands{{1, 1, 1}}, id::syringe::STOP))),
            "Device(InvalidIndex(2))");
  // An unknown command id such as 0x1FF is accepted and only reported back.
  auto other = pump.update(frame_in(kx_protocol::command::pump::stop::Commands{}, 0x1FF));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->command, 0x1FF);
  // A tick is not a frame, so the TriContinent pump fails to parse it.
  EXPECT_EQ(debug_of(pump.update(tick_at(0))), "Protocol(Parsing(MissingAll))");
}

TEST(SyringePump, EmergencyStopAndResume) {
  auto pump = sim(2);
  pump.inner.base.user_id = common::types::user::UserId::user(1);
  // The resume actions are addressed with this device id, 8.
  pump.inner.base.device_id = 8;
  // Channel 0 runs finite infusing at 1000 µL/min from 0.4 towards 0.3; channel 1 runs continuous
  // withdrawing at 12.5 µL/min.
  pump.inner.live[0] = {1, 1, 1000.0f, 0, 0, 0, 0, 0, 0.4f, 0.3f, 0, 0};
  pump.inner.live[1] = {2, 0, 12.5f, 0, 0, 0, 0, 0, 0.4f, 0.3f, 0, 0};
  // The simulated estop zeroes status and rate at once, but the offer below still reads each
  // channel's mode, position and target.
  pump.estop();
  EXPECT_EQ(pump.inner.live[0].status, 0);
  EXPECT_EQ(pump.inner.live[1].ul_min, 0.0f);
  auto offer = pump.get_eresume_actions();
  ASSERT_TRUE(offer);
  // The remaining volume is |0.3 − 0.4| × 5000 = 500 µL, printed with four decimals.
  EXPECT_EQ(offer->messages, (std::vector<std::string>{"Pump 0: Resume finite infusing operation at 1000 uL/min for 500.0000 uL.",
                                                        "Pump 1: Resume continuous withdrawing operation at 12.5 uL/min."}));
  EXPECT_EQ(offer->actions, (std::vector<std::uint8_t>{1, 1}));
  const std::vector<std::uint8_t> first{1};
  // The choice list has one entry, so the start list resumes channel 0 and carries null for
  // channel 1.
  auto resumed = pump.do_eresume_actions(&first);
  ASSERT_EQ(resumed.size(), 1u);
  // The remaining volume in 32-bit floats, as the offer computes it (written 500.0000 there).
  const float remaining = std::fabs(0.3f - 0.4f) * 5000.0f;
  EXPECT_EQ(resumed[0]["command"]["commands"],
            json::array({json::array({1, 1, 0, 1000.0, kx_json::float_as_written(remaining), 0}), nullptr}));
  EXPECT_EQ(resumed[0]["device_id"], 8);
  EXPECT_EQ(resumed[0]["action"], 3);
  // It reads back as a start of the same pump.
  ASSERT_TRUE(pump.handle_action(resumed[0], 8));
  EXPECT_EQ(pump.inner.live[0].status, 1);

  auto lab = tricontinent(1);
  lab.inner.live[0].status = 1;
  lab.estop();
  // On the TriContinent pump, estop leaves the reported status as it was.
  EXPECT_EQ(lab.inner.live[0].status, 1);
  lab.inner.live.resize(2);
  // A channel at default live values is offered no action.
  EXPECT_EQ(lab.get_eresume_actions()->messages.back(), "Pump 1: No action.");
}

TEST(SyringePump, ActionTable) {
  struct Case {
    int number;
    std::string command;
    bool sim;
    bool board;
  };
  // Which action numbers each pump accepts. TriContinent set-config needs stat and config lists.
  // Action 9 takes any command only in simulation. Actions 1, 7, 8 and 11 are refused by both
  // pumps.
  const Case cases[] = {
      {0, R"({"base":{}})", true, false},
      {0, R"({"base":{},"stat":[],"config":[]})", true, true},
      {1, "[]", false, false},
      {2, "null", true, true},
      {6, R"({"commands":[]})", true, true},
      {7, R"({"commands":[]})", false, false},
      {8, R"({"commands":[]})", false, false},
      {9, R"("not options")", true, false},
      {10, R"({"commands":[]})", true, true},
      {11, R"({"commands":[]})", false, false},
  };
  for (const auto& c : cases) {
    auto simulated = sim(1);
    auto board = tricontinent(1);
    EXPECT_EQ(simulated.handle_action(action(1, c.number, c.command), 1).has_value(), c.sim) << c.number << c.command;
    EXPECT_EQ(board.handle_action(action(1, c.number, c.command), 1).has_value(), c.board) << c.number << c.command;
  }
}

TEST(SyringePump, RecordsElevenValuesAndStreamsTen) {
  auto pump = sim(1);
  // Action 2 with record true turns on recording for every value, finite_units and plunger_mode
  // included.
  ASSERT_TRUE(pump.handle_action(json::parse(R"({"device_id":1,"action":2,"record":true})"), 1));
  EXPECT_TRUE(pump.inner.recorded[0].finite_units.record);
  EXPECT_TRUE(pump.inner.recorded[0].plunger_mode.record);
  // At time 5 the stream has ten keys per channel, each [time, value]. finite_units is recorded
  // but absent from the stream, and its last_value stays 0.
  auto stream = pump.to_recordable_stream(5);
  EXPECT_EQ(stream.to_json().value(),
            json::parse(R"({"s0":[5,0],"m0":[5,0],"um0":[5,0.0],"fv0":[5,0.0],"ft0":[5,0.0],"fi0":[5,0.0],"fw0":[5,0.0],"p0":[5,0.0],"v0":[5,0],"pm0":[5,0]})"));
  EXPECT_EQ(pump.inner.recorded[0].finite_units.last_value, 0);
}

}  // namespace
}  // namespace devices_syringe_test
