/*
 * Tests compute_pid on exact numbers and pid_tick_user, which feeds one user's controllers from
 * device values and turns their outputs into device commands. armed() gives a baseline controller
 * due one second after t0, so most cases compute at t0 + 1s with error 10 minus input. Each table
 * row edits a fresh copy, then the loop checks the returned step, the output and which Pid fields
 * that step may change. PidSetup builds a user's setup with fake devices and controllers for the
 * tick tests.
 */
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/device_hal/pid_tick.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/fake_device.h"

namespace device_hal_pid_test {
namespace {

using namespace std::chrono_literals;
namespace device_hal = kx_bg::device_hal;
using common::types::user::UserId;
using device_hal::PidStep;
using kx_types::pid::controller::Pid;

// A fixed instant past the default Instant, used as the arming time of every controller here.
const kx_bg::runtime::Instant t0 = kx_bg::runtime::Instant{} + 100h;

// Armed at t0 with a 1 s interval; one entry: kp 2, the rest at their defaults; setpoint 10.
Pid armed() {
  Pid pid;
  pid.enabled = true;
  pid.update_interval = 1s;
  // A last tick at t0 with a 1 s interval makes t0 + 1s the first due time; a reset last_tick
  // instead arms on the first call.
  pid.last_tick = t0;
  pid.setpoint = 10;
  kx_types::pid::controller::Controller entry;
  entry.controller.kp = 2;
  pid.schedule.push_back(entry);
  return pid;
}

// One row: the edit applied over armed(), the input, the optional current value of the output
// device, and the expected step and output.
struct ComputeCase {
  std::string name;
  std::function<void(Pid&)> set;
  double input;
  std::optional<double> current;
  PidStep step;
  double output;
};

TEST(ComputePidTest, ExamplesGiveExactOutputs) {
  // Reference to the single schedule entry's gains so rows can edit them in place.
  auto gains = [](Pid& pid) -> auto& { return pid.schedule[0].controller; };
  // With setpoint 10 and kp 2, input 7 gives error 3 and output 6. The rows vary one gain from
  // there: p_limit 5 caps 6 at 5. ki 1 over 1 s adds 3, clamped to i_limit 2, for 8. An integral
  // of 50 is kept because error 2 exceeds integral_valid 1, giving 4 + 50 = 54. kd 1 on an input
  // rising from 6 to 7 subtracts 1 for 5, or 0.5 under d_limit for 5.5. bias adds 0.25.
  const std::vector<ComputeCase> cases = {
      {"proportional", [](Pid&) {}, 7, std::nullopt, PidStep::Computed, 6},
      {"p_limit", [&](Pid& p) { gains(p).p_limit = 5; }, 7, std::nullopt, PidStep::Computed, 5},
      {"integral in window, clamped by i_limit",
       [&](Pid& p) { gains(p).ki = 1; gains(p).i_limit = 2; }, 7, std::nullopt, PidStep::Computed, 8},
      {"integral outside integral_valid keeps its value beyond i_limit",
       [&](Pid& p) { p.integral_term = 50; gains(p).ki = 1; gains(p).i_limit = 10; gains(p).integral_valid = 1; }, 8,
       std::nullopt, PidStep::Computed, 54},
      {"derivative on the input", [&](Pid& p) { gains(p).kd = 1; p.last_input = 6; }, 7, std::nullopt,
       PidStep::Computed, 5},
      {"d_limit", [&](Pid& p) { gains(p).kd = 1; gains(p).d_limit = 0.5; p.last_input = 6; }, 7, std::nullopt,
       PidStep::Computed, 5.5},
      {"bias", [&](Pid& p) { gains(p).bias = 0.25; }, 7, std::nullopt, PidStep::Computed, 6.25},
      {"beta and linearity", [&](Pid& p) { gains(p).beta = 0.5; gains(p).linearity = 0; }, 7, std::nullopt,
       PidStep::Computed, -8},
      {"linearity above 1 counts as 1", [&](Pid& p) { gains(p).linearity = 3; }, 7, std::nullopt, PidStep::Computed, 6},
      {"delta_limit around the output device's value", [&](Pid& p) { gains(p).delta_limit = -1; }, 5, 4.0,
       PidStep::Computed, 5},
      {"delta_limit without value or previous output", [&](Pid& p) { gains(p).delta_limit = 1; }, 5, std::nullopt,
       PidStep::Computed, 1},
      {"delta_limit around the previous output",
       [&](Pid& p) { gains(p).delta_limit = 1; p.last_output = kx_types::pid::controller::PidOutput{0, 0, 0, 3, t0}; },
       5, std::nullopt, PidStep::Computed, 4},
      {"lower bound", [](Pid& p) { p.output_limits = {0.0, 100.0}; }, 11.5, std::nullopt, PidStep::Computed, 0},
      {"upper bound", [&](Pid& p) { p.output_limits = {0.0, 100.0}; gains(p).kp = 40; }, 7, std::nullopt,
       PidStep::Computed, 100},
      {"negative p_limit does not crash", [&](Pid& p) { gains(p).p_limit = -5; }, 7, std::nullopt, PidStep::Computed, -5},
      {"dead zone", [&](Pid& p) { gains(p).dead_zone = 0.5; }, 9.8, std::nullopt, PidStep::DeadZone, 0},
      {"disabled", [](Pid& p) { p.enabled = false; }, 7, std::nullopt, PidStep::Skipped, 0},
      {"no entry applies", [&](Pid& p) { p.schedule[0].schedule.process = std::pair{0.0, 5.0}; }, 7, std::nullopt,
       PidStep::Skipped, 0},
      {"control window ignored without output value",
       [&](Pid& p) { p.schedule[0].schedule.control = std::pair{50.0, 60.0}; }, 7, std::nullopt, PidStep::Computed, 6},
      {"control window tested with output value",
       [&](Pid& p) { p.schedule[0].schedule.control = std::pair{50.0, 60.0}; }, 7, 1.0, PidStep::Skipped, 0},
      {"setpoint_range 0 is not a number", [&](Pid& p) { gains(p).setpoint_range = 0; }, 7, std::nullopt,
       PidStep::NotFinite, 0},
  };
  // The rows also cover delta_limit: around the output device's value 4 it gives 5 for a limit
  // given as -1. Without value or previous output, 10 becomes 1 around zero, and around a previous
  // output of 3 it gives 4. output_limits clamp -3 to 0 for input 11.5 and 120 to 100 for kp 40.
  // Error 0.2 inside dead_zone 0.5 gives DeadZone. Input 7 outside process window 0 to 5, or
  // output value 1 outside control window 50 to 60, gives Skipped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh armed() so no state leaks between rows; before is kept to
    // compare what the step changed.
    Pid pid = armed();
    c.set(pid);
    const Pid before = pid;
    // Computed exactly one interval after arming, so every row is due.
    const auto computed = device_hal::compute_pid(pid, c.input, c.current, t0 + 1s);
    EXPECT_EQ(computed.step, c.step);
    switch (c.step) {
      // A computed step records the output with its time, the input, the tick time and schedule
      // entry 0 as active.
      case PidStep::Computed:
        EXPECT_EQ(computed.output, c.output);
        ASSERT_TRUE(pid.last_output);
        EXPECT_EQ(pid.last_output->output, c.output);
        EXPECT_EQ(pid.last_output->ticks, t0 + 1s);
        EXPECT_EQ(pid.last_input, c.input);
        EXPECT_EQ(pid.last_tick, t0 + 1s);
        EXPECT_EQ(pid.active_schedule, 0u);
        break;
      // A dead-zone step records the input but leaves the integral alone and sets no previous
      // output.
      case PidStep::DeadZone:
        EXPECT_EQ(pid.integral_term, before.integral_term);
        EXPECT_FALSE(pid.last_output);
        EXPECT_EQ(pid.last_input, c.input);
        break;
      // A non-finite result is returned, but none of the controller's history is updated.
      case PidStep::NotFinite:
        EXPECT_FALSE(std::isfinite(computed.output));
        EXPECT_EQ(pid.last_output, before.last_output);
        EXPECT_EQ(pid.last_input, before.last_input);
        EXPECT_EQ(pid.integral_term, before.integral_term);
        break;
      // Skipped, and any other step, must leave the Pid exactly as it was.
      default:
        EXPECT_EQ(pid, before);
        break;
    }
  }
}

TEST(ComputePidTest, FirstComputationComesOneIntervalAfterArming) {
  Pid pid = armed();
  // Without a last tick the first call only arms at t0; the step is due one full interval later,
  // so 999 ms after is skipped and 1 s after computes.
  pid.last_tick.reset();
  EXPECT_EQ(device_hal::compute_pid(pid, 7, std::nullopt, t0).step, PidStep::Armed);
  EXPECT_EQ(pid.last_tick, t0);
  EXPECT_EQ(device_hal::compute_pid(pid, 7, std::nullopt, t0 + 999ms).step, PidStep::Skipped);
  EXPECT_EQ(device_hal::compute_pid(pid, 7, std::nullopt, t0 + 1s).step, PidStep::Computed);
}

TEST(ComputePidTest, DeadZoneLeavesNoPreviousOutputForTheNextComputation) {
  Pid pid = armed();
  pid.schedule[0].controller.dead_zone = 0.5;
  pid.schedule[0].controller.delta_limit = 1;
  // This previous output of 3 would let the next step reach 4 under delta_limit 1.
  pid.last_output = kx_types::pid::controller::PidOutput{0, 0, 0, 3, t0};
  EXPECT_EQ(device_hal::compute_pid(pid, 9.8, std::nullopt, t0 + 1s).step, PidStep::DeadZone);
  // Without a previous output the change limit is taken around zero, not around 3.
  const auto next = device_hal::compute_pid(pid, 5, std::nullopt, t0 + 2s);
  EXPECT_EQ(next.step, PidStep::Computed);
  EXPECT_EQ(next.output, 1);
}

TEST(ComputePidTest, NoTimeElapsedGivesNoDerivative) {
  Pid pid = armed();
  pid.update_interval = 0s;
  pid.schedule[0].controller.kd = 1;
  pid.last_input = 6;
  // With a zero interval the step is due at t0 itself, so no time has elapsed; despite kd 1 and an
  // input change from 6 to 7 the derivative is 0, leaving kp 2 times error 3.
  const auto computed = device_hal::compute_pid(pid, 7, std::nullopt, t0);
  EXPECT_EQ(computed.step, PidStep::Computed);
  EXPECT_EQ(computed.output, 6);
  EXPECT_EQ(pid.last_output->d, 0);
}

// One user's setup with fake devices and controllers driven by the PID tick.
struct PidSetup {
  kx_app_lib::setup::Setup setup;
  // One behaviour shared by every fake of the setup, so actions count across all devices.
  std::shared_ptr<kx_bg::testing::FakeBehaviour> behaviour = std::make_shared<kx_bg::testing::FakeBehaviour>();

