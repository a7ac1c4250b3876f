// The operations every channelled kind shares, seen through the solenoid valve: naming, the
// recording decision, the recording switch and the e-stop cache.

#include <gtest/gtest.h>

#include <limits>

#include "kx-core/kx-devices/src/ph/records.h"
#include "kx-core/kx-devices/src/pump/peristaltic/records.h"
#include "kx-core/kx-devices/src/valve/pinch/records.h"
#include "kx-core/kx-devices/src/valve/solenoid/device.h"
#include "kx-core/kx-devices/src/virtual_device/device.h"
#include "kx-core/kx-types/device/temp_device.h"

namespace devices_common_forms_test {
namespace {

using common::interface::Interface;
using common::types::user::UserId;
using kx_devices::valve::solenoid::SolenoidValve;

// An unnamed device is named after its registry name plus its id padded to six digits. A given
// name of up to 32 bytes is kept as is, and a longer one leaves the name empty. assign_id also
// sets the user and the virtual device id.
TEST(CommonForms, AnUnnamedDeviceIsNamedAfterItsKindAndSixDigitId) {
  struct Case {
    std::uint8_t id;
    std::optional<std::string> name;
    std::string expected;
  };
  const Case cases[] = {
      {3, std::nullopt, "solenoid_valve_000003"},
      {254, std::nullopt, "solenoid_valve_000254"},
      {0, std::nullopt, "solenoid_valve_000000"},
      {3, "ten bytes!", "ten bytes!"},
      {3, std::string(32, 'n'), std::string(32, 'n')},
      {3, std::string(40, 'n'), ""},  // too long for a device name: left empty
  };
  for (const auto& c : cases) {
    auto valve = SolenoidValve::make(1, Interface::Sim);
    // The arguments are the id, the user, the optional name and the virtual device id.
    valve.assign_id(c.id, UserId::user(9), c.name, 7);
    EXPECT_EQ(valve.base().name, c.expected);
    EXPECT_EQ(valve.base().device_id, c.id);
    EXPECT_EQ(valve.base().user_id, UserId::user(9));
    EXPECT_EQ(valve.base().virtual_device_id, 7);
  }
  // A virtual device follows the same six-digit pattern with its own type name.
  kx_devices::virtual_device::VirtualDevice composite;
  composite.base_ = common::device::DeviceBase::from_type(common::device::kinds::Type::VirtualDevice);
  composite.assign_id(12, UserId::lab(), std::nullopt, std::nullopt);
  EXPECT_EQ(composite.base().name, "virtual_device_000012");
  // The placeholder of an announced device keeps the interface's two-digit default.
  kx_types::device::TempDevice placeholder;
  // The type text is set directly, so the name is built from "unknown".
  placeholder.base_.type.assign("unknown");
  placeholder.assign_id(7, UserId::lab(), std::nullopt, std::nullopt);
  EXPECT_EQ(placeholder.base().name, "unknown_07");
}

// The emitted values of channel 0 over a run of samples.
std::vector<bool> emitted(SolenoidValve& valve, const std::vector<std::pair<std::int64_t, std::uint8_t>>& samples) {
  // Sets channel 0's live position, then builds the recordable stream at `time`. Each result is
  // true when channel 0 carries a value, and that value must be exactly this time and position.
  std::vector<bool> out;
  for (const auto& [time, position] : samples) {
    valve.inner.live[0].position = position;
    auto stream = valve.to_recordable_stream(time);
    const auto& channels = std::get<kx_types::recordable::types::valve::solenoid::Stream>(stream.value);
    out.push_back(channels.at(0).value.has_value());
    if (channels[0].value) {
      EXPECT_EQ(*channels[0].value, (kx_types::recordable::RecordedEntry<std::uint8_t>{time, position}));
    }
  }
  return out;
}

// Recording is switched on and channel 0's rule is set per case; the run of samples shows which
// ones are emitted. EveryN 3 emits every third sample, starting with the third. EveryN 0 and
// EveryN 1 both emit every sample. OnChange emits the first sample and each one that differs from
// the one before.
TEST(CommonForms, TheRecordingDecision) {
  using namespace kx_types::recordable;
  const std::int64_t t = 1'700'000'000'000;
  // Builds `count` samples 100 ms apart from t, all with the same value.
  auto every_100ms = [&](int count, std::uint8_t value = 1) {
    std::vector<std::pair<std::int64_t, std::uint8_t>> samples;
    for (int i = 0; i < count; ++i) samples.emplace_back(t + i * 100, value);
    return samples;
  };
  struct Case {
    const char* name;
    RecordableType kind;
    std::vector<std::pair<std::int64_t, std::uint8_t>> samples;
    std::vector<bool> expected;
  };
  // In the last case the emitted samples fall at t, t+1100 and t+2200. The sample at exactly
  // t+1000 is skipped, so the gap must be greater than the interval.
  const Case cases[] = {
      {"Everytime", Everytime{}, every_100ms(3), {true, true, true}},
      {"EveryN 3", EveryN{3}, every_100ms(9), {false, false, true, false, false, true, false, false, true}},
      {"EveryN 0", EveryN{0}, every_100ms(3), {true, true, true}},
      {"EveryN 1", EveryN{1}, every_100ms(3), {true, true, true}},
      {"OnChange", OnChange{}, {{t, 1}, {t + 1, 1}, {t + 2, 2}, {t + 3, 2}}, {true, false, true, false}},
      {"Interval 1000 every 1500 ms", Interval{1000}, {{t, 1}, {t + 1500, 1}, {t + 3000, 1}}, {true, true, true}},
      // Measured from the last recorded sample: a value sampled faster than the interval is still
      // recorded once per interval.
      {"Interval 1000 every 100 ms", Interval{1000}, every_100ms(23),
       {true,  false, false, false, false, false, false, false, false, false, false, true,
        false, false, false, false, false, false, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    auto valve = SolenoidValve::make(1, Interface::Sim);
    // Recording must be on, since with it off nothing is emitted, as the next test shows.
    valve.update_recordable(true);
    valve.inner.recorded[0].position.kind = c.kind;
    EXPECT_EQ(emitted(valve, c.samples), c.expected) << c.name;
  }
}

// With recording off, no sample is emitted under any of the three rules. Channel 0's recorded
// state also compares equal before and after the run.
TEST(CommonForms, RecordingOffLeavesTheStateAsItIs) {
  using namespace kx_types::recordable;
  for (RecordableType kind : {RecordableType{EveryN{3}}, RecordableType{Interval{10}}, RecordableType{OnChange{}}}) {
    auto valve = SolenoidValve::make(1, Interface::Sim);
    valve.inner.recorded[0].position.kind = kind;
    const auto before = valve.inner.recorded[0];
    EXPECT_EQ(emitted(valve, {{5000, 1}, {9000, 2}}), (std::vector<bool>{false, false}));
    EXPECT_EQ(valve.inner.recorded[0], before);
  }
}

// A channelled kind answers with its kind code (4 here), its channel count and its registry name,
// and its live state serialises as one {"p":0} per channel. update_recordable sets record on every
// channel and returns what it was given here. clear_cache empties the cached value.
TEST(CommonForms, TheCommonAnswersOfAChannelledKind) {
  auto valve = SolenoidValve::make(2, Interface::Sim);
  EXPECT_EQ(valve.kind(), 4);
  EXPECT_EQ(valve.size(), 2u);
  EXPECT_EQ(valve.registry_name(), "solenoid_valve");
  EXPECT_EQ(nlohmann::json(valve.into_live()), nlohmann::json::parse(R"([{"p":0},{"p":0}])"));
  EXPECT_TRUE(valve.update_recordable(true));
  for (const auto& recorded : valve.inner.recorded) EXPECT_TRUE(recorded.position.record);
  EXPECT_FALSE(valve.update_recordable(false));
  for (const auto& recorded : valve.inner.recorded) EXPECT_FALSE(recorded.position.record);
  valve.inner.cached = true;
  valve.clear_cache();
  EXPECT_FALSE(valve.inner.cached.has_value());
  // A state read with lists of unequal lengths streams the channels both lists have.
  valve.inner.recorded.pop_back();
  valve.update_recordable(true);
  auto stream = valve.to_recordable_stream(1);
  EXPECT_EQ(std::get<kx_types::recordable::types::valve::solenoid::Stream>(stream.value).size(), 1u);
}

// required_floats_finite is false when a required float or double is NaN or infinite. A default
// pump live state, a default peristaltic static state and a pinch position of 0.5 all pass.
TEST(CommonForms, RequiredFloatsMustStayFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  using kx_devices::required_floats_finite;
  kx_devices::pump::peristaltic::Live pump;
  EXPECT_TRUE(required_floats_finite(pump));
  pump.ml_min = inf;
  EXPECT_FALSE(required_floats_finite(pump));
  pump.ml_min = 1.0f;
  pump.ml_done = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(required_floats_finite(pump));
  EXPECT_FALSE(required_floats_finite(kx_devices::valve::pinch::Live{nan}));
  EXPECT_TRUE(required_floats_finite(kx_devices::valve::pinch::Live{0.5f}));
  // An optional reading that is not a number is written as null, which reads back as absent.
  EXPECT_TRUE(required_floats_finite(kx_devices::ph::Live{nan}));
  EXPECT_TRUE(required_floats_finite(kx_devices::pump::peristaltic::Static{}));
}

}  // namespace
}  // namespace devices_common_forms_test
