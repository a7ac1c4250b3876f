// The peristaltic pump: conversions per configuration, command lists, the simulated pump across
// ticks, the frames its boards are sent and send back, the emergency stop and resume, the live
// read-out and the action table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kx-core/kx-devices/src/pump/common/resume_text.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/kestrix/kestrix.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/common/types/debug_text.h"
#include "kx-core/kx-devices/tests/devices_pump_support.h"

namespace devices_peristaltic_test {
namespace {

using common::interface::Interface;
using kx_devices::pump::peristaltic::FiniteUnits;
using kx_devices::pump::peristaltic::Pump;
using kx_devices::pump::peristaltic::RateUnits;
using nlohmann::json;
using pump_test::action;
using pump_test::debug_of;
using pump_test::frame_in;
using pump_test::sent_frame;
using pump_test::tick_at;
namespace id = kx_protocol::command::id;
namespace kestrix_protocol = kx_protocol::command::types::pump::peristaltic::kestrix;
namespace masterflex_protocol = kx_protocol::command::types::pump::peristaltic::masterflex;
using StartList = kx_protocol::command::pump::start::Commands;
using StopList = kx_protocol::command::pump::stop::Commands;

// The third argument is the variant. Sim with any variant gets configuration 0. Can with variant 0
// gets the Kestrix configuration 2, and Pal with variant 1 gets the MasterFlex configuration 1.
Pump sim(std::size_t channels = 1) { return Pump::make(channels, Interface::Sim, 0); }
Pump kestrix(std::size_t channels = 1) { return Pump::make(channels, Interface::Can, 0); }
Pump masterflex(std::size_t channels = 1) { return Pump::make(channels, Interface::Pal, 1); }

// Channel i's stepper scaling in the Kestrix configuration. It throws if the pump holds another
// configuration, and .at throws if i is past the data.
kx_devices::pump::peristaltic::types::kestrix::config::stepper_motor::StepperMotorConfig& motor(Pump& pump,
                                                                                               std::size_t i) {
  auto& board = std::get<kx_devices::pump::peristaltic::types::kestrix::config::Config>(pump.inner.config);
  return std::get<0>(board).data.at(i);
}

// The debug text of a device error that is wrapped as ProtocolDevice(Pump(Peristaltic(...))), for
// comparison with debug_of.
std::string pd(const char* inner) { return std::string("ProtocolDevice(Pump(Peristaltic(") + inner + ")))"; }

// A value is printed with std::to_string, so the expectations are built the same way and compare
// at six decimals. An error is printed through its debug string.
template <class T>
std::string outcome(const std::expected<float, T>& result) {
  if (result) return std::to_string(*result);
  return kx_protocol::device::pump::peristaltic::to_debug_string(result.error());
}

// Any interface and variant pair outside Sim, Can/0 and Pal/1 falls back to the Sim configuration
// and the Sim interface, as the last two cases show.
TEST(PeristalticPump, MakeChoosesTheConfigurationByInterfaceAndVariant) {
  struct Case {
    Interface interface;
    std::uint8_t variant;
    std::size_t config;
    Interface base;
  };
  const Case cases[] = {
      {Interface::Sim, 0, 0, Interface::Sim}, {Interface::Sim, 1, 0, Interface::Sim},
      {Interface::Can, 0, 2, Interface::Can}, {Interface::Pal, 1, 1, Interface::Pal},
      {Interface::Can, 2, 0, Interface::Sim}, {Interface::Serial, 7, 0, Interface::Sim},
  };
  for (const auto& c : cases) {
    auto pump = Pump::make(2, c.interface, c.variant);
    EXPECT_EQ(pump.inner.config.index(), c.config) << static_cast<int>(c.variant);
    EXPECT_EQ(pump.inner.base.interface, c.base);
    EXPECT_EQ(pump.size(), 2u);
    EXPECT_EQ(pump.kind(), 0);
    EXPECT_EQ(pump.registry_name(), "peristaltic_pump");
  }
  auto board = kestrix(2);
  // A Kestrix pump starts every channel at 24 rev/mL and 200 steps/rev.
  EXPECT_EQ(motor(board, 1).rev_per_ml, 24.0f);
  EXPECT_EQ(motor(board, 1).steps_per_rev, 200.0f);
}

// Rate units: 0 rpm, 1 µL/min, 2 µL/h, 3 mL/min, 4 mL/h. The simulated pump converts rpm at 24
// rev/mL, so 48 rpm is 2 mL/min. 60000 µL/h is 60000/1000/60 = 1 mL/min. MasterFlex refuses rpm
// with its unit code 0. Kestrix divides rpm by the channel's rev_per_ml, so 48/8 = 6. A missing
// channel or a rev_per_ml of 0 is refused instead of divided by. Volume units need no scaling, and
// an infinite rate is refused.
TEST(PeristalticPump, RatesConvertToMlPerMinutePerConfiguration) {
  auto eight = kestrix(1);
  motor(eight, 0).rev_per_ml = 8.0f;
  auto zero = kestrix(1);
  motor(zero, 0).rev_per_ml = 0.0f;
  const auto simulated = sim();
  const auto mixed = masterflex();
  struct Case {
    const char* name;
    const Pump* pump;
    RateUnits units;
    std::size_t channel;
    float value;
    std::string expected;
  };
  const Case cases[] = {
      {"sim rpm: 24 rev/mL", &simulated, RateUnits::Rpm, 0, 48.0f, std::to_string(2.0f)},
      {"sim ul/min", &simulated, RateUnits::UlMin, 0, 1500.0f, std::to_string(1.5f)},
      {"sim ul/h", &simulated, RateUnits::UlHr, 0, 60000.0f, std::to_string(1.0f)},
      {"sim ml/min", &simulated, RateUnits::MlMin, 0, 30.0f, std::to_string(30.0f)},
      {"sim ml/h", &simulated, RateUnits::MlHr, 0, 0.6f, std::to_string(0.6f / 60.0f)},
      {"masterflex rpm refused", &mixed, RateUnits::Rpm, 0, 48.0f, "NotAllowedRateUnits(0)"},
      {"masterflex ml/h", &mixed, RateUnits::MlHr, 0, 120.0f, std::to_string(2.0f)},
      {"kestrix rpm by rev_per_ml", &eight, RateUnits::Rpm, 0, 48.0f, std::to_string(6.0f)},
      {"kestrix channel without scaling", &eight, RateUnits::Rpm, 1, 48.0f, "InvalidFiniteParams"},
      {"kestrix rev_per_ml 0", &zero, RateUnits::Rpm, 0, 48.0f, "InvalidFiniteParams"},
      {"kestrix ul/min needs no scaling", &zero, RateUnits::UlMin, 0, 2000.0f, std::to_string(2.0f)},
      {"overflow is not a rate", &simulated, RateUnits::MlMin, 0, std::numeric_limits<float>::infinity(),
       "InvalidFiniteParams"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.pump->rate_value_to_ml_min(c.units, c.channel, c.value)), c.expected) << c.name;
  }
}

TEST(PeristalticPump, FiniteAmountsConvertToMlPerConfiguration) {
  auto board = kestrix(1);
  auto unscaled = kestrix(1);
  motor(unscaled, 0).steps_per_rev = 0.0f;
  const auto simulated = sim();
  const auto mixed = masterflex();
  struct Case {
    const char* name;
    const Pump* pump;
    bool has_value;
    std::optional<FiniteUnits> units;
    std::size_t channel;
    float value;
    float rate;
    std::string expected;
  };
  const Case cases[] = {
      {"kestrix steps", &board, true, FiniteUnits::Steps, 0, 4800.0f, 1.0f, std::to_string(1.0f)},
      {"kestrix steps with 0 steps/rev", &unscaled, true, FiniteUnits::Steps, 0, 4800.0f, 1.0f, "InvalidFiniteParams"},
      {"kestrix steps without an entry", &board, true, FiniteUnits::Steps, 3, 4800.0f, 1.0f, "InvalidFiniteParams"},
      {"kestrix degrees", &board, true, FiniteUnits::Degrees, 0, 8640.0f, 1.0f, std::to_string(1.0f)},
      {"sim degrees", &simulated, true, FiniteUnits::Degrees, 0, 8640.0f, 1.0f, std::to_string(1.0f)},
      {"sim steps", &simulated, true, FiniteUnits::Steps, 0, 4800.0f, 1.0f, std::to_string(1.0f)},
      {"seconds at the rate", &simulated, true, FiniteUnits::Seconds, 0, 90.0f, 2.0f, std::to_string(3.0f)},
      {"minutes at the rate", &mixed, true, FiniteUnits::Minutes, 0, 1.5f, 2.0f, std::to_string(3.0f)},
      {"ml", &mixed, true, FiniteUnits::Ml, 0, 5.0f, 2.0f, std::to_string(5.0f)},
      {"ul", &board, true, FiniteUnits::Ul, 0, 500.0f, 2.0f, std::to_string(0.5f)},
      {"masterflex steps", &mixed, true, FiniteUnits::Steps, 0, 1.0f, 2.0f, "NotAllowedFiniteUnits(0)"},
      {"masterflex degrees", &mixed, true, FiniteUnits::Degrees, 0, 1.0f, 2.0f, "NotAllowedFiniteUnits(3)"},
      {"masterflex revolutions", &mixed, true, FiniteUnits::Revolutions, 0, 1.0f, 2.0f, "NotAllowedFiniteUnits(6)"},
      {"sim revolutions", &simulated, true, FiniteUnits::Revolutions, 0, 1.0f, 2.0f, "InvalidFiniteParams"},
      {"kestrix revolutions", &board, true, FiniteUnits::Revolutions, 0, 1.0f, 2.0f, "InvalidFiniteParams"},
      {"no amount", &simulated, false, FiniteUnits::Ml, 0, 1.0f, 2.0f, "InvalidFiniteParams"},
      {"no units (masterflex too)", &mixed, true, std::nullopt, 0, 1.0f, 2.0f, "InvalidFiniteParams"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.pump->finite_value_to_ml_to_do(c.has_value, c.units, c.channel, c.value, c.rate)), c.expected)
        << c.name;
  }
}

