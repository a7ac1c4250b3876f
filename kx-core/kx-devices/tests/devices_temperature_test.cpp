// The temperature probe's template from an add-device message and its static settings.

#include <gtest/gtest.h>

#include <string>

#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/sim/random.h"
#include "kx-core/kx-devices/src/temperature/device.h"
#include "kx-core/kx-devices/src/temperature/kind.h"
#include "kx-core/kx-devices/tests/devices_board_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"

namespace devices_temperature_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using devices_test::error_text;
using kx_devices::temperature::TemperatureProbe;
using nlohmann::json;

// Creates temperature probes from add-device messages and through set-config, then checks each
// channel's static icon and range, its emulated signal bounds and its live reading. probe_record
// wraps a given stat list in a full device record that serves as a template. create_device reads
// that template for simulated probes; when it cannot, it logs one error and keeps the defaults.
// After every change the emulated signal's min and max are expected to match min_temp and
// max_temp.
std::string probe_record(const std::string& stat) {
  return R"({"base":{"name":"t","type":"temperature_probe","device_id":1,"user_id":"L","interface":0,"virtual_device_id":null},
    "live":[{"c":null}],"stat":)" +
         stat + R"(,"recorded":[{"c":{"r":false,"k":"OnChange","t":0,"v":null,"c":0}}],"config":{"type":"Sim"}})";
}

// Gives null when the created object holds a device other than a TemperatureProbe.
TemperatureProbe* as_probe(kx_types::device::DeviceObj& object) {
  return dynamic_cast<TemperatureProbe*>(object.device.get());
}

TEST(TemperatureProbe, TemplateGivesTheChannelsTheirRange) {
  struct Case {
    const char* name;
    Interface interface;
    std::optional<std::string> record;
    std::string stat;      // the probe's static list afterwards
    std::size_t errors;    // lines logged
  };
  const std::string two_channels = R"([{"icon":2,"min_temp":20.0,"max_temp":30.0},{"icon":0,"min_temp":-1.0,"max_temp":1.0}])";
  // Two channels are asked for, and a template's stat list is cut to that count or padded with the
  // defaults (icon 1, −80 to 200). A Can interface ignores the template, and the probe still ends
  // on the Sim interface with no reading. Each malformed template logs one error and leaves every
  // channel at the defaults.
  const std::vector<Case> cases{
      {"no template", Interface::Sim, std::nullopt,
       R"([{"icon":1,"min_temp":-80.0,"max_temp":200.0},{"icon":1,"min_temp":-80.0,"max_temp":200.0}])", 0},
      {"template with more channels", Interface::Sim,
       probe_record(R"([{"icon":2,"min_temp":20.0,"max_temp":30.0},{"icon":0,"min_temp":-1.0,"max_temp":1.0},{"icon":0,"min_temp":0,"max_temp":1}])"),
       two_channels, 0},
      {"template with fewer channels", Interface::Sim, probe_record(R"([{"icon":2,"min_temp":20.0,"max_temp":30.0}])"),
       R"([{"icon":2,"min_temp":20.0,"max_temp":30.0},{"icon":1,"min_temp":-80.0,"max_temp":200.0}])", 0},
      {"template off the Sim interface is not used", Interface::Can,
       probe_record(R"([{"icon":2,"min_temp":20.0,"max_temp":30.0}])"),
       R"([{"icon":1,"min_temp":-80.0,"max_temp":200.0},{"icon":1,"min_temp":-80.0,"max_temp":200.0}])", 0},
      {"unknown icon in the template", Interface::Sim, probe_record(R"([{"icon":3,"min_temp":0,"max_temp":100}])"),
       R"([{"icon":1,"min_temp":-80.0,"max_temp":200.0},{"icon":1,"min_temp":-80.0,"max_temp":200.0}])", 1},
      {"missing max_temp", Interface::Sim, probe_record(R"([{"icon":1,"min_temp":0}])"),
       R"([{"icon":1,"min_temp":-80.0,"max_temp":200.0},{"icon":1,"min_temp":-80.0,"max_temp":200.0}])", 1},
      {"not an object", Interface::Sim, std::string("[1,2]"),
       R"([{"icon":1,"min_temp":-80.0,"max_temp":200.0},{"icon":1,"min_temp":-80.0,"max_temp":200.0}])", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices_test::LogCapture log;
    auto message = devices_test::add_message(Type::TemperatureProbe, 2, 0, c.interface);
    // The record replaces the message's JSON, which create_device reads as the template.
    if (c.record) message.json = json::parse(*c.record);
    auto made = kx_devices::create_device(message);
    ASSERT_TRUE(made.has_value());
    auto* probe = as_probe(*made);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->base().interface, Interface::Sim);
    EXPECT_EQ(json(kx_json::to_value(probe->inner.stat)), json::parse(c.stat));
    EXPECT_EQ(log.errors().size(), c.errors);
    for (std::size_t i = 0; i < probe->size(); ++i) {
      if (c.interface == Interface::Sim) {
        // Only a simulated probe starts each channel at 25 °C.
        EXPECT_EQ(probe->inner.live[i].celsius, 25.0f);
      } else {
        EXPECT_FALSE(probe->inner.live[i].celsius.has_value());
      }
      EXPECT_EQ(probe->inner.emulated[i].signal.min, probe->inner.stat[i].min_temp);
      EXPECT_EQ(probe->inner.emulated[i].signal.max, probe->inner.stat[i].max_temp);
    }
  }
}

