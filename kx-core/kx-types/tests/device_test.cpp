/*
 * Exercises single devices: how assign_id names them, the defaults a TempDevice keeps, when
 * update_and_record publishes, and reading tagged JSON back through a DeviceRegistry. It also
 * covers how a set-config action resizes a probe's channel lists, how set_cache works, and a round
 * trip through ProbeRecord. collect builds a publisher that appends each update to a caller's
 * vector and reports success, so the vector must outlive the publisher.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx-core/kx-types/device/device.h"
#include "kx-core/kx-types/device/temp_device.h"
#include "kx-core/kx-types/tests/device_test_kind.h"

namespace device_test {
namespace {

using namespace kx_types::device;
using test_kind::Probe;

kx_types::recordable::RecordablePublisher collect(std::vector<kx_types::recordable::DeviceRecordableUpdate>& sent) {
  return [&sent](kx_types::recordable::DeviceRecordableUpdate update) -> std::expected<void, std::string> {
    sent.push_back(std::move(update));
    return {};
  };
}

TEST(Device, AssignIdNamesTheDevice) {
  struct Case {
    std::string type;
    std::uint8_t id;
    std::optional<std::string> name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ph_probe", 5, std::nullopt, "ph_probe_05"},
      {"balance", 123, std::nullopt, "balance_123"},
      {"", 255, std::nullopt, "_255"},
      {"balance", 7, "left scale", "left scale"},
      {"balance", 7, std::string(33, 'x'), ""},
  };
  for (const auto& c : cases) {
    TempDevice device;
    device.base_.type.assign(c.type);
    device.assign_id(c.id, common::types::user::UserId::user(2),
                     c.name ? std::optional<std::string_view>(*c.name) : std::nullopt, 9);
    EXPECT_EQ(device.base().name.str(), c.expected);
    EXPECT_EQ(device.base().device_id, c.id);
    EXPECT_EQ(device.base().user_id, common::types::user::UserId::user(2));
    EXPECT_EQ(device.base().virtual_device_id, std::optional<std::uint8_t>(9));
  }
}

TEST(Device, TempDeviceKeepsEveryDefault) {
  TempDevice device;
  // A TempDevice returns default responses, publishes nothing, cannot record, has no simulation
  // parameters or resume results, and reports kind -1 and size 0.
  auto action = device.handle_action(nlohmann::json{{"action", 3}}, 1);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(*action, ActionResponse{});
  std::vector<kx_types::recordable::DeviceRecordableUpdate> sent;
  auto update = device.update_and_record(common::interface::InterfaceMessage::tick(), 10, collect(sent));
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(*update, UpdateResponse{});
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(device.update_recordable(true));
  EXPECT_FALSE(device.get_sim_params().has_value());
  EXPECT_TRUE(device.do_eresume_actions(nullptr).empty());
  EXPECT_EQ(device.kind(), -1);
  EXPECT_EQ(device.size(), 0u);
}

TEST(Device, UpdateAndRecordPublishesOnlyAfterASuccessfulUpdate) {
  auto probe = Probe::with_channels(2);
  probe->assign_id(4, common::types::user::UserId::user(1), std::nullopt, std::nullopt);
  probe->update_recordable(true);
  std::vector<kx_types::recordable::DeviceRecordableUpdate> sent;

  // A failing update returns the "broken" error, publishes nothing, and leaves the live values at
  // 0.
  probe->fail_updates = true;
  auto failed = probe->update_and_record(common::interface::InterfaceMessage::tick(), 100, collect(sent));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), common::error::Error{common::error::Custom{"broken"}});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(probe->state.live[0], 0.0f);

  probe->fail_updates = false;
  // A successful update returns command 7 and publishes once for device 4. Each channel's entry,
  // g0 and g1, holds the timestamp 100 and the value 1.0.
  auto done = probe->update_and_record(common::interface::InterfaceMessage::tick(), 100, collect(sent));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->command, std::optional<std::uint16_t>(7));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].device_id, 4);
  EXPECT_EQ(sent[0].data.at(4).dump(), R"({"g0":[100,1.0],"g1":[100,1.0]})");
}

TEST(Device, TaggedJsonFormsAndReadingThroughTheRegistry) {
  DeviceRegistry registry("Device");
  ASSERT_TRUE(register_temp_device(registry).has_value());
  ASSERT_TRUE(test_kind::register_probe(registry).has_value());
  // Registering a second kind under the same name is refused.
  EXPECT_FALSE(register_temp_device(registry).has_value());  // one kind per name

  auto temp = std::make_unique<TempDevice>();
  temp->assign_id(255, common::types::user::UserId::lab(), std::nullopt, std::nullopt);
  const std::string text = to_text(*temp);
  // A temporary device is written with type "unknown", an empty random_id and its base, and ends
  // with "live":0.
  EXPECT_EQ(text.rfind(R"({"type":"unknown","random_id":[],"base":{"name":"_255")", 0), 0u) << text;
  EXPECT_NE(text.find(R"("live":0})"), std::string::npos) << text;

  DeviceObj object{std::move(temp)};
  // Reading back through the registry restores the "unknown" kind, and writing it again gives the
  // same JSON.
  auto back = read_device_obj(registry, nlohmann::json::parse(to_text(object)));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->device->registry_name(), "unknown");
  EXPECT_EQ(back->device->base().name.str(), "_255");
  EXPECT_EQ(to_value(*back), to_value(object));

  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> failures = {
      {R"({"device":{"type":"unknown","base":{"name":"","type":"","device_id":1,"user_id":"L","interface":0,"virtual_device_id":null},"live":0}})",
       "missing field `random_id`"},
      {R"({"device":{"type":"mystery"}})", "unknown variant `mystery`"},
      {R"({"thing":{}})", "missing field `device`"},
      {R"({"device":{"type":"probe","base":{"name":"","type":"","device_id":1,"user_id":"L","interface":0,"virtual_device_id":null},"live":[],"stat":[],"config":{"protocol":0,"data":[]}}})",
       "missing field `recorded`"},
  };
  // Failures are matched by substring, so each text only has to contain the expected message.
  for (const auto& c : failures) {
    auto read = read_device_obj(registry, nlohmann::json::parse(c.text));
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
  }
}

// The stored object is read by the JSON layer's record rules, so its array form reads like
// every other record's.
TEST(Device, StoredObjectReadsAsADeclaredRecord) {
  DeviceRegistry registry("Device");
  ASSERT_TRUE(register_temp_device(registry).has_value());
  auto temp = std::make_unique<TempDevice>();
  temp->assign_id(7, common::types::user::UserId::lab(), std::nullopt, std::nullopt);
  const std::string device = to_text(*temp);
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  // An array holding one device reads like the "device" wrapper; an empty array, an integer and a
  // null device are refused with exact texts.
  const std::vector<Case> cases = {
      {R"({"device":)" + device + "}", ""},
      {"[" + device + "]", ""},
      {"[]", "invalid length 0, expected struct DeviceObj with 1 element"},
      {"5", "invalid type: integer `5`, expected struct DeviceObj"},
      {R"({"device":null})", "invalid type: null, expected internally tagged enum Device"},
  };
  for (const auto& c : cases) {
    auto read = read_device_obj(registry, nlohmann::json::parse(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
      EXPECT_EQ(read->device->base().device_id, 7) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().text(), c.error) << c.text;
    }
  }
}

TEST(DeviceT, SetConfigResizesEveryChannelList) {
  struct Case {
    std::size_t before;
    std::optional<std::uint64_t> size;
    std::size_t after;
  };
  // A size resizes live, stat, recorded and emulated, so 1 becomes 3 and 4 becomes 1; nullopt
  // keeps the current size.
  const std::vector<Case> cases = {{1, 3, 3}, {3, 0, 0}, {2, 2, 2}, {4, 1, 1}, {2, std::nullopt, 2}};
  for (const auto& c : cases) {
    auto probe = Probe::with_channels(c.before);
    probe->state.live[0] = 5.0f;
    probe->state.set_cache();
    common::action::DeviceBaseData data;
    data.size = c.size;
    probe->state.handle_sim_set_config_action(data);
    const auto& s = probe->state;
    EXPECT_EQ(s.live.size(), c.after);
    EXPECT_EQ(s.stat.size(), c.after);
    EXPECT_EQ(s.recorded.size(), c.after);
    EXPECT_EQ(s.emulated.size(), c.after);
    ASSERT_TRUE(s.cached.has_value());
    // The cache keeps its old length, and live[0] survives any resize that keeps at least one
    // channel.
    EXPECT_EQ(s.cached->size(), c.before);  // the cache is left alone
    if (c.after > 0) {
      EXPECT_EQ(s.live[0], 5.0f);
    }
  }
}

TEST(DeviceT, NameOnlyAndCacheAndRoundTrip) {
  auto probe = Probe::with_channels(2);
  common::action::DeviceBaseData rename;
  rename.name = common::device::DeviceText::from("renamed");
  // A config with only a name renames the probe and keeps its two channels.
  probe->state.handle_sim_set_config_action(rename);
  EXPECT_EQ(probe->state.base.name.str(), "renamed");
  EXPECT_EQ(probe->size(), 2u);

  probe->state.live = {1.0f, 2.0f};
  probe->state.set_cache();
  EXPECT_EQ(probe->state.cached, std::optional<std::vector<float>>(std::vector<float>{1.0f, 2.0f}));
  probe->state.live = {3.0f, 4.0f};
  // Each set_cache call replaces the cached copy with the current live values.
  probe->state.set_cache();
  EXPECT_EQ(probe->state.cached, std::optional<std::vector<float>>(std::vector<float>{3.0f, 4.0f}));

  probe->state.config.data = {1, 2};
  probe->state.emulated = {9.0f, 9.0f};
  const std::string text = to_text(*probe);
  // The written form includes config but omits emulated and the cache, so reading it back gives an
  // empty emulated list and no cache.
  EXPECT_NE(text.find(R"("config":{"protocol":0,"data":[1,2]})"), std::string::npos) << text;
  EXPECT_EQ(text.find("emulated"), std::string::npos);
  auto back = kx_json::from_text<test_kind::ProbeRecord>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->base, probe->state.base);
  EXPECT_EQ(back->live, probe->state.live);
  EXPECT_EQ(back->recorded, probe->state.recorded);
  EXPECT_EQ(back->config, probe->state.config);
  EXPECT_TRUE(back->emulated.empty());
  EXPECT_FALSE(back->cached.has_value());
}

}  // namespace
}  // namespace device_test