// A start entry is [mode, direction, rate units, rate, finite amount, finite units]. Status takes
// the direction, and any direction other than 1 or 2 leaves the channel stopped. The simulated
// pump applies entries in order and does not roll back, so channels before a failing entry keep
// their new state. A null entry leaves its channel alone. A finite entry without an amount sets
// the mode before it fails. 48 rpm is 2 mL/min, so 90 s is 3 mL.
TEST(PeristalticPump, StartListsApplyInOrderUntilAnEntryFails) {
  struct Case {
    const char* name;
    std::size_t channels;
    std::string commands;
    std::string error;
    std::vector<std::uint8_t> modes;
    std::vector<std::uint8_t> status;
    std::vector<double> targets;
  };
  const Case cases[] = {
      {"continuous and finite", 2, "[[0,1,3,30,null,null],[1,2,3,60,5,4]]", "", {0, 1}, {1, 2}, {0, 5}},
      {"a direction other than 1 or 2 is stopped", 1, "[[0,7,3,30,null,null]]", "", {0}, {0}, {0}},
      {"three entries on two channels", 2, "[[0,1,3,1,null,null],[0,1,3,2,null,null],[0,1,3,3,null,null]]",
       "Device(InvalidIndex(2))", {0, 0}, {1, 1}, {0, 0}},
      {"a null entry past the end fails too", 2, "[null,null,null]", "Device(InvalidIndex(2))", {9, 9}, {9, 9}, {0, 0}},
      {"mode 2", 1, "[[2,1,3,1,null,null]]", pd("InvalidMode(2)"), {9}, {9}, {0}},
      {"rate units 5", 1, "[[0,1,5,1,null,null]]", pd("InvalidRateUnits(5)"), {9}, {9}, {0}},
      {"finite units 7", 1, "[[1,1,3,1,1,7]]", pd("InvalidFiniteUnits(Some(7))"), {9}, {9}, {0}},
      {"finite without amount keeps the mode", 1, "[[1,1,3,1,null,4]]", pd("InvalidFiniteParams"), {1}, {9}, {0}},
      {"finite revolutions", 1, "[[1,1,3,1,2,6]]", pd("InvalidFiniteParams"), {1}, {9}, {0}},
      {"48 rpm finite 90 s", 1, "[[1,1,0,48,90,1]]", "", {1}, {1}, {3}},
  };
  for (const auto& c : cases) {
    auto pump = sim(c.channels);
    // 9 is a marker that no valid entry writes, so a 9 in the expectations means the channel was
    // never reached.
    for (auto& live : pump.inner.live) live.mode = live.status = 9;
    auto reply = pump.handle_action(action(1, 3, R"({"commands":)" + c.commands + "}"), 1);
    EXPECT_EQ(debug_of(reply), c.error) << c.name;
    if (reply) {
      // A start on the simulated pump sends no frames, so success is an empty ActionResponse.
      EXPECT_EQ(*reply, kx_types::device::ActionResponse{}) << c.name;
    }
    for (std::size_t i = 0; i < c.channels; ++i) {
      EXPECT_EQ(pump.inner.live[i].mode, c.modes[i]) << c.name << " " << i;
      EXPECT_EQ(pump.inner.live[i].status, c.status[i]) << c.name << " " << i;
      EXPECT_EQ(pump.inner.live[i].ml_target, c.targets[i]) << c.name << " " << i;
    }
  }
}

