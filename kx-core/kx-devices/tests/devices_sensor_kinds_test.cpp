// The sensor and valve kinds side by side: how each is made, its simulation parameters and
// signals, its board frames, units and accessors, and which actions it reads.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kx-core/common/types/debug_text.h"
#include "kx-core/kx-devices/src/balance/action.h"
#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/pressure/transducer/action.h"
#include "kx-core/kx-devices/src/sim/random.h"
#include "kx-core/kx-devices/src/valve/pinch/action.h"
#include "kx-core/kx-devices/tests/devices_board_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-protocol/command/sensor/ph.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/command/valve/valve.h"

namespace devices_sensor_kinds_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using common::interface::InterfaceMessage;
using devices_test::error_text;
using devices_test::frame_from_board;
using nlohmann::json;

// Builds a device through the factory from a test add message. A failed creation is recorded as a
// test failure and yields nullptr.
std::unique_ptr<kx_types::device::Device> make(Type type, std::size_t channels, std::uint16_t sub_kind = 0,
                                               Interface interface = Interface::Sim) {
  auto made = kx_devices::create_device(devices_test::add_message(type, channels, sub_kind, interface));
  EXPECT_TRUE(made.has_value());
  return made ? std::move(made->device) : nullptr;
}

// The device's written JSON, whose "live", "config" and "recorded" entries the tests read.
json written(const kx_types::device::Device& device) { return kx_types::device::to_value(device); }

// Always draws the same number: the noise term is then known.
class FixedRandom final : public kx_devices::sim::RandomSource {
 public:
  explicit FixedRandom(float value) : value_(value) {}
  // The bounds are ignored, so every noise term equals the fixed value.
  float uniform(float, float) override { return value_; }

 private:
  float value_;
};

// Times count from the clock's epoch; ticks at 0 and 1000 ms are one second apart, the span the
// drift checks use.
InterfaceMessage tick_at(int ms) {
  return InterfaceMessage{InterfaceMessage::Sim{std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms)}};
}

