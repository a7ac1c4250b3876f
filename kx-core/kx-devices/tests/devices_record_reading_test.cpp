// The readers of the kinds' records: every refusal with its text. Device records come from
// already parsed values, so these tables read from values.

#include <gtest/gtest.h>

#include "kx-core/kx-devices/src/lib/kinds.h"
#include "kx-core/kx-devices/src/optical_density/records.h"
#include "kx-core/kx-devices/src/ph/records.h"
#include "kx-core/kx-devices/src/pressure/transducer/records.h"
#include "kx-core/kx-devices/src/pump/peristaltic/records.h"
#include "kx-core/kx-devices/src/pump/syringe/records.h"
#include "kx-core/kx-devices/src/temperature/device.h"
#include "kx-core/kx-devices/src/test_device/records.h"
#include "kx-core/kx-devices/src/valve/pinch/records.h"
#include "kx-core/kx-devices/src/valve/solenoid/records.h"
#include "kx-core/kx-devices/src/mass_flow/meter/records.h"
#include "kx-core/kx-devices/src/virtual_device/device.h"
#include "kx-core/kx-json/tests/json_test_cases.h"

namespace devices_record_reading_test {
namespace {

using namespace kx_devices;
using kx_json_test::expect_value_cases;
using nlohmann::json;

const std::string thirty_three(33, 'g');
const std::string seventeen(17, 's');
const std::string sixteen(16, 's');

// Each case pairs an input value with the refusal text it must produce, where "" means the value
// reads. Objects skip unknown keys such as "other". The array form must match the field count
// exactly: too few elements names the struct and its count, too many says "fewer elements in
// array".
TEST(StaticRecords, Reading) {
  expect_value_cases<pump::peristaltic::Static>({
      {R"({"tubing_length_mm":3,"tubing_id_mm":1.6,"max_ml_min":20.5,"other":[1]})", ""},
      {R"([3,1.6,20])", ""},
      {R"({"tubing_length_mm":3,"tubing_id_mm":1.6})", "missing field `max_ml_min`"},
      {R"({"tubing_length_mm":3,"tubing_id_mm":null,"max_ml_min":1})", "invalid type: null, expected f32"},
      {R"([3,1.6])", "invalid length 2, expected struct Static with 3 elements"},
      {R"([3,1.6,20,1])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Static"},
  });
  // An integer reads into a float field: the array [3,1.6,20] puts 3 into tubing_length_mm as 3.0f
  // rather than being refused.
  auto integer = kx_json::from_value<pump::peristaltic::Static>(json::parse(R"([3,1.6,20])"));
  ASSERT_TRUE(integer.has_value());
  EXPECT_EQ(integer->tubing_length_mm, 3.0f);

  // The syringe material is a text of at most 32 bytes, so the 33-byte one is refused.
  // valve_configuration is a u8, so 256, one past its range, is refused. The array form needs all
  // five fields.
  expect_value_cases<pump::syringe::Static>({
      {R"({"syringe_length_mm":200,"syringe_diam_mm":25,"syringe_material":"glass","syringe_volume_ul":5000,"valve_configuration":3})", ""},
      {R"({"syringe_length_mm":200,"syringe_diam_mm":25,"syringe_material":")" + thirty_three +
           R"(","syringe_volume_ul":5000,"valve_configuration":3})",
       "invalid length 33, expected a string no more than 32 bytes long"},
      {R"({"syringe_length_mm":200,"syringe_diam_mm":25,"syringe_material":"glass","syringe_volume_ul":5000,"valve_configuration":256})",
       "invalid value: integer `256`, expected u8"},
      {R"([200,25,"glass",5000])", "invalid length 4, expected struct Static with 5 elements"},
  });
  // The icon is first read as a u8 and then checked against 0, 1 and 2. 3 fails the value check,
  // while "Probe" already fails the type check.
  expect_value_cases<temperature::Static>({
      {R"({"icon":2,"min_temp":-10,"max_temp":50})", ""},
      {R"({"icon":3,"min_temp":-10,"max_temp":50})", "invalid value: 3, expected one of: 0, 1, 2"},
      {R"({"icon":"Probe","min_temp":-10,"max_temp":50})", "invalid type: string \"Probe\", expected u8"},
      {R"([1,2])", "invalid length 2, expected struct Static with 3 elements"},
  });
  // roc is a u16: 65535 is the largest that reads and 65536 is one past it.
  expect_value_cases<test_device::Static>({
      {R"({"roc":65535})", ""},
      {R"({"roc":65536})", "invalid value: integer `65536`, expected u16"},
      {R"([])", "invalid length 0, expected struct Static with 1 element"},
  });
  // Kinds without static settings take any object and only the empty array.
  expect_value_cases<ph::Static>({
      {R"({})", ""},
      {R"({"anything":[1,2],"x":null})", ""},
      {R"([])", ""},
      {R"([1])", "invalid length 1, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct Static"},
  });
  // Keys read into an empty static record are dropped: {"a":1} reads, and writes back as {}.
  EXPECT_EQ(kx_json::to_text(kx_json::from_value<ph::Static>(json::parse(R"({"a":1})")).value()), "{}");
}