// Every channel starts at 5 mL/min and status 1. A stop entry of 1 zeroes the rate and status,
// while 0 and null leave the channel running. A change-speed entry is [units, value]: [3, 2] sets
// 2 mL/min and [1, 500] sets 500 µL/min, which is 0.5. Entries past the third channel fail only
// after the earlier entries were applied.
TEST(PeristalticPump, StopAndChangeSpeedLists) {
  struct Case {
    const char* name;
    int number;
    std::string commands;
    std::string error;
    std::vector<float> rates;
    std::vector<std::uint8_t> status;
  };
  const Case cases[] = {
      {"stop 1 stops, 0 and null leave", 4, "[1,0,null]", "", {0, 5, 5}, {0, 1, 1}},
      {"stop past the end", 4, "[null,null,null,1]", "Device(InvalidIndex(3))", {5, 5, 5}, {1, 1, 1}},
      {"change speed keeps the status", 5, "[[3,2],null,[1,500]]", "", {2, 5, 0.5f}, {1, 1, 1}},
      {"change speed 0.6 ml/h", 5, "[[4,0.6]]", "", {0.6f / 60.0f, 5, 5}, {1, 1, 1}},
      {"change speed units 5", 5, "[[5,1]]", pd("InvalidRateUnits(5)"), {5, 5, 5}, {1, 1, 1}},
      {"change speed past the end", 5, "[[3,1],[3,1],[3,1],[3,1]]", "Device(InvalidIndex(3))", {1, 1, 1}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto pump = sim(3);
    for (auto& live : pump.inner.live) {
      live.ml_min = 5.0f;
      live.status = 1;
    }
    auto reply = pump.handle_action(action(1, c.number, R"({"commands":)" + c.commands + "}"), 1);
    EXPECT_EQ(debug_of(reply), c.error) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(pump.inner.live[i].ml_min, c.rates[i]) << c.name << " " << i;
      EXPECT_EQ(pump.inner.live[i].status, c.status[i]) << c.name << " " << i;
    }
  }
  // A stopped channel takes the new rate and stays stopped.
  auto stopped = sim(1);
  // Change speed writes the rate but never the status, so a stopped channel stays stopped with its
  // new rate.
  ASSERT_TRUE(stopped.handle_action(action(1, 5, R"({"commands":[[3,7]]})"), 1));
  EXPECT_EQ(stopped.inner.live[0].ml_min, 7.0f);
  EXPECT_EQ(stopped.inner.live[0].status, 0);
}

// The first tick after a start resets ml_done to 0 and marks the starting time. From 1000 to 3000
// ms at 30 mL/min, 2 s · 0.5 mL/s = 1 mL is pumped. Every tick returns an empty UpdateResponse.
TEST(PeristalticPump, SimulatedContinuousRunAcrossTicks) {
  auto pump = sim(1);
  ASSERT_TRUE(pump.handle_action(action(1, 3, R"({"commands":[[0,1,3,30,null,null]]})"), 1));
  EXPECT_EQ(pump.inner.live[0].status, 1);
  EXPECT_EQ(pump.inner.live[0].ml_min, 30.0f);
  pump.inner.live[0].ml_done = 7.0;  // untouched until the first tick
  ASSERT_TRUE(pump.update(tick_at(1000)));
  EXPECT_EQ(pump.inner.live[0].ml_done, 0.0);
  for (std::int64_t t : {1500, 2200, 3000}) {
    auto outcome = pump.update(tick_at(t));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, kx_types::device::UpdateResponse{});
  }
  EXPECT_EQ(pump.inner.live[0].ml_done, 1.0);
  // A tick that is not later moves nothing; a frame message is ignored.
  ASSERT_TRUE(pump.update(tick_at(2000)));
  ASSERT_TRUE(pump.update(frame_in(StopList{{1}}, id::pump::STOP)));
  EXPECT_EQ(pump.inner.live[0].ml_done, 1.0);
  // Stopped: the channel is left alone.
  ASSERT_TRUE(pump.handle_action(action(1, 4, R"({"commands":[1]})"), 1));
  ASSERT_TRUE(pump.update(tick_at(9000)));
  EXPECT_EQ(pump.inner.live[0].ml_done, 1.0);
  EXPECT_EQ(pump.inner.live[0].ml_min, 0.0f);
}

// 60 mL/min is 1 mL/s, counted from the tick at 0. At 4000 ms ml_done is 4. At 5000 ms it is
// exactly 5, which does not end the run. At 5100 and later it is clamped to 5, and status, target
// and rate are cleared.
TEST(PeristalticPump, SimulatedFiniteRunEndsExactlyAtItsTarget) {
  struct Case {
    std::int64_t last_tick;
    bool stopped;
    double done;
  };
  // 60 mL/min for 5 mL: a running volume of exactly 5 does not end the run, more than 5 does.
  const Case cases[] = {{4000, false, 4.0}, {5000, false, 5.0}, {5100, true, 5.0}, {9000, true, 5.0}};
  for (const auto& c : cases) {
    auto pump = sim(1);
    ASSERT_TRUE(pump.handle_action(action(1, 3, R"({"commands":[[1,1,3,60,5,4]]})"), 1));
    EXPECT_EQ(pump.inner.live[0].ml_target, 5.0);
    ASSERT_TRUE(pump.update(tick_at(0)));
    ASSERT_TRUE(pump.update(tick_at(c.last_tick)));
    EXPECT_EQ(pump.inner.live[0].status == 0, c.stopped) << c.last_tick;
    EXPECT_EQ(pump.inner.live[0].ml_done, c.done) << c.last_tick;
    EXPECT_EQ(pump.inner.live[0].ml_target, c.stopped ? 0.0 : 5.0) << c.last_tick;
    EXPECT_EQ(pump.inner.live[0].ml_min, c.stopped ? 0.0f : 60.0f) << c.last_tick;
  }
}

