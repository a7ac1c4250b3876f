// What each kind writes: its device object, and every configuration variant; each reads back.

#include <gtest/gtest.h>

#include <string>

#include "kx-core/kx-devices/src/balance/device.h"
#include "kx-core/kx-devices/src/lib/kinds.h"
#include "kx-core/kx-devices/src/mass_flow/meter/device.h"
#include "kx-core/kx-devices/src/optical_density/device.h"
#include "kx-core/kx-devices/src/ph/device.h"
#include "kx-core/kx-devices/src/pressure/transducer/device.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"
#include "kx-core/kx-devices/src/pump/syringe/device.h"
#include "kx-core/kx-devices/src/temperature/device.h"
#include "kx-core/kx-devices/src/test_device/device.h"
#include "kx-core/kx-devices/src/valve/pinch/device.h"
#include "kx-core/kx-devices/src/valve/solenoid/device.h"
#include "kx-core/kx-devices/src/virtual_device/device.h"

namespace devices_records_test {
namespace {

using namespace kx_devices;
using nlohmann::json;

// The recorded state each field of a new device writes: recording off, kind OnChange, no last
// value.
const std::string off = R"({"r":false,"k":"OnChange","t":0,"v":null,"c":0})";

// The base object a new device writes. Only the type varies between kinds; the name is empty, the
// ids are 0 and virtual_device_id is null.
std::string base_of(std::string_view type) {
  return R"({"name":"","type":")" + std::string(type) +
         R"(","device_id":0,"user_id":"L","interface":0,"virtual_device_id":null})";
}

// The expected text of the single entry in each of the three lists, and of the configuration.
struct Written {
  std::string live;
  std::string stat;
  std::string recorded;
  std::string config;  // of the simulated variant
};

// A new one-channel device of kind K, written as a device object, then read back through the
// registry of kinds and written again.
template <class K>
void expect_written(const Written& expected) {
  // Starting with one channel and the default configuration gives each list exactly one entry.
  K device;
  device.start(1, typename K::Config{});
  // The registry name is used both as the outer "type" and as the type inside the base.
  const std::string type(device.registry_name());
  const std::string text = R"({"device":{"type":")" + type + R"(","base":)" + base_of(type) + R"(,"live":[)" +
                           expected.live + R"(],"stat":[)" + expected.stat + R"(],"recorded":[)" + expected.recorded +
                           R"(],"config":)" + expected.config + "}}";
  // The object wraps a copy of the device and writes it under the "device" key.
  const kx_types::device::DeviceObj object{std::make_unique<K>(device)};
  EXPECT_EQ(kx_types::device::to_text(object), text) << type;
  // The in-memory value holds the same.
  EXPECT_EQ(kx_types::device::to_value(object), json::parse(text)) << type;
  // into_live yields the live list alone, matching the one expected entry.
  EXPECT_EQ(json(device.into_live()), json::parse("[" + expected.live + "]")) << type;

  // Reads back through a registry that holds every kind: the "type" must pick K, which the
  // dynamic_cast checks.
  kx_types::device::DeviceRegistry registry("Device");
  ASSERT_TRUE(register_all_kinds(registry).has_value());
  auto back = kx_types::device::read_device_obj(registry, json::parse(text));
  ASSERT_TRUE(back.has_value()) << type << ": " << back.error().text();
  EXPECT_EQ(kx_types::device::to_text(*back), text) << type;
  ASSERT_NE(dynamic_cast<K*>(back->device.get()), nullptr) << type;
  // The live values also compare equal after the round trip.
  EXPECT_EQ(dynamic_cast<K&>(*back->device).inner.live, device.inner.live) << type;
}

