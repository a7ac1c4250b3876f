/*
 * Tests the JSON the application state builds for the system page and the settings-row table
 * behind it. Each test builds a StateHarness from settings that point at a temporary directory,
 * either empty or holding a test database. It then checks what to_system_json_data and
 * app_settings read, create or refuse. Key order is part of what is checked, since
 * nlohmann::ordered_json keeps insertion order.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-app-lib/web/data_row/data_row.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace system_page_test {
namespace {

using kx_app_lib::testing::StateHarness;

// Returns an ordered_json object's keys in their stored order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// With no database at the configured path the page still builds: app_settings is null, both status
// entries are null, and the interface list is an empty object.
TEST(SystemPage, DatabaseMissing) {
  kx_db::testing::TempDir root;
  StateHarness h(kx_db::testing::settings_at(root.path()));
  const auto data = h.state.to_system_json_data();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(keys_of(*data),
            (std::vector<std::string>{"status", "system_settings", "datetime", "app_settings", "network_interfaces"}));
  EXPECT_TRUE((*data)["app_settings"].is_null());
  EXPECT_EQ((*data)["status"].dump(), R"({"application_update":null,"build_info":null})");
  EXPECT_EQ((*data)["network_interfaces"], nlohmann::ordered_json::object());
  // The datetime block writes date and time separated by a space, with no zone suffix.
  EXPECT_EQ((*data)["datetime"]["datetime"], "2026-03-01 09:00:00");
  EXPECT_EQ((*data)["system_settings"]["deployment"]["secret_key"], "XXXXXXXX");
  // Building the page must not create the database file where the settings point.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "local" / "app.db"));  // nothing created
}

TEST(SystemPage, FreshDatabaseGetsItsSettingsRow) {
  kx_db::testing::Database database;
  StateHarness h(kx_db::testing::settings_at(database.dir().path()));
  // The test database starts without a settings row.
  ASSERT_EQ(kx_app_lib::testing::count_rows(database.db(), "SELECT count(*) FROM app_settings"), 0);
  const auto data = h.state.to_system_json_data();
  ASSERT_TRUE(data.has_value());
  // to_system_json_data inserts a default row when none exists, so exactly one row follows the
  // call.
  EXPECT_EQ(kx_app_lib::testing::count_rows(database.db(), "SELECT count(*) FROM app_settings"), 1);
  const auto& rows = (*data)["app_settings"];
  ASSERT_EQ(rows.size(), 7U);
  std::vector<std::string> columns;
  for (const auto& row : rows) columns.push_back(row["column"]);
  EXPECT_EQ(columns, (std::vector<std::string>{"registration_code", "cycle_registration_code",
                                               "password_expiration_days", "allowed_failed_login_attempts",
                                               "failed_login_lockout_min", "log_file_purge_days",
                                               "time_sync_address"}));
  // Defaults of the new row are 365, 5, 5 and 30. The purge row's admin default of 5 differs from
  // its stored 30.
  EXPECT_EQ(rows[2]["value"], 365);
  EXPECT_EQ(rows[3]["value"], 5);
  EXPECT_EQ(rows[4]["value"], 5);
  EXPECT_EQ(rows[5]["value"], 30);
  EXPECT_EQ(rows[5]["admin_default"], 5);
}

TEST(SystemPage, BoardAdaptersFailTheWholePage) {
  kx_db::testing::TempDir root;
  auto settings = kx_db::testing::settings_at(root.path());
  // With rpi set, the page calls the host runner, whose next result is queued below as a
  // no-such-file error.
  settings.deployment.rpi = true;
  StateHarness h(settings);
  h.runner->push_result(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  const auto data = h.state.to_system_json_data();
  // That one failing host call fails the whole page with a Generic error, rather than leaving its
  // part empty.
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().variant_name(), "Generic");
}

TEST(StateDatabase, SettingsRowReadWithoutCreatingIt) {
  kx_db::testing::TempDir missing;
  StateHarness without(kx_db::testing::settings_at(missing.path()));
  // With no database at the path, app_settings() fails with an Orm error.
  const auto unopened = without.state.app_settings();
  ASSERT_FALSE(unopened.has_value());
  EXPECT_EQ(unopened.error().variant_name(), "Orm");

  kx_db::testing::Database database;
  StateHarness h(kx_db::testing::settings_at(database.dir().path()));
  // With the database present but no row, it returns an empty optional and, unlike
  // to_system_json_data, inserts nothing.
  const auto none = h.state.app_settings();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(kx_app_lib::testing::count_rows(database.db(), "SELECT count(*) FROM app_settings"), 0);
}

TEST(SettingsRows, EmptyRowKeepsLabelsAndNullValues) {
  // A default-constructed settings model still gives all seven rows with their labels and limits;
  // only each value is null.
  const auto rows = kx_app_lib::web::data_row::AppSettingsData::from(kx_entity::app_settings::Model{}).to_json();
  ASSERT_EQ(rows.size(), 7U);
  for (const auto& row : rows) {
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"admin_default", "standard_user_default", "display", "hint",
                                                      "column", "type", "min", "max", "value"}));
    EXPECT_TRUE(row["value"].is_null());
  }
  EXPECT_EQ(rows[0].dump(),
            R"({"admin_default":null,"standard_user_default":null,"display":"registration access code",)"
            R"("hint":"Set the access code a new user must enter to create an account.","column":"registration_code",)"
            R"("type":"str","min":null,"max":null,"value":null})");
  // Row 3, allowed failed login attempts, is bounded from 0 to 1000.
  EXPECT_EQ(rows[3]["min"], 0);
  EXPECT_EQ(rows[3]["max"], 1000);
  EXPECT_EQ(rows[1]["type"], "bool");
}

}  // namespace
}  // namespace system_page_test
