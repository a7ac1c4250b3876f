// Journey 2, the filtration device: the editor's palette does not list it (its catalogue is a
// fixed document without the composite kind), but the device route builds it by its kind name,
// and it brings its six children at the ids that follow its own.

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"

namespace blackbox::filtration_test {
namespace {

// The device's base record, wherever the device object nests it.
nlohmann::json base_of(const nlohmann::json& device) {
  if (!device.is_object()) return nullptr;
  if (const auto base = device.find("base"); base != device.end() && base->is_object()) return *base;
  for (const auto& item : device) {
    if (auto found = base_of(item); !found.is_null()) return found;
  }
  return nullptr;
}

std::string type_of(const nlohmann::json& device) {
  if (!device.is_object()) return "";
  if (const auto type = device.find("type"); type != device.end() && type->is_string() && device.contains("base")) {
    return *type;
  }
  for (const auto& item : device) {
    if (auto found = type_of(item); !found.empty()) return found;
  }
  return "";
}

TEST(Filtration, TheFiltrationDeviceBringsItsSixChildren) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "filterer");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  const auto types = browser.get("/api/app/devices/types");
  ASSERT_EQ(types.status, 200U) << types.body;
  EXPECT_FALSE(types.body.find("virtual_device") != std::string::npos) << types.body;

  // A device before it, so the composite does not simply start at the first id.
  const auto pump = browser.post("/api/app/device/add/" + me.id, {{"type", "peristaltic_pump"}});
  ASSERT_EQ(pump.status, 200U) << pump.body;
  const auto added = browser.post("/api/app/device/add/" + me.id, {{"type", "virtual_device"}});
  ASSERT_EQ(added.status, 200U) << added.body << "\n" << hub.log();
  const auto data = added.json()["data"];
  ASSERT_EQ(data.size(), 1U) << added.body;
  const int parent = std::stoi(data.begin().key());
  EXPECT_EQ(type_of(data.begin().value()), "virtual_device") << added.body;

  const auto setup = browser.get("/api/app/setup/" + me.id);
  ASSERT_EQ(setup.status, 200U) << setup.body;
  const auto devices = setup.json()["data"]["devices"];
  ASSERT_EQ(devices.size(), 8U) << setup.body;
  const auto composite = devices[std::to_string(parent)];
  EXPECT_TRUE(holds(composite, "number_devices", 6)) << composite.dump();
  EXPECT_TRUE(holds(composite, "config", nlohmann::json{{"Tff", nlohmann::json::object()}})) << composite.dump();

  struct Child {
    std::string name;
    std::string type;
  };
  const std::vector<Child> children{{"FEED PUMP", "peristaltic_pump"},    {"BUFFER PUMP", "peristaltic_pump"},
                                    {"PERMEATE PUMP", "peristaltic_pump"}, {"PRES XDCRS", "pressure_transducer"},
                                    {"BALANCES", "balance"},               {"PINCH VALVE", "pinch_valve"}};
  for (std::size_t position = 1; position <= children.size(); ++position) {
    const auto id = std::to_string(parent + static_cast<int>(position));
    ASSERT_TRUE(devices.contains(id)) << "child " << position << ": " << setup.body;
    const auto base = base_of(devices[id]);
    EXPECT_EQ(base["name"], children[position - 1].name) << devices[id].dump();
    EXPECT_EQ(type_of(devices[id]), children[position - 1].type) << devices[id].dump();
    EXPECT_EQ(base["virtual_device_id"], parent) << devices[id].dump();
    // A simulated composite has simulated children.
    EXPECT_EQ(base["interface"], 0) << devices[id].dump();
  }

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::filtration_test