// Kinds without static settings write {}. Whether the Sim configuration is written as
// {"type":"Sim"} or as the bare "Sim" depends on the kind's tagging form.
TEST(KindRecords, NewDevicesWriteTheirDefaultEntries) {
  expect_written<ph::PhProbe>({R"({"v":null})", "{}", R"({"v":)" + off + "}", R"({"type":"Sim"})"});
  expect_written<balance::Balance>({R"({"g":null})", "{}", R"({"g":)" + off + "}", R"({"type":"Sim"})"});
  expect_written<optical_density::OpticalDensityProbe>(
      {R"({"od":null,"t":null,"n":null,"m":null})", "{}",
       R"({"od":)" + off + R"(,"t":)" + off + R"(,"n":)" + off + R"(,"m":)" + off + "}", R"({"type":"Sim"})"});
  expect_written<pressure::transducer::PressureTransducer>({R"({"v":null})", "{}", R"({"v":)" + off + "}", R"("Sim")"});
  expect_written<pump::peristaltic::Pump>(
      {R"({"mt":0.0,"md":0.0,"mm":0.0,"s":0,"m":0})", R"({"tubing_length_mm":0.0,"tubing_id_mm":0.0,"max_ml_min":0.0})",
       R"({"md":)" + off + R"(,"mm":)" + off + R"(,"s":)" + off + R"(,"m":)" + off + "}", R"({"type":"Sim"})"});
  // Builds the syringe's recorded object: eleven keys, each with the off state, with a comma
  // before every key but the first. "pt" is in the live record but is not recorded.
  std::string syringe_recorded = "{";
  for (const char* key : {"s", "m", "um", "fv", "fu", "ft", "fi", "fw", "p", "v", "pm"}) {
    if (syringe_recorded.size() > 1) syringe_recorded += ",";
    syringe_recorded += std::string("\"") + key + "\":" + off;
  }
  syringe_recorded += "}";
  // The syringe's static defaults are not zero: 200 mm long, 25 mm across, glass, 5000 µL, valve
  // configuration 3.
  expect_written<pump::syringe::Pump>(
      {R"({"s":0,"m":0,"um":0.0,"fv":0.0,"fu":0,"ft":0.0,"fi":0.0,"fw":0.0,"p":0.0,"pt":0.0,"v":0,"pm":0})",
       R"({"syringe_length_mm":200.0,"syringe_diam_mm":25.0,"syringe_material":"glass","syringe_volume_ul":5000.0,"valve_configuration":3})",
       syringe_recorded, R"({"type":"Sim"})"});
  expect_written<test_device::Test>(
      {R"({"v":0,"r":0})", R"({"roc":0})", R"({"v":)" + off + R"(,"r":)" + off + "}", R"({"type":"Sim"})"});
  expect_written<valve::pinch::PinchValve>({R"({"p":1.0})", "{}", R"({"p":)" + off + "}", R"("Sim")"});
  expect_written<mass_flow::meter::MassFlowMeter>({R"({"v":null})", "{}", R"({"v":)" + off + "}", R"("Sim")"});
  // The temperature static defaults are icon 1 and a range of -80 to 200.
  expect_written<temperature::TemperatureProbe>(
      {R"({"c":null})", R"({"icon":1,"min_temp":-80.0,"max_temp":200.0})", R"({"c":)" + off + "}", R"({"type":"Sim"})"});
  expect_written<valve::solenoid::SolenoidValve>({R"({"p":0})", "{}", R"({"p":)" + off + "}", R"("Sim")"});
}

// Started with zero channels, the three lists write empty, but the configuration is still written.
TEST(KindRecords, ADeviceWithoutChannelsWritesEmptyLists) {
  valve::solenoid::SolenoidValve valve;
  valve.start(0, valve::solenoid::Config{});
  EXPECT_EQ(kx_types::device::to_text(valve),
            R"({"type":"solenoid_valve","base":)" + base_of("solenoid_valve") +
                R"(,"live":[],"stat":[],"recorded":[],"config":"Sim"})");
}

// The configuration written, and read back to the same value.
template <class C>
void expect_config(const C& config, const std::string& text) {
  // Writes the configuration, compares the text, reads it back and compares the values.
  EXPECT_EQ(kx_json::to_text(config), text);
  auto back = kx_json::from_value<C>(json::parse(text));
  ASSERT_TRUE(back.has_value()) << text << ": " << back.error().text();
  EXPECT_EQ(*back, config) << text;
}