TEST(SensorKinds, FactoryChoosesTheConfigurationByInterfaceAndSubKind) {
  struct Case {
    const char* name;
    Type type;
    std::size_t channels;
    std::uint16_t sub_kind;
    Interface interface;
    Interface base_interface;
    std::string live;
    std::string config;
  };
  // A nonzero sub-kind on a wire interface gives a simulated device with null readings, and mass
  // flow and temperature are simulated on any interface. Simulated channels start at fixed values
  // such as pH 7.0, 25.0 °C and an open valve at 1.0. Board channels start null, except the valve
  // and the test device, which start at 0. Config shapes differ by kind: some are a bare "Sim"
  // string, others a tagged object.
  const std::vector<Case> cases{
      {"pH simulated", Type::PhProbe, 2, 0, Interface::Sim, Interface::Sim, R"([{"v":7.0},{"v":7.0}])", R"({"type":"Sim"})"},
      {"pH board", Type::PhProbe, 1, 0, Interface::Serial, Interface::Serial, R"([{"v":null}])",
       R"({"type":"Kestrix","config":{"type":"Kestrix","config":{"protocol":0,"data":[{}]}}})"},
      {"pH simulated by sub-kind", Type::PhProbe, 1, 1, Interface::Serial, Interface::Sim, R"([{"v":null}])",
       R"({"type":"Sim"})"},
      {"balance simulated", Type::Balance, 1, 0, Interface::Sim, Interface::Sim, R"([{"g":0.0}])", R"({"type":"Sim"})"},
      {"Ohaus balance", Type::Balance, 3, 0, Interface::Pal, Interface::Pal, R"([{"g":null},{"g":null},{"g":null}])",
       R"({"type":"Ohaus","config":{"type":"Ohaus","config":{"protocol":0,"data":[{},{},{}]}}})"},
      {"balance simulated by sub-kind", Type::Balance, 1, 2, Interface::Pal, Interface::Sim, R"([{"g":null}])",
       R"({"type":"Sim"})"},
      {"pressure simulated", Type::PressureTransducer, 1, 0, Interface::Sim, Interface::Sim, R"([{"v":0.0}])", R"("Sim")"},
      {"SciLog transducer", Type::PressureTransducer, 2, 0, Interface::Pal, Interface::Pal, R"([{"v":null},{"v":null}])",
       R"({"SciLog":{"SciLog":{"protocol":0,"config":[{},{}]}}})"},
      {"mass flow simulated", Type::MassFlowMeter, 1, 0, Interface::Sim, Interface::Sim, R"([{"v":0.0}])", R"("Sim")"},
      {"mass flow on a wire is still simulated", Type::MassFlowMeter, 1, 0, Interface::Can, Interface::Sim,
       R"([{"v":null}])", R"("Sim")"},
      {"temperature simulated", Type::TemperatureProbe, 1, 0, Interface::Sim, Interface::Sim, R"([{"c":25.0}])",
       R"({"type":"Sim"})"},
      {"temperature on a wire is still simulated", Type::TemperatureProbe, 1, 0, Interface::Can, Interface::Sim,
       R"([{"c":null}])", R"({"type":"Sim"})"},
      {"pinch simulated", Type::PinchValve, 2, 0, Interface::Sim, Interface::Sim, R"([{"p":1.0},{"p":1.0}])", R"("Sim")"},
      {"pinch board", Type::PinchValve, 2, 0, Interface::Can, Interface::Can, R"([{"p":0.0},{"p":0.0}])",
       R"({"Kestrix":{"Kestrix":{"protocol":0,"config":[{},{}]}}})"},
      {"pinch simulated by sub-kind", Type::PinchValve, 1, 1, Interface::Can, Interface::Sim, R"([{"p":0.0}])", R"("Sim")"},
      {"test simulated", Type::TestDevice, 1, 0, Interface::Sim, Interface::Sim, R"([{"v":0,"r":0}])", R"({"type":"Sim"})"},
      {"test board", Type::TestDevice, 2, 0, Interface::Ethernet, Interface::Ethernet, R"([{"v":0,"r":0},{"v":0,"r":0}])",
       R"({"type":"Kestrix","config":{"type":"TestDevice","config":{"protocol":0,"data":[{"roc":100},{"roc":100}]}}})"},
      {"test simulated by sub-kind", Type::TestDevice, 1, 1, Interface::Can, Interface::Sim, R"([{"v":0,"r":0}])",
       R"({"type":"Sim"})"},
      {"OD simulated", Type::OpticalDensity, 1, 0, Interface::Sim, Interface::Sim,
       R"([{"od":0.0,"t":120000.0,"n":120000.0,"m":0.5}])", R"({"type":"Sim"})"},
      {"OD simulated by sub-kind", Type::OpticalDensity, 1, 1, Interface::Can, Interface::Sim,
       R"([{"od":null,"t":null,"n":null,"m":null}])", R"({"type":"Sim"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = make(c.type, c.channels, c.sub_kind, c.interface);
    ASSERT_NE(device, nullptr);
    // The base interface is the factory's choice, which may differ from the one asked for.
    EXPECT_EQ(device->base().interface, c.base_interface);
    EXPECT_EQ(device->size(), c.channels);
    const json object = written(*device);
    EXPECT_EQ(object.at("live"), json::parse(c.live));
    EXPECT_EQ(object.at("config"), json::parse(c.config));
  }
}

TEST(SensorKinds, BoardOpticalDensityStartsUncalibrated) {
  auto device = make(Type::OpticalDensity, 2, 0, Interface::Can);
  const json zero_fit = json::parse(R"({"p0":0.0,"p1":0.0,"p2":0.0})");
  const json zero_point = json::parse(R"({"tx":0.0,"od":0.0,"mcfarland":0.0})");
  // A board config nests three "config" levels before the per-channel data.
  const json data = written(*device).at("config").at("config").at("config").at("data");
  ASSERT_EQ(data.size(), 2u);
  for (const auto& channel : data) {
    // Each channel has five calibration points and two fits, all zero.
    EXPECT_EQ(channel.at("points"), json::array({zero_point, zero_point, zero_point, zero_point, zero_point}));
    EXPECT_EQ(channel.at("od_tx_fit"), zero_fit);
    EXPECT_EQ(channel.at("mcfarland_tx_fit"), zero_fit);
  }
}

// A kind's simulation keys come in triples of value, rate of change and noise, one triple per
// signal. Noises, mins and maxes hold one entry per signal, so optical density has twelve keys for
// four signals.
struct SimKind {
  const char* name;
  Type type;
  std::vector<std::string> displays;  // channel 1's texts, in order
  std::vector<std::string> keys;
  std::vector<float> noises;  // the default noise of each value
  std::vector<float> mins;
  std::vector<float> maxes;
};

const std::vector<SimKind>& sim_kinds() {
  // Built once on the first call and shared by the tests below.
  static const std::vector<SimKind> kinds{
      {"pH", Type::PhProbe, {"pH Probe 1 value (pH)", "pH Probe 1 ROC (pH/s)", "pH Probe 1 noise (pH)"},
       {"value", "roc", "noise"}, {0.01f}, {0.0f}, {14.0f}},
      {"balance", Type::Balance, {"Balance 1 value (g)", "Balance 1 ROC (g/s)", "Balance 1 noise (g)"},
       {"value", "roc", "noise"}, {0.1f}, {-8000.0f}, {8000.0f}},
      {"pressure", Type::PressureTransducer,
       {"Pressure 1 value (torr)", "Pressure 1 ROC (torr/s)", "Pressure 1 noise (torr)"}, {"value", "roc", "noise"},
       {0.1f}, {-8000.0f}, {8000.0f}},
      {"mass flow", Type::MassFlowMeter,
       {"Mass flow 1 value (mL/min)", "Mass flow 1 ROC (mL/min/s)", "Mass flow 1 noise (mL/min)"},
       {"value", "roc", "noise"}, {0.01f}, {-100.0f}, {100.0f}},
      {"temperature", Type::TemperatureProbe, {"Probe 1 value (°C)", "Probe 1 ROC (°C/s)", "Probe 1 noise (°C)"},
       {"value", "roc", "noise"}, {0.1f}, {-80.0f}, {200.0f}},
      {"optical density", Type::OpticalDensity,
       {"Probe 1 OD", "Probe 1 OD ROC (1/s)", "Probe 1 OD noise", "Probe 1 Tx (counts)", "Probe 1 Tx ROC (counts/s)",
        "Probe 1 Tx noise (counts)", "Probe 1 90° (counts)", "Probe 1 90° ROC (counts/s)", "Probe 1 90° noise (counts)",
        "Probe 1 McFarland (units)", "Probe 1 McFarland ROC (units/s)", "Probe 1 McFarland noise (counts)"},
       {"od_value", "od_roc", "od_noise", "tx_value", "tx_roc", "tx_noise", "90_value", "90_roc", "90_noise", "mc_value",
        "mc_roc", "mc_noise"},
       {0.0001f, 0.01f, 0.01f, 0.001f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 120000.0f, 120000.0f, 10.0f}},
  };
  return kinds;
}

TEST(SensorKinds, SimulationParametersListEveryValueOfEveryChannel) {
  for (const auto& kind : sim_kinds()) {
    SCOPED_TRACE(kind.name);
    auto device = make(kind.type, 2);
    auto params = device->get_sim_params();
    ASSERT_TRUE(params.has_value());
    const std::size_t per_channel = kind.keys.size();
    // Channel 0's entries come first, then channel 1's, so channel 1's key k sits at per_channel +
    // k.
    ASSERT_EQ(params->size(), 2 * per_channel);
    for (std::size_t k = 0; k < per_channel; ++k) {
      const json& p = (*params)[per_channel + k];
      EXPECT_EQ(p.at("display"), kind.displays[k]);
      EXPECT_EQ(p.at("key"), kind.keys[k]);
      EXPECT_EQ(p.at("index"), 1);
      EXPECT_EQ(p.at("dtype"), "float");
      // Position within a triple: 1 is the rate of change and 2 is the noise. For optical density,
      // k = 5 is tx_noise, the second signal's noise, so its default is noises[5 / 3] = noises[1]
      // = 0.01.
      if (k % 3 == 1) {
        EXPECT_EQ(p.at("value"), 0.0) << "no rate of change";
      }
      if (k % 3 == 2) {
        // Comparing through float_as_written matches the written form of the float default.
        EXPECT_EQ(p.at("value"), json(kx_json::float_as_written(kind.noises[k / 3]))) << "noise";
      }
    }
    EXPECT_EQ((*params)[0].at("index"), 0);
  }
}

TEST(SensorKinds, SimulationParametersAreAppliedByKeyToChannelsThatExist) {
  for (const auto& kind : sim_kinds()) {
    SCOPED_TRACE(kind.name);
    // Sub-kind 1 on CAN gives a simulated device whose channels start without a reading.
    auto device = make(kind.type, 2, 1, Interface::Can);  // simulated, without readings
    std::vector<kx_types::device::SimParam> params;
    const auto param = [&](const std::string& key, std::uint64_t index, json value) {
      kx_types::device::SimParam p;
      p.key = key;
      p.index = index;
      p.value = std::move(value);
      p.dtype = "float";
      params.push_back(p);
    };
    for (std::size_t k = 0; k < kind.keys.size(); k += 3) {
      // Only the value and the rate of each triple are usable. The noise text is not a number,
      // channel 2 does not exist and 1e39 exceeds the largest float, so none of those entries
      // changes anything.
      param(kind.keys[k], 1, 5.0);
      param(kind.keys[k + 1], 1, 0.5);
      param(kind.keys[k + 2], 1, "not a number");
      param(kind.keys[k], 2, 9.0);  // no channel 2
      param(kind.keys[k], 0, 1e39);  // beyond single precision
    }
    // An unknown key and an entry without an index are mixed in too.
    param("unknown", 0, 3.0);
    kx_types::device::SimParam no_index;
    no_index.key = kind.keys[0];
    no_index.value = 4.0;
    params.push_back(no_index);
    // Even with the unusable entries mixed in, set_sim_params returns an empty result.
    EXPECT_FALSE(device->set_sim_params(params).has_value());

    auto listed = device->get_sim_params();
    ASSERT_TRUE(listed.has_value());
    const std::size_t per_channel = kind.keys.size();
    for (std::size_t k = 0; k < per_channel; k += 3) {
      // Channel 0 was offered 1e39 and an index-less 4.0, and still reads null.
      EXPECT_EQ((*listed)[k].at("value"), nullptr) << "channel 0 keeps no value";
      EXPECT_EQ((*listed)[per_channel + k].at("value"), 5.0);
      EXPECT_EQ((*listed)[per_channel + k + 1].at("value"), 0.5);
      // The noise keeps its default because "not a number" was skipped.
      EXPECT_EQ((*listed)[per_channel + k + 2].at("value"), json(kx_json::float_as_written(kind.noises[k / 3])));
    }
  }
}

TEST(SensorKinds, BoardConfiguredSensorsHaveNoSimulationParameters) {
  // Board configurations of these kinds list no parameters, and a set call leaves the first
  // channel's first reading non-numeric.
  for (Type type : {Type::PhProbe, Type::Balance, Type::PressureTransducer, Type::OpticalDensity}) {
    auto device = make(type, 2, 0, Interface::Can);
    EXPECT_FALSE(device->get_sim_params().has_value()) << static_cast<int>(type);
    kx_types::device::SimParam p;
    p.key = "value";
    p.index = 0;
    p.value = 1.0;
    device->set_sim_params({p});
    // front() is the first value in channel 0's live object.
    EXPECT_FALSE(written(*device).at("live")[0].front().is_number()) << static_cast<int>(type);
  }
}

// Sets the first value of every channel and ticks once with a fixed noise draw.
nlohmann::ordered_json tick_first_values(kx_types::device::Device& device, const SimKind& kind, float value, float roc, float draw) {
  std::vector<kx_types::device::SimParam> params;
  for (std::uint64_t i = 0; i < device.size(); ++i) {
    for (std::size_t k = 0; k < kind.keys.size(); k += 3) {
      // Each channel gets every signal's value and rate of change. Noise stays at its default, and
      // FixedRandom fixes its draw.
      params.push_back({std::nullopt, kind.keys[k], i, value, "float"});
      params.push_back({std::nullopt, kind.keys[k + 1], i, roc, "float"});
    }
  }
  device.set_sim_params(params);
  FixedRandom random(draw);
  // Both updates run while scoped is alive, so each one draws from random.
  kx_devices::sim::ScopedRandomSource scoped(random);
  EXPECT_TRUE(device.update(tick_at(0)).has_value());
  EXPECT_TRUE(device.update(tick_at(1000)).has_value());
  // ordered_json keeps the declared key order. The bound checks rely on that order to pair each
  // value with its min or max by position.
  return device.into_live();  // the values in their declared order
}

TEST(SensorKinds, SignalsDriftJitterAndStayWithinTheirBounds) {
  for (const auto& kind : sim_kinds()) {
    SCOPED_TRACE(kind.name);
    const std::size_t values = kind.keys.size() / 3;
    {
      auto device = make(kind.type, 1);
      // 1e9 is far above every max, so each value clamps to its kind's max, checked in declared
      // order.
      const auto live = tick_first_values(*device, kind, 1e9f, 1.0f, 0.0f);
      std::size_t k = 0;
      for (const auto& [key, value] : live[0].items()) EXPECT_EQ(value, json(kx_json::float_as_written(kind.maxes[k++]))) << key;
      // One live value per signal: four for optical density, one for the other kinds.
      EXPECT_EQ(k, values);
    }
    {
      auto device = make(kind.type, 1);
      // -1e9 with no drift clamps each value to its min, for example -8000 g for the balance and 0
      // for pH.
      const auto live = tick_first_values(*device, kind, -1e9f, 0.0f, 0.0f);
      std::size_t k = 0;
      for (const auto& [key, value] : live[0].items()) EXPECT_EQ(value, json(kx_json::float_as_written(kind.mins[k++]))) << key;
    }
    {
      // Within the bounds: the first tick adds the drawn noise only, the second a second's drift
      // at the rate of change and the noise again.
      auto device = make(kind.type, 1);
      const auto live = tick_first_values(*device, kind, 0.5f, 0.25f, 0.001f);
      // 0.5 + 0.001 + 0.25 × 1 s + 0.001 = 0.752, summed as float; 0.752 is inside every kind's
      // bounds.
      for (const auto& [key, value] : live[0].items()) EXPECT_EQ(value.get<float>(), 0.5f + 0.001f + 0.25f + 0.001f) << key;
    }
  }
}

TEST(SensorKinds, TicksLeaveAbsentReadingsAbsentAndIgnoreOtherMessages) {
  for (const auto& kind : sim_kinds()) {
    SCOPED_TRACE(kind.name);
    auto device = make(kind.type, 1, 1, Interface::Can);
    // Sub-kind 1 on CAN: readings start null, and the ticks must not create any.
    const json before = written(*device).at("live");
    EXPECT_TRUE(device->update(tick_at(0)).has_value());
    EXPECT_TRUE(device->update(tick_at(500)).has_value());
    EXPECT_EQ(written(*device).at("live"), before);
    auto simulated = make(kind.type, 1);
    const json start = written(*simulated).at("live");
    // A virtual message is not a tick. The simulated device answers with a default response, and
    // its values stay as they were.
    auto outcome = simulated->update(InterfaceMessage{InterfaceMessage::Virtual{}});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, kx_types::device::UpdateResponse{});
    EXPECT_EQ(written(*simulated).at("live"), start);
  }
}