// "size" resizes the channel list to 3 before the stat entries are taken. The stat list here is
// longer than the new size, and the reply still succeeds. A size of 256 is refused with
// InvalidConfig and the pump keeps 3 channels.
TEST(PeristalticPump, SimulatedSetConfigRenamesResizesAndTakesTubing) {
  auto pump = sim(2);
  auto reply = pump.handle_action(
      action(1, 0, R"({"base":{"name":"feed","size":3},"stat":[null,{"tubing_id_mm":1.6},{"max_ml_min":90},{"max_ml_min":1}]})"),
      1);
  ASSERT_TRUE(reply) << debug_of(reply);
  EXPECT_TRUE(reply->changed);
  EXPECT_EQ(pump.inner.base.name, "feed");
  ASSERT_EQ(pump.size(), 3u);
  EXPECT_EQ(pump.inner.stat[1].tubing_id_mm, 1.6f);
  EXPECT_EQ(pump.inner.stat[2].max_ml_min, 90.0f);
  EXPECT_EQ(debug_of(pump.handle_action(action(1, 0, R"({"base":{"size":256}})"), 1)), "Device(InvalidConfig)");
  EXPECT_EQ(pump.size(), 3u);
}

// Each board action becomes exactly one message on the board's interface, addressed to
// base.device_id 9, while the frame's marker carries the node, 17, passed to handle_action. Action
// 8 maps to CALC_FREQUENCY on Kestrix and to SET_CALIBRATION on MasterFlex.
TEST(PeristalticPump, BoardActionsGoOutAsFramesToTheActionsNode) {
  struct Case {
    const char* name;
    bool kestrix;
    int number;
    std::string command;
    std::uint16_t command_id;
  };
  const Case cases[] = {
      {"kestrix start", true, 3, R"({"commands":[[0,1,3,30,null,null],null]})", id::pump::START},
      {"kestrix stop", true, 4, R"({"commands":[1,1]})", id::pump::STOP},
      {"kestrix change speed", true, 5, R"({"commands":[[3,2]]})", id::pump::CHANGE_SPEED},
      {"kestrix calibration", true, 8, R"({"commands":[1,null]})", id::pump::CALC_FREQUENCY},
      {"masterflex start", false, 3, R"({"commands":[[0,2,3,30,null,null]]})", id::pump::START},
      {"masterflex calibration", false, 8, R"({"commands":[{"point":1,"step":0,"ml_min":null}]})", id::pump::SET_CALIBRATION},
  };
  for (const auto& c : cases) {
    auto pump = c.kestrix ? kestrix(2) : masterflex(2);
    pump.inner.base.device_id = 9;
    auto reply = pump.handle_action(action(17, c.number, c.command), 17);
    ASSERT_TRUE(reply) << c.name << ": " << debug_of(reply);
    ASSERT_TRUE(reply->messages && reply->messages->size() == 1) << c.name;
    const auto& message = reply->messages->front();
    EXPECT_EQ(common::interface::interface_of(message), c.kestrix ? Interface::Can : Interface::Pal) << c.name;
    EXPECT_EQ(common::interface::device_id_of(message), 9) << c.name;
    auto parsed = kx_protocol::protocol::v1::parse_command(common::interface::frame_of(message)->bytes());
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->markers.device_id, 17) << c.name;
    EXPECT_EQ(parsed->markers.command, c.command_id) << c.name;
  }
}

// The start frame carries both entries. Locally, only the mode and the finite target are set, and
// rate and status stay 0 until a status frame reports them.
TEST(PeristalticPump, BoardStartSetsModeAndTargetButNotRateOrStatus) {
  auto pump = kestrix(2);
  auto reply = pump.handle_action(action(3, 3, R"({"commands":[[1,1,3,30,2,4],[0,2,3,10,null,null]]})"), 3);
  ASSERT_TRUE(reply) << debug_of(reply);
  auto sent = sent_frame<StartList>(*reply);
  EXPECT_EQ(sent.node, 3);
  EXPECT_EQ(sent.command, id::pump::START);
  ASSERT_EQ(sent.record.entries.size(), 2u);
  EXPECT_EQ(sent.record.entries[0]->finite_value, 2.0f);
  EXPECT_EQ(pump.inner.live[0].mode, 1);
  EXPECT_EQ(pump.inner.live[0].ml_target, 2.0);
  EXPECT_EQ(pump.inner.live[0].status, 0);
  EXPECT_EQ(pump.inner.live[0].ml_min, 0.0f);
}

// In the sim pump, earlier entries stay applied after a failure. Here the whole list is checked
// before anything is kept or sent. The Kestrix pump's channel 1 has 0 rev/mL, so an rpm entry on
// that channel is refused. On MasterFlex that entry instead fails with NotAllowedRateUnits(0).
TEST(PeristalticPump, ARefusedBoardStartChangesNothingAndSendsNothing) {
  // The first entry alone would pass; the second is refused, so the board gets no start and the
  // pump keeps no mode or target the board never received.
  const std::string lists[] = {
      R"({"commands":[[1,1,3,30,2,4],[1,1,3,30,null,4]]})",
      R"({"commands":[[1,1,3,30,2,4],[0,1,3,30,null,null],null]})",
      R"({"commands":[[1,1,3,30,2,4],[0,1,0,30,null,null]]})",
  };
  for (bool board : {true, false}) {
    for (const auto& list : lists) {
      auto pump = board ? kestrix(2) : masterflex(2);
      if (board) motor(pump, 1).rev_per_ml = 0.0f;
      const auto before = pump.inner.live;
      auto reply = pump.handle_action(action(3, 3, list), 3);
      if (!board && list == lists[2]) {
        EXPECT_EQ(debug_of(reply), pd("NotAllowedRateUnits(0)"));
      } else {
        EXPECT_FALSE(reply.has_value()) << list;
      }
      EXPECT_EQ(pump.inner.live, before) << list;
    }
  }
}