// Hardware variants nest a board layer inside the kind's layer.
TEST(KindRecords, HardwareConfigurationsNestTheirBoardConfiguration) {
  namespace pp = pump::peristaltic::types;
  const std::string zero_point = R"({"tx":0.0,"od":0.0,"mcfarland":0.0})";
  const std::string zero_fit = R"({"p0":0.0,"p1":0.0,"p2":0.0})";

  using StepperData = kx_types::device::ConfigT<std::vector<pp::kestrix::config::stepper_motor::StepperMotorConfig>>;
  // The second stepper entry is left at its default and writes rev_per_ml 24.0 and steps_per_rev
  // 200.0.
  expect_config(pump::peristaltic::Config{pp::kestrix::config::Config{StepperData{.data = {{1.5f, 200.0f}, {}}}}},
                R"({"type":"Kestrix","config":{"type":"StepperMotor","config":{"protocol":0,"data":[{"rev_per_ml":1.5,"steps_per_rev":200.0},{"rev_per_ml":24.0,"steps_per_rev":200.0}]}}})");
  using Rs232Data = kx_types::device::ConfigT<std::vector<pp::masterflex::config::Rs232Channel>>;
  // Each default Rs232 channel writes null.
  expect_config(pump::peristaltic::Config{pp::masterflex::config::Config{Rs232Data{.data = {{}, {}, {}}}}},
                R"({"type":"MasterFlex","config":{"type":"Rs232","config":{"protocol":0,"data":[null,null,null]}}})");
  using MixedData = kx_types::device::ConfigT<std::vector<pp::masterflex::config::mixed_signal::MixedSignalConfig>>;
  // Fields not set keep their defaults, which the expected text shows: for example
  // rx_adc_ml_min_value_low 7.6 and tx_adc_write_value_high 4000.0.
  pp::masterflex::config::mixed_signal::MixedSignalConfig mixed;
  mixed.masterflex_sn = kx_protocol::encoding::Text16::from("SN-1").value();
  mixed.rx_adc_ml_min_value_high = 150.0f;
  mixed.tx_adc_write_value_low = 1000.0f;
  expect_config(
      pump::peristaltic::Config{pp::masterflex::config::Config{MixedData{.data = {mixed}}}},
      R"({"type":"MasterFlex","config":{"type":"MixedSignal","config":{"protocol":0,"data":[{"masterflex_sn":"SN-1","rx_adc_ml_min_value_high":150.0,"rx_adc_ml_min_value_low":7.6,"rx_adc_read_value_high":3961.0,"rx_adc_read_value_low":986.0,"tx_adc_ml_min_value_high":150.0,"tx_adc_ml_min_value_low":0.0,"tx_adc_write_value_high":4000.0,"tx_adc_write_value_low":1000.0}]}}})");

  using TriData = kx_types::device::ConfigT<std::vector<pump::syringe::types::tricontinent::config::TriContinentConfig>>;
  // The TriContinent entry's values map in field order: pump_series 3, booted 1, c_series_error 0,
  // initialized 1.
  expect_config(pump::syringe::Config{pump::syringe::types::tricontinent::config::Config{TriData{.data = {{3, 1, 0, 1}}}}},
                R"({"type":"TriContinent","config":{"type":"TriContinent","config":{"protocol":0,"data":[{"pump_series":3,"booted":1,"c_series_error":0,"initialized":1}]}}})");

  using TestData = kx_types::device::ConfigT<std::vector<test_device::types::kestrix::config::TestDeviceConfig>>;
  expect_config(test_device::Config{test_device::types::kestrix::config::Config{TestData{.data = {{10}}}}},
                R"({"type":"Kestrix","config":{"type":"TestDevice","config":{"protocol":0,"data":[{"roc":10}]}}})");

  using PhData = kx_types::device::ConfigT<std::vector<ph::types::kestrix::config::KestrixConfig>>;
  expect_config(ph::Config{ph::types::kestrix::config::Config{PhData{.data = {{}, {}}}}},
                R"({"type":"Kestrix","config":{"type":"Kestrix","config":{"protocol":0,"data":[{},{}]}}})");
  using OhausData = kx_types::device::ConfigT<std::vector<balance::types::ohaus::config::OhausConfig>>;
  expect_config(balance::Config{balance::types::ohaus::config::Config{OhausData{.data = {{}}}}},
                R"({"type":"Ohaus","config":{"type":"Ohaus","config":{"protocol":0,"data":[{}]}}})");

  using OdData = kx_types::device::ConfigT<std::vector<optical_density::types::kestrix::config::KestrixConfig>>;
  // Each default OD entry holds five zero points and two zero fits. The lambda builds one entry
  // and repeats it for two channels.
  expect_config(optical_density::Config{optical_density::types::kestrix::config::Config{OdData{.data = {{}, {}}}}},
                R"({"type":"Kestrix","config":{"type":"Kestrix","config":{"protocol":0,"data":[)" +
                    [&] {
                      std::string entry = R"({"points":[)";
                      for (int i = 0; i < 5; ++i) entry += (i ? "," : "") + zero_point;
                      entry += R"(],"od_tx_fit":)" + zero_fit + R"(,"mcfarland_tx_fit":)" + zero_fit + "}";
                      return entry + "," + entry;
                    }() +
                    "]}}}");

  using SciLogData = FieldConfig<std::vector<pressure::transducer::types::scilog::config::SciLogConfig>>;
  expect_config(pressure::transducer::Config{pressure::transducer::types::scilog::config::Config{SciLogData{.config = {{}, {}}}}},
                R"({"SciLog":{"SciLog":{"protocol":0,"config":[{},{}]}}})");
  using PinchData = FieldConfig<std::vector<valve::pinch::types::kestrix::config::KestrixConfig>>;
  expect_config(valve::pinch::Config{valve::pinch::types::kestrix::config::Config{PinchData{.config = {{}}}}},
                R"({"Kestrix":{"Kestrix":{"protocol":0,"config":[{}]}}})");

  // None writes as a bare name, and Tff as a one-key object with empty content.
  expect_config(virtual_device::config::Config{virtual_device::config::None{}}, R"("None")");
  expect_config(virtual_device::config::Config{virtual_device::types::kestrix_tff::Config{}}, R"({"Tff":{}})");
}