TEST(TemperatureProbe, ReadingTheTemplate) {
  // The text is the deserializer's own wording for an array where the record object belongs.
  EXPECT_EQ(kx_devices::temperature::read_template(json::parse("[1]")).error().text(),
            "invalid type: sequence, expected struct TemperatureProbe");
  EXPECT_FALSE(kx_devices::temperature::read_template(json("text")).has_value());
  auto read = kx_devices::temperature::read_template(json::parse(probe_record(R"([{"icon":1,"min_temp":0,"max_temp":100}])")));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->stat.at(0).max_temp, 100.0f);
  json kestrix = json::parse(probe_record(R"([])"));
  // A record whose config type is Kestrix is not read as a template.
  kestrix["config"] = json{{"type", "Kestrix"}};
  EXPECT_FALSE(kx_devices::temperature::read_template(kestrix).has_value());
}

TEST(TemperatureProbe, SetConfigStaticEntries) {
  struct Case {
    const char* name;
    std::string stat;
    std::string error;
    std::string after;
  };
  // A null entry keeps its channel, a null temperature keeps that bound, and a third entry on two
  // channels is dropped without error.
  const std::vector<Case> cases{
      {"range and icon", R"([{"icon":2,"min_temp":10,"max_temp":40},null])", "",
       R"([{"icon":2,"min_temp":10.0,"max_temp":40.0},{"icon":1,"min_temp":-80.0,"max_temp":200.0}])"},
      {"absent temperatures keep theirs", R"([null,{"icon":0,"min_temp":null,"max_temp":50}])", "",
       R"([{"icon":1,"min_temp":-80.0,"max_temp":200.0},{"icon":0,"min_temp":-80.0,"max_temp":50.0}])"},
      {"entries past the channels are ignored",
       R"([{"icon":1,"min_temp":1,"max_temp":2},{"icon":1,"min_temp":3,"max_temp":4},{"icon":1,"min_temp":5,"max_temp":6}])", "",
       R"([{"icon":1,"min_temp":1.0,"max_temp":2.0},{"icon":1,"min_temp":3.0,"max_temp":4.0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = TemperatureProbe::make(2, Interface::Sim, std::nullopt);
    auto reply = probe.handle_action(
        json::parse(R"({"device_id":1,"action":0,"command":{"base":{"name":"bath"},"stat":)" + c.stat + "}}"), 1);
    EXPECT_EQ(error_text(reply), c.error);
    if (reply) {
      EXPECT_TRUE(reply->changed);
    }
    EXPECT_EQ(json(kx_json::to_value(probe.inner.stat)), json::parse(c.after));
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(probe.inner.emulated[i].signal.min, probe.inner.stat[i].min_temp);
      EXPECT_EQ(probe.inner.emulated[i].signal.max, probe.inner.stat[i].max_temp);
    }
    EXPECT_EQ(probe.base().name, "bath");
  }
}

