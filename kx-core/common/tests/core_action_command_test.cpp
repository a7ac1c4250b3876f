/*
 * Tests the action command helpers. New commands get one empty entry per channel, commands handed
 * back keep every entry, and the common and optical density set-config conversions behave as
 * follows. The common conversion keeps only the device name and fails on a name that is not valid
 * UTF-8. The optical density conversion reads the free config as a calibration table and turns a
 * table it cannot use into no update, not an error.
 */
#include "kx-core/common/action/commands.h"
#include "kx-core/common/action/set_config_conversion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace core_action_command_test {
namespace {

namespace commands = common::action::commands;
namespace od = kx_protocol::command::types::optical_density::kestrix;

TEST(ActionCommand, NewCommandsHaveOneEmptyEntryPerChannel) {
  // Zero channels is among the counts, so an empty entry list is checked too.
  for (const std::size_t channels : {0u, 1u, 6u}) {
    EXPECT_EQ(commands::PumpStart::with_channels(channels).commands.entries.size(), channels);
    EXPECT_EQ(commands::PumpChangeSpeed::with_channels(channels).commands.entries.size(), channels);
    EXPECT_EQ(commands::PinchValveSetPosition::with_channels(channels).commands.entries.size(), channels);
    for (const auto& entry : commands::PumpStart::with_channels(channels).commands.entries) EXPECT_FALSE(entry);
  }
}

TEST(ActionCommand, CommandsHandedBackKeepEveryEntry) {
  kx_protocol::command::pump::start::Commands executed;
  // Absent entries on both sides of a filled one check that neither their positions nor their
  // count are lost.
  executed.entries = {std::nullopt, kx_protocol::command::pump::start::Command{1, 2, 3, 4.5f, 6.0f, 1}, std::nullopt};
  const auto action = commands::PumpStart::from_commands(executed);
  EXPECT_EQ(action.commands, executed);
}

// Fixes the size and the interface, so only the name differs between cases; with no name given,
// base.name stays unset.
common::action::DeviceBaseData base_named(std::optional<std::string_view> name) {
  common::action::DeviceBaseData base;
  base.size = 4;
  base.interface = common::interface::Interface::Can;
  if (name) base.name = common::device::DeviceText::from(*name);
  return base;
}

TEST(SetConfigConversion, CommonCommandKeepsOnlyTheName) {
  struct Case {
    std::optional<std::string_view> name;
  };
  // The empty string is a name that is present, so it must convert to a present, empty name.
  for (const auto& c : {Case{"probe 2"}, Case{std::nullopt}, Case{""}}) {
    common::action::GenericSetConfigActionCommand command{base_named(c.name), nlohmann::json{{"a", 1}}, nlohmann::json(2)};
    const auto converted = common::action::to_common_set_config(command);
    ASSERT_TRUE(converted.has_value());
    ASSERT_EQ(converted->name.has_value(), c.name.has_value());
    if (c.name) {
      EXPECT_EQ(converted->name->view(), *c.name);
    }
  }
  // A lone 0xff byte is not valid UTF-8, so the conversion fails with BadUtf8 instead of dropping
  // the name.
  common::action::GenericSetConfigActionCommand bad{base_named(std::string_view{"\xff"}), std::nullopt, std::nullopt};
  const auto refused = common::action::to_common_set_config(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), common::error::Error{kx_protocol::encoding::ErrorKind::BadUtf8});
}

TEST(SetConfigConversion, OpticalDensityCommandTakesAConvertibleTable) {
  od::CalibrationPointUpdate first_point{};
  first_point[0][0] = od::OptionalCalibrationPoint{std::nullopt, 1.0f, std::nullopt};
  struct Case {
    nlohmann::json config;
    std::optional<od::CalibrationPointUpdate> update;
  };
  const Case cases[] = {
      {nlohmann::json::parse(R"([{"od[0]":1}])"), first_point},
      {nlohmann::json::parse(R"([{"bad":1}])"), std::nullopt},  // a bad key sends no update at all
      {nlohmann::json::parse(R"({"od[0]":1})"), std::nullopt},  // not an array
      {nlohmann::json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    // The stored config is null in every case and must come out absent; only the free config
    // varies.
    common::action::FreeSetConfigActionCommand command{base_named("od"), nlohmann::json(nullptr), c.config};
    const auto converted = common::action::to_optical_density_set_config(command);
    ASSERT_TRUE(converted.has_value()) << c.config.dump();
    EXPECT_EQ(converted->name->view(), "od");
    EXPECT_FALSE(converted->stored.has_value());
    EXPECT_EQ(converted->update, c.update) << c.config.dump();
  }
}

}  // namespace
}  // namespace core_action_command_test
