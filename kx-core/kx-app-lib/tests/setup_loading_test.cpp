// Loading stored setups, recipes and layouts into a user's live state, and device links.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/utils.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-app-lib/web/setup/device_links.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-entity/activatable_model.h"
#include "kx-core/kx-json/json.h"

namespace setup_loading_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::testing::StateHarness;
using kx_app_lib::web::setup::DeviceLinks;
using kx_app_lib::web::setup::Link;
using kx_app_lib::web::setup::LinkInfo;
using nlohmann::json;

// The numbered user, whose loads replace its devices; tests set it against UserId::lab(), whose
// devices a load keeps.
const UserId kUser = UserId::user(1);

// Builds the model that activate_model and guess_device_links take. Both the setup JSON and the
// layout (sandbox) data are optional, and nullopt gives a row with no setup at all.
kx_entity::ActivatableModel setup_model(std::optional<json> setup, std::optional<json> sandbox = std::nullopt) {
  kx_entity::setup::Model row;
  row.setup = std::move(setup);
  row.sandbox_data = std::move(sandbox);
  return {row};
}

// Snapshot of one loaded device, so that whole lists compare with ==. size holds device.size(),
// which the cases check against channel counts such as 6 for a PP6.
struct DeviceSeen {
  std::uint8_t id;
  std::string name;
  std::string type;
  std::size_t size;
  friend bool operator==(const DeviceSeen&, const DeviceSeen&) = default;
};

// Sorts the ids ascending, so that results don't depend on the order ids() returns them in.
std::vector<DeviceSeen> devices_of(const StateHarness& h, UserId user) {
  std::vector<DeviceSeen> out;
  const auto list = h.state.get_device_list(user);
  auto ids = list.ids();
  std::sort(ids.begin(), ids.end());
  for (const auto id : ids) {
    auto entry = list.get(id);
    const auto& device = *(*entry)->device;
    out.push_back({id, device.base().name.str(), device.base().type.str(), device.size()});
  }
  return out;
}

// One device under key 3, wrapped in "device" with its name and type inside "base" and one live
// entry. It also has one container under key 5, no connections and an extra top-level key.
const json kPumpSetup = json::parse(R"({
  "devices": {"3": {"device": {"base": {"name": "feed", "type": "peristaltic_pump"}, "live": [{}]}}},
  "containers": {"5": {"container": {"base": {"name": "bottle", "type": "50 mL beaker"}}}},
  "connections": {},
  "other": 1})");

// For a numbered user the load drops the ph_probe added first and leaves only device 3, with size
// 1 from its single live entry and a Sim interface.
TEST(SetupLoading, SimModeReplacesTheDevicesWithSimulatedOnes) {
  StateHarness h;
  ASSERT_TRUE(h.state.setup(kUser).add_sim_device("ph_probe", kUser, false).has_value());
  h.state.activate_model(kUser, setup_model(kPumpSetup), std::nullopt);
  EXPECT_EQ(devices_of(h, kUser), (std::vector<DeviceSeen>{{3, "feed", "peristaltic_pump", 1}}));
  EXPECT_EQ((*h.state.get_device_list(kUser).get(3))->device->base().interface, common::interface::Interface::Sim);
  const auto containers = h.state.get_container_list(kUser);
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ((*containers.get(5))->container->base().name, "bottle");
}

// The lab keeps its own devices through a load, but its containers still come from the setup: the
// hand-added container 9 is gone and container 5 is there.
TEST(SetupLoading, LabModeKeepsTheLabDevices) {
  StateHarness h;
  const auto lab = UserId::lab();
  ASSERT_TRUE(h.state.setup(lab).add_sim_device("ph_probe", lab, false).has_value());
  ASSERT_TRUE(h.state.setup(lab).add_container("T junction", 9, std::nullopt).has_value());
  const auto before = devices_of(h, lab);
  ASSERT_EQ(before.size(), 1u);
  h.state.activate_model(lab, setup_model(kPumpSetup), std::nullopt);
  EXPECT_EQ(devices_of(h, lab), before);
  EXPECT_FALSE(h.state.get_container_list(lab).get(9).has_value());
  EXPECT_TRUE(h.state.get_container_list(lab).get(5).has_value());
}