// With three entries on two channels, the Kestrix frame carries only two entries, while the
// MasterFlex frame carries all three. Neither pump changes its live values for a stop or a change
// of speed.
TEST(PeristalticPump, KestrixCutsItsListsTheMasterFlexPumpSendsThemWhole) {
  for (bool board : {true, false}) {
    auto pump = board ? kestrix(2) : masterflex(2);
    auto stop = pump.handle_action(action(3, 4, R"({"commands":[1,1,1]})"), 3);
    ASSERT_TRUE(stop) << debug_of(stop);
    EXPECT_EQ(sent_frame<StopList>(*stop).record.entries.size(), board ? 2u : 3u);
    auto speed = pump.handle_action(action(3, 5, R"({"commands":[[3,1],null,[3,2]]})"), 3);
    ASSERT_TRUE(speed) << debug_of(speed);
    EXPECT_EQ(sent_frame<kx_protocol::command::pump::change_speed::Commands>(*speed).record.entries.size(),
              board ? 2u : 3u);
    EXPECT_EQ(pump.inner.live, std::vector<kx_devices::pump::peristaltic::Live>(2));
  }
}

// The Kestrix frame carries the name, the static list and the scaling list. A null steps_per_rev
// is sent as unset. A MasterFlex set-config with an empty base sends no name.
TEST(PeristalticPump, BoardSetConfigSendsNameStaticAndScaling) {
  auto board = kestrix(1);
  auto reply = board.handle_action(
      action(3, 0, R"({"base":{"name":"head"},"stat":[{"max_ml_min":50}],"config":[{"rev_per_ml":8,"steps_per_rev":null,"frequency_scaling":2}]})"),
      3);
  ASSERT_TRUE(reply) << debug_of(reply);
  auto sent = sent_frame<kestrix_protocol::set_config::Commands>(*reply);
  EXPECT_EQ(sent.command, id::SET_CONFIG);
  EXPECT_EQ(sent.record.name->view(), "head");
  EXPECT_EQ(sent.record.stat.entries[0]->max_ml_min, 50.0f);
  EXPECT_EQ(sent.record.scaling.entries[0]->frequency_scaling, 2.0f);
  EXPECT_EQ(motor(board, 0).rev_per_ml, 24.0f);  // changes with the echo only
  EXPECT_EQ(board.inner.base.name, "");

  auto mixed = masterflex(1);
  auto mixed_reply = mixed.handle_action(
      action(3, 0, R"({"base":{},"stat":[],"config":[{"masterflex_sn":"SN-2","tx_adc_write_value_low":900}]})"), 3);
  ASSERT_TRUE(mixed_reply) << debug_of(mixed_reply);
  auto mixed_sent = sent_frame<masterflex_protocol::set_config::Commands>(*mixed_reply);
  EXPECT_FALSE(mixed_sent.record.name.has_value());
  EXPECT_EQ(mixed_sent.record.scaling.entries[0]->masterflex_sn->view(), "SN-2");
}

// A Kestrix status entry is {speed in rpm, steps, status}. 48 rpm / 24 rev/mL = 2 mL/min. 9600
// steps / 200 = 48 rev, which is 2 mL done, and −4800 steps is −1 mL. With rev_per_ml 0 the entry
// is refused before channel 0 changes. A NaN speed fails decoding, so no entry is applied.
TEST(PeristalticPump, KestrixFramesIn) {
  using Status = kestrix_protocol::status::Commands;
  struct Case {
    const char* name;
    Status report;
    float rev_per_ml;
    std::string error;
    std::vector<std::uint8_t> status;
    std::vector<float> rates;
    std::vector<double> done;
  };
  const Case cases[] = {
      {"one entry", {{48.0f, 9600, 1}}, 24.0f, "", {1, 0}, {2.0f, 0.0f}, {2.0, 0.0}},
      {"both channels", {{48.0f, 9600, 1}, {24.0f, -4800, 2}}, 24.0f, "", {1, 2}, {2.0f, 1.0f}, {2.0, -1.0}},
      {"more entries than channels", {{48.0f, 9600, 1}, {0, 0, 0}, {0, 0, 0}}, 24.0f, "Device(InvalidIndex(2))",
       {1, 0}, {2.0f, 0.0f}, {2.0, 0.0}},
      {"rev_per_ml set to 0", {{48.0f, 9600, 1}}, 0.0f, pd("InvalidFiniteParams"), {0, 0}, {0.0f, 0.0f}, {0.0, 0.0}},
      {"a speed that is not a number", {{std::nanf(""), 0, 1}}, 24.0f, "Protocol(Encoding(RecordCheck))", {0, 0},
       {0.0f, 0.0f}, {0.0, 0.0}},
  };
  for (const auto& c : cases) {
    auto pump = kestrix(2);
    motor(pump, 0).rev_per_ml = c.rev_per_ml;
    auto outcome = pump.update(frame_in(c.report, id::STATUS));
    EXPECT_EQ(debug_of(outcome), c.error) << c.name;
    if (outcome) {
      // A status frame answers with its own command id and never reports a change.
      EXPECT_EQ(*outcome, (kx_types::device::UpdateResponse{std::nullopt, id::STATUS, false})) << c.name;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(pump.inner.live[i].status, c.status[i]) << c.name;
      EXPECT_EQ(pump.inner.live[i].ml_min, c.rates[i]) << c.name;
      EXPECT_EQ(pump.inner.live[i].ml_done, c.done[i]) << c.name;
    }
  }
  // Two report entries but one scaling entry: the first applies, the second fails.
  auto short_config = kestrix(2);
  // Cutting the scaling list to one entry makes the second status entry fail after the first has
  // already set channel 0, so entries apply one by one.
  std::get<0>(std::get<2>(short_config.inner.config)).data.resize(1);
  EXPECT_EQ(debug_of(short_config.update(frame_in(Status{{48.0f, 9600, 1}, {48.0f, 9600, 1}}, id::STATUS))),
            pd("InvalidFiniteParams"));
  EXPECT_EQ(short_config.inner.live[0].status, 1);
  EXPECT_EQ(short_config.inner.live[1].status, 0);
}

