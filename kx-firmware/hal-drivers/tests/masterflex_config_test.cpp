/*
 * Tests the two-point calibration: init and calc_vals derive slope and offset lines from the eight
 * points, and the conversion helpers turn flow into DAC counts and ADC counts into flow,
 * saturating at the ends. Most tests use a default MioConfig, whose points are the fallbacks, so
 * the expected numbers come from 986 to 3961 counts for 7.6 to 150 ml/min on the feedback side and
 * 1000 to 4000 counts for 0 to 150 ml/min on the speed side. Conversions derive missing lines on
 * first use, while derived values read from JSON are used as they are until calc_vals runs. The
 * JSON tests pin key order, the array form and error texts for MioConfig and the stored
 * MixedSignalConfig.
 */
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-firmware/hal-drivers/adc/mcp3201.h"
#include "kx-firmware/hal-drivers/adc/mcp492x.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"

namespace masterflex_config_test {
namespace {

using namespace hal_drivers::pump::peristaltic::masterflex::config;
using Json = nlohmann::ordered_json;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// rx slope = (150 − 7.6) / (3961 − 986) = 142.4 / 2975 ≈ 0.04787, and rx offset ≈ 986 − 7.6 /
// 0.04787 ≈ 827.2, which reads as the whole count 827. tx slope = 150 / 3000 = 0.05, with 1000
// counts at 0 ml/min.
TEST(MasterflexConfig, FallbackCalibrationDerivesTheDocumentedLines) {
  MioConfig config;
  init(config);
  EXPECT_FLOAT_EQ(*config.rx_slope_ml_min_per_adc, 142.4F / 2975.0F);
  EXPECT_NEAR(*config.rx_offset_adc, 827.2F, 0.05F);
  EXPECT_FLOAT_EQ(*config.tx_slope_ml_min_per_adc, 0.05F);
  EXPECT_FLOAT_EQ(*config.tx_offset_adc, 1000.0F);
  EXPECT_EQ(get_rx_adc_offset(config), 827);
}

// Each non-finite point, whether NaN, +inf or −inf, is replaced by its fallback in the config
// itself, so the speed line again starts at 1000 counts.
TEST(MasterflexConfig, NonFinitePointsFallBackAndAreWrittenBack) {
  MioConfig config;
  config.rx_adc_read_value_low = kNaN;
  config.tx_adc_write_value_high = kInf;
  config.tx_adc_ml_min_value_low = -kInf;
  init(config);
  EXPECT_EQ(config.rx_adc_read_value_low, 986.0F);
  EXPECT_EQ(config.tx_adc_write_value_high, 4000.0F);
  EXPECT_EQ(config.tx_adc_ml_min_value_low, 0.0F);
  EXPECT_EQ(ml_min_to_tx_adc(config, 0.0F), 1000);
}

struct TxCase {
  float ml_min;
  std::uint16_t dac;
};

class MasterflexTxAdc : public testing::TestWithParam<TxCase> {};

TEST_P(MasterflexTxAdc, ConvertsFlowToDacCountsSaturating) {
  // No init is called here: the conversion derives the missing line itself.
  MioConfig config;
  EXPECT_EQ(ml_min_to_tx_adc(config, GetParam().ml_min), GetParam().dac);
}

// 75 ml/min gives 1000 + 75 / 0.05 = 2500. 0.01 gives 1000.2, which comes out as 1000. −1000 gives
// 1000 − 20000 < 0, so 0. 1e9 saturates to 65535, and NaN gives 0.
INSTANTIATE_TEST_SUITE_P(FallbackCalibration, MasterflexTxAdc,
                         testing::Values(TxCase{0.0F, 1000}, TxCase{150.0F, 4000}, TxCase{75.0F, 2500},
                                         TxCase{0.01F, 1000}, TxCase{-1000.0F, 0}, TxCase{1e9F, 65535},
                                         TxCase{kNaN, 0}));

TEST(MasterflexConfig, ReadsFlowFromAdcCounts) {
  MioConfig config;
  // The two calibration points map back to their flows within float rounding.
  EXPECT_NEAR(rx_adc_to_ml_min(config, 986), 7.6F, 1e-4F);
  EXPECT_NEAR(rx_adc_to_ml_min(config, 3961), 150.0F, 1e-3F);
}

TEST(MasterflexConfig, EqualPointsSaturateInsteadOfFailing) {
  MioConfig config;
  // Equal write counts give a tx slope of 150 / 0 = infinity, so any flow adds nothing to the
  // 1000-count offset. Equal read counts and flows give an rx slope of 0 / 0.
  config.tx_adc_write_value_high = config.tx_adc_write_value_low;  // infinite slope
  config.rx_adc_read_value_high = config.rx_adc_read_value_low;
  config.rx_adc_ml_min_value_high = config.rx_adc_ml_min_value_low;  // 0/0 slope
  calc_vals(config);
  EXPECT_EQ(ml_min_to_tx_adc(config, 10.0F), 1000);  // offset 1000 plus 10 / infinity
  // Now the tx slope is 0 / 0 as well, and every NaN result saturates to 0.
  config.tx_adc_ml_min_value_high = config.tx_adc_ml_min_value_low;  // 0/0 slope: NaN everywhere
  calc_vals(config);
  EXPECT_EQ(ml_min_to_tx_adc(config, 10.0F), 0);
  EXPECT_EQ(get_rx_adc_offset(config), 0);  // NaN
  EXPECT_EQ(ml_to_accumulator_target(config, 1.0), 0U);
}

// The target is per_ml × 60000 for 1 ml, computed in double and truncated by the cast. Negative
// input and NaN give 0, and 1e300 gives the 128-bit maximum.
TEST(MasterflexConfig, AccumulatorTargetSaturates) {
  MioConfig config;
  init(config);
  const double per_ml = 1.0 / static_cast<double>(*config.rx_slope_ml_min_per_adc);
  EXPECT_EQ(ml_to_accumulator_target(config, 1.0), static_cast<unsigned __int128>(per_ml * 60000.0));
  EXPECT_EQ(ml_to_accumulator_target(config, -1.0), 0U);
  EXPECT_EQ(ml_to_accumulator_target(config, std::nan("")), 0U);
  EXPECT_EQ(ml_to_accumulator_target(config, 1e300), std::numeric_limits<unsigned __int128>::max());
}

TEST(MasterflexConfig, StaleDerivedValuesStayUntilRecomputed) {
  Json json = to_json(MioConfig{});
  // Stored derived values win over the points: with offset 100 and slope 1, 10 ml/min gives 100 +
  // 10 / 1 = 110. After calc_vals the fallback line gives 1000 + 10 / 0.05 = 1200.
  json["rx_offset_adc"] = 1.0;
  json["rx_offset_ml_min"] = 2.0;
  json["rx_slope_ml_min_per_adc"] = 3.0;
  json["tx_offset_adc"] = 100.0;
  json["tx_offset_ml_min"] = 5.0;
  json["tx_slope_ml_min_per_adc"] = 1.0;
  auto config = mio_config_from_json(json);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(ml_min_to_tx_adc(*config, 10.0F), 110);  // the stored, stale line
  calc_vals(*config);
  EXPECT_EQ(ml_min_to_tx_adc(*config, 10.0F), 1200);
}

TEST(MasterflexConfig, JsonWithoutDerivedValuesDerivesOnFirstUse) {
  // Only the eight points are given and the unknown key is ignored. The derived values stay absent
  // until the first conversion fills them into the config.
  Json json = {{"rx_adc_ml_min_value_high", 150}, {"rx_adc_ml_min_value_low", 7.6},
               {"rx_adc_read_value_high", 3961},  {"rx_adc_read_value_low", 986},
               {"tx_adc_ml_min_value_high", 150}, {"tx_adc_ml_min_value_low", 0},
               {"tx_adc_write_value_high", 4000}, {"tx_adc_write_value_low", 1000},
               {"unknown", "ignored"}};
  auto config = mio_config_from_json(json);
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->tx_slope_ml_min_per_adc.has_value());
  EXPECT_EQ(ml_min_to_tx_adc(*config, 150.0F), 4000);
  EXPECT_TRUE(config->tx_slope_ml_min_per_adc.has_value());
}

TEST(MasterflexConfig, JsonRoundTripsInKeyOrderAndAsArray) {
  MioConfig config;
  init(config);
  const Json json = to_json(config);
  const std::vector<std::string> expected_keys{
      "rx_adc_ml_min_value_high", "rx_adc_ml_min_value_low", "rx_adc_read_value_high", "rx_adc_read_value_low",
      "tx_adc_ml_min_value_high", "tx_adc_ml_min_value_low", "tx_adc_write_value_high", "tx_adc_write_value_low",
      "rx_offset_adc",            "rx_offset_ml_min",        "rx_slope_ml_min_per_adc", "tx_offset_adc",
      "tx_offset_ml_min",         "tx_slope_ml_min_per_adc"};
  std::vector<std::string> keys;
  Json as_array = Json::array();
  // ordered_json keeps insertion order, so items() yields the keys in the writer's order, and the
  // same values build the array form.
  for (const auto& [key, value] : json.items()) {
    keys.push_back(key);
    as_array.push_back(value);
  }
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(mio_config_from_json(json), config);
  EXPECT_EQ(mio_config_from_json(as_array), config);
}

TEST(MasterflexConfig, JsonReadErrors) {
  Json missing = to_json(MioConfig{});
  missing.erase("tx_adc_write_value_low");
  Json null_point = to_json(MioConfig{});
  null_point["rx_adc_read_value_low"] = nullptr;
  Json bad_derived = to_json(MioConfig{});
  bad_derived["tx_offset_adc"] = "x";
  // A missing key is named, and a wrong type reports the JSON type found. null is accepted only in
  // the six derived slots, so a null point fails. The array must hold all 14 values.
  const std::vector<std::pair<Json, std::string>> cases{
      {missing, "missing field `tx_adc_write_value_low`"},
      {null_point, "invalid type: null, expected f32"},
      {bad_derived, "invalid type: string \"x\", expected f32"},
      {Json::array({1, 2, 3}), "invalid length 3, expected struct MioConfig with 14 elements"},
      {Json("text"), "invalid type: string \"text\", expected struct MioConfig"},
  };
  for (const auto& [json, text] : cases) {
    auto result = mio_config_from_json(json);
    ASSERT_FALSE(result.has_value()) << json.dump();
    EXPECT_EQ(result.error().text(), text) << json.dump();
  }
}

TEST(MasterflexConfig, MixedSignalConfigKeysAndRoundTrip) {
  MixedSignalConfig stored;
  stored.masterflex_sn = *kx_protocol::encoding::Text16::from("SN-1");
  stored.rx_adc_ml_min_value_high = 120.0F;
  const Json json = to_json(stored);
  // Nine keys with the serial number first; unset points are written as null.
  ASSERT_EQ(json.size(), 9U);
  EXPECT_EQ(json.begin().key(), "masterflex_sn");
  EXPECT_TRUE(json["tx_adc_write_value_low"].is_null());
  EXPECT_EQ(mixed_signal_config_from_json(json), stored);
  // An empty object reads back as a default record, so every key of the stored form is optional
  // when read.
  EXPECT_EQ(mixed_signal_config_from_json(Json::object()), MixedSignalConfig{});
}

// The stored form lists the keys in the order of the calibration points, unlike the set-config's
// scaling entry that shares its values; the serial number is bounded like every such text.
TEST(MasterflexConfig, MixedSignalConfigStoredForm) {
  MixedSignalConfig stored;
  stored.tx_adc_write_value_low = 1000.0F;
  EXPECT_EQ(to_json(stored).dump(),
            R"({"masterflex_sn":null,"rx_adc_ml_min_value_high":null,"rx_adc_ml_min_value_low":null,)"
            R"("rx_adc_read_value_high":null,"rx_adc_read_value_low":null,"tx_adc_ml_min_value_high":null,)"
            R"("tx_adc_ml_min_value_low":null,"tx_adc_write_value_high":null,"tx_adc_write_value_low":1000.0})");
  // The serial number allows 16 bytes and fails at 17. The array form needs all nine values,
  // serial number first.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"masterflex_sn":"1234567890123456"})", ""},
      {R"({"masterflex_sn":"12345678901234567"})", "invalid length 17, expected a string no more than 16 bytes long"},
      {R"({"masterflex_sn":7})", "invalid type: integer `7`, expected a string no more than 16 bytes long"},
      {R"({"rx_adc_read_value_low":"x"})", "invalid type: string \"x\", expected f32"},
      {R"(["sn",1,2,3,4,5,6,7])", "invalid length 8, expected struct MixedSignalConfig with 9 elements"},
  };
  for (const auto& [text, error] : cases) {
    auto result = mixed_signal_config_from_json(Json::parse(text));
    EXPECT_EQ(result ? "" : result.error().text(), error) << text;
  }
}

TEST(ConverterChips, DebugForms) {
  using namespace std::chrono_literals;
  hal_drivers::adc::mcp3201::MCP3201 adc{.interval = std::nullopt, .averaging = std::pair{std::uint16_t{10}, 1us}};
  // Optional settings print as None or Some, and the duration prints in microseconds with "µs".
  EXPECT_EQ(debug_text(adc), "MCP3201 { interval: None, averaging: Some((10, 1µs)) }");
  EXPECT_EQ(debug_text(hal_drivers::adc::mcp492x::MCP492X{}), "MCP492X");
}

}  // namespace
}  // namespace masterflex_config_test
