/*
 * Tests the PID side of the device types: accessor data checked against a device, accessor kind
 * and unit validation, turning a controller output into a device action, and PidControllerList
 * creation, update, deletion and id handling. Device lists are built from test_kind::Probe or from
 * StatusProbe, which answers a single status reading, so each expected action or error follows
 * from the devices given. Most tests loop over a table of cases and stream the case name or text
 * into failures, so a broken row can be found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "kx-core/kx-types/accessor/accessor_data.h"
#include "kx-core/kx-types/device/device_list.h"
#include "kx-core/kx-types/pid/controller_list.h"
#include "kx-core/kx-types/tests/device_test_kind.h"

namespace pid_test {
namespace {

using namespace kx_types::device;
using namespace kx_types::device::accessor;
using namespace kx_types::pid;
using kx_types::pid::messages::CreateAccessorData;

// A device that answers the pump status accessor with a fixed status.
class StatusProbe final : public Device {
 public:
  // Value returned for the status reading; nullopt makes the device report none.
  std::optional<double> status;
  std::size_t channels = 2;
  DeviceBase identity;
  nlohmann::ordered_json into_live() const override { return nullptr; }
  const DeviceBase& base() const override { return identity; }
  DeviceBase& base_mut() override { return identity; }
  std::int16_t kind() const override { return 0; }
  std::size_t size() const override { return channels; }
  std::string_view registry_name() const override { return "status_probe"; }
  void write_fields(kx_json::TextSink&) const override {}
  void write_fields(kx_json::ValueSink&) const override {}
  // Only accessor code 7 is answered, so only lookups through that code see the status.
  std::optional<double> get_live(const Accessor& accessor, std::size_t) const override {
    return accessor.code == 7 ? status : std::nullopt;
  }
};

DeviceList list_with_status(std::optional<double> status) {
  DeviceList list;
  auto device = std::make_unique<StatusProbe>();
  device->status = status;
  // Id 3 matches the device_id in every accessor the action cases use.
  list.insert(3, DeviceObj{std::move(device)});
  return list;
}

std::string error_text(const common::error::Error& error) { return common::error::to_string(error); }

TEST(Accessor, CheckedAgainstTheDevice) {
  auto probe = test_kind::Probe::with_channels(2);
  // The fields are kind, units, device_id and index: index 2 on a 2-channel probe is past its last
  // channel, which is 1.
  auto bad = new_from_data_and_device(CreateAccessorData{4, 0, 3, 2}, *probe);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), common::error::Error{common::error::Custom{"Invalid accessor index"}});
  auto good = new_from_data_and_device(CreateAccessorData{4, 1, 3, 1}, *probe);
  ASSERT_TRUE(good.has_value());
  // The device fields are filled from the probe: type -2 from Probe::kind and size 2 from its
  // channel count.
  EXPECT_EQ(*good, (AccessorData{4, 1, 3, -2, 2, 1}));
  EXPECT_EQ(kx_json::to_text(*good), R"({"kind":4,"units":1,"device_id":3,"device_type":65534,"device_size":2,"index":1})");
}

TEST(Accessor, CodesAndUnits) {
  struct Case {
    std::uint8_t code, units;
    std::optional<std::string> error;
  };
  // Pins single points rather than ranges: kind 11 is unknown, kind 4 takes units 5 but not 6,
  // kind 3 refuses units 3, and kinds 1, 9 and 10 accept the units shown.
  const std::vector<Case> cases = {
      {11, 0, "Invalid accessor kind"}, {4, 6, "Invalid accessor units"}, {4, 5, std::nullopt},
      {1, 200, std::nullopt},          {3, 3, "Invalid accessor units"}, {9, 255, std::nullopt},
      {10, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    // Only code and units vary; device id 1, type 0, size 1 and index 0 stay fixed.
    auto accessor = to_accessor(AccessorData{c.code, c.units, 1, 0, 1, 0});
    if (c.error) {
      ASSERT_FALSE(accessor.has_value()) << int(c.code);
      EXPECT_EQ(accessor.error(), common::error::Error{common::error::Custom{*c.error}});
    } else {
      EXPECT_TRUE(accessor.has_value()) << int(c.code);
    }
  }
}

TEST(Accessor, OutputsBecomeDeviceActions) {
  struct Case {
    std::string name;
    AccessorData data;
    double output;
    std::optional<double> previous;
    std::optional<double> status;
    std::optional<std::string> expected;  // compact text of the action
  };
  // A pump on device 3 with 2 channels driven at index 1, so pump commands land in the second slot
  // of commands.
  const AccessorData pump{5, 1, 3, 0, 2, 1};
  // When the previous and new outputs have opposite signs (0 after a negative counts), action 5
  // becomes action 3 and the command depends on the status; with no status, no action is made. An
  // index past the size gives action 5 with no slot filled, and kind 2 gives no action.
  const std::vector<Case> cases = {
      {"pinch valve", {9, 0, 3, 6, 2, 0}, 42.0, std::nullopt, std::nullopt,
       R"({"action":6,"command":{"commands":[42.0,null]},"device_id":3,"record":null})"},
      {"pump, no previous", pump, 3.0, std::nullopt, std::nullopt,
       R"({"action":5,"command":{"commands":[null,[1,3.0]]},"device_id":3,"record":null})"},
      {"pump, same sign", pump, 3.0, 2.0, 1.0,
       R"({"action":5,"command":{"commands":[null,[1,3.0]]},"device_id":3,"record":null})"},
      {"pump reverses while status 1", pump, -1.0, 2.5, 1.0,
       R"({"action":3,"command":{"commands":[null,[0,2,1,-1.0,null,null]]},"device_id":3,"record":null})"},
      {"pump reverses while status 2", pump, -1.0, 2.5, 2.0,
       R"({"action":3,"command":{"commands":[null,[0,1,1,-1.0,null,null]]},"device_id":3,"record":null})"},
      {"zero after negative is a sign change", pump, 0.0, -0.5, 0.0,
       R"({"action":3,"command":{"commands":[null,[0,1,1,0.0,null,null]]},"device_id":3,"record":null})"},
      {"pump reverses without a status", pump, -1.0, 2.5, std::nullopt, std::nullopt},
      {"index beyond the size", {5, 1, 3, 0, 2, 2}, 3.0, std::nullopt, std::nullopt,
       R"({"action":5,"command":{"commands":[null,null]},"device_id":3,"record":null})"},
      {"pressure transducer", {2, 0, 3, 19, 2, 0}, 1.0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto devices = list_with_status(c.status);
    auto action = to_action(c.data, c.output, c.previous, devices);
    // Whether there is an action must match whether there is an expected text, before any texts
    // are compared.
    ASSERT_EQ(action.has_value(), c.expected.has_value()) << c.name;
    if (action) {
      // Both sides are dumped by nlohmann, so spacing and number format cannot cause a mismatch.
      EXPECT_EQ(action->dump(), nlohmann::json::parse(*c.expected).dump()) << c.name;
    }
  }
  DeviceList empty;
  // With no device 3 the status cannot be read, so a reversal yields no action.
  EXPECT_FALSE(to_action(pump, -1.0, 1.0, empty).has_value());
}

// ---- controllers ----------------------------------------------------------------------------------

messages::CreatePidControllersMessage create(const std::string& text) {
  auto message = kx_json::from_text<messages::CreatePidControllersMessage>(text);
  EXPECT_TRUE(message.has_value()) << message.error().text();
  return *message;
}

DeviceList two_devices() {
  DeviceList devices;
  // Devices 1 and 2 are both 2-channel probes; unnamed reads device 1 channel 0 and drives device
  // 2 channel 1.
  devices.insert(1, test_kind::probe_obj(2));
  devices.insert(2, test_kind::probe_obj(2));
  return devices;
}

// No name is given, so each controller made from this takes the default name built from its id.
const std::string unnamed = R"({"input":{"kind":4,"units":0,"device_id":1,"index":0},"output":{"kind":5,"units":1,"device_id":2,"index":1},"pid":{}})";

TEST(PidControllerList, CreatesWithTheLowestIdsAndDefaultNames) {
  auto devices = two_devices();
  PidControllerList list;
  auto made = list.insert_from_create_message(devices, create(R"({"controllers":[)" + unnamed + "," + unnamed + "]}"));
  ASSERT_TRUE(made.has_value()) << error_text(made.error());
  ASSERT_EQ(made->size(), 2u);
  EXPECT_EQ(made->at(0).name, "pid_controller_0");
  EXPECT_EQ(made->at(1).name, "pid_controller_1");
  // The stored output accessor carries the type -2 and size 2 taken from device 2.
  EXPECT_EQ(made->at(1).output, (AccessorData{5, 1, 2, -2, 2, 1}));

  auto live = list.to_live();
  ASSERT_TRUE(live.has_value());
  // A fresh controller is disabled, with setpoint 0 and no last values.
  EXPECT_EQ(live->at("0").dump(),
            R"({"e":false,"lt":null,"sp":0.0,"i":null,"lo":null,"lp":null,"li":null,"ld":null,"a":null,"it":0.0})");

  // A controller named like an existing one replaces it; the new one takes the lowest id free
  // before the old one leaves.
  auto renamed = list.insert_from_create_message(
      devices, create(R"({"controllers":[{"name":"pid_controller_0","input":{"kind":4,"units":0,"device_id":1,"index":0},"output":{"kind":5,"units":1,"device_id":2,"index":1},"pid":{"enabled":true}}]})"));
  ASSERT_TRUE(renamed.has_value());
  ASSERT_EQ(renamed->size(), 1u);
  // Ids 0 and 1 are in use when the replacement is made, so it gets 2; only then is 0 removed,
  // which leaves {1, 2}.
  EXPECT_EQ(renamed->begin()->first, 2);
  EXPECT_EQ(list.ids(), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(list.get_by_name("pid_controller_0"), std::optional<std::uint16_t>(2));
}

TEST(PidControllerList, CreateFailuresKeepEarlierControllers) {
  struct Case {
    std::string second;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"input":{"kind":4,"units":0,"device_id":9,"index":0},"output":{"kind":5,"units":1,"device_id":2,"index":1},"pid":{}})",
       "missing input device"},
      {R"({"input":{"kind":4,"units":0,"device_id":1,"index":0},"output":{"kind":5,"units":1,"device_id":9,"index":1},"pid":{}})",
       "missing output device"},
      {R"({"input":{"kind":4,"units":0,"device_id":1,"index":5},"output":{"kind":5,"units":1,"device_id":2,"index":1},"pid":{}})",
       "Invalid accessor index"},
  };
  for (const auto& c : cases) {
    auto devices = two_devices();
    PidControllerList list;
    // The bad controller sits between two good ones: the first stays with id 0 and the third is
    // never added, as ids() shows.
    auto made = list.insert_from_create_message(devices, create(R"({"controllers":[)" + unnamed + "," + c.second + "," + unnamed + "]}"));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), common::error::Error{common::error::Custom{c.error}});
    EXPECT_EQ(list.ids(), std::vector<std::uint16_t>{0});
  }
}

TEST(PidControllerList, UpdatesApplySettingsAndSchedule) {
  auto devices = two_devices();
  PidControllerList list;
  ASSERT_TRUE(list.insert_from_create_message(devices, create(R"({"controllers":[)" + unnamed + "]}")).has_value());
  auto update = [&](const std::string& pid) {
    auto message = kx_json::from_text<messages::UpdatePidControllersMessage>(R"({"controllers":[{"id":0,"pid":)" + pid + "}]}");
    EXPECT_TRUE(message.has_value()) << message.error().text();
    return list.update_from_create_message(*message);
  };
  // 2500 ms becomes 2 s plus 500000000 ns; a null output limit leaves that side open.
  auto changed = update(R"({"update_interval_ms":2500,"setpoint":3.5,"output_limits":[null,10]})");
  ASSERT_EQ(changed.size(), 1u);
  const auto& pid = changed.at(0).pid;
  EXPECT_EQ(pid.update_interval, std::chrono::seconds(2) + std::chrono::nanoseconds(500000000));
  EXPECT_EQ(pid.setpoint, 3.5);
  EXPECT_EQ(pid.output_limits, (std::pair<std::optional<double>, std::optional<double>>{std::nullopt, 10.0}));

  // The null element yields no entry; p_limit [3.5,false] sets the limit, and linearity keeps its
  // default of 1.
  auto first = update(R"({"schedule":[null,{"kp":2,"process":[0,10],"p_limit":[3.5,false]}]})");
  ASSERT_EQ(first.at(0).pid.schedule.size(), 1u);
  const auto& entry = first.at(0).pid.schedule[0];
  EXPECT_EQ(entry.controller.kp, 2.0);
  EXPECT_EQ(entry.controller.linearity, 1.0);
  EXPECT_EQ(entry.controller.p_limit, std::optional<double>(3.5));
  EXPECT_EQ(entry.schedule.process, std::optional<messages::Bounds>(messages::Bounds{0, 10}));

  // The existing entry is merged: ki is set, kp stays 2, p_limit [null,false] keeps 3.5 and
  // process null clears the window. The second element adds no entry.
  auto second = update(R"({"schedule":[{"ki":1,"process":null,"p_limit":[null,false]},{"kp":9}]})");
  ASSERT_EQ(second.at(0).pid.schedule.size(), 1u);
  const auto& again = second.at(0).pid.schedule[0];
  EXPECT_EQ(again.controller.ki, 1.0);
  EXPECT_EQ(again.controller.kp, 2.0);
  EXPECT_EQ(again.controller.p_limit, std::optional<double>(3.5));
  EXPECT_FALSE(again.schedule.process.has_value());

  // With the flag true, a null p_limit clears the limit.
  auto cleared = update(R"({"schedule":[{"p_limit":[null,true]}]})");
  EXPECT_FALSE(cleared.at(0).pid.schedule[0].controller.p_limit.has_value());

  auto unknown = kx_json::from_text<messages::UpdatePidControllersMessage>(R"({"controllers":[{"id":7,"pid":{}}]})");
  // An id with no controller changes nothing and returns no controllers.
  EXPECT_TRUE(list.update_from_create_message(*unknown).empty());

  auto written = to_json_value(*list.get(0).value());
  ASSERT_TRUE(written.has_value());
  // The interval is written as secs and nanos, not as milliseconds.
  EXPECT_EQ(written->at("pid").at("update_interval").dump(), R"({"secs":2,"nanos":500000000})");
  EXPECT_EQ(written->at("pid").at("schedule")[0].at("schedule").dump(), R"({"process":null,"error":null,"control":null})");
}

TEST(PidControllerList, Deletes) {
  struct Case {
    std::string message;
    std::optional<std::vector<std::uint16_t>> removed;
    std::vector<std::uint16_t> left;
  };
  // all:true removes every controller and ignores the id list. Listed ids come back in the order
  // given, with unknown ones skipped. A message with neither removes nothing and returns nullopt.
  const std::vector<Case> cases = {
      {R"({"all":true,"ids":[7]})", std::vector<std::uint16_t>{0, 1, 2}, {}},
      {R"({"ids":[2,9,0]})", std::vector<std::uint16_t>{2, 0}, {1}},
      {R"({})", std::nullopt, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    auto devices = two_devices();
    PidControllerList list;
    ASSERT_TRUE(list.insert_from_create_message(devices, create(R"({"controllers":[)" + unnamed + "," + unnamed + "," + unnamed + "]}")));
    auto message = kx_json::from_text<messages::DeleteControllersMessage>(c.message);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(list.remove_from_delete_message(*message), c.removed) << c.message;
    EXPECT_EQ(list.ids(), c.left) << c.message;
  }
  EXPECT_EQ(deleted_message_json(std::nullopt).dump(), R"({"ids":null})");
}

TEST(PidControllerList, DisableAllAndWindows) {
  auto devices = two_devices();
  PidControllerList list;
  ASSERT_TRUE(list.insert_from_create_message(
      devices, create(R"({"controllers":[{"input":{"kind":4,"units":0,"device_id":1,"index":0},"output":{"kind":5,"units":1,"device_id":2,"index":1},"pid":{"enabled":true}}]})")));
  EXPECT_TRUE((*list.get(0))->pid.enabled);
  list.disable_all();
  EXPECT_FALSE((*list.get(0))->pid.enabled);

  // The windows are, in order, process, error and control. Bounds include their ends: 10 passes
  // against 0..10. The unset error window accepts anything, as 99 shows.
  controller::ControllerSchedule windows{messages::Bounds{0, 10}, std::nullopt, messages::Bounds{1, 2}};
  EXPECT_TRUE(windows.is_applicable(10, 99, std::nullopt));
  EXPECT_FALSE(windows.is_applicable(10.5, 0, std::nullopt));
  EXPECT_FALSE(windows.is_applicable(5, 0, 3.0));
  EXPECT_TRUE(windows.is_applicable(5, 0, 1.0));
  // NaN lies in no set window, yet a schedule with no windows accepts even NaN.
  EXPECT_FALSE(windows.is_applicable(NAN, 0, std::nullopt));
  EXPECT_TRUE(controller::ControllerSchedule{}.is_applicable(NAN, NAN, NAN));
}

TEST(PidMessages, ReaderErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({})", "missing field `controllers`"},
      {R"({"controllers":[{"input":{"kind":4,"units":0,"device_id":1,"index":0},"pid":{}}]})", "missing field `output`"},
      {R"({"controllers":[{"input":{"kind":4,"units":0,"index":0},"output":{"kind":4,"units":0,"device_id":1,"index":0},"pid":{}}]})",
       "missing field `device_id`"},
      {R"({"controllers":[],"controllers":[]})", "duplicate field `controllers`"},
      {R"({"controllers":[{"input":{"kind":4,"units":0,"device_id":1,"index":0},"output":{"kind":4,"units":0,"device_id":1,"index":0},"pid":{"schedule":[{"p_limit":[1]}]}}]})",
       "invalid length 1"},
  };
  for (const auto& c : cases) {
    auto read = kx_json::from_text<messages::CreatePidControllersMessage>(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    // Matched as a substring, since the full error text holds more than the listed words.
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
  }
}

// Concurrent creates on one list never share an id.
TEST(PidControllerList, ConcurrentCreatesGetDistinctIds) {
  auto devices = two_devices();
  PidControllerList list;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      // 4 workers times 20 creates must give 80 distinct ids; any clash would show as fewer than
      // 80.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(list.insert_from_create_message(devices, create(R"({"controllers":[)" + unnamed + "]}")));
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(list.ids().size(), 80u);
}

}  // namespace
}  // namespace pid_test