// A model code such as PP6 or BAL4B fixes both the kind and the channel count. A kind name such as
// peristaltic_pump needs a live array, whose length gives the size (three entries give 3). When
// base is present, a type outside it is ignored, so that record is skipped. Key 300 can't be an id
// and gets the lowest free one, 1. "10" sorts before "9" as text, yet both keep their own ids.
TEST(SetupLoading, DeviceEntries) {
  struct Case {
    const char* name;
    const char* devices;
    std::vector<DeviceSeen> loaded;
  };
  const std::vector<Case> cases{
      {"model code decides the channels", R"({"4": {"base": {"name": "six", "type": "PP6"}, "live": [{}]}})",
       {{4, "six", "peristaltic_pump", 6}}},
      {"second balance code", R"({"2": {"device": {"name": "scale", "type": "BAL4B"}}})", {{2, "scale", "balance", 4}}},
      {"type only in the top level while base has none: skipped",
       R"({"1": {"base": {"name": "x"}, "type": "peristaltic_pump", "live": [{}]}})", {}},
      {"kind name without live: skipped", R"({"1": {"type": "peristaltic_pump"}})", {}},
      {"not an object: skipped", R"({"1": 5})", {}},
      {"key beyond 255 gets a free id", R"({"300": {"type": "ph_probe", "name": "p", "live": [{}, {}, {}]}})",
       {{1, "p", "ph_probe", 3}}},
      {"keys in text order", R"({"10": {"type": "PH1", "name": "b"}, "9": {"type": "PH1", "name": "a"}})",
       {{9, "a", "ph_probe", 1}, {10, "b", "ph_probe", 1}}},
  };
  for (const auto& c : cases) {
    StateHarness h;
    h.state.load_setup(kUser, json{{"devices", json::parse(c.devices)}}, common::types::mode::Mode::Sim);
    EXPECT_EQ(devices_of(h, kUser), c.loaded) << c.name;
  }
}

// Refused entries are logged one by one while the valid ones load. Device 4 (teapot) and container
// 7 (urn) give one line each, device 5 and container 8 (type at the top level) load, and container
// x logs nothing, so exactly two lines appear.
TEST(SetupLoading, RefusedEntriesAreLoggedAndTheRestLoads) {
  kx_db::testing::LogCapture log;
  StateHarness h;
  h.state.load_setup(kUser, json::parse(R"({
      "devices": {"4": {"type": "teapot", "live": [{}]}, "5": {"type": "PH1", "name": "ok"}},
      "containers": {"7": {"base": {"type": "urn"}}, "8": {"type": "50 mL beaker"}, "x": {"name": "untyped"}}})"),
                     common::types::mode::Mode::Sim);
  EXPECT_EQ(devices_of(h, kUser), (std::vector<DeviceSeen>{{5, "ok", "ph_probe", 1}}));
  EXPECT_TRUE(h.state.get_container_list(kUser).get(8).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, spdlog::level::err);
    EXPECT_EQ(line.target, "kx_app_lib::state::setup");
  }
  // The sections come in key order: "containers" before "devices".
  EXPECT_EQ(lines[0].text, R"(InvalidContainerType: "urn", Some(7))");
  // The container error shows its key as a number, Some(7), while the device error quotes its key
  // as text.
  EXPECT_EQ(lines[1].text, R"(Device(InvalidType): "teapot", "4")");
}

// An array, a string, or no setup at all (the null case passes nullopt) leaves the existing device
// in place and sets no session timestamp.
TEST(SetupLoading, WhatIsNotAnObjectChangesNothing) {
  for (const json& setup : {json::array({1}), json("x"), json()}) {
    StateHarness h;
    ASSERT_TRUE(h.state.setup(kUser).add_sim_device("ph_probe", kUser, false).has_value());
    h.state.activate_model(kUser, setup_model(setup.is_null() ? std::nullopt : std::optional<json>(setup)), std::nullopt);
    EXPECT_EQ(h.state.get_device_list(kUser).size(), 1u) << setup.dump();
    EXPECT_EQ(h.state.get_session_timestamp(kUser), std::nullopt);
  }
}