// ---- boards ----

struct StatusCase {
  const char* name;
  Type type;
  std::size_t channels;
  // frame_from_board takes the command code first, and outcome->command echoes it; here 6 carries
  // the status payloads and 0x200 is some other command.
  InterfaceMessage frame;
  // The expected error text, with "" for none.
  std::string error;
  // The live JSON after the frame, whether or not the frame succeeded.
  std::string live;  // after the frame
};

TEST(SensorKinds, StatusFramesSetChannelsInOrderAndStopPastTheLast) {
  using kx_protocol::command::Reading;
  // Readings apply channel by channel and stop at the first bad one, keeping what came before. A
  // surplus reading fails with Invalid Index at the first missing channel; an unknown unit or a
  // NaN fails with ProtocolDevice. For the balance, unit 2 reads as pounds (1 lb = 453.59238 g)
  // and unit 3 as kilograms (2.0 → 2000 g). For pressure, unit 1 reads as psi (1 psi = 51.71493
  // torr). Absent values leave null, and valve positions are stored unclamped.
  const std::vector<StatusCase> cases{
      {"pH two of two", Type::PhProbe, 2, frame_from_board(6, kx_protocol::command::ph::status::Commands{6.5f, std::nullopt}),
       "", R"([{"v":6.5},{"v":null}])"},
      {"pH three on two", Type::PhProbe, 2, frame_from_board(6, kx_protocol::command::ph::status::Commands{1.0f, 2.0f, 3.0f}),
       "Invalid Index: 2", R"([{"v":1.0},{"v":2.0}])"},
      {"pH fewer leave the rest", Type::PhProbe, 2, frame_from_board(6, kx_protocol::command::ph::status::Commands{4.0f}),
       "", R"([{"v":4.0},{"v":null}])"},
      {"balance pound", Type::Balance, 2,
       frame_from_board(6, std::vector<Reading>{{1.0f, std::uint8_t{2}}, {1.0f, std::nullopt}}), "",
       R"([{"g":453.59238},{"g":null}])"},
      {"balance unknown unit stops", Type::Balance, 2,
       frame_from_board(6, std::vector<Reading>{{2.0f, std::uint8_t{3}}, {1.0f, std::uint8_t{6}}}), "ProtocolDevice",
       R"([{"g":2000.0},{"g":null}])"},
      {"balance past the last", Type::Balance, 1,
       frame_from_board(6, std::vector<Reading>{{5.0f, std::uint8_t{0}}, {1.0f, std::uint8_t{0}}}), "Invalid Index: 1",
       R"([{"g":5.0}])"},
      {"pressure psi", Type::PressureTransducer, 3,
       frame_from_board(6, std::vector<Reading>{{1.0f, std::uint8_t{1}}, {std::nullopt, std::uint8_t{1}}}), "",
       R"([{"v":51.71493},{"v":null},{"v":null}])"},
      {"pressure unknown unit", Type::PressureTransducer, 1,
       frame_from_board(6, std::vector<Reading>{{1.0f, std::uint8_t{5}}}), "ProtocolDevice", R"([{"v":null}])"},
      {"pinch positions unchecked", Type::PinchValve, 2, frame_from_board(6, std::vector<float>{0.25f, 1.5f}), "",
       R"([{"p":0.25},{"p":1.5}])"},
      {"pinch three on two", Type::PinchValve, 2, frame_from_board(6, std::vector<float>{0.5f, 0.75f, 1.0f}),
       "Invalid Index: 2", R"([{"p":0.5},{"p":0.75}])"},
      {"pinch NaN refused", Type::PinchValve, 2, frame_from_board(6, std::vector<float>{0.5f, std::nanf("")}),
       "ProtocolDevice", R"([{"p":0.5},{"p":0.0}])"},
      {"other commands apply nothing", Type::PhProbe, 1,
       frame_from_board(0x200, kx_protocol::command::ph::status::Commands{1.0f}), "", R"([{"v":null}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = make(c.type, c.channels, 0, Interface::Can);
    auto outcome = device->update(c.frame);
    EXPECT_EQ(error_text(outcome), c.error);
    // Applied readings do not set changed, and nothing is sent in reply.
    if (outcome) {
      EXPECT_FALSE(outcome->changed);
      EXPECT_FALSE(outcome->messages.has_value());
      EXPECT_TRUE(outcome->command == 6 || outcome->command == 0x200);
    }
    EXPECT_EQ(written(*device).at("live"), json::parse(c.live));
  }
}

TEST(SensorKinds, BoardsRefuseWhatIsNotAFrame) {
  for (Type type : {Type::PhProbe, Type::Balance, Type::PressureTransducer, Type::PinchValve, Type::OpticalDensity,
                    Type::TestDevice}) {
    auto device = make(type, 1, 0, Interface::Can);
    // Boards answer only frames, so a simulation tick is refused.
    EXPECT_FALSE(device->update(tick_at(0)).has_value()) << static_cast<int>(type);
    // A status payload cut short.
    const std::uint8_t bytes[] = {0x02, 0x05, 0x00};
    auto data = kx_protocol::data::Data::from_slice(bytes);
    ASSERT_TRUE(data.has_value());
    // Framing the short payload succeeds, so the refusal below comes from the device reading it.
    auto frame = std::move(*data).to_v1_protocol(1, 6);
    ASSERT_TRUE(frame.has_value());
    auto outcome = device->update(devices_test::can_message(std::move(*frame)));
    EXPECT_FALSE(outcome.has_value()) << static_cast<int>(type);
  }
}

TEST(SensorKinds, NameOnlySetConfigAnswersRename) {
  using kx_protocol::command::types::common::set_config::Commands;
  for (Type type : {Type::PhProbe, Type::Balance, Type::PressureTransducer, Type::PinchValve}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto device = make(type, 1, 0, Interface::Can);
    // Command 1 with a name renames the device and reports a change.
    auto named = device->update(frame_from_board(1, Commands{kx_protocol::encoding::Text32::from("reactor").value()}));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->command, 1);
    EXPECT_TRUE(named->changed);
    EXPECT_EQ(device->base().name, "reactor");
    // An empty set_config keeps the name but still reports a change.
    auto unnamed = device->update(frame_from_board(1, Commands{}));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_TRUE(unnamed->changed);
    EXPECT_EQ(device->base().name, "reactor");
  }
}