// A set-config echo takes the name, the static fields and the scaling. An unset scaling field
// keeps the stored value, so rev_per_ml stays 24 while steps_per_rev becomes 400. The echo reports
// changed.
TEST(PeristalticPump, BoardEchoesAndOtherFrames) {
  auto pump = kestrix(2);
  kestrix_protocol::set_config::Commands echo;
  echo.name = kx_protocol::encoding::Text32::from("left").value();
  echo.stat.entries = {kx_protocol::command::pump::peristaltic::stat::Command{5.0f, std::nullopt, std::nullopt}};
  echo.scaling.entries = {kestrix_protocol::scaling::Command{std::nullopt, 400.0f, 3.0f}};
  auto outcome = pump.update(frame_in(echo, id::SET_CONFIG));
  ASSERT_TRUE(outcome) << debug_of(outcome);
  EXPECT_EQ(*outcome, (kx_types::device::UpdateResponse{std::nullopt, id::SET_CONFIG, true}));
  EXPECT_EQ(pump.inner.base.name, "left");
  EXPECT_EQ(pump.inner.stat[0].tubing_length_mm, 5.0f);
  EXPECT_EQ(motor(pump, 0).rev_per_ml, 24.0f);
  EXPECT_EQ(motor(pump, 0).steps_per_rev, 400.0f);

  // A static list past the last channel: the name is taken, the scaling is not.
  echo.name = kx_protocol::encoding::Text32::from("right").value();
  // Three static entries on two channels fail at index 2 after the name was taken but before the
  // scaling.
  echo.stat.entries.resize(3);
  echo.scaling.entries = {kestrix_protocol::scaling::Command{1.0f, std::nullopt, std::nullopt}};
  EXPECT_EQ(debug_of(pump.update(frame_in(echo, id::SET_CONFIG))), "Device(InvalidIndex(2))");
  EXPECT_EQ(pump.inner.base.name, "right");
  EXPECT_EQ(motor(pump, 0).rev_per_ml, 24.0f);

  // A rev_per_ml of 0 is stored; what would divide by it is refused later.
  echo.stat.entries.clear();
  echo.scaling.entries = {kestrix_protocol::scaling::Command{0.0f, std::nullopt, std::nullopt}};
  ASSERT_TRUE(pump.update(frame_in(echo, id::SET_CONFIG)));
  EXPECT_EQ(motor(pump, 0).rev_per_ml, 0.0f);
  echo.scaling.entries = {kestrix_protocol::scaling::Command{std::numeric_limits<float>::infinity(), std::nullopt, std::nullopt}};
  // An infinite rev_per_ml fails the record check during decoding, so the stored 0 stays.
  EXPECT_EQ(debug_of(pump.update(frame_in(echo, id::SET_CONFIG))), "Protocol(Encoding(RecordCheck))");
  EXPECT_EQ(motor(pump, 0).rev_per_ml, 0.0f);

  // The start echo applies the list; the stop echo checks its length.
  auto started = pump.update(frame_in(StartList{{kx_protocol::command::pump::start::Command{1, 1, 3, 2.0f, 4.0f, 4}}},
                                      id::pump::START));
  ASSERT_TRUE(started) << debug_of(started);
  EXPECT_EQ(*started, (kx_types::device::UpdateResponse{std::nullopt, id::pump::START, false}));
  EXPECT_EQ(pump.inner.live[0].ml_target, 4.0);
  EXPECT_EQ(pump.inner.live[0].status, 0);
  EXPECT_EQ(debug_of(pump.update(frame_in(StopList{{1, 1, 1}}, id::pump::STOP))), "Device(InvalidIndex(2))");
  auto stopped = pump.update(frame_in(StopList{{1, 1}}, id::pump::STOP));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->command, id::pump::STOP);

  // A frame with an unknown command id is accepted, and its id is echoed with changed false.
  auto other = pump.update(frame_in(StopList{}, 0x1FF));
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (kx_types::device::UpdateResponse{std::nullopt, 0x1FF, false}));
  // A tick carries no frame, so a board pump refuses it at parsing.
  EXPECT_EQ(debug_of(pump.update(tick_at(0))), "Protocol(Parsing(MissingAll))");
  // Stop-list bytes under the status id fail to decode as a status record.
  EXPECT_EQ(debug_of(pump.update(frame_in(StopList{{1}}, id::STATUS))).rfind("Protocol(Encoding(", 0), 0u);
}

