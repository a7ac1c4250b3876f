// Journey 2: a new user signs up with the registration code, builds a simulated setup from the
// editor's palettes (every device kind it offers, a container, a connection between them) and
// reads it back.

#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::setup_test {
namespace {

// The kind names the device palette offers: a group is a kind name or [label, kind name] pairs;
// an empty kind is an entry the palette shows but cannot build.
std::vector<std::string> palette_kinds(const nlohmann::json& groups) {
  std::vector<std::string> kinds;
  for (const auto& group : groups) {
    if (group.is_string()) kinds.push_back(group);
    if (!group.is_array()) continue;
    for (const auto& pair : group) {
      if (pair.is_array() && pair.size() == 2 && pair[1].is_string() && !pair[1].get<std::string>().empty()) {
        kinds.push_back(pair[1]);
      }
    }
  }
  return kinds;
}

// Kinds the palette lists that have no device model yet: adding one is refused and adds nothing.
const std::set<std::string> kKindsWithoutModel{"mass_flow_controller", "mixer", "pressure_controller"};

// The one id key of an "added" answer's data.
std::string only_key(const nlohmann::json& data) {
  return data.is_object() && data.size() == 1 ? data.begin().key() : std::string();
}

TEST(Setup, ANewUserSignsUpBuildsASimulatedSetupAndReadsItBack) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();

  HttpClient intruder(hub.ports().http);
  EXPECT_NE(intruder.post("/api/auth/registration/code", {{"code", "not-the-code"}}).json()["data"]["token"].is_string(),
            true);

  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure << "\n" << hub.log();

  const auto types = browser.get("/api/app/devices/types");
  ASSERT_EQ(types.status, 200U) << types.body;
  const auto kinds = palette_kinds(types.json()["data"]["device_types"]);
  ASSERT_FALSE(kinds.empty()) << types.body;
  std::map<std::string, std::string> device_of_kind;
  for (const auto& kind : kinds) {
    const auto added = browser.post("/api/app/device/add/" + me.id, {{"type", kind}});
    if (kKindsWithoutModel.contains(kind)) {
      EXPECT_EQ(added.json()["error"]["message"], "Invalid Type") << kind << ": " << added.body;
      continue;
    }
    EXPECT_EQ(added.status, 200U) << kind << ": " << added.body;
    const auto id = only_key(added.json()["data"]);
    EXPECT_FALSE(id.empty()) << kind << ": " << added.body;
    if (!id.empty()) device_of_kind[kind] = id;
  }
  ASSERT_TRUE(device_of_kind.contains("peristaltic_pump")) << types.body;

  const auto container_types = browser.get("/api/app/containers/types");
  ASSERT_EQ(container_types.status, 200U) << container_types.body;
  EXPECT_TRUE(container_types.json()["data"]["container_types"].contains("Vials")) << container_types.body;
  const auto vial = browser.post("/api/app/container/create/" + me.id, {{"type", "20 mL vial"}});
  ASSERT_EQ(vial.status, 200U) << vial.body;
  const auto vial_id = only_key(vial.json()["data"]);
  ASSERT_FALSE(vial_id.empty()) << vial.body;

  // Connections are drawn in the editor, which sends them over the WebSocket.
  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();
  socket.request("create_connections", {{"type", 0},
                                        {"port_0_parent_id", std::stoull(device_of_kind["peristaltic_pump"])},
                                        {"port_0_parent_type", 0},
                                        {"port_0_index", 0},
                                        {"port_1_parent_id", std::stoull(vial_id)},
                                        {"port_1_parent_type", 1},
                                        {"port_1_index", 0}});
  const auto created = socket.next("created_connections");
  ASSERT_TRUE(created) << hub.log();
  const auto connection_id = only_key(created->data["connections"]);
  ASSERT_FALSE(connection_id.empty()) << created->data.dump();

  const auto setup = browser.get("/api/app/setup/" + me.id);
  ASSERT_EQ(setup.status, 200U) << setup.body;
  const auto data = setup.json()["data"];
  for (const auto& [kind, id] : device_of_kind) {
    EXPECT_TRUE(data["devices"].contains(id)) << kind << " " << id << ": " << setup.body;
  }
  EXPECT_EQ(data["devices"].size(), device_of_kind.size()) << setup.body;
  EXPECT_TRUE(data["containers"].contains(vial_id)) << setup.body;
  EXPECT_TRUE(data["connections"].contains(connection_id)) << setup.body;

  // Another user's setup stays closed to this one.
  HttpClient neighbour(hub.ports().http);
  const auto other = sign_up(neighbour, "neighbour");
  ASSERT_FALSE(other.id.empty()) << other.failure;
  EXPECT_EQ(neighbour.get("/api/app/setup/" + me.id).json()["error"]["code"], 1);
  EXPECT_EQ(neighbour.post("/api/app/device/add/" + me.id, {{"type", "peristaltic_pump"}}).json()["error"]["code"], 1);
  EXPECT_EQ(browser.get("/api/app/setup/" + me.id).json()["data"]["devices"].size(), device_of_kind.size());

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::setup_test