TEST(SensorKinds, BoardSetConfigSendsTheNameOnly) {
  using kx_protocol::command::types::common::set_config::Commands;
  for (Type type : {Type::PhProbe, Type::Balance, Type::PressureTransducer, Type::PinchValve}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto device = make(type, 2, 0, Interface::Can);
    // The action also carries size, stat and config, yet only the name goes out. It goes to node
    // 9, the id passed to handle_action.
    auto reply = device->handle_action(
        json::parse(R"({"device_id":9,"action":0,"command":{"base":{"name":"left","size":5},"stat":[1],"config":{"a":1}}})"), 9);
    ASSERT_TRUE(reply.has_value()) << error_text(reply);
    auto sent = devices_test::sent_frame<Commands>(*reply);
    EXPECT_EQ(sent.node, 9);
    EXPECT_EQ(sent.command, 1);
    ASSERT_TRUE(sent.payload.name.has_value());
    EXPECT_EQ(sent.payload.name->view(), "left");
    EXPECT_EQ(device->size(), 2u) << "the board's channel count stays";
    // The stored name stays empty until the board's answering frame renames the device, as in the
    // test above.
    EXPECT_EQ(device->base().name, "") << "the board renames it when it answers";
    EXPECT_EQ(common::interface::interface_of(reply->messages->front()), Interface::Can);
  }
}