  // Inserts a fake owned by user 1 whose get_live answers live for every accessor; the returned
  // reference is used only to set that value.
  kx_bg::testing::FakeDevice& device(std::uint8_t id, std::optional<double> live) {
    auto devices = setup.devices();
    auto& fake = kx_bg::testing::insert_fake(devices, id, UserId::user(1), behaviour);
    fake.live = live;
    return fake;
  }
  // A controller from device `in` to device `out`, armed at t0, kp 2, setpoint 10.
  void controller(std::uint8_t in, std::uint8_t out, std::uint8_t output_kind = 0) {
    kx_types::pid::messages::CreatePidControllersMessage create;
    kx_types::pid::messages::ControllerCreateMessage message;
    // Names follow the count of existing controllers, so the first is c0, as the not-a-number log
    // line expects.
    message.name = "c" + std::to_string(setup.pid().ids().size());
    message.input = {0, 0, in, 0};
    message.output = {0, 0, out, 0};
    create.controllers.push_back(message);
    auto created = setup.pid().insert_from_create_message(setup.devices(), create);
    ASSERT_TRUE(created);
    // Takes the first created controller and replaces its Pid with armed(), so the tick computes
    // at t0 + 1s, then sets its output accessor kind.
    auto entry = setup.pid().get_mut(created->begin()->first);
    (*entry)->pid = armed();
    (*entry)->output.kind = output_kind;
  }
};

TEST(PidTickTest, ComputedControllersSendTheirCommands) {
  PidSetup user;
  user.device(1, 7.0);
  user.device(2, std::nullopt);
  user.controller(1, 2);
  // Device 1 reads 7, so the controller computes and its output becomes one command through the
  // fake's handle_action.
  auto commands = device_hal::pid_tick_user(user.setup, t0 + 1s);
  ASSERT_TRUE(commands);
  EXPECT_EQ(commands->size(), 1u);
  EXPECT_EQ(user.behaviour->actions.load(), 1);
}

TEST(PidTickTest, MissingInputDeviceSkipsTheControllerUntouched) {
  PidSetup user;
  user.device(1, 7.0);
  user.device(2, std::nullopt);
  user.controller(1, 2);
  // The input device is removed after creation; controller 0 must then be skipped with no command
  // and its Pid unchanged.
  user.setup.devices().delete_device(1);
  const Pid before = (*user.setup.pid().get(0))->pid;
  auto commands = device_hal::pid_tick_user(user.setup, t0 + 1s);
  ASSERT_TRUE(commands);
  EXPECT_TRUE(commands->empty());
  EXPECT_EQ((*user.setup.pid().get(0))->pid, before);
}

TEST(PidTickTest, InvalidOutputAccessorAbandonsTheUsersTick) {
  kx_bg::log::Capture capture;
  PidSetup user;
  user.device(1, 7.0);
  user.device(2, std::nullopt);
  user.controller(1, 2);
  user.controller(1, 2, 11);  // no such accessor kind
  // One bad controller makes the whole tick return no value, so the first controller's command is
  // not returned either; only the error is logged.
  EXPECT_FALSE(device_hal::pid_tick_user(user.setup, t0 + 1s));
  EXPECT_EQ(capture.texts("kx_bg::device_hal"), (std::vector<std::string>{"Custom(\"Invalid accessor kind\")"}));
}

TEST(PidTickTest, NotFiniteOutputIsLoggedAndNotSent) {
  kx_bg::log::Capture capture;
  PidSetup user;
  user.device(1, 7.0);
  user.device(2, std::nullopt);
  user.controller(1, 2);
  (*user.setup.pid().get_mut(0))->pid.schedule[0].controller.setpoint_range = 0;
  auto commands = device_hal::pid_tick_user(user.setup, t0 + 1s);
  ASSERT_TRUE(commands);
  EXPECT_TRUE(commands->empty());
  EXPECT_EQ(user.behaviour->actions.load(), 0);
  const auto errors = capture.texts("kx_bg::device_hal");
  ASSERT_EQ(errors.size(), 1u);
  // The single error line names the controller by id and name.
  EXPECT_TRUE(errors[0].starts_with("DeviceHal: PID controller 0 (c0) computed an output that is not a number"));
}

}  // namespace
}  // namespace device_hal_pid_test
