#include "kx-core/common/action/calibration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace core_calibration_test {
namespace {

using common::action::CalibrationTableError;
using kx_protocol::command::types::optical_density::kestrix::CalibrationPointUpdate;
using kx_protocol::command::types::optical_density::kestrix::OptionalCalibrationPoint;

std::vector<nlohmann::json> table(const std::string& text) {
  return nlohmann::json::parse(text).get<std::vector<nlohmann::json>>();
}

TEST(CalibrationTable, FillsPointsByKey) {
  struct Case {
    std::string text;
    // channel, index, expected point; every other point must be absent
    std::vector<std::tuple<std::size_t, std::size_t, OptionalCalibrationPoint>> points;
  };
  const Case cases[] = {
      {R"([{"od[0]":0.5,"tx[0]":100,"mcfarland[4]":-2}])",
       {{0, 0, {100.0f, 0.5f, std::nullopt}}, {0, 4, {std::nullopt, std::nullopt, -2.0f}}}},
      // The first element is no object: channel 0 stays empty, the next elements fill 1 and 2.
      {R"([5,{"od[1]":1},{"tx[2]":2}])", {{1, 1, {std::nullopt, 1.0f, std::nullopt}}, {2, 2, {2.0f, std::nullopt, std::nullopt}}}},
      // Only the first three elements count.
      {R"([{},{},{"od[0]":1},{"od[0]":9}])", {{2, 0, {std::nullopt, 1.0f, std::nullopt}}}},
      // tx is looked for first; the later of two keys for the same value wins (ascending order).
      {R"([{"txod[3]":7,"od[1]":1,"xod[1]":2}])",
       {{0, 1, {std::nullopt, 2.0f, std::nullopt}}, {0, 3, {7.0f, std::nullopt, std::nullopt}}}},
      // An index of 5 or more is read and dropped; a missing "]" still reads the index.
      {R"([{"od[7]":1,"od[2":3}])", {{0, 2, {std::nullopt, 3.0f, std::nullopt}}}},
      // A value that is not a number makes the chosen value absent, overwriting an earlier one.
      {R"([{"od[0]":1,"od[0][x]":"a"}])", {{0, 0, {std::nullopt, std::nullopt, std::nullopt}}}},
      // Beyond the float range: infinite, as the record layer narrows an f32.
      {R"([{"od[0]":1e300}])", {{0, 0, {std::nullopt, std::numeric_limits<float>::infinity(), std::nullopt}}}},
      {R"([])", {}},
  };
  for (const auto& c : cases) {
    const auto update = common::action::convert_to_calibration_point_update(table(c.text));
    ASSERT_TRUE(update.has_value()) << c.text;
    CalibrationPointUpdate expected{};
    for (const auto& [channel, index, point] : c.points) expected[channel][index] = point;
    EXPECT_EQ(*update, expected) << c.text;
  }
}

TEST(CalibrationTable, BadKeysFailTheWholeTable) {
  struct Case {
    std::string text;
    CalibrationTableError expected;
    std::string display;
  };
  const Case cases[] = {
      {R"([{"od":1}])", CalibrationTableError::InvalidKeyFormat, "Invalid key format"},
      {R"([{"od[x]":1}])", CalibrationTableError::InvalidIndexFormat, "Invalid index format"},
      {R"([{"od[]":1}])", CalibrationTableError::InvalidIndexFormat, "Invalid index format"},
      {R"([{"od[-1]":1}])", CalibrationTableError::InvalidIndexFormat, "Invalid index format"},
      {R"([{"od[99999999999999999999]":1}])", CalibrationTableError::InvalidIndexFormat, "Invalid index format"},
      {R"([{"gain[1]":1}])", CalibrationTableError::UnexpectedKey, "Unexpected key"},
      {R"([{"od[0]":1},{"bad":2}])", CalibrationTableError::InvalidKeyFormat, "Invalid key format"},
  };
  for (const auto& c : cases) {
    const auto update = common::action::convert_to_calibration_point_update(table(c.text));
    ASSERT_FALSE(update.has_value()) << c.text;
    EXPECT_EQ(update.error(), c.expected) << c.text;
    EXPECT_EQ(common::action::to_string(update.error()), c.display);
  }
}

}  // namespace
}  // namespace core_calibration_test
