// The built-in settings: their file, their JSON rendering and their bind addresses.
#include <gtest/gtest.h>

#include "kx-core/common/system/settings_file.h"
#include "kx-core/common/system/settings_json.h"
#include "kx-core/common/system/settings_toml_writer.h"

namespace settings_default_file_test {
namespace {

using common::system::SystemSettings;

// This is the exact text render_toml must give for the defaults. Tables keep this order, an empty
// table such as settings.app still gets its header, and keys the defaults leave absent are not
// written at all.
constexpr std::string_view kDefaultFile = R"([servers.http]
ip = "127.0.0.1"
port = 5000

[servers.ws]
ip = "127.0.0.1"
port = 8080

[servers.tcp]
ip = "127.0.0.1"
port = 59000

[settings.app]

[settings.can]
interface = "can0"

[settings.db]
recordable_limit = 1000000

[settings.devices]
default_record = true
round_trip_attempts = 5
round_trip = false
timeout_ms = 2000

[settings.recipe]
force_kill_on_queue = true
pause_on_queue = true
python_path = ""

[settings.serial.common]
baud_rate = 115200
discovery_delay_ms = 1000
rediscovery_duration_ms = 50
transmit_interval_ms = 5

[settings.ws]
live_interval_ms = 100
recordable_interval_ms = 100

[deployment]
rpi = false
)";

// The comparison is of whole strings, so any change to spacing, key order or section order fails
// here.
TEST(SettingsDefaultFile, RendersTheDefaultFile) {
  auto text = common::system::render_toml(SystemSettings::defaults());
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, kDefaultFile);
}

// Together with the test above, this shows that rendering and parsing agree on the defaults in
// both directions.
TEST(SettingsDefaultFile, DefaultFileReadsBackAsTheDefaults) {
  auto settings = common::system::toml::parse(kDefaultFile);
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_EQ(*settings, SystemSettings::defaults());
}

TEST(SettingsDefaultFile, JsonRenderingOfTheDefaults) {
  // Unlike the TOML file, the JSON keeps absent values as null, and the three deployment secrets
  // show the mask "XXXXXXXX". ordered_json keeps the order written here.
  const auto expected = nlohmann::ordered_json::parse(R"({
    "root": null,
    "servers": {
      "http": {"ip": "127.0.0.1", "port": 5000},
      "ws": {"ip": "127.0.0.1", "port": 8080},
      "tcp": {"ip": "127.0.0.1", "port": 59000}
    },
    "settings": {
      "app": {"lab_recordable_limit": null, "sim_recordable_limit": null, "sim_tick_ms": null,
              "pid_tick_ms": null, "time_sync_interval_min": null, "time_sync_retry_min": null},
      "can": {"interface": "can0"},
      "db": {"recordable_limit": 1000000},
      "devices": {"default_record": true, "round_trip_attempts": 5, "round_trip": false, "timeout_ms": 2000},
      "recipe": {"force_kill_on_queue": true, "pause_on_queue": true, "python_path": ""},
      "serial": {
        "common": {"baud_rate": 115200, "discovery_delay_ms": 1000, "port": null, "rediscovery_duration_ms": 50,
                   "rediscovery_interval_ms": null, "shared_bus": null, "transmit_interval_ms": 5, "block": null},
        "ports": null
      },
      "ws": {"live_interval_ms": 100, "recordable_interval_ms": 100}
    },
    "deployment": {"rpi": false, "serial_number": null, "secret_key": "XXXXXXXX", "systemctl_unit_name": null,
                   "update_signer": null, "registration_code": "XXXXXXXX",
                   "reserved_users_password": "XXXXXXXX"},
    "pal": null
  })");
  // Both sides are dumped with indent 2 and compared as text, so key order counts as well as
  // values.
  EXPECT_EQ(common::system::to_json(SystemSettings::defaults()).dump(2), expected.dump(2));
}

// The cases cover an absent value, an empty one, a long one and the mask itself. Each must come
// out as the same mask, in all three secret fields.
TEST(SettingsDefaultFile, SessionKeyAndRegistrationCodeAreMaskedWhateverIsHeld) {
  struct Case {
    std::optional<std::string> key;
  };
  for (const Case& c : {Case{std::nullopt}, Case{""}, Case{std::string(64, 'k')}, Case{"XXXXXXXX"}}) {
    SystemSettings s = SystemSettings::defaults();
    s.deployment.secret_key = c.key;
    s.deployment.registration_code = c.key;
    s.deployment.reserved_users_password = c.key;
    EXPECT_EQ(common::system::to_json(s)["deployment"]["secret_key"], "XXXXXXXX");
    EXPECT_EQ(common::system::to_json(s)["deployment"]["registration_code"], "XXXXXXXX");
    EXPECT_EQ(common::system::to_json(s)["deployment"]["reserved_users_password"], "XXXXXXXX");
    const std::string dumped = common::system::to_json(s).dump();
    // The search is made only for values longer than the mask's 8 characters. An empty key would
    // be found at position 0 of any dump, and the mask itself always appears.
    if (c.key && c.key->size() > 8) {
      EXPECT_EQ(dumped.find(*c.key), std::string::npos);
    }
  }
}

