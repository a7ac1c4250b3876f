/*
 * Tests DeviceBase defaults, from_type, the name limit of set_name, default device names, the JSON
 * output, and the Interface and KestrixProtocol codes. A default base is an unnamed lab device on
 * the Sim interface with no virtual id, and from_type sets only the type text. Names are limited
 * by byte length, not by character count, and a refused name leaves the base unnamed instead of
 * keeping the earlier name. The JSON has six keys in a fixed order; the lab user is written as "L"
 * and the interface as its number.
 */
#include "kx-core/common/device/base.h"
#include "kx-core/common/device/base_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace core_device_base_test {
namespace {

using common::device::DeviceBase;
using common::interface::Interface;
using common::types::user::UserId;

TEST(DeviceBase, DefaultAndFromType) {
  const DeviceBase base;
  EXPECT_TRUE(base.name.empty());
  EXPECT_TRUE(base.type.empty());
  EXPECT_EQ(base.device_id, 0);
  EXPECT_EQ(base.user_id, UserId::lab());
  EXPECT_EQ(base.interface, Interface::Sim);
  EXPECT_FALSE(base.virtual_device_id.has_value());

  const auto balance = DeviceBase::from_type(common::device::kinds::Type::Balance);
  EXPECT_EQ(balance.type.view(), "balance");
  EXPECT_EQ(balance.owned_name(), "");
  EXPECT_EQ(balance.device_id, 0);
  EXPECT_EQ(balance.user_id, UserId::lab());
  EXPECT_EQ(balance.interface, Interface::Sim);
}

TEST(DeviceBase, SetNameTakesWholeTextsOfAtMost32BytesOnly) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string thirty_two(32, 'n');
  // Sixteen two-byte characters fill exactly 32 bytes, so this name sits at the byte limit with
  // only half as many characters.
  const std::string two_byte_chars = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "\xc3\xa9";  // 16 characters, 32 bytes
    return s;
  }();
  const Case cases[] = {
      {"pump", "pump"},
      {thirty_two, thirty_two},
      {two_byte_chars, two_byte_chars},
      {thirty_two + "n", ""},
      {two_byte_chars + "x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    DeviceBase base;
    // Setting "previous" first shows that a refused name, or an empty one, clears the earlier name
    // instead of keeping it.
    base.set_name("previous");
    const bool taken = base.set_name(c.name);
    EXPECT_EQ(base.owned_name(), c.expected) << c.name;
    // The return value is true exactly when the input has at most 32 bytes, the empty name
    // included, even though the result there is empty too.
    EXPECT_EQ(taken, c.name.size() <= 32) << c.name;
  }
}

TEST(DeviceBase, DefaultNames) {
  // The number is padded to two digits, and a longer number is kept whole.
  EXPECT_EQ(common::device::default_device_name("ph_probe", 7), "ph_probe_07");
  EXPECT_EQ(common::device::default_device_name("ph_probe", 123), "ph_probe_123");
  // "mass_flow_controller" is 20 bytes, and "_254" brings it to 24.
  EXPECT_EQ(common::device::default_device_name("mass_flow_controller", 254).size(), 24u);
}

TEST(DeviceBase, WritesAllSixKeysInOrder) {
  struct Case {
    DeviceBase base;
    std::string expected;
  };
  DeviceBase lab_sim = DeviceBase::from_type(common::device::kinds::Type::PhProbe);
  lab_sim.set_name("probe");
  lab_sim.device_id = 1;

  DeviceBase child = DeviceBase::from_type(common::device::kinds::Type::PeristalticPump);
  child.device_id = 12;
  child.user_id = UserId::user(12);
  child.interface = Interface::Pal;
  child.virtual_device_id = 11;

  const Case cases[] = {
      {lab_sim,
       R"({"name":"probe","type":"ph_probe","device_id":1,"user_id":"L","interface":0,"virtual_device_id":null})"},
      {child,
       R"({"name":"","type":"peristaltic_pump","device_id":12,"user_id":"12","interface":5,"virtual_device_id":11})"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::device::to_json_value(c.base).dump(), c.expected);

  // A user id is written as a string, so user 12 appears as "12".
  const nlohmann::json unordered = kx_json::to_sorted_value(child);
  EXPECT_EQ(unordered["user_id"], "12");
}

TEST(Interface, CodesAndNames) {
  // Codes 0 to 5 convert both ways, and 6 and 255 have no interface.
  for (std::uint8_t code = 0; code < 6; ++code) {
    const auto interface = common::interface::interface_from_code(code);
    ASSERT_TRUE(interface.has_value());
    EXPECT_EQ(common::interface::code_of(*interface), code);
  }
  EXPECT_FALSE(common::interface::interface_from_code(6).has_value());
  EXPECT_FALSE(common::interface::interface_from_code(255).has_value());
  EXPECT_EQ(common::interface::debug_string(Interface::Serial), "Serial");
  EXPECT_EQ(common::interface::debug_string(common::interface::KestrixProtocol::V1), "V1");
  EXPECT_TRUE(common::interface::kestrix_protocol_from_code(0).has_value());
  EXPECT_FALSE(common::interface::kestrix_protocol_from_code(1).has_value());
  EXPECT_EQ(kx_json::to_text(Interface::Serial), "3");
}

}  // namespace
}  // namespace core_device_base_test