// ph::Live's single field is optional, so an absent "v", null and [null] all read. A string in
// that field is still refused.
TEST(LiveRecords, Reading) {
  expect_value_cases<ph::Live>({
      {R"({})", ""},
      {R"({"v":null})", ""},
      {R"({"v":7})", ""},
      {R"([null])", ""},
      {R"({"v":"7"})", "invalid type: string \"7\", expected f32"},
      {R"(5)", "invalid type: integer `5`, expected struct Live"},
  });
  // An absent "v" reads as the default value, and that default writes "v" as null. So a missing
  // key and null lead to the same text.
  EXPECT_EQ(kx_json::from_value<ph::Live>(json::parse("{}")).value(), ph::Live{});
  EXPECT_EQ(kx_json::to_text(ph::Live{}), R"({"v":null})");
  // Every peristaltic live field is required and none is nullable: leaving out "mt" or giving null
  // for "m" is refused.
  expect_value_cases<pump::peristaltic::Live>({
      {R"({"mt":1,"md":0.5,"mm":10,"s":1,"m":0})", ""},
      {R"({"md":0.5,"mm":10,"s":1,"m":0})", "missing field `mt`"},
      {R"({"mt":1,"md":0.5,"mm":10,"s":1,"m":null})", "invalid type: null, expected u8"},
  });
  // The array form of the optical density live record needs all four positions, even where they
  // hold null.
  expect_value_cases<optical_density::Live>({
      {R"([null,1.5,null,2])", ""},
      {R"([null,1.5,null])", "invalid length 3, expected struct Live with 4 elements"},
  });
  // Every field but "s" is valid here, so the u8 range of "s" alone causes the refusal.
  expect_value_cases<pump::syringe::Live>({
      {R"({"s":256,"m":0,"um":0,"fv":0,"fu":0,"ft":0,"fi":0,"fw":0,"p":0,"pt":0,"v":0,"pm":0})",
       "invalid value: integer `256`, expected u8"},
  });
  // The solenoid position is a u8: 255 reads, 256 does not, and the array form needs its one
  // element.
  expect_value_cases<valve::solenoid::Live>({
      {R"({"p":255})", ""},
      {R"([])", "invalid length 0, expected struct Live with 1 element"},
      {R"({"p":256})", "invalid value: integer `256`, expected u8"},
  });
}