// A MasterFlex status entry is {ml_done, ml_min, status}. Three entries on two channels fail at
// index 2, and an infinite volume fails the record check.
TEST(PeristalticPump, MasterFlexFramesIn) {
  auto pump = masterflex(2);
  using Status = kx_protocol::command::pump::status::Commands;
  auto outcome = pump.update(frame_in(Status{{2.5, 10.0f, 2}}, id::STATUS));
  ASSERT_TRUE(outcome) << debug_of(outcome);
  EXPECT_EQ(*outcome, (kx_types::device::UpdateResponse{std::nullopt, id::STATUS, false}));
  EXPECT_EQ(pump.inner.live[0].ml_done, 2.5);
  EXPECT_EQ(pump.inner.live[0].ml_min, 10.0f);
  EXPECT_EQ(pump.inner.live[0].status, 2);
  EXPECT_EQ(debug_of(pump.update(frame_in(Status{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, id::STATUS))),
            "Device(InvalidIndex(2))");
  EXPECT_EQ(debug_of(pump.update(frame_in(Status{{std::numeric_limits<double>::infinity(), 1, 1}}, id::STATUS))),
            "Protocol(Encoding(RecordCheck))");

  masterflex_protocol::set_config::Commands echo;
  masterflex_protocol::scaling::Command scaling;
  scaling.masterflex_sn = kx_protocol::encoding::Text16::from("SN-9").value();
  scaling.rx_adc_read_value_low = 1000.0f;
  // The null middle entry leaves channel 1's stored values alone. Channel 0 takes the serial
  // number and rx_adc_read_value_low, and its unset high value keeps the stored 3961.
  echo.scaling.entries = {scaling, std::nullopt, scaling};
  ASSERT_TRUE(pump.update(frame_in(echo, id::SET_CONFIG)));
  const auto& entries = std::get<0>(std::get<1>(pump.inner.config)).data;
  EXPECT_EQ(entries[0].masterflex_sn.view(), "SN-9");
  EXPECT_EQ(entries[0].rx_adc_read_value_low, 1000.0f);
  EXPECT_EQ(entries[0].rx_adc_read_value_high, 3961.0f);
  EXPECT_EQ(entries[1].masterflex_sn.view(), "XXXXXXXX");
}

// The configuration is swapped for MasterFlex alternative 1, a list of two Rs232Channel entries,
// on the Serial interface. Start and calibration are refused without touching live values,
// update-record still works, and a tick returns an empty response.
TEST(PeristalticPump, TheSerialMasterFlexPumpTakesOnlyUpdateRecord) {
  auto pump = sim(2);
  pump.inner.config = kx_devices::pump::peristaltic::types::masterflex::config::Config{
      std::in_place_index<1>,
      kx_types::device::ConfigT<std::vector<kx_devices::pump::peristaltic::types::masterflex::config::Rs232Channel>>{
          kx_types::device::ProtocolVersion::V1, {{}, {}}}};
  pump.inner.base.interface = Interface::Serial;
  const auto before = pump.inner;
  auto start = pump.handle_action(action(2, 3, R"({"commands":[[0,1,3,30,null,null]]})"), 2);
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(common::error::to_string(start.error()).rfind(R"(Invalid Action: "Invalid MasterFlex Rs232 command {\"action\":3,)", 0), 0u)
      << common::error::to_string(start.error());
  EXPECT_EQ(pump.inner.live, before.live);
  EXPECT_TRUE(pump.handle_action(action(2, 8, R"({"commands":[]})"), 2).has_value() == false);
  auto record = pump.handle_action(json::parse(R"({"device_id":2,"action":2,"record":true})"), 2);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->changed);
  EXPECT_TRUE(pump.inner.recorded[1].mode.record);
  auto tick = pump.update(tick_at(0));
  ASSERT_TRUE(tick);
  EXPECT_EQ(*tick, kx_types::device::UpdateResponse{});
}

// plain_float writes the shortest digits with no exponent, so 1e20 is written out in full and
// 1.5e-7 becomes 0.00000015. 16777216 is 2²⁴, which is exact in a float. four_decimals always
// gives four places, so 1/3 becomes 0.3333.
TEST(PumpResumeTexts, RatesInShortestPlainDigitsRemainingVolumesWithFourDecimals) {
  const std::pair<float, const char*> rates[] = {
      {1000.0f, "1000"}, {10.0f, "10"},  {2.5f, "2.5"},       {0.0001f, "0.0001"}, {0.1f, "0.1"},
      {0.0f, "0"},       {1e20f, "100000000000000000000"},  {1.5e-7f, "0.00000015"},  {-3.25f, "-3.25"},
      {16777216.0f, "16777216"},
  };
  for (const auto& [value, text] : rates) EXPECT_EQ(kx_devices::pump::plain_float(value), text) << text;
  const std::pair<double, const char*> volumes[] = {{2.5, "2.5000"}, {0.0, "0.0000"}, {1.0 / 3.0, "0.3333"}, {-0.5, "-0.5000"}};
  for (const auto& [value, text] : volumes) EXPECT_EQ(kx_devices::pump::four_decimals(value), text) << text;
}

// estop stops channel 0 and caches what was running. A second estop keeps the first cache, so
// channel 1, started after the first stop, still offers no action. Without a choice list,
// do_eresume_actions returns nothing. The choices {1, 0} give one start action with channel 0's
// entry and null for channel 1. A finite run resumes with what is left: 5 − 2.5 = 2.5 mL. A
// shorter choice list gives null for every channel. clear_cache removes the offer.
TEST(PeristalticPump, EmergencyStopAndResume) {
  struct Case {
    const char* name;
    std::string start;
    std::string offer;
    json entry;
  };
  const Case cases[] = {
      {"continuous", "[[0,1,3,30,null,null]]", "Pump 0: Resume continuous clockwise operation at 30 mL/min.",
       json::parse("[0,1,3,30.0,null,null]")},
      {"slow", "[[0,2,3,0.0001,null,null]]", "Pump 0: Resume continuous counter-clockwise operation at 0.0001 mL/min.",
       json::parse("[0,2,3,0.0001,null,null]")},
      {"finite", "[[1,1,3,2.5,5,4]]", "Pump 0: Resume finite clockwise operation at 2.5 mL/min for 2.5000 mL.",
       json::parse("[1,1,3,2.5,2.5,4]")},
  };
  for (const auto& c : cases) {
    auto pump = sim(2);
    pump.inner.base.user_id = common::types::user::UserId::user(3);
    pump.inner.base.device_id = 6;
    pump.inner.base.set_name("feed");
    ASSERT_TRUE(pump.handle_action(action(6, 3, R"({"commands":)" + c.start + "}"), 6));
    // ml_done 2.5 lets the finite case offer only the remaining volume.
    pump.inner.live[0].ml_done = 2.5;
    EXPECT_FALSE(pump.get_eresume_actions().has_value());
    EXPECT_TRUE(pump.do_eresume_actions(nullptr).empty());
    pump.estop();
    EXPECT_EQ(pump.inner.live[0].status, 0) << c.name;
    EXPECT_EQ(pump.inner.live[0].ml_min, 0.0f) << c.name;
    pump.inner.live[1].status = 1;  // a second stop keeps the first cache
    pump.estop();
    auto offer = pump.get_eresume_actions();
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->device_id, 6);
    EXPECT_EQ(offer->name, "feed");
    EXPECT_EQ(offer->messages, (std::vector<std::string>{c.offer, "Pump 1: No action."})) << c.name;
    EXPECT_EQ(offer->actions, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_TRUE(pump.do_eresume_actions(nullptr).empty());
    const std::vector<std::uint8_t> chosen{1, 0};
    auto resumed = pump.do_eresume_actions(&chosen);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0], (json{{"device_id", 6}, {"action", 3}, {"record", nullptr}, {"command", {{"commands", json::array({c.entry, nullptr})}}}}))
        << resumed[0].dump();
    const std::vector<std::uint8_t> none{0};
    EXPECT_EQ(pump.do_eresume_actions(&none)[0]["command"]["commands"], json::parse("[null,null]"));
    // The resume action reads back and restarts the run.
    auto again = pump.handle_action(resumed[0], 6);
    ASSERT_TRUE(again) << debug_of(again);
    // Replaying the resume action restarts channel 0 with the entry's direction as its status.
    EXPECT_EQ(pump.inner.live[0].status, c.entry[1].get<int>());
    pump.clear_cache();
    EXPECT_FALSE(pump.get_eresume_actions().has_value());
  }
}

