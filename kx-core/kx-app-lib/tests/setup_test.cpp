/*
 * Tests the live setup's lists and what each clearing call leaves behind, each test on its own
 * setup object. Sim devices take the lowest free id until 254 ids are taken, a given id replaces
 * the device already there, and a virtual device needs a run of free ids for itself and its six
 * children. clear and reset_recipe empty different parts of the setup. The small view shares the
 * lists, so a device added after the view is taken shows through it. Every call is made on a const
 * setup, yet adds and clears still take effect.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/common/device/error.h"
#include "kx-core/kx-app-lib/setup/setup.h"

namespace setup_test {
namespace {

using common::types::user::UserId;
using LiveSetup = kx_app_lib::setup::Setup;

// Renders an error as its text, so tests can compare messages such as "Addition Error".
std::string device_error_text(const common::error::Error& error) { return common::error::to_string(error); }

TEST(LiveSetupLists, SimDevicesTakeTheLowestFreeId) {
  const LiveSetup setup;
  ASSERT_EQ(setup.add_sim_device("balance", UserId::user(1), false), 1);
  ASSERT_EQ(setup.add_sim_device("balance", UserId::user(1), false), 2);
  EXPECT_EQ(setup.add_sim_device("balance", UserId::user(1), false), 3);
  EXPECT_EQ(setup.devices().size(), 3U);
}

// Once temp devices hold ids 1 through 254 the list counts as full, so the next sim add fails with
// Addition Error and the count stays at 254.
TEST(LiveSetupLists, AFullListRefusesWithAdditionError) {
  const LiveSetup setup;
  for (int id = 1; id <= 254; ++id) {
    ASSERT_TRUE(setup.devices().add_temp_device(UserId::user(1), static_cast<std::uint8_t>(id)).has_value());
  }
  const auto added = setup.add_sim_device("balance", UserId::user(1), false);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(device_error_text(added.error()), "Addition Error");
  EXPECT_EQ(setup.devices().size(), 254U);
}

TEST(LiveSetupLists, AnUnknownKindAddsNothing) {
  const LiveSetup setup;
  const auto added = setup.add_sim_device("flux_capacitor", UserId::user(1), false);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(device_error_text(added.error()), "Invalid Type");
  EXPECT_EQ(setup.devices().size(), 0U);
}

// Id 1 already holds the balance, so the ph_probe replaces it: the call returns 1 and the count
// stays at 1.
TEST(LiveSetupLists, AGivenIdReplacesTheDeviceThere) {
  const LiveSetup setup;
  ASSERT_TRUE(setup.add_sim_device("balance", UserId::user(1), false).has_value());
  kx_events::events::messages::AddDeviceMessage message;
  message.user_id = UserId::user(1);
  message.device_id = 1;
  message.mapping = common::device::make_mapping("ph_probe", 1, 0);
  ASSERT_EQ(setup.add_device(message), 1);
  EXPECT_EQ(setup.devices().size(), 1U);
}

TEST(LiveSetupLists, AVirtualDeviceKeepsItsChildrenRightAfterIt) {
  const LiveSetup setup;
  ASSERT_EQ(setup.add_sim_device("balance", UserId::user(1), false), 1);
  ASSERT_TRUE(setup.devices().add_temp_device(UserId::user(1), 4).has_value());
  // Ids 2 and 3 are free but leave no room for six children: the parent goes to 5, they to 6..11.
  const auto parent = setup.add_sim_device("virtual_device", UserId::user(1), false);
  ASSERT_TRUE(parent.has_value()) << device_error_text(parent.error());
  EXPECT_EQ(*parent, 5);
  // Each of the six children points back at the parent through virtual_device_id.
  for (std::uint8_t child = 6; child <= 11; ++child) {
    auto guard = setup.devices().get(child);
    ASSERT_TRUE(guard.has_value()) << int(child);
    EXPECT_EQ((*guard)->device->base().virtual_device_id, 5) << int(child);
  }
  // Ids 2 and 3, skipped by the virtual device, are still handed out to a plain device.
  EXPECT_EQ(setup.add_sim_device("balance", UserId::user(1), false), 2);
}

// An unknown container kind is refused with InvalidContainerType and adds nothing; when an id is
// given, here 5, the new container gets that id.
TEST(LiveSetupLists, ContainersByKind) {
  const LiveSetup setup;
  const auto bad = setup.add_container("teapot", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), kx_types::container::error::Error::InvalidContainerType);
  EXPECT_EQ(setup.containers().size(), 0U);
  const auto good = setup.add_container("50 mL beaker", 5, std::string("feed"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, 5U);
}

// clear empties devices, containers, connections, and both live and stored user params, while the
// recipe's code, its name and the whole recipe value survive.
TEST(LiveSetupLists, ClearLeavesRecipeAndControllers) {
  const LiveSetup setup;
  ASSERT_TRUE(setup.add_sim_device("balance", UserId::user(1), false).has_value());
  ASSERT_TRUE(setup.add_container("50 mL beaker", std::nullopt, std::nullopt).has_value());
  setup.recipe().set_code("print('hi')");
  setup.recipe().set_name("hello");
  setup.user_params().create_or_update_user_params({kx_param::Param::make("a", 1)});
  setup.stored_user_params().write()->emplace("a", kx_param::TimeSeries{{1, 1}});
  const auto recipe_before = setup.recipe().to_recipe();

  setup.clear();

  EXPECT_EQ(setup.devices().size(), 0U);
  EXPECT_EQ(setup.containers().size(), 0U);
  EXPECT_EQ(setup.connections().size(), 0U);
  EXPECT_TRUE(setup.user_params().read()->empty());
  EXPECT_TRUE(setup.stored_user_params().read()->empty());
  EXPECT_EQ(setup.recipe().get_code(), "print('hi')");
  EXPECT_EQ(setup.recipe().get_name(), "hello");
  EXPECT_EQ(setup.recipe().to_recipe(), recipe_before);
}

// reset_recipe drops user params and any pending prompt or input, but it keeps the code.
TEST(LiveSetupLists, ResetRecipeDropsPendingExchangesAndParameters) {
  const LiveSetup setup;
  setup.recipe().set_code("x = 1");
  kx_types::recipe::Prompt prompt;
  prompt.message = "continue?";
  setup.recipe().set_prompt(prompt);
  setup.user_params().create_or_update_user_params({kx_param::Param::make("a", 1)});
  setup.reset_recipe();
  EXPECT_TRUE(setup.user_params().read()->empty());
  EXPECT_EQ(setup.recipe().get_prompt(), std::nullopt);
  EXPECT_EQ(setup.recipe().get_input(), std::nullopt);
  EXPECT_EQ(setup.recipe().get_code(), "x = 1");
}

// With the flag off and no keys, nothing is removed. With the flag on, everything is removed and
// the keys are ignored. Otherwise each listed key is removed, and unknown keys such as zz are
// skipped.
TEST(LiveSetupLists, ClearingStoredUserParams) {
  struct Case {
    const char* name;
    bool all;
    std::optional<std::vector<std::string>> keys;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases{
      {"flag off, no keys: nothing", false, std::nullopt, {"a", "b", "c"}},
      {"flag on: everything, keys not looked at", true, std::vector<std::string>{"a"}, {}},
      {"keys in order, unknown ones ignored", false, std::vector<std::string>{"c", "zz", "a"}, {"b"}},
  };
  for (const auto& c : cases) {
    const LiveSetup setup;
    for (const char* name : {"a", "b", "c"}) {
      setup.stored_user_params().write()->emplace(name, kx_param::TimeSeries{{1, 1}});
    }
    setup.clear_stored_user_params(c.all, c.keys);
    std::vector<std::string> left;
    for (const auto& [name, value] : *setup.stored_user_params().read()) left.push_back(name);
    EXPECT_EQ(left, c.left) << c.name;
  }
}

// A view taken before the add still sees the new device. A copy compares equal to the setup, and a
// fresh setup differs from it once a device has been added.
TEST(LiveSetupLists, SmallViewSharesTheLists) {
  const LiveSetup setup;
  const auto small = setup.small();
  ASSERT_TRUE(setup.add_sim_device("balance", UserId::user(1), false).has_value());
  EXPECT_EQ(small.devices.size(), 1U);
  const auto copy = setup;
  EXPECT_EQ(copy, setup);
  EXPECT_NE(LiveSetup(), setup);
}

}  // namespace
}  // namespace setup_test