// In each recorded state, "r" maps to record, "k" to kind and "v" to last_value, as the writes
// below show.
TEST(RecordableRecords, Reading) {
  // One valid state, reused for each field of the recordable cases.
  const std::string state = R"({"r":true,"k":"Everytime","t":0,"v":null,"c":0})";
  // The four keys md, mm, s and m are required, so leaving out "s" is refused.
  expect_value_cases<pump::peristaltic::recordable::Recordable>({
      {R"({"md":)" + state + R"(,"mm":)" + state + R"(,"s":)" + state + R"(,"m":)" + state + "}", ""},
      // "mt" is never recorded: a key of that name is skipped.
      {R"({"mt":5,"md":)" + state + R"(,"mm":)" + state + R"(,"s":)" + state + R"(,"m":)" + state + "}", ""},
      {R"({"md":)" + state + R"(,"mm":)" + state + R"(,"m":)" + state + "}", "missing field `s`"},
      {R"(5)", "invalid type: integer `5`, expected struct Recordable"},
  });
  using State = kx_types::recordable::Recordable<float>;
  // The kind is an externally tagged enum. Unit variants are bare names; EveryN and Interval are
  // one-key objects. EveryN holds a u64, so -1 is refused, while Interval accepts -5. "v" may be
  // left out, but "t" and "c" are required. A data variant written as a bare name is refused as a
  // unit variant.
  expect_value_cases<State>({
      {R"({"r":true,"k":{"EveryN":5},"t":0,"c":0})", ""},
      {R"({"r":true,"k":{"Interval":-5},"t":-1,"v":2.5,"c":0})", ""},
      {R"({"r":true,"k":"OnChange","t":0,"v":null})", "missing field `c`"},
      {R"({"r":true,"k":"OnChange","v":null,"c":0})", "missing field `t`"},
      {R"({"r":true,"k":{"EveryN":-1},"t":0,"c":0})", "invalid value: integer `-1`, expected u64"},
      {R"({"r":true,"k":"Interval","t":0,"c":0})", "invalid type: unit variant, expected newtype variant"},
      {R"({"r":true,"k":"Sometimes","t":0,"c":0})",
       "unknown variant `Sometimes`, expected one of `Everytime`, `EveryN`, `Interval`, `OnChange`"},
      {R"({"r":"yes","k":"OnChange","t":0,"c":0})", "invalid type: string \"yes\", expected a boolean"},
      {R"([true,"OnChange",0,null])", "invalid length 4, expected struct Recordable with 5 elements"},
  });
  // Only record and kind are set; the other fields keep their defaults and write as t 0, v null
  // and c 0.
  State every;
  every.record = true;
  every.kind = kx_types::recordable::EveryN{5};
  EXPECT_EQ(kx_json::to_text(every), R"({"r":true,"k":{"EveryN":5},"t":0,"v":null,"c":0})");
  // The written text reads back to an equal value.
  EXPECT_EQ(kx_json::from_value<State>(json::parse(kx_json::to_text(every))).value(), every);
  // With "v" absent, last_value reads as empty.
  EXPECT_FALSE(kx_json::from_value<State>(json::parse(R"({"r":true,"k":"OnChange","t":0,"c":0})")).value().last_value);
}