TEST(TemperatureProbe, UnknownIconStopsAfterTheEarlierEntries) {
  // The list reads any icon byte; the probe refuses one it has no picture for when it gets there.
  for (const int icon : {3, 200, 255}) {
    SCOPED_TRACE(icon);
    auto probe = TemperatureProbe::make(3, Interface::Sim, std::nullopt);
    // Entry 0 applies, entry 1 fails on its icon, and entry 2 is never reached; the base name is
    // already set by then.
    auto refused = probe.handle_action(json{{"device_id", 1},
                                            {"action", 0},
                                            {"command",
                                             {{"base", {{"name", "bath"}}},
                                              {"stat", json::array({json{{"icon", 0}, {"min_temp", 0}, {"max_temp", 5}},
                                                                    json{{"icon", icon}, {"min_temp", 0}, {"max_temp", 100}},
                                                                    json{{"icon", 2}}})}}}},
                                       1);
    EXPECT_EQ(error_text(refused), "Error: invalid icon: " + std::to_string(icon));
    EXPECT_EQ(probe.base().name, "bath");
    EXPECT_EQ(probe.inner.stat[0].icon, kx_devices::temperature::Icon::DisplayOnly);
    EXPECT_EQ(probe.inner.stat[0].max_temp, 5.0f);
    // Channel 1 keeps its whole default entry, range included, so the refused entry is not applied
    // in part.
    EXPECT_EQ(probe.inner.stat[1].icon, kx_devices::temperature::Icon::Probe);
    EXPECT_EQ(probe.inner.stat[1].max_temp, 200.0f);
    EXPECT_EQ(probe.inner.stat[2].icon, kx_devices::temperature::Icon::Probe);
  }
}

TEST(TemperatureProbe, AnEntryWithoutIconChangesTheRangeAndKeepsTheIcon) {
  auto probe = TemperatureProbe::make(2, Interface::Sim, std::nullopt);
  // An entry with only an icon keeps its range, and one with only a range keeps its icon.
  ASSERT_TRUE(probe.handle_action(json::parse(R"({"device_id":1,"action":0,"command":{"base":{},
      "stat":[{"icon":2},{"min_temp":10,"max_temp":40}]}})"),
                                  1));
  EXPECT_EQ(probe.inner.stat[0].icon, kx_devices::temperature::Icon::Inline);
  EXPECT_EQ(probe.inner.stat[0].min_temp, -80.0f);
  EXPECT_EQ(probe.inner.stat[1].icon, kx_devices::temperature::Icon::Probe);
  EXPECT_EQ(probe.inner.stat[1].min_temp, 10.0f);
  EXPECT_EQ(probe.inner.stat[1].max_temp, 40.0f);
  EXPECT_EQ(probe.inner.emulated[1].signal.max, 40.0f);
}

TEST(TemperatureProbe, GrowsWithoutReadingsAndStaysInItsRange) {
  auto probe = TemperatureProbe::make(1, Interface::Sim, std::nullopt);
  // A base size of 3 grows the one-channel probe, and the new channels start with no reading.
  ASSERT_TRUE(probe.handle_action(json::parse(R"({"device_id":1,"action":0,"command":{"base":{"size":3},
      "stat":[{"icon":1,"min_temp":20,"max_temp":30}]}})"),
                                  1));
  auto params = probe.get_sim_params();
  // Nine sim parameters come back, and the value entries at 3 and 6 are null.
  ASSERT_EQ(params->size(), 9u);
  EXPECT_EQ((*params)[3].at("value"), nullptr);
  EXPECT_EQ((*params)[6].at("value"), nullptr);
  // A seeded source makes the fifty ticks repeatable while the scoped guard lives.
  kx_devices::sim::SeededRandom random(7);
  kx_devices::sim::ScopedRandomSource scoped(random);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(probe.update(common::interface::InterfaceMessage::tick()));
    const float c = *probe.inner.live[0].celsius;
    EXPECT_GE(c, 20.0f);
    EXPECT_LE(c, 30.0f);
    // The reading starts at 25, may move at most 0.1 per tick and stays within 20 to 30.
    EXPECT_LE(std::abs(c - 25.0f), 0.1f * static_cast<float>(i + 1));
  }
  EXPECT_FALSE(probe.inner.live[1].celsius.has_value());
}

}  // namespace
}  // namespace devices_temperature_test
