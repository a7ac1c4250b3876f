/*
 * Checks how simulation_tick limits error logging for devices whose update fails on every tick.
 * Ticking holds a log capture, a HalFixture and the SimFailureLog that simulation_tick reads and
 * updates across calls. It advances the fixture's manual clock by 100 ms after each tick, so a
 * span of 150 s means 1500 ticks.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/device_hal/sim_tick.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/fake_device.h"
#include "kx-bg/tests/hal_fixture.h"

namespace device_hal_sim_failure_test {
namespace {

using namespace std::chrono_literals;
namespace device_hal = kx_bg::device_hal;
using common::types::user::UserId;
using kx_bg::testing::FakeBehaviour;
using kx_bg::testing::HalFixture;
using kx_bg::testing::insert_fake;

struct Ticking {
  kx_bg::log::Capture capture;
  HalFixture hal;
  device_hal::SimFailureLog failures;

  // Ticks every 100 ms, as the default simulation period does, for `span`.
  void tick_for(std::chrono::milliseconds span) {
    for (auto at = 0ms; at < span; at += 100ms) {
      device_hal::simulation_tick(hal.context(), failures);
      hal.clock->advance(100ms);
    }
  }
  // Keeps only the device_hal records, with their level and text.
  std::vector<kx_bg::log::Record> lines() const {
    std::vector<kx_bg::log::Record> out;
    for (const auto& record : capture.records()) {
      if (record.target == "kx_bg::device_hal") out.push_back(record);
    }
    return out;
  }
};

TEST(SimulationTickFailures, ADeviceThatKeepsFailingIsLoggedOnceAndThenOnceAMinute) {
  Ticking t;
  auto failing = std::make_shared<FakeBehaviour>();
  failing->fail = true;
  auto devices = t.hal.state.get_device_list(UserId::user(1));
  insert_fake(devices, 4, UserId::user(1), failing);

  t.tick_for(150s);
  // 150 s at 100 ms gives 1500 ticks, each one counted although all of them fail.
  EXPECT_EQ(failing->ticks.load(), 1500);
  const auto lines = t.lines();
  // Logged at tick 0, then at ticks 600 and 1200, once a minute; the 599 failures between each
  // pair go unlogged, and tick 1800 is never reached.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.level, spdlog::level::err);
  EXPECT_EQ(lines[0].text, "Custom(\"fake failure\")");
  EXPECT_EQ(lines[1].text,
            "Custom(\"fake failure\") (failing on every tick: 599 more failures of this device not logged)");
  EXPECT_EQ(lines[2].text, lines[1].text);
}

TEST(SimulationTickFailures, EachDeviceHasItsOwnStreakAndASuccessEndsIt) {
  Ticking t;
  auto first = std::make_shared<FakeBehaviour>();
  auto second = std::make_shared<FakeBehaviour>();
  first->fail = true;
  second->fail = true;
  auto devices = t.hal.state.get_device_list(UserId::user(1));
  insert_fake(devices, 1, UserId::user(1), first);
  auto others = t.hal.state.get_device_list(UserId::user(2));
  // Both devices have id 1 but different owners, so each needs its own streak.
  insert_fake(others, 1, UserId::user(2), second);

  t.tick_for(1s);
  EXPECT_EQ(t.lines().size(), 2u) << "one first failure per device";

  first->fail = false;
  t.tick_for(1s);
  first->fail = true;
  t.tick_for(1s);
  // Device 1 failing again after a success is logged at once, while device 2's streak stays quiet
  // within its minute.
  EXPECT_EQ(t.lines().size(), 3u) << "a device failing again after a success is logged at once";

  // A device that is gone and comes back under its id starts afresh as well.
  devices.delete_device(1);
  t.tick_for(200ms);
  insert_fake(devices, 1, UserId::user(1), first);
  t.tick_for(200ms);
  EXPECT_EQ(t.lines().size(), 4u);
}

}  // namespace
}  // namespace device_hal_sim_failure_test