// Adjacently tagged configurations take {"type": variant, "config": content} with the keys in
// either order. The variant may be given by name or by index, and the array form [tag, content]
// also reads.
TEST(ConfigRecords, TagAndContentForm) {
  // ph's Kestrix variant nests a second tagged layer whose content is {protocol, data}. Entries in
  // data are objects that skip unknown keys, but null is refused.
  expect_value_cases<ph::Config>({
      {R"({"type":"Kestrix","config":{"type":"Kestrix","config":{"protocol":0,"data":[{},{"x":1}]}}})", ""},
      {R"({"type":"Foo"})", "unknown variant `Foo`, expected `Sim` or `Kestrix`"},
      {R"({"type":"Kestrix","config":{"type":"Kestrix","config":{"protocol":0,"data":[null]}}})",
       "invalid type: null, expected struct KestrixConfig"},
  });
  // temperature::Config has the single unit variant Sim. Its config may be absent or null but not
  // 5. Names are case-sensitive, index 1 is outside 0 <= i < 1, and a bare string is refused in
  // this form.
  expect_value_cases<temperature::Config>({
      {R"({"type":"Sim"})", ""},
      {R"({"type":"Sim","config":null})", ""},
      {R"({"config":null,"type":"Sim"})", ""},
      {R"({"type":0})", ""},
      {R"(["Sim",null])", ""},
      {R"([0,null])", ""},
      {R"({"type":"Sim","config":5})", "invalid type: integer `5`, expected unit"},
      {R"({"config":{}})", "missing field `type`"},
      {R"({"type":"sim"})", "unknown variant `sim`, expected `Sim`"},
      {R"({"type":1})", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {R"("Sim")", "invalid type: string \"Sim\", expected adjacently tagged enum Config"},
  });
  // A stepper board configuration with protocol 0 and one channel entry, reused by the cases
  // below.
  const std::string board = R"({"type":"StepperMotor","config":{"protocol":0,"data":[{"rev_per_ml":1,"steps_per_rev":200}]}})";
  // The error texts list the variants as Sim, MasterFlex, Kestrix, so Kestrix is index 2 and 3 is
  // out of range. protocol must be exactly 0 and is required even when data is present. Rs232
  // channel entries read null or {} but refuse a map with keys. A stepper entry needs both of its
  // fields, whether written as an object or as an array.
  expect_value_cases<pump::peristaltic::Config>({
      {R"({"type":"Kestrix","config":)" + board + "}", ""},
      {R"({"config":)" + board + R"(,"type":"Kestrix"})", ""},
      {R"({"type":2,"config":{"type":0,"config":[0,[[1,200]]]}})", ""},
      {R"({"type":"MasterFlex","config":{"type":"Rs232","config":{"protocol":0,"data":[null,{}]}}})", ""},
      {R"({"type":"Foo"})", "unknown variant `Foo`, expected one of `Sim`, `MasterFlex`, `Kestrix`"},
      {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":"Kestrix"})", "missing field `config`"},
      {R"({"type":"Kestrix","config":{"type":"StepperMotor","config":{"protocol":1,"data":[]}}})",
       "invalid value: 1, expected 0"},
      {R"({"type":"Kestrix","config":{"type":"StepperMotor","config":{"data":[]}}})", "missing field `protocol`"},
      {R"({"type":"Kestrix","config":{"type":"StepperMotor","config":{}}})", "missing field `protocol`"},
      {R"({"type":"Kestrix","config":{"type":"StepperMotor","config":[0]}})",
       "invalid length 1, expected struct ConfigT with 2 elements"},
      {R"({"type":"Kestrix","config":{"type":"StepperMotor","config":{"protocol":0,"data":[{"rev_per_ml":1}]}}})",
       "missing field `steps_per_rev`"},
      {R"({"type":"Kestrix","config":{"type":"StepperMotor","config":{"protocol":0,"data":[null]}}})",
       "invalid type: null, expected struct StepperMotorConfig"},
      {R"({"type":"Kestrix","config":{"type":"StepperMotor","config":{"protocol":0,"data":[[1]]}}})",
       "invalid length 1, expected struct StepperMotorConfig with 2 elements"},
      {R"({"type":"MasterFlex","config":{"type":"Rs232","config":{"protocol":0,"data":[{"a":1}]}}})",
       "invalid type: map, expected unit"},
  });
  // Builds a MasterFlex MixedSignal configuration text with one channel entry: the given serial
  // plus the eight ADC keys, each set to 1.
  auto mixed = [](const std::string& serial, bool complete) {
    std::string entry = R"({"masterflex_sn":")" + serial + R"(")";
    for (const char* key : {"rx_adc_ml_min_value_high", "rx_adc_ml_min_value_low", "rx_adc_read_value_high",
                            "rx_adc_read_value_low", "tx_adc_ml_min_value_high", "tx_adc_ml_min_value_low",
                            "tx_adc_write_value_high", "tx_adc_write_value_low"}) {
      // With complete false, this one required key is left out, so the missing field is the one
      // the error names.
      if (!complete && std::string(key) == "rx_adc_read_value_low") continue;
      entry += std::string(",\"") + key + "\":1";
    }
    // Wraps the entry in the MasterFlex and MixedSignal tags with protocol 0.
    return R"({"type":"MasterFlex","config":{"type":"MixedSignal","config":{"protocol":0,"data":[)" + entry + "}]}}}";
  };
  // The serial is a text of at most 16 bytes: 16 bytes read, 17 are refused.
  expect_value_cases<pump::peristaltic::Config>({
      {mixed(sixteen, true), ""},
      {mixed(seventeen, true), "invalid length 17, expected a string no more than 16 bytes long"},
      {mixed("x", false), "missing field `rx_adc_read_value_low`"},
  });
}

// Externally tagged configurations: a unit variant may be a bare name, or a one-key object whose
// content is null or {}. A map with two keys is refused, and other JSON types are refused as
// "string or map".
TEST(ConfigRecords, NameOrObjectForm) {
  expect_value_cases<mass_flow::meter::Config>({
      {R"("Sim")", ""},
      {R"({"Sim":null})", ""},
      {R"({"Sim":{}})", ""},
      {R"("sim")", "unknown variant `sim`, expected `Sim`"},
      {R"({"Sim":1})", "invalid type: integer `1`, expected unit"},
      {R"({"Sim":null,"Sim2":null})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  });
  // Pinch's Kestrix nests two name layers around {protocol, config}. Key order is free, extra keys
  // are skipped, and the array form [protocol, config] reads. A newtype variant cannot be a bare
  // name. A channel entry may be an object, or an array only if it is empty.
  expect_value_cases<valve::pinch::Config>({
      {R"({"Kestrix":{"Kestrix":{"protocol":0,"config":[{}]}}})", ""},
      {R"({"Kestrix":{"Kestrix":{"config":[{"x":1},[]],"protocol":0,"other":2}}})", ""},
      {R"({"Kestrix":{"Kestrix":[0,[]]}})", ""},
      {R"("Kestrix")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Kestrix":"Kestrix"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"Kestrix":{"Kestrix":{"config":[]}}})", "missing field `protocol`"},
      {R"({"Kestrix":{"Kestrix":{}}})", "missing field `protocol`"},
      {R"({"Kestrix":{"Kestrix":{"protocol":0}}})", "missing field `config`"},
      {R"({"Kestrix":{"Kestrix":{"protocol":0,"config":[null]}}})", "invalid type: null, expected struct KestrixConfig"},
      {R"({"Kestrix":{"Kestrix":{"protocol":0,"config":[[1]]}}})", "invalid length 1, expected fewer elements in array"},
      {R"({"Kestrix":{"Kestrix":{"protocol":2,"config":[]}}})", "invalid value: 2, expected 0"},
  });
  // Sim also reads with {} as its content, but null given as SciLog's content is refused.
  expect_value_cases<pressure::transducer::Config>({
      {R"({"SciLog":{"SciLog":{"protocol":0,"config":[]}}})", ""},
      {R"({"Sim":{}})", ""},
      {R"({"SciLog":null})", "invalid type: null, expected string or map"},
  });
  // None is a unit variant. Tff's content is a struct that skips unknown keys but refuses null,
  // and Tff cannot be written as a bare name.
  expect_value_cases<virtual_device::config::Config>({
      {R"("None")", ""},
      {R"({"None":{}})", ""},
      {R"({"Tff":{}})", ""},
      {R"({"Tff":{"ignored":1}})", ""},
      {R"({"Tff":null})", "invalid type: null, expected struct Config"},
      {R"("Tff")", "invalid type: unit variant, expected newtype variant"},
  });
}

// Optical density calibration entries: points is a fixed-length array of five. Four points are
// refused as the wrong length, six as too many.
TEST(CalibrationRecords, Reading) {
  using Entry = optical_density::types::kestrix::config::KestrixConfig;
  const std::string point = R"({"tx":0,"od":0,"mcfarland":0})";
  const std::string fit = R"({"p0":0,"p1":0,"p2":0})";
  // Builds an entry whose first point is given and whose remaining points are zero points. For
  // example, entry(5, point, fit) yields five zero points.
  auto entry = [&](int points, const std::string& first_point, const std::string& od_fit) {
    std::string text = R"({"points":[)" + first_point;
    for (int i = 1; i < points; ++i) text += "," + point;
    return text + R"(],"od_tx_fit":)" + od_fit + R"(,"mcfarland_tx_fit":)" + fit + "}";
  };
  expect_value_cases<Entry>({
      {entry(5, point, fit), ""},
      {entry(5, "[1200,0.5,1.5]", "[0.1,0.002,0]"), ""},
      {entry(4, point, fit), "invalid length 4, expected an array of length 5"},
      {entry(6, point, fit), "invalid length 6, expected fewer elements in array"},
      {entry(5, R"({"tx":1,"od":2})", fit), "missing field `mcfarland`"},
      {entry(5, "[1,2]", fit), "invalid length 2, expected struct CalibrationPoint with 3 elements"},
      {entry(5, point, R"({"p0":1,"p1":2})"), "missing field `p2`"},
      {entry(5, point, R"({"p0":"1","p1":2,"p2":3})"), "invalid type: string \"1\", expected f32"},
      {R"({"od_tx_fit":{"p0":0,"p1":0,"p2":0}})", "missing field `points`"},
  });
  // The array forms map in field order: [1200,0.5,1.5] goes to tx, od and mcfarland, and
  // [0.1,0.002,0] goes to p0, p1 and p2.
  auto read = kx_json::from_value<Entry>(json::parse(entry(5, "[1200,0.5,1.5]", "[0.1,0.002,0]")));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->points[0].tx, 1200.0f);
  EXPECT_EQ(read->points[0].od, 0.5f);
  EXPECT_EQ(read->points[0].mcfarland, 1.5f);
  EXPECT_EQ(read->od_tx_fit.p1, 0.002f);
}

// The base object of a temperature probe. parts holds the other four parts, with one channel in
// each list.
const std::string base = R"({"name":"t","type":"temperature_probe","device_id":4,"user_id":"3","interface":0})";
const std::string parts = R"("live":[{"c":21.5}],"stat":[{"icon":2,"min_temp":0,"max_temp":100}],"recorded":[{"c":{"r":true,"k":"Everytime","t":0,"c":0}}],"config":{"type":"Sim"})";

// Parses the text, then reads it through the kind registered for TemperatureProbe.
kx_json::Result<std::unique_ptr<kx_types::device::Device>> read_probe(const std::string& text) {
  return find_kind(common::device::kinds::Type::TemperatureProbe)->read(json::parse(text));
}

// Empty on success, otherwise the reader's error text.
std::string read_error(const std::string& text) {
  auto read = read_probe(text);
  return read ? std::string{} : read.error().text();
}

// The same probe written with its keys in order, in reverse, and with extra keys must all write
// back identical text.
TEST(DeviceRecords, ATemperatureProbeRecordReadsItsFiveParts) {
  const std::string written_order = R"({"type":"temperature_probe","base":)" + base + "," + parts + "}";
  const std::string reversed = R"({"config":{"type":"Sim"},"recorded":[{"c":{"r":true,"k":"Everytime","t":0,"c":0}}],"stat":[{"icon":2,"min_temp":0,"max_temp":100}],"live":[{"c":21.5}],"base":)" + base + R"(,"type":"temperature_probe"})";
  // Its "type" is never looked at; keys it does not list are skipped and not written back.
  const std::string other = R"({"type":"ph_probe","notes":"x","emulated":[1],"cached":[2],"base":)" + base + "," + parts + "}";
  auto first = read_probe(written_order);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  for (const auto& text : {reversed, other}) {
    auto again = read_probe(text);
    ASSERT_TRUE(again.has_value()) << text << ": " << again.error().text();
    EXPECT_EQ(kx_types::device::to_text(**again), kx_types::device::to_text(**first));
  }
  // The parts land in inner: "c" becomes celsius, icon 2 becomes Inline and user_id "3" becomes
  // user 3. emulated and cached, given nowhere in the input, stay empty.
  const auto& probe = dynamic_cast<const temperature::TemperatureProbe&>(**first);
  EXPECT_EQ(probe.inner.live.at(0).celsius, 21.5f);
  EXPECT_EQ(probe.inner.stat.at(0).icon, temperature::Icon::Inline);
  EXPECT_TRUE(probe.inner.emulated.empty());
  EXPECT_FALSE(probe.inner.cached.has_value());
  EXPECT_EQ(probe.base().user_id, common::types::user::UserId::user(3));
  EXPECT_EQ(kx_types::device::to_text(**first).find("notes"), std::string::npos);
}

// Each case drops or corrupts one part, or gives a non-object. Where several parts are missing,
// only one of them is named in the error.
TEST(DeviceRecords, RefusalsOfATemperatureProbeRecord) {
  const std::string live = R"("live":[{"c":21.5}])";
  const std::string stat = R"("stat":[{"icon":2,"min_temp":0,"max_temp":100}])";
  const std::string recorded = R"("recorded":[])";
  const std::string config = R"("config":{"type":"Sim"})";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{" + live + "," + stat + "," + recorded + "," + config + "}", "missing field `base`"},
      {R"({"base":)" + base + "," + live + "," + recorded + "," + config + "}", "missing field `stat`"},
      {R"({"base":)" + base + "," + stat + "," + recorded + "}", "missing field `live`"},
      {"{" + live + "," + stat + "," + recorded + "}", "missing field `base`"},
      {R"({"base":)" + base + "," + live + "," + stat + "," + recorded + R"(,"config":{"type":"Kestrix"}})",
       "unknown variant `Kestrix`, expected `Sim`"},
      {R"({"base":)" + base + R"(,"live":[{"c":"warm"}],)" + stat + "," + recorded + "," + config + "}",
       "invalid type: string \"warm\", expected f32"},
      {R"({"base":)" + base + "," + live + R"(,"stat":[{"icon":7,"min_temp":0,"max_temp":1}],)" + recorded + "," + config + "}",
       "invalid value: 7, expected one of: 0, 1, 2"},
      {R"({"base":{"name":")" + thirty_three + R"(","type":"t","device_id":1,"user_id":"L","interface":0},)" + live + "," +
           stat + "," + recorded + "," + config + "}",
       "invalid length 33, expected a string no more than 32 bytes long"},
      {R"([1,2,3,4,5])", "invalid type: sequence, expected struct TemperatureProbe"},
      {R"("probe")", "invalid type: string \"probe\", expected struct TemperatureProbe"},
  };
  // The input text is streamed on a mismatch so that the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

// A virtual device record reads base, config and number_devices; its "type" key is accepted
// without being checked.
TEST(DeviceRecords, AVirtualDeviceRecordReadsItsThreeKeys) {
  const auto* kind = find_kind(common::device::kinds::Type::VirtualDevice);
  auto error = [&](const std::string& text) {
    auto read = kind->read(json::parse(text));
    return read ? std::string{} : read.error().text();
  };
  // A virtual device base with user_id "L" and interface 4.
  const std::string vbase = R"({"name":"v","type":"virtual_device","device_id":10,"user_id":"L","interface":4})";
  EXPECT_EQ(error(R"({"base":)" + vbase + R"(,"config":"None","number_devices":0,"type":"x"})"), "");
  EXPECT_EQ(error(R"({})"), "missing field `base`");
  EXPECT_EQ(error(R"({"base":)" + vbase + "}"), "missing field `config`");
  EXPECT_EQ(error(R"({"base":)" + vbase + R"(,"config":"None"})"), "missing field `number_devices`");
  // number_devices is a u64, so -1 is refused.
  EXPECT_EQ(error(R"({"base":)" + vbase + R"(,"config":"None","number_devices":-1})"),
            "invalid value: integer `-1`, expected u64");
  // A sequence is refused in place of the device object.
  EXPECT_EQ(error(R"([1])"), "invalid type: sequence, expected struct VirtualDevice");
}

}  // namespace
}  // namespace devices_record_reading_test