// The recipe row overwrites both fields: the code was "old" and the row has none, so the code
// becomes nullopt.
TEST(SetupLoading, RecipesSetCodeAndNameEvenWhenAbsent) {
  StateHarness h;
  h.state.setup(kUser).recipe().set_code(std::string("old"));
  kx_entity::recipe::Model row;
  row.name = "r";
  h.state.activate_model(kUser, {row}, std::nullopt);
  EXPECT_EQ(h.state.setup(kUser).recipe().get_code(), std::nullopt);
  EXPECT_EQ(h.state.setup(kUser).recipe().get_name(), "r");
  // A setup leaves the recipe alone.
  h.state.activate_model(kUser, setup_model(json::object()), std::nullopt);
  EXPECT_EQ(h.state.setup(kUser).recipe().get_name(), "r");
}

// Valid layout data is stored, and the timestamp is the UTC clock in milliseconds. Data whose
// devices field isn't an object clears the stored layout yet still restamps, so a one-second
// advance adds exactly 1000.
TEST(SetupLoading, LayoutDataIsStoredOrEmptiedAndAlwaysStamps) {
  StateHarness h;
  h.state.load_sandbox_data(kUser, json::parse(R"({"devices":{"2":{"nodes":{}}}})"));
  // The handle is taken once and read after each later load, so its reads follow the current
  // state.
  const auto session = h.state.session(kUser);
  ASSERT_TRUE(session.sandbox_data().has_value());
  EXPECT_TRUE(session.sandbox_data()->devices->contains(2));
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(h.utc.now().time_since_epoch()).count();
  EXPECT_EQ(session.session_timestamp(), stamp);
  h.utc.advance(std::chrono::seconds(1));
  h.state.load_sandbox_data(kUser, json::parse(R"({"devices":"no"})"));
  EXPECT_EQ(session.sandbox_data(), std::nullopt);
  EXPECT_EQ(session.session_timestamp(), stamp + 1000);
  h.state.load_sandbox_data(kUser, std::nullopt);
  EXPECT_EQ(session.session_timestamp(), stamp + 1000);
}

// For the lab, the mapping re-keys layout entries from setup id to lab id. With {1→7}, entry 1
// becomes 7 and entry 2, which the mapping lacks, is dropped, so an empty mapping drops every
// entry.
TEST(SetupLoading, ALabMappingReKeysTheLayout) {
  StateHarness h;
  const auto lab = UserId::lab();
  const auto model = setup_model(json::object(), json::parse(R"({"devices":{"1":{"nodes":{}},"2":{"nodes":{}}}})"));
  h.state.activate_model(lab, model, std::map<std::uint8_t, std::uint8_t>{{1, 7}});
  auto devices = *h.state.session(lab).sandbox_data()->devices;
  EXPECT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices.contains(7));
  h.state.activate_model(lab, model, std::map<std::uint8_t, std::uint8_t>{});
  EXPECT_TRUE(h.state.session(lab).sandbox_data()->devices->empty());
  // A numbered user's mapping is dropped.
  h.state.activate_model(kUser, model, std::map<std::uint8_t, std::uint8_t>{});
  EXPECT_EQ(h.state.session(kUser).sandbox_data()->devices->size(), 2u);
}

