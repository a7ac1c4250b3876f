/*
 * Checks the device kind table in both directions: each kind's snake_case name and numeric code,
 * and the exact-match parser that turns names back into kinds. It also checks the two ways of
 * building a DeviceMapping: from a kind name with a caller-given size and kind number, or from a
 * short v1 model code. Unknown or malformed input never fails here; it yields an Unknown mapping
 * with size and kind both zero. The last case checks the v1 code table itself, keeping its codes
 * short, printable and distinct.
 */
#include "kx-core/common/device/kinds.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>

namespace core_device_kinds_test {
namespace {

using common::device::DeviceMapping;
using common::device::kinds::Type;
namespace kinds = common::device::kinds;
namespace v1 = common::device::kinds::v1;

// Each entry of all_types goes through as_str and back through type_from_str, so the parser must
// cover the whole table. The set catches two kinds sharing a name, because 31 distinct names are
// required.
TEST(DeviceKinds, EveryKindSurvivesTheTripThroughItsNameAndNamesAreDistinct) {
  std::set<std::string_view> names;
  for (const auto type : kinds::all_types) {
    const auto name = kinds::as_str(type);
    // Names are held to at most 20 characters; "mass_flow_controller" is exactly 20.
    EXPECT_LE(name.size(), 20u);
    names.insert(name);
    const auto back = kinds::type_from_str(name);
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_EQ(*back, type) << name;
  }
  EXPECT_EQ(names.size(), 31u);
  // The first entry of all_types has code -3 and the last has 27, the same codes virtual_device
  // and switch carry in the next test's rows.
  EXPECT_EQ(kinds::code_of(kinds::all_types.front()), -3);
  EXPECT_EQ(kinds::code_of(kinds::all_types.back()), 27);
}

TEST(DeviceKinds, NamesAndCodesOfTheTable) {
  // Codes are not a plain index: virtual_device is -3 and unknown is -1, and the rows jump from 0
  // to 9, 13, 17 and beyond.
  const std::pair<Type, std::pair<int, std::string_view>> rows[] = {
      {Type::VirtualDevice, {-3, "virtual_device"}},   {Type::Unknown, {-1, "unknown"}},
      {Type::PeristalticPump, {0, "peristaltic_pump"}}, {Type::OpticalDensity, {9, "optical_density"}},
      {Type::CollaborativeRobot, {13, "collaborative_robot"}},
      {Type::MassFlowController, {17, "mass_flow_controller"}},
      {Type::PressureTransducer, {19, "pressure_transducer"}}, {Type::Balance, {20, "balance"}},
      {Type::Switch, {27, "switch"}},
  };
  for (const auto& [type, expected] : rows) {
    EXPECT_EQ(kinds::code_of(type), expected.first);
    EXPECT_EQ(kinds::as_str(type), expected.second);
  }
  // fmt prints the CamelCase enumerator spelling, not the snake_case text from as_str. The next
  // test shows that CamelCase names such as "Balance" are refused by type_from_str.
  EXPECT_EQ(fmt::format("{}", Type::PhProbe), "PhProbe");
}

TEST(DeviceKinds, NamesAreMatchedExactly) {
  // Each text differs from a valid name only by case, a hyphen in place of the underscore, a
  // leading or trailing space, or by being empty. The parser therefore neither folds case, maps
  // hyphens nor trims.
  for (const std::string_view text : {"Balance", "peristaltic-pump", "peristaltic_pump ", " balance", "", "BALANCE"}) {
    const auto parsed = kinds::type_from_str(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    // Every refused input yields the same error, whose text is "Invalid Type".
    EXPECT_EQ(common::device::error::to_string(parsed.error()), "Invalid Type");
  }
}

TEST(DeviceMappings, FromAKindName) {
  struct Case {
    std::string_view name;
    std::size_t size;
    std::uint16_t kind;
    DeviceMapping expected;
  };
  const Case cases[] = {
      {"syringe_pump", 2, 0, {Type::SyringePump, 2, 0}},
      {"peristaltic_pump", 6, 1, {Type::PeristalticPump, 6, 1}},
      {"not_a_kind", 6, 1, {Type::Unknown, 0, 0}},
      {"Balance", 1, 0, {Type::Unknown, 0, 0}},
  };
  // A known name keeps the caller's size and kind. An unknown or wrongly cased name does not fail:
  // it yields Unknown with size and kind zeroed, dropping the 6 and 1 passed in.
  for (const auto& c : cases) EXPECT_EQ(common::device::make_mapping(c.name, c.size, c.kind), c.expected) << c.name;
}

TEST(DeviceMappings, FromEveryV1ModelCode) {
  // Every code of the table, with the mapping the hub makes of it.
  struct Case {
    std::string_view code;
    DeviceMapping expected;
  };
  // In every known row the size equals the code's trailing digits, e.g. PP12 gives 12 pumps. PPMS
  // is the only row with kind 1, and BAL4A and BAL4B map exactly as BAL4 does.
  const Case cases[] = {
      {"MFM4", {Type::MassFlowMeter, 4, 0}},      {"PPMS", {Type::PeristalticPump, 1, 1}},
      {"BAL4", {Type::Balance, 4, 0}},            {"BAL4A", {Type::Balance, 4, 0}},
      {"BAL4B", {Type::Balance, 4, 0}},           {"PH1", {Type::PhProbe, 1, 0}},
      {"PH3", {Type::PhProbe, 3, 0}},             {"PP1", {Type::PeristalticPump, 1, 0}},
      {"PP6", {Type::PeristalticPump, 6, 0}},     {"PP12", {Type::PeristalticPump, 12, 0}},
      {"PV1", {Type::PinchValve, 1, 0}},          {"PT12", {Type::PressureTransducer, 12, 0}},
      {"SV4", {Type::SolenoidValve, 4, 0}},       {"TP4", {Type::TemperatureProbe, 4, 0}},
      {"TD2", {Type::TestDevice, 2, 0}},          {"VD1", {Type::VirtualDevice, 1, 0}},
      {"OD3", {Type::OpticalDensity, 3, 0}},      {"SP12", {Type::SyringePump, 12, 0}},
      // Unknown codes, prefixes and extensions of known ones, other cases.
      {"", {Type::Unknown, 0, 0}},                {"PP", {Type::Unknown, 0, 0}},
      {"PP123", {Type::Unknown, 0, 0}},           {"BAL4C", {Type::Unknown, 0, 0}},
      {"BAL", {Type::Unknown, 0, 0}},             {"pp6", {Type::Unknown, 0, 0}},
      {"PP6 ", {Type::Unknown, 0, 0}},            {std::string_view{"PP6\0", 4}, {Type::Unknown, 0, 0}},
  };
  // The four-byte view "PP6\0" fails, so matching uses the view's full length rather than stopping
  // at a NUL. The quotes in the message make trailing spaces visible.
  for (const auto& c : cases) {
    EXPECT_EQ(common::device::mapping_from_v1_code(c.code), c.expected) << "code '" << c.code << "'";
  }
}

TEST(DeviceMappings, V1CodeTableIsWellFormed) {
  std::set<std::string_view> codes;
  std::set<v1::Type> models;
  for (const auto& row : v1::model_codes) {
    EXPECT_GE(row.text.size(), 2u) << row.text;
    EXPECT_LE(row.text.size(), 6u) << row.text;
    // Each character must lie between 0x21 and 0x7e, which excludes spaces, so a padded code such
    // as "PP6 " can never match a row.
    for (const char c : row.text) EXPECT_TRUE(c > 0x20 && c < 0x7f) << row.text;
    codes.insert(row.text);
    models.insert(row.type);
  }
  EXPECT_EQ(codes.size(), 18u);
  // 18 distinct codes for 16 distinct model types means two codes are extra aliases of models
  // already in the table.
  EXPECT_EQ(models.size(), 16u);
}

}  // namespace
}  // namespace core_device_kinds_test