// On a Kestrix pump, estop leaves the live rate and status as they were, but it still caches them.
// Channels added after the stop are offered "No action", and choosing them adds no entry. The
// cached 2 mL/min resumes as rate units 3.
TEST(PeristalticPump, EmergencyStopOfALabPumpAndOfChannelsAddedLater) {
  auto lab = kestrix(1);
  lab.inner.live[0] = {0.0, 1.0, 2.0f, 1, 0};
  lab.estop();
  EXPECT_EQ(lab.inner.live[0].ml_min, 2.0f);
  EXPECT_EQ(lab.inner.live[0].status, 1);
  ASSERT_TRUE(lab.inner.cached.has_value());
  lab.inner.live.resize(2);  // the channel count grew after the stop
  auto offer = lab.get_eresume_actions();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->messages,
            (std::vector<std::string>{"Pump 0: Resume continuous clockwise operation at 2 mL/min.", "Pump 1: No action."}));
  const std::vector<std::uint8_t> both{1, 1};
  auto resumed = lab.do_eresume_actions(&both);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0]["command"]["commands"], json::parse("[[0,1,3,2.0,null,null],null]"));
}

// Code 5 reads the rate in the requested units: units 1 gives 2000 µL/min, 2 gives 120000 µL/h, 3
// gives 2 mL/min and 4 gives 120 mL/h. Units 0 or no units give nothing. Code 7 with no units
// reads the status 2. An index past the channels, or code 3 with units 0, gives nothing.
TEST(PeristalticPump, LiveReadsInAccessorUnits) {
  auto pump = sim(1);
  pump.inner.live[0].ml_min = 2.0f;
  pump.inner.live[0].status = 2;
  struct Case {
    std::uint8_t code;
    std::optional<std::uint8_t> units;
    std::size_t index;
    std::optional<double> value;
  };
  const Case cases[] = {
      {5, 0, 0, std::nullopt}, {5, 1, 0, 2000.0}, {5, 2, 0, 120000.0}, {5, 3, 0, 2.0},
      {5, 4, 0, 120.0},        {5, std::nullopt, 0, std::nullopt},      {7, std::nullopt, 0, 2.0},
      {5, 1, 1, std::nullopt}, {3, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pump.get_live({c.code, c.units}, c.index), c.value) << int(c.code) << " " << int(c.units.value_or(99));
  }
}

TEST(PeristalticPump, ActionTablePerConfiguration) {
  const std::string start = R"({"commands":[]})";
  struct Case {
    int number;
    std::string command;
    bool sim;
    bool board;
  };
  // The sim pump takes actions 0, 3, 4 and 5. Both board pumps take 0 only with its stat and
  // config lists, plus 3, 4, 5 and 8. Every other number is refused on all three.
  const Case cases[] = {
      {0, R"({"base":{}})", true, false},  // a board's set-config needs its lists
      {0, R"({"base":{},"stat":[],"config":[]})", true, true},
      {1, "[]", false, false},
      {3, start, true, true},
      {4, start, true, true},
      {5, start, true, true},
      {6, start, false, false},
      {7, start, false, false},
      {8, start, false, true},
      {9, start, false, false},
      {12, start, false, false},
  };
  for (const auto& c : cases) {
    auto simulated = sim(1);
    auto board = kestrix(1);
    auto mixed = masterflex(1);
    EXPECT_EQ(simulated.handle_action(action(1, c.number, c.command), 1).has_value(), c.sim) << c.number << c.command;
    EXPECT_EQ(board.handle_action(action(1, c.number, c.command), 1).has_value(), c.board) << c.number << c.command;
    EXPECT_EQ(mixed.handle_action(action(1, c.number, c.command), 1).has_value(), c.board) << c.number << c.command;
  }
  auto pump = sim(1);
  // An action number given as a string is refused. The error quotes the action's dump, in which
  // nlohmann::json orders the keys.
  const auto refused = pump.handle_action(json::parse(R"({"device_id":1,"action":"3","command":{"commands":[]}})"), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(common::error::to_string(refused.error()),
            "Invalid Action: " + common::types::quoted(R"({"action":"3","command":{"commands":[]},"device_id":1})"));
  // A Kestrix set-config reads its "config" as the stepper scaling list, a MasterFlex one as its
  // calibration list.
  auto board = kestrix(1);
  EXPECT_FALSE(board.handle_action(action(1, 0, R"({"base":{},"stat":[],"config":[{"rev_per_ml":"x"}]})"), 1));
  auto mixed = masterflex(1);
  // A non-numeric rev_per_ml passes on MasterFlex, but a numeric serial number fails there.
  EXPECT_TRUE(mixed.handle_action(action(1, 0, R"({"base":{},"stat":[],"config":[{"rev_per_ml":"x"}]})"), 1));
  EXPECT_FALSE(mixed.handle_action(action(1, 0, R"({"base":{},"stat":[],"config":[{"masterflex_sn":7}]})"), 1));
}

TEST(PeristalticPump, UpdateRecordAndTheRecordedValues) {
  auto pump = sim(2);
  // Action 2 without "record" turns recording off and reports changed. With "record": true, it
  // turns on every recorded field of every channel.
  auto off = pump.handle_action(json::parse(R"({"device_id":1,"action":2})"), 1);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->changed);
  EXPECT_FALSE(pump.inner.recorded[0].ml_done.record);
  ASSERT_TRUE(pump.handle_action(json::parse(R"({"device_id":1,"action":2,"record":true})"), 1));
  for (const auto& recorded : pump.inner.recorded) {
    EXPECT_TRUE(recorded.ml_done.record && recorded.ml_min.record && recorded.status.record && recorded.mode.record);
  }
  ASSERT_TRUE(pump.handle_action(action(1, 3, R"({"commands":[[0,1,3,30,null,null]]})"), 1));
  auto stream = pump.to_recordable_stream(1000);
  // Each key holds [time, value]: md for ml_done, mm for ml_min (30 on the running channel 0), d
  // for status (1 there) and m for mode (0, continuous).
  EXPECT_EQ(stream.to_json().value(),
            json::parse(R"({"md0":[1000,0.0],"mm0":[1000,30.0],"d0":[1000,1],"m0":[1000,0],"md1":[1000,0.0],"mm1":[1000,0.0],"d1":[1000,0],"m1":[1000,0]})"));
  // Nothing changed since the stream at 1000, so the stream at 1100 has no data.
  EXPECT_FALSE(pump.to_recordable_stream(1100).has_data());
}

}  // namespace
}  // namespace devices_peristaltic_test
