/*
 * Tests the sandbox layout records and the user setup answer by passing JSON through kx_json.
 * NodeData and SandboxData are read from text and written back, and the tests check required
 * fields, numeric id keys and field order. swap_device_id re-keys the devices map through a
 * mapping. user_setup_text is read from a fresh StateHarness state and parsed with ordered_json so
 * that the order of the answer's keys can be compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/user_setup.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-app-lib/web/sandbox/sandbox.h"

namespace sandbox_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::web::sandbox::DeviceSandboxData;
using kx_app_lib::web::sandbox::SandboxData;

// Holds every required node field; the optional controlsVisible and dragStart are left out, so the
// write-back shows them as null.
constexpr const char* kNode =
    R"({"centroid":{"x":1,"y":2},"display":{"label":"P1"},"dragEnabled":true,"rotation":90,"selected":false,"x":3,"y":4})";

TEST(SandboxRecords, NodesReadAndWriteBack) {
  const auto node = kx_json::from_text<kx_app_lib::web::sandbox::NodeData>(kNode);
  ASSERT_TRUE(node.has_value());
  // Writing back emits the optional fields as null, keys in the order shown, and the integers as
  // doubles (1 becomes 1.0).
  EXPECT_EQ(kx_json::to_text(*node),
            R"({"centroid":{"x":1.0,"y":2.0},"controlsVisible":null,"display":{"label":"P1"},"dragEnabled":true,)"
            R"("dragStart":null,"rotation":90.0,"selected":false,"x":3.0,"y":4.0})");
  // Removing any one of these three fields fails the read, and the error names the field in
  // backquotes.
  for (const char* missing : {"display", "rotation", "selected"}) {
    auto value = nlohmann::json::parse(kNode);
    value.erase(missing);
    const auto read = kx_json::from_value<kx_app_lib::web::sandbox::NodeData>(value);
    ASSERT_FALSE(read.has_value()) << missing;
    EXPECT_EQ(read.error().message, std::string("missing field `") + missing + "`");
  }
}

TEST(SandboxRecords, LayoutKeysAreIds) {
  // A default SandboxData writes its three maps as null.
  EXPECT_EQ(kx_json::to_text(SandboxData{}), R"({"connections":null,"containers":null,"devices":null})");
  // Device keys must read as unsigned 8-bit ids: "3" is accepted, while "300" (past 255) and
  // "pump" fail the whole read.
  EXPECT_TRUE(kx_json::from_text<SandboxData>(R"({"devices":{"3":{"nodes":{}}},"containers":null})").has_value());
  EXPECT_FALSE(kx_json::from_text<SandboxData>(R"({"devices":{"300":{"nodes":{}}}})").has_value());
  EXPECT_FALSE(kx_json::from_text<SandboxData>(R"({"devices":{"pump":{"nodes":{}}}})").has_value());
  const auto connection = kx_json::from_text<SandboxData>(
      R"({"connections":{"0":{"connecting_points":[{"node":2,"x":1,"y":2}],"port_0_class":"in"}}})");
  ASSERT_TRUE(connection.has_value());
  // A connecting point writes x and y before node, with the coordinates as doubles.
  EXPECT_EQ(kx_json::to_text(connection->connections->at(0).connecting_points->at(0)), R"({"x":1.0,"y":2.0,"node":2})");
}

TEST(SandboxRecords, SwappingDeviceIds) {
  // Builds a layout whose devices map holds one entry per id, each marked by a node keyed by its
  // own old id.
  const auto layout_with = [](std::vector<std::uint8_t> ids) {
    SandboxData data;
    data.devices.emplace();
    for (auto id : ids) {
      DeviceSandboxData device;
      device.nodes[id];  // one node keyed by the old id, to tell the entries apart
      (*data.devices)[id] = device;
    }
    return data;
  };
  struct Case {
    const char* name;
    SandboxData layout;
    std::map<std::uint8_t, std::uint8_t> mapping;
    std::vector<std::uint8_t> ids_after;
  };
  // Ids missing from the mapping are dropped, two ids mapped onto one leave a single entry, an
  // empty mapping empties the map, and a layout with no devices map ends with an empty map rather
  // than none.
  const std::vector<Case> cases{
      {"one mapped, one dropped", layout_with({1, 2}), {{1, 7}}, {7}},
      {"two onto one", layout_with({1, 2}), {{1, 7}, {2, 7}}, {7}},
      {"empty mapping", layout_with({1, 2}), {}, {}},
      {"no devices map", SandboxData{}, {{1, 7}}, {}},
  };
  // Each case is taken by copy because the vector is const, and swap_device_id changes the layout
  // in place.
  for (auto c : cases) {
    c.layout.swap_device_id(c.mapping);
    ASSERT_TRUE(c.layout.devices.has_value()) << c.name;
    std::vector<std::uint8_t> ids;
    for (const auto& [id, device] : *c.layout.devices) ids.push_back(id);
    EXPECT_EQ(ids, c.ids_after) << c.name;
  }
  auto layout = layout_with({1, 2});
  layout.swap_device_id({{1, 7}});
  // The entry under 7 holds the nodes of the device that was 1, so the device data moves with the
  // key.
  EXPECT_TRUE(layout.devices->at(7).nodes.contains(1));  // the former 1's nodes
}

TEST(UserSetupAnswer, FreshUser) {
  kx_app_lib::testing::StateHarness h;
  // Reads the answer for a user the state has never seen.
  const auto text = kx_app_lib::state::user_setup_text(h.state, UserId::user(5), true, false);
  ASSERT_TRUE(text.has_value());
  // Parsed without exceptions into ordered_json, which keeps the answer's key order for the list
  // below.
  const auto answer = nlohmann::ordered_json::parse(*text, nullptr, false);
  ASSERT_FALSE(answer.is_discarded());
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"setup_loading", "session_timestamp", "action_queue_error", "devices",
                                            "containers", "connections", "recipe", "pid", "logged_in", "session"}));
  // A fresh session has no sandbox data, timestamp or loading flag, and each is written as null.
  EXPECT_EQ(answer["session"].dump(), R"({"sandbox_data":null,"session_timestamp":null,"setup_loading":null})");
  EXPECT_EQ(answer["setup_loading"], false);
  EXPECT_EQ(answer["logged_in"], true);
  EXPECT_EQ(answer["devices"], nlohmann::ordered_json::object());
  EXPECT_EQ(answer["pid"], nlohmann::ordered_json::object());
  EXPECT_EQ(answer["recipe"]["status"], "fresh");
}

}  // namespace
}  // namespace sandbox_test