TEST(SensorKinds, BoardChannelListsAreCutToTheChannels) {
  struct Case {
    const char* name;
    Type type;
    std::string action;
    std::uint16_t command;
    std::size_t sent_entries;
  };
  // Every action lists more entries than the two channels, except zero, which lists one. The
  // longer lists are cut to two and the single entry stays one. The pinch position 1.7 goes out
  // unclamped, and the stored positions do not change until the board reports.
  const std::vector<Case> cases{
      {"pH calibration", Type::PhProbe, R"({"device_id":4,"action":8,"command":{"commands":[7.0,null,4.0,10.0]}})", 0x100, 2},
      {"balance tare", Type::Balance, R"({"device_id":4,"action":7,"command":{"commands":[1,null,0,1]}})", 0x101, 2},
      {"balance zero", Type::Balance, R"({"device_id":4,"action":11,"command":{"commands":[1]}})", 0x103, 1},
      {"pinch position", Type::PinchValve, R"({"device_id":4,"action":6,"command":{"commands":[1.7,-0.5,0.5]}})", 0x100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = make(c.type, 2, 0, Interface::Can);
    auto reply = device->handle_action(json::parse(c.action), 4);
    ASSERT_TRUE(reply.has_value()) << error_text(reply);
    // All these lists are one optional entry per channel; the float form reads the byte forms too.
    if (c.type == Type::Balance) {
      // Balance lists are read with the tare form for both tare (0x101) and zero (0x103).
      auto sent = devices_test::sent_frame<kx_protocol::command::balance::tare::Commands>(*reply);
      EXPECT_EQ(sent.command, c.command);
      EXPECT_EQ(sent.payload.entries.size(), c.sent_entries);
    } else {
      auto sent = devices_test::sent_frame<kx_protocol::command::ph::set_calibration::Commands>(*reply);
      EXPECT_EQ(sent.node, 4);
      EXPECT_EQ(sent.command, c.command);
      ASSERT_EQ(sent.payload.entries.size(), c.sent_entries);
      if (c.type == Type::PinchValve) {
        EXPECT_EQ(sent.payload.entries[0], 1.7f) << "sent unclamped";
        EXPECT_EQ(written(*device).at("live"), json::parse(R"([{"p":0.0},{"p":0.0}])"));
      }
    }
  }
}

TEST(SensorKinds, SimulatedActions) {
  struct Case {
    const char* name;
    Type type;
    std::size_t channels;
    std::string action;
    std::string error;
    bool changed;
    std::string live;  // after the action; every value starts at 3 (a valve's position at 0.5)
  };
  // Traced: tare with [1,null,0] zeroes only channel 0. Zero with [0,1,1,1] zeroes channels 1 and
  // 2, then fails on the fourth entry with Invalid Index: 3 and keeps the zeroes. Growing adds
  // channels at each kind's start value: 0 g, 0 torr, null for pH and flow, an open valve at 1.0,
  // and the optical density defaults. The sim params action sets channel 0 to 5, and its null
  // leaves channel 1 at 3. Pinch positions clamp into 0 to 1, and 256 channels is Invalid Config.
  const std::vector<Case> cases{
      {"balance tare asks per channel", Type::Balance, 3, R"({"device_id":1,"action":7,"command":{"commands":[1,null,0]}})",
       "", false, R"([{"g":0.0},{"g":3.0},{"g":3.0}])"},
      {"balance zero past the last", Type::Balance, 3,
       R"({"device_id":1,"action":11,"command":{"commands":[0,1,1,1]}})", "Invalid Index: 3", false,
       R"([{"g":3.0},{"g":0.0},{"g":0.0}])"},
      {"balance grows at 0 g", Type::Balance, 1, R"({"device_id":1,"action":0,"command":{"base":{"size":3}}})", "", true,
       R"([{"g":3.0},{"g":0.0},{"g":0.0}])"},
      {"pressure tare does nothing", Type::PressureTransducer, 1,
       R"({"device_id":1,"action":7,"command":{"commands":[1]}})", "", false, R"([{"v":3.0}])"},
      {"pressure grows at 0 torr", Type::PressureTransducer, 1,
       R"({"device_id":1,"action":0,"command":{"base":{"size":2}}})", "", true, R"([{"v":3.0},{"v":0.0}])"},
      {"pressure shrinks", Type::PressureTransducer, 2, R"({"device_id":1,"action":0,"command":{"base":{"size":1}}})", "",
       true, R"([{"v":3.0}])"},
      {"pH grows without readings", Type::PhProbe, 1, R"({"device_id":1,"action":0,"command":{"base":{"size":3}}})", "",
       true, R"([{"v":3.0},{"v":null},{"v":null}])"},
      {"pH calibration ignored", Type::PhProbe, 1, R"({"device_id":1,"action":8,"command":{"commands":[1.0]}})", "", false,
       R"([{"v":3.0}])"},
      {"mass flow grows without readings", Type::MassFlowMeter, 1,
       R"({"device_id":1,"action":0,"command":{"base":{"size":2}}})", "", true, R"([{"v":3.0},{"v":null}])"},
      {"sim params action", Type::MassFlowMeter, 2, R"({"device_id":1,"action":1,"command":[[5,0.1,null],null]})", "",
       false, R"([{"v":5.0},{"v":3.0}])"},
      {"pinch clamps", Type::PinchValve, 3, R"({"device_id":1,"action":6,"command":{"commands":[1.7,null,-2]}})", "", false,
       R"([{"p":1.0},{"p":0.5},{"p":0.0}])"},
      {"pinch past the last", Type::PinchValve, 2, R"({"device_id":1,"action":6,"command":{"commands":[null,0.25,0.5]}})",
       "Invalid Index: 2", false, R"([{"p":0.5},{"p":0.25}])"},
      {"pinch grows open", Type::PinchValve, 1, R"({"device_id":1,"action":0,"command":{"base":{"size":2}}})", "", true,
       R"([{"p":0.5},{"p":1.0}])"},
      {"OD grows at starting readings", Type::OpticalDensity, 1,
       R"({"device_id":1,"action":0,"command":{"base":{"size":2}}})", "", true,
       R"([{"od":3.0,"t":3.0,"n":3.0,"m":3.0},{"od":0.0,"t":120000.0,"n":120000.0,"m":0.5}])"},
      {"too many channels", Type::Balance, 1, R"({"device_id":1,"action":0,"command":{"base":{"size":256}}})",
       "Invalid Config", false, R"([{"g":3.0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Simulated by default, so values can be set directly.
    auto device = make(c.type, c.channels);
    // Every value of every channel at 3.
    auto params = device->get_sim_params();
    std::vector<kx_types::device::SimParam> threes;
    if (params) {
      for (const auto& p : *params) {
        const std::string key = p.at("key");
        // Every key ending in "value" is set, od_value and 90_value included, so every signal of
        // every channel starts at 3. Rates and noises keep their defaults.
        if (key.ends_with("value")) threes.push_back({std::nullopt, key, p.at("index").get<std::uint64_t>(), 3.0, "float"});
      }
      device->set_sim_params(threes);
    } else {
      // The valve's positions stay within 0 to 1.
      json positions = json::array();
      for (std::size_t i = 0; i < c.channels; ++i) positions.push_back(0.5);
      ASSERT_TRUE(device->handle_action(json{{"device_id", 1}, {"action", 6}, {"command", {{"commands", positions}}}}, 1));
    }
    auto reply = device->handle_action(json::parse(c.action), 1);
    EXPECT_EQ(error_text(reply), c.error);
    if (reply) {
      EXPECT_EQ(reply->changed, c.changed);
      // Simulated actions send no message.
      EXPECT_FALSE(reply->messages.has_value());
    }
    EXPECT_EQ(written(*device).at("live"), json::parse(c.live));
  }
}

TEST(SensorKinds, UnitsOfAccessors) {
  struct Case {
    const char* name;
    Type type;
    std::string live_key;
    float value;
    std::uint8_t code;
    std::optional<std::uint8_t> units;
    std::optional<double> expected;
  };
  // The code picks the quantity and the units pick the scale; a code that does not match the kind
  // gives no value. Traced: 453.59238 g is 1.0 lb, and 1500 g is 1.5 kg. 51.71493 torr × 0.0193368
  // is not exactly 1 psi. 1 torr is 133.322 Pa. 1.5 mL/min is 90 mL/h, 0.0015 L/min and 0.09 L/h.
  // 25 °C is 77 °F, and 298.15 K as rounded through float. For optical density, the units choose
  // which signal is read.
  const std::vector<Case> cases{
      {"pH", Type::PhProbe, "value", 6.5f, 1, std::nullopt, 6.5},
      {"pH asked as temperature", Type::PhProbe, "value", 6.5f, 3, 0, std::nullopt},
      {"grams", Type::Balance, "value", 453.59238f, 4, 0, static_cast<double>(453.59238f)},
      {"pounds", Type::Balance, "value", 453.59238f, 4, 2, 1.0},
      {"kilograms", Type::Balance, "value", 1500.0f, 4, 3, 1.5},
      {"torr", Type::PressureTransducer, "value", 51.71493f, 2, 0, static_cast<double>(51.71493f)},
      {"psi, not exactly back", Type::PressureTransducer, "value", 51.71493f, 2, 1,
       static_cast<double>(51.71493f * 0.0193368f)},
      {"pascal", Type::PressureTransducer, "value", 1.0f, 2, 3, static_cast<double>(133.322f)},
      {"mL/min", Type::MassFlowMeter, "value", 1.5f, 0, 0, 1.5},
      {"mL/h", Type::MassFlowMeter, "value", 1.5f, 0, 1, 90.0},
      {"L/min", Type::MassFlowMeter, "value", 1.5f, 0, 2, static_cast<double>(0.0015f)},
      {"L/h", Type::MassFlowMeter, "value", 1.5f, 0, 3, static_cast<double>(0.09f)},
      {"celsius", Type::TemperatureProbe, "value", 25.0f, 3, 0, 25.0},
      {"kelvin", Type::TemperatureProbe, "value", 25.0f, 3, 2, 298.1499938964844},
      {"fahrenheit", Type::TemperatureProbe, "value", 25.0f, 3, 1, 77.0},
      {"optical density", Type::OpticalDensity, "od_value", 0.25f, 10, 0, 0.25},
      {"transmitted", Type::OpticalDensity, "tx_value", 1000.0f, 10, 1, 1000.0},
      {"90 degrees", Type::OpticalDensity, "90_value", 900.0f, 10, 2, 900.0},
      {"McFarland", Type::OpticalDensity, "mc_value", 2.0f, 10, 3, 2.0},
      {"OD asked as pH", Type::OpticalDensity, "od_value", 0.25f, 1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = make(c.type, 1);
    // Only channel 0 exists, and it is set through its live key.
    device->set_sim_params({{std::nullopt, c.live_key, 0, c.value, "float"}});
    const kx_types::device::accessor::Accessor accessor{c.code, c.units};
    EXPECT_EQ(device->get_live(accessor, 0), c.expected);
    EXPECT_EQ(device->get_live(accessor, 1), std::nullopt) << "no channel 1";
  }
  auto valve = make(Type::PinchValve, 1);
  // The valve starts open at 1.0 and answers code 9 without units. Code 4, the balance quantity in
  // the table above, gives nothing.
  EXPECT_EQ(valve->get_live({9, std::nullopt}, 0), 1.0);
  EXPECT_EQ(valve->get_live({9, std::nullopt}, 1), std::nullopt);
  EXPECT_EQ(valve->get_live({4, 0}, 0), std::nullopt);
  auto empty = make(Type::Balance, 1, 1, Interface::Can);
  // Simulated by sub-kind with no reading yet, so even a matching code gives nothing.
  EXPECT_EQ(empty->get_live({4, 0}, 0), std::nullopt) << "no reading";
  auto test = make(Type::TestDevice, 1);
  // The test device gives nothing for code 0 with units 0.
  EXPECT_EQ(test->get_live({0, 0}, 0), std::nullopt);
}

// ---- action tables ----

std::string refused(const std::string& action) {
  // The expected refusal quotes the action as re-dumped after parsing, so key order and spacing
  // follow nlohmann's output, not the literal text.
  return "Invalid Action: " + common::types::quoted(json::parse(action).dump());
}

TEST(SensorKinds, ActionTables) {
  struct Case {
    Type type;
    std::uint16_t sub_kind;  // 0 with a wire interface: the board
    std::string action;
    bool accepted;
  };
  const char* set_config = R"({"device_id":1,"action":0,"command":{"base":{}}})";
  const char* sim_params = R"({"device_id":1,"action":1,"command":[]})";
  const char* record = R"({"device_id":1,"action":2,"record":false})";
  const char* start = R"({"device_id":1,"action":3,"command":{"commands":[]}})";
  const char* position = R"({"device_id":1,"action":6,"command":{"commands":[]}})";
  const char* tare = R"({"device_id":1,"action":7,"command":{"commands":[]}})";
  const char* calibration = R"({"device_id":1,"action":8,"command":{"commands":[]}})";
  const char* zero = R"({"device_id":1,"action":11,"command":{"commands":[]}})";
  const char* twelve = R"({"device_id":1,"action":12})";
  const char* roc = R"({"device_id":1,"action":65536,"command":{"commands":[]}})";
  // Board and simulated forms read different tables. The pH board refuses sim params, and the
  // simulated pH takes calibration but not tare. Pressure tare is accepted only when simulated.
  // The valve reads positions in both forms. The test device reads 65536, a code above 16 bits,
  // but not 12.
  const std::vector<Case> cases{
      {Type::PhProbe, 1, set_config, true},   {Type::PhProbe, 1, sim_params, true},  {Type::PhProbe, 1, record, true},
      {Type::PhProbe, 1, calibration, true},  {Type::PhProbe, 1, tare, false},       {Type::PhProbe, 1, start, false},
      {Type::PhProbe, 0, sim_params, false},  {Type::Balance, 1, tare, true},        {Type::Balance, 1, zero, true},
      {Type::Balance, 1, calibration, false}, {Type::Balance, 0, sim_params, false}, {Type::PressureTransducer, 1, tare, true},
      {Type::PressureTransducer, 1, zero, false}, {Type::PressureTransducer, 0, tare, false},
      {Type::PressureTransducer, 0, sim_params, false}, {Type::MassFlowMeter, 1, sim_params, true},
      {Type::MassFlowMeter, 1, tare, false},  {Type::TemperatureProbe, 1, calibration, false},
      {Type::TemperatureProbe, 1, set_config, true}, {Type::PinchValve, 1, position, true},
      {Type::PinchValve, 1, sim_params, false}, {Type::PinchValve, 0, position, true}, {Type::PinchValve, 0, start, false},
      {Type::OpticalDensity, 1, calibration, false}, {Type::OpticalDensity, 1, sim_params, true},
      {Type::OpticalDensity, 0, sim_params, false}, {Type::OpticalDensity, 1, tare, false},
      {Type::TestDevice, 1, roc, true},       {Type::TestDevice, 1, twelve, false},  {Type::TestDevice, 1, position, false},
      {Type::TestDevice, 1, sim_params, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    SCOPED_TRACE(static_cast<int>(c.type));
    auto device = make(c.type, 1, c.sub_kind, Interface::Can);
    auto reply = device->handle_action(json::parse(c.action), 1);
    if (c.accepted) {
      EXPECT_TRUE(reply.has_value()) << error_text(reply);
    } else {
      // A refusal quotes the whole action, not just its code.
      EXPECT_EQ(error_text(reply), refused(c.action));
    }
  }
  // Codes that are not non-negative integers, on every kind.
  for (Type type : {Type::PhProbe, Type::Balance, Type::PressureTransducer, Type::MassFlowMeter, Type::TemperatureProbe,
                    Type::PinchValve, Type::OpticalDensity, Type::TestDevice}) {
    auto device = make(type, 1);
    // A string code, a negative one, 2.0 and a missing code are refused, and so is a top-level
    // array; each refusal quotes the action.
    for (const char* action : {R"({"device_id":1,"action":"2"})", R"({"device_id":1,"action":-1})",
                               R"({"device_id":1,"action":2.0})", R"({"device_id":1})", "[1,2]"}) {
      EXPECT_EQ(error_text(device->handle_action(json::parse(action), 1)), refused(action)) << action;
    }
    // A record that does not read is refused with the reader's words after the action.
    auto unreadable = device->handle_action(json::parse(R"({"device_id":1,"action":2,"record":3})"), 1);
    // rfind at 0 is a prefix check: the text must begin with the quoted action object, whatever
    // the reader appends after it.
    EXPECT_EQ(error_text(unreadable).rfind("Invalid Action: \"{", 0), 0u) << error_text(unreadable);
  }
}

TEST(SensorKinds, ActionReadersWithoutTheDevice) {
  struct Case {
    const char* name;
    std::function<bool(const json&)> reads;
    std::vector<std::uint64_t> accepted;
  };
  const std::vector<Case> cases{
      {"balance", [](const json& a) { return kx_devices::balance::action::from_json(a).has_value(); }, {1, 2, 7, 11}},
      {"pressure", [](const json& a) { return kx_devices::pressure::transducer::action::from_json(a).has_value(); },
       {1, 2, 7}},
      {"pinch", [](const json& a) { return kx_devices::valve::pinch::action::from_json(a).has_value(); }, {2, 6}},
  };
  for (const auto& c : cases) {
    for (std::uint64_t code : {0, 1, 2, 3, 6, 7, 8, 11}) {
      // Each code gets a command in the shape its reader expects: an array for code 1, null for 2,
      // a base object for 0, and a commands list otherwise. The code alone then decides
      // acceptance.
      json action{{"device_id", 1}, {"action", code}, {"record", true}, {"command", code == 1 ? json::array() : json{{"commands", json::array()}}}};
      if (code == 2) action["command"] = nullptr;
      if (code == 0) action["command"] = json{{"base", json::object()}};
      const bool expected = std::find(c.accepted.begin(), c.accepted.end(), code) != c.accepted.end();
      // For example, balance accepts 1, 2, 7 and 11 but not 0, 3, 6 or 8.
      EXPECT_EQ(c.reads(action), expected) << c.name << " " << code;
    }
  }
  // Tare and Zero read the same record but stay apart.
  auto tare = kx_devices::balance::action::from_json(json::parse(R"({"device_id":1,"action":7,"command":{"commands":[1]}})"));
  auto zero = kx_devices::balance::action::from_json(json::parse(R"({"device_id":1,"action":11,"command":{"commands":[1]}})"));
  ASSERT_TRUE(tare && zero);
  // The records have the same shape and are told apart by the code alone.
  EXPECT_TRUE(std::holds_alternative<kx_devices::balance::action::Tare>(tare->value));
  EXPECT_TRUE(std::holds_alternative<kx_devices::balance::action::Zero>(zero->value));
}

TEST(SensorKinds, UpdateRecordSwitchesEveryValueInEitherConfiguration) {
  for (Type type : {Type::PhProbe, Type::Balance, Type::PressureTransducer, Type::MassFlowMeter, Type::TemperatureProbe,
                    Type::PinchValve, Type::OpticalDensity, Type::TestDevice}) {
    for (std::uint16_t sub_kind : {0, 1}) {
      // Sub-kind 0 on CAN is the board and 1 is simulated, so both configurations are covered.
      auto device = make(type, 2, sub_kind, Interface::Can);
      auto on = device->handle_action(json::parse(R"({"device_id":1,"action":2,"record":true})"), 1);
      ASSERT_TRUE(on.has_value());
      EXPECT_TRUE(on->changed);
      EXPECT_FALSE(on->messages.has_value());
      const json recorded = written(*device).at("recorded");
      for (const auto& channel : recorded) {
        // Every value of every channel has its "r" flag on.
        for (const auto& [key, value] : channel.items()) EXPECT_EQ(value.at("r"), true) << key;
      }
      // Without a record field the flags stay on, though changed is still reported.
      auto absent = device->handle_action(json::parse(R"({"device_id":1,"action":2})"), 1);
      ASSERT_TRUE(absent.has_value());
      EXPECT_TRUE(absent->changed);
      const json still = written(*device).at("recorded");
      for (const auto& channel : still) {
        for (const auto& [key, value] : channel.items()) EXPECT_EQ(value.at("r"), true) << key;
      }
    }
  }
}

}  // namespace
}  // namespace devices_sensor_kinds_test