// A top-level name wins over the one in base, but a non-string name gives none rather than falling
// back. The type comes from base whenever base is present, so a non-string base type or a
// non-object base gives none; a top-level type counts only without base. live_channels is the
// length of a live array.
TEST(ExtractData, NameAndTypeRules) {
  struct Case {
    const char* record;
    std::optional<std::string_view> name, type;
    std::optional<std::size_t> live;
  };
  const std::vector<Case> cases{
      {R"({"name":"n","base":{"name":"b","type":"t"},"type":"top","live":[1,2]})", "n", "t", 2},
      {R"({"name":5,"base":{"name":"b"}})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"base":{"name":"b","type":7},"type":"top"})", "b", std::nullopt, std::nullopt},
      {R"({"base":"x","type":"top","live":{}})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"type":"top"})", std::nullopt, "top", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = json::parse(c.record);
    const auto data = kx_app_lib::state::utils::extract_data(record);
    EXPECT_EQ(data.name, c.name) << c.record;
    EXPECT_EQ(data.type, c.type) << c.record;
    EXPECT_EQ(data.live_channels, c.live) << c.record;
  }
}

// ---- device links -----------------------------------------------------------------------------------

LinkInfo info(std::uint8_t id, std::string name, std::string type) { return {id, std::move(name), std::move(type)}; }

// Maps each sim id to its lab id. For two links on sim 1, the later lab id (6) wins over 5, and
// one lab device linked to sims 1 and 2 maps both to 5. Reading also accepts a [device_id, name,
// type] array for a side, and a link without sim_device fails.
TEST(DeviceLinks, IntoMapping) {
  EXPECT_TRUE(DeviceLinks{}.into_mapping().empty());
  const DeviceLinks replaced{{{info(5, "", ""), info(1, "", "")}, {info(6, "", ""), info(1, "", "")}}};
  EXPECT_EQ(replaced.into_mapping(), (std::map<std::uint8_t, std::uint8_t>{{1, 6}}));
  const DeviceLinks shared{{{info(5, "", ""), info(1, "", "")}, {info(5, "", ""), info(2, "", "")}}};
  EXPECT_EQ(shared.into_mapping(), (std::map<std::uint8_t, std::uint8_t>{{1, 5}, {2, 5}}));
  EXPECT_EQ(kx_json::to_text(shared.links[0]),
            R"({"lab_device":{"device_id":5,"name":"","type":""},"sim_device":{"device_id":1,"name":"","type":""}})");
  const auto read = kx_json::from_text<DeviceLinks>(R"([{"lab_device":[5,"a","b"],"sim_device":{"device_id":1,"name":"c","type":"d"}}])");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->links.at(0), (Link{info(5, "a", "b"), info(1, "c", "d")}));
  EXPECT_FALSE(kx_json::from_text<DeviceLinks>(R"([{"lab_device":[5,"a","b"]}])").has_value());
}

// With nothing added for the lab, the result is nullopt rather than an empty list.
TEST(DeviceLinks, NoLabStateGivesNone) {
  StateHarness h;
  EXPECT_EQ(h.state.guess_device_links(setup_model(kPumpSetup)), std::nullopt);
}

// Results come in this order: name and type both equal (feed, 1 to 1), then name alone (waste, lab
// 3 to setup 2), then type alone, where lab probe 2 links to setup 4 and then 3. Setup 5, the
// nameless setup 6, and key x get no link.
TEST(DeviceLinks, ThreePasses) {
  StateHarness h;
  const auto lab = UserId::lab();
  const auto add = [&](const char* type, const char* name) {
    kx_events::events::messages::AddDeviceMessage message;
    message.user_id = lab;
    message.mapping = common::device::make_mapping(type, 1, 0);
    message.name = name;
    ASSERT_TRUE(h.state.setup(lab).add_device(std::move(message)).has_value());
  };
  add("peristaltic_pump", "feed");   // 1
  add("ph_probe", "probe");          // 2
  add("peristaltic_pump", "waste");  // 3
  const auto model = setup_model(json::parse(R"({"devices": {
      "1": {"device": {"base": {"name": "feed", "type": "peristaltic_pump"}}},
      "2": {"device": {"base": {"name": "waste", "type": "balance"}}},
      "3": {"device": {"base": {"name": "x", "type": "ph_probe"}}},
      "4": {"device": {"base": {"name": "y", "type": "ph_probe"}}},
      "5": {"device": {"base": {"name": "z", "type": "syringe_pump"}}},
      "6": {"device": {"base": {"type": "ph_probe"}}},
      "x": {"device": {"base": {"name": "feed", "type": "peristaltic_pump"}}}}})"));
  const auto links = h.state.guess_device_links(model);
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->links, (std::vector<Link>{
                              {info(1, "feed", "peristaltic_pump"), info(1, "feed", "peristaltic_pump")},
                              {info(3, "waste", "peristaltic_pump"), info(2, "waste", "balance")},
                              {info(2, "probe", "ph_probe"), info(4, "y", "ph_probe")},
                              {info(2, "probe", "ph_probe"), info(3, "x", "ph_probe")},
                          }));
  // Once the lab has devices, a non-object setup or a non-object devices field gives an empty list
  // rather than nullopt.
  EXPECT_TRUE(h.state.guess_device_links(setup_model(json::array())).value().links.empty());
  EXPECT_TRUE(h.state.guess_device_links(setup_model(json::parse(R"({"devices":[]})"))).value().links.empty());
}

}  // namespace
}  // namespace setup_loading_test
