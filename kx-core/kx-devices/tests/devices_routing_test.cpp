// Routing a JSON device action to the device that handles it.

#include <gtest/gtest.h>

#include <memory>

#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"

namespace devices_routing_test {
namespace {

using devices_test::Spy;
using kx_devices::json_to_interface_message;
using kx_types::device::DeviceList;
using kx_types::device::DeviceObj;
using nlohmann::json;

// Puts a spy under `id` and hands back a view of it (the list owns it).
Spy& put(DeviceList& devices, std::uint8_t id, std::unique_ptr<Spy> spy) {
  // The reference is taken before the move, while spy still holds the object; moving the
  // unique_ptr into the list leaves the object where it is, so the view stays valid while the list
  // keeps the entry.
  Spy& view = *spy;
  // The id goes into the spy before insertion so its identity matches the key it is stored under.
  spy->identity.device_id = id;
  devices.insert(id, DeviceObj{std::move(spy)});
  return view;
}

TEST(Routing, ActionsWithoutAUsableDeviceIdGiveNothing) {
  DeviceList devices;
  Spy& device = put(devices, 3, std::make_unique<Spy>());
  for (const char* text : {R"({"device_id":"3","action":3})", R"({"device_id":-1,"action":3})",
                           R"({"device_id":2.5,"action":3})", R"({"device_id":3.0,"action":3})", R"({"action":3})",
                           R"({"device_id":4,"action":3})", R"([3,3,null,null])", "3", "null"}) {
    auto routed = json_to_interface_message(json::parse(text), devices);
    // An outer success around an empty inner value means no device answers, as distinct from an
    // error.
    ASSERT_TRUE(routed.has_value()) << text;
    EXPECT_FALSE(routed->has_value()) << text;
  }
  // Not even "3" or 3.0 reached the device stored at id 3.
  EXPECT_TRUE(device.asked.empty());
}

TEST(Routing, ADeviceHandlesItsOwnActions) {
  DeviceList devices;
  Spy& pump = put(devices, 3, std::make_unique<Spy>());
  // One frame in the spy's reply, checked below as one message.
  pump.frames = 1;
  auto routed = json_to_interface_message(json::parse(R"({"device_id":3,"action":3,"command":{"commands":[]}})"), devices);
  ASSERT_TRUE(routed.has_value());
  ASSERT_TRUE(routed->has_value());
  EXPECT_EQ((*routed)->device_id, 3);
  ASSERT_TRUE((*routed)->messages.has_value());
  EXPECT_EQ((*routed)->messages->size(), 1u);
  EXPECT_FALSE((*routed)->changed);
  // The spy records the id it was asked with, once per action.
  EXPECT_EQ(pump.asked, (std::vector<std::uint8_t>{3}));
}

// 256 and 259 would wrap to 0 and 3 in a byte, and 18446744073709551619 is 2^64 + 3; if any were
// narrowed, 259 or the last would reach the device at 3. The final call shows that id 3 itself
// does.
TEST(Routing, AnIdBeyond255AddressesNoDevice) {
  DeviceList devices;
  Spy& device = put(devices, 3, std::make_unique<Spy>());
  for (const char* text : {R"({"device_id":259,"action":2})", R"({"device_id":256,"action":2})",
                           R"({"device_id":18446744073709551619,"action":2})"}) {
    auto routed = json_to_interface_message(json::parse(text), devices);
    ASSERT_TRUE(routed.has_value()) << text;
    EXPECT_FALSE(routed->has_value()) << text;
  }
  EXPECT_TRUE(device.asked.empty());
  auto routed = json_to_interface_message(json::parse(R"({"device_id":3,"action":2})"), devices);
  ASSERT_TRUE(routed.has_value() && routed->has_value());
  EXPECT_EQ(device.asked, (std::vector<std::uint8_t>{3}));
}

TEST(Routing, AChildChecksTheActionAndItsParentAnswers) {
  struct Case {
    const char* name;
    bool child_fails;
    bool parent_present;
    bool child_has_parent_id;
    const char* action;
    // expectations
    std::string error;
    std::optional<std::uint8_t> answered_by;
    std::vector<std::uint8_t> child_asked;
    std::vector<std::uint8_t> parent_asked;
  };
  // Traced: in the first case the child at 12 is asked, the parent at 10 is then asked with the
  // child's id 12, and the parent's answer is returned. A failing child stops before the parent.
  // An absent parent gives neither an answer nor an error. A virtual child without a parent id is
  // refused before the child is asked.
  const Case cases[] = {
      {"parent answers for the child", false, true, true, R"({"device_id":12,"action":3})", "", 10, {12}, {12}},
      {"a child's refusal ends it", true, true, true, R"({"device_id":12,"action":3})", "Invalid Index: 2", std::nullopt,
       {12}, {}},
      {"no parent in the list", false, false, true, R"({"device_id":12,"action":3})", "", std::nullopt, {12}, {}},
      {"a virtual child without parent id", false, true, false, R"({"device_id":12,"action":3})",
       "Invalid Virtual Device Id", std::nullopt, {}, {}},
      // The child's own recording switch: its answer, its id; the parent is not asked.
      {"UpdateRecord stays with the child", false, true, true, R"({"device_id":12,"action":2,"record":true})", "", 12,
       {12}, {}},
  };
  for (const auto& c : cases) {
    DeviceList devices;
    // A virtual child whose parent is id 10, unless the case removes the parent id.
    auto child_spy = std::make_unique<Spy>(common::interface::Interface::Virtual,
                                           c.child_has_parent_id ? std::optional<std::uint8_t>(10) : std::nullopt);
    // Two frames and a change mark the child's own answer, so it can be told apart from the
    // parent's one frame with no change.
    child_spy->frames = 2;
    child_spy->changes = true;
    if (c.child_fails) {
      child_spy->fails = common::error::Error{common::device::error::Error{common::device::error::InvalidIndex{2}}};
    }
    Spy& child = put(devices, 12, std::move(child_spy));
    Spy* parent = nullptr;
    if (c.parent_present) {
      parent = &put(devices, 10, std::make_unique<Spy>(common::interface::Interface::Can));
      parent->frames = 1;
    }
    auto routed = json_to_interface_message(json::parse(c.action), devices);
    // An empty expected text means routed carries no error.
    EXPECT_EQ(devices_test::error_text(routed), c.error) << c.name;
    if (routed) {
      ASSERT_EQ(routed->has_value(), c.answered_by.has_value()) << c.name;
      if (*routed) {
        EXPECT_EQ((*routed)->device_id, *c.answered_by) << c.name;
        // The answer is the answering device's own: the parent's one frame, or the child's two.
        ASSERT_TRUE((*routed)->messages.has_value()) << c.name;
        EXPECT_EQ((*routed)->messages->size(), *c.answered_by == 10 ? 1u : 2u) << c.name;
        EXPECT_EQ((*routed)->changed, *c.answered_by == 12) << c.name;
      }
    }
    EXPECT_EQ(child.asked, c.child_asked) << c.name;
    if (parent != nullptr) {
      EXPECT_EQ(parent->asked, c.parent_asked) << c.name;
    }
  }
}

TEST(Routing, TheParentsRefusalIsTheAnswer) {
  DeviceList devices;
  put(devices, 12, std::make_unique<Spy>(common::interface::Interface::Virtual, 10));
  Spy& parent = put(devices, 10, std::make_unique<Spy>());
  parent.fails = common::error::Error{common::error::Custom{"no such child"}};
  // The parent's Custom error comes back as the route's error, with "Error: " in front.
  auto routed = json_to_interface_message(json::parse(R"({"device_id":12,"action":3})"), devices);
  EXPECT_EQ(devices_test::error_text(routed), "Error: no such child");
}

}  // namespace
}  // namespace devices_routing_test