// Each address is joined as ip + ":" + port with no brackets, so "::" and port 0 give ":::0".
TEST(SettingsDefaultFile, BindAddresses) {
  SystemSettings s = SystemSettings::defaults();
  EXPECT_EQ(s.http_bind_to(), "127.0.0.1:5000");
  EXPECT_EQ(s.ws_bind_to(), "127.0.0.1:8080");
  EXPECT_EQ(s.tcp_bind_to(), "127.0.0.1:59000");
  s.servers.http = {"::", 0};
  EXPECT_EQ(s.http_bind_to(), ":::0");
  EXPECT_EQ(s.can_interface(), "can0");
  // The defaults hold no secret key.
  EXPECT_EQ(s.secret_key(), std::nullopt);
}

}  // namespace

namespace {

// The settings accessors return the value in use when a key or its whole table is absent. The
// first two rows expect the same values, whether the table holds nulls or is gone.
TEST(SettingsDefaultFile, ValuesInUseForAbsentKeys) {
  namespace st = common::system::settings;
  struct Case {
    const char* name;
    std::function<void(SystemSettings&)> change;
    // These fields hold the expected results, in the order the loop checks the accessors.
    std::uint64_t lab, sim, sim_tick, pid_tick, sync_interval, sync_retry;
    bool default_record, round_trip, force_kill, pause;
    unsigned attempts;
  };
  const std::vector<Case> cases = {
      {"the defaults", [](SystemSettings&) {}, 10000000, 1000000, 100, 100, 720, 5, true, false, true, true, 5},
      {"no app, no optional keys",
       [](SystemSettings& s) {
         s.settings.app.reset();
         // The fields in order are default_record, round_trip_attempts, round_trip and timeout_ms.
         // Left absent, default_record reads false (although the defaults hold true), attempts
         // reads 5 and round_trip reads false.
         s.settings.devices = {std::nullopt, std::nullopt, std::nullopt, 1};
         s.settings.recipe = {};
       },
       10000000, 1000000, 100, 100, 720, 5, false, false, true, true, 5},
      {"every key held",
       [](SystemSettings& s) {
         // The fields follow the JSON order (lab, sim, sim tick, pid tick, sync interval, sync
         // retry), so each accessor returns its own value from 1 to 6.
         s.settings.app = st::app::AppSettings{1, 2, 3, 4, 5, 6};
         s.settings.devices = {false, 9, true, 1};
         s.settings.recipe = {false, false, "py"};
       },
       1, 2, 3, 4, 5, 6, false, true, false, false, 9},
  };
  for (const Case& c : cases) {
    SystemSettings s = SystemSettings::defaults();
    c.change(s);
    EXPECT_EQ(st::lab_recordable_limit(s.settings), c.lab) << c.name;
    EXPECT_EQ(st::sim_recordable_limit(s.settings), c.sim) << c.name;
    EXPECT_EQ(st::sim_tick_ms(s.settings), c.sim_tick) << c.name;
    EXPECT_EQ(st::pid_tick_ms(s.settings), c.pid_tick) << c.name;
    EXPECT_EQ(st::time_sync_interval_min(s.settings), c.sync_interval) << c.name;
    EXPECT_EQ(st::time_sync_retry_min(s.settings), c.sync_retry) << c.name;
    EXPECT_EQ(st::default_record(s.settings), c.default_record) << c.name;
    EXPECT_EQ(st::round_trip(s.settings), c.round_trip) << c.name;
    EXPECT_EQ(st::force_kill_on_queue(s.settings), c.force_kill) << c.name;
    EXPECT_EQ(st::pause_on_queue(s.settings), c.pause) << c.name;
    EXPECT_EQ(st::round_trip_attempts(s.settings), c.attempts) << c.name;
  }
  // With no pal table the event interval is 1. An empty Pal gives a status interval of 50.
  EXPECT_EQ(common::system::pal::event_interval_ms(std::nullopt), 1u);
  EXPECT_EQ(common::system::pal::status_interval_ms(common::system::pal::Pal{}), 50u);
}

}  // namespace
}  // namespace settings_default_file_test