// A virtual device writes only base, config and number_devices, with no live, stat or recorded
// lists.
TEST(KindRecords, AVirtualDeviceWritesItsBaseConfigurationAndChildCount) {
  virtual_device::VirtualDevice device;
  // from_type fills the base so that it matches base_of("virtual_device").
  device.base_ = common::device::DeviceBase::from_type(common::device::kinds::Type::VirtualDevice);
  device.config = virtual_device::types::kestrix_tff::Config{};
  device.number_devices = 6;
  const std::string text = R"({"device":{"type":"virtual_device","base":)" + base_of("virtual_device") +
                           R"(,"config":{"Tff":{}},"number_devices":6}})";
  const kx_types::device::DeviceObj object{std::make_unique<virtual_device::VirtualDevice>(device)};
  EXPECT_EQ(kx_types::device::to_text(object), text);
  // It has no live list: into_live is null and size is 0.
  EXPECT_TRUE(json(device.into_live()).is_null());
  EXPECT_EQ(device.size(), 0u);
  EXPECT_EQ(device.kind(), -3);
  kx_types::device::DeviceRegistry registry("Device");
  ASSERT_TRUE(register_all_kinds(registry).has_value());
  auto back = kx_types::device::read_device_obj(registry, json::parse(text));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(kx_types::device::to_text(*back), text);
}

}  // namespace
}  // namespace devices_records_test
