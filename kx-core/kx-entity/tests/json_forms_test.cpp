/*
 * Checks the JSON forms of entity rows as kx_json writes and reads them. Writers are compared
 * against exact text: keys follow each Record's field order, absent optionals become null, nested
 * JSON is compact with sorted keys, and times are UTC with a trailing Z. Readers are checked for
 * nanosecond round trips, time offsets, unknown and duplicate keys, the positional array form, and
 * error texts that give a line and column. The last test checks what ActivatableModel returns for
 * recipe and setup rows.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "kx-core/kx-entity/activatable_model.h"
#include "kx-core/kx-entity/app_settings_json.h"
#include "kx-core/kx-entity/layout_json.h"
#include "kx-core/kx-entity/log_event_json.h"
#include "kx-core/kx-entity/recipe_json.h"
#include "kx-core/kx-entity/recordable_json.h"
#include "kx-core/kx-entity/setup_json.h"
#include "kx-core/kx-entity/user_json.h"
#include "kx-core/kx-entity/user_permissions_json.h"
#include "kx-core/kx-entity/user_settings_json.h"

namespace json_forms_test {
namespace {

using namespace std::chrono;
using namespace kx_entity;

// A fixed UTC instant, 2024-02-04 10:20:30. Cases add 120ms, 1us or 1ns to it to show how many
// fraction digits a writer keeps.
const Time kNoon = sys_days{year{2024} / 2 / 4} + hours{10} + minutes{20} + seconds{30};

// Top-level keys are not sorted: "id" stays before "name" because writers follow field order. Only
// nested JSON values are sorted, so {"b":1,"a":{"z":1,"y":2}} is written as
// {"a":{"y":2,"z":1},"b":1}.
TEST(JsonForms, WritersKeepTheirKeyOrderAndWriteAbsentValuesAsNull) {
  // A 120ms fraction is written as .120Z, with three digits, and the newline in the description is
  // escaped as \n.
  setup::Model setup_row{3, "bench", nlohmann::json{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}, std::nullopt, "two\nlines",
                         kNoon + 120ms, std::nullopt, 7};
  recipe::Model recipe_row{1, "r", "print(\"hi\")", std::nullopt, nlohmann::json::array(), std::nullopt, kNoon + 1us,
                           true, std::nullopt, nlohmann::json{{"k", nullptr}}};
  layout::Model layout_row{2, std::nullopt, nlohmann::json{{"w", 1}}, std::nullopt, kNoon, false, 1};
  // A 1ns fraction needs all nine digits. Role is a uint8_t and is written as the number 2.
  user::ModelSmall user_row{5,           kNoon, false, "ada", std::nullopt, kNoon + 1ns, std::nullopt, true,
                            std::nullopt, std::nullopt, std::uint8_t{2}};
  user_permissions::Model permissions{1, true, false, std::nullopt, true, false, true, 5};
  log_event::Model event{-7, std::uint8_t{255}, "Login", "\x01 \"quoted\" \\", kNoon, std::nullopt};

  struct Case {
    const char* name;
    std::string written;
    const char* expected;
  };
  // The two recordable cases differ in one way: an absent dk key is left out entirely, while an
  // absent t or v is written as null.
  for (const Case& c : {
           Case{"setup", kx_json::to_text(setup_row),
                R"j({"id":3,"name":"bench","setup":{"a":{"y":2,"z":1},"b":1},"sandbox_data":null,"description":"two\nlines",)j"
                R"j("timestamp":"2024-02-04T10:20:30.120Z","public":null,"user_id":7})j"},
           Case{"setup list", kx_json::to_text(setup::ModelSmall{3, "bench", std::nullopt, kNoon, true, 7}),
                R"j({"id":3,"name":"bench","description":null,"timestamp":"2024-02-04T10:20:30Z","public":true,"user_id":7})j"},
           Case{"recipe", kx_json::to_text(recipe_row),
                R"j({"id":1,"name":"r","code":"print(\"hi\")","setup":null,"sandbox_data":[],"description":null,)j"
                R"j("timestamp":"2024-02-04T10:20:30.000001Z","public":true,"user_id":null,"layout":{"k":null}})j"},
           Case{"layout", kx_json::to_text(layout_row),
                R"j({"id":2,"name":null,"layout":{"w":1},"description":null,"timestamp":"2024-02-04T10:20:30Z",)j"
                R"j("public":false,"user_id":1})j"},
           Case{"layout list", kx_json::to_text(layout::ModelSmall{2, "l", std::nullopt, std::nullopt, std::nullopt, 1}),
                R"j({"id":2,"name":"l","description":null,"timestamp":null,"public":null,"user_id":1})j"},
           Case{"user", kx_json::to_text(user_row),
                R"j({"id":5,"created_at":"2024-02-04T10:20:30Z","locked":false,"username":"ada","email":null,)j"
                R"j("password_last_updated":"2024-02-04T10:20:30.000000001Z","password_update_requested":null,)j"
                R"j("password_update_granted":true,"failed_login_count":null,"failed_login_lockout_start":null,"role":2})j"},
           Case{"permissions", kx_json::to_text(permissions),
                R"j({"id":1,"can_update_application":true,"can_modify_hub_datetime":false,"can_delete_recipe_logs":null,)j"
                R"j("can_download_recipe_logs":true,"can_modify_recipes":false,"can_modify_libraries":true,"user_id":5})j"},
           Case{"user settings", kx_json::to_text(user_settings::Model{4, std::nullopt}), R"j({"id":4,"user_id":null})j"},
           Case{"log event", kx_json::to_text(event),
                R"j({"id":-7,"kind":255,"event":"Login","detail":"\u0001 \"quoted\" \\","timestamp":"2024-02-04T10:20:30Z",)j"
                R"j("user_id":null})j"},
           Case{"device recordable",
                kx_json::to_text(recordable::ModelSmallNamed{std::uint8_t{4}, "flow", 17, nlohmann::json(1.5)}),
                R"j({"dk":4,"n":"flow","t":17,"v":1.5})j"},
           Case{"user recordable", kx_json::to_text(recordable::ModelSmallNamed{std::nullopt, "p", std::nullopt, nullptr}),
                R"j({"n":"p","t":null,"v":null})j"},
       }) {
    EXPECT_EQ(c.written, c.expected) << c.name;
  }
  // The dumped nlohmann::json has sorted keys, and dk, n, t, v are already in ascending order, so
  // the text matches the to_text form.
  EXPECT_EQ(kx_json::to_sorted_value(recordable::ModelSmallNamed{std::uint8_t{1}, "a", 2, nlohmann::json(3)}).dump(),
            R"j({"dk":1,"n":"a","t":2,"v":3})j");
}

// The timestamp carries 123456789ns, so the writer must emit all nine fraction digits for the row
// read back to compare equal. The array in sandbox_data and the absent description must survive
// the trip as well.
TEST(JsonForms, ASetupReadsBackToTheNanosecond) {
  setup::Model row{3, "bench", nlohmann::json{{"b", 1}}, nlohmann::json::array({1, "x"}), std::nullopt,
                   kNoon + 123456789ns, true, std::nullopt};
  auto back = kx_json::from_text<setup::Model>(kx_json::to_text(row));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, row);
}

// 12:20:30.5+02:00 is the same instant as 10:20:30.5Z, which is kNoon + 500ms. Inside the layout
// JSON the second "a" wins with 3, and keys come out sorted. The unknown "extra" key is skipped,
// and the missing "name" reads as nullopt.
TEST(JsonForms, ReadersTakeAnyOffsetAndSortJsonKeys) {
  auto row = kx_json::from_text<layout::Model>(
      R"j({"layout":{"b":1,"a":2,"a":3},"id":1,"timestamp":"2024-02-04T12:20:30.5+02:00","extra":[{"x":1}]})j");
  ASSERT_TRUE(row.has_value()) << row.error().text();
  EXPECT_EQ(row->timestamp, kNoon + 500ms);
  EXPECT_EQ(kx_json::compact_text(*row->layout), R"j({"a":3,"b":1})j");
  EXPECT_EQ(row->name, std::nullopt);

  // An array is read by position in field order: setup has eight fields, so element 6 is public
  // and element 7 is user_id.
  auto array_form = kx_json::from_text<setup::Model>(R"j([1, "n", null, null, null, null, true, 2])j");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().text();
  EXPECT_EQ(array_form->is_public, true);
  EXPECT_EQ(array_form->user_id, 2);
}

// The column is where the reader stood when it found the fault. For {"name":"x"} the missing id is
// noticed at the closing brace, column 12. For [1, "x"] it is the closing bracket, column 8.
// Expected lengths are field counts: setup 8, recipe 10, layout 7, app_settings 7.
TEST(JsonForms, ReaderErrorsNameTheFaultAndItsPosition) {
  struct Case {
    const char* name;
    std::string error;
    const char* expected;
  };
  // Returns "read" when reading succeeded, so a case that should have failed shows up as a
  // mismatch.
  auto error_of = [](auto result) { return result ? std::string("read") : result.error().text(); };
  // 2147483648 is one more than the largest i32, so it is rejected as a value, not as a type, at
  // its last digit, column 16. For "soon" the reported column, 26, is its closing quote.
  for (const Case& c : {
           Case{"setup without id", error_of(kx_json::from_text<setup::Model>(R"j({"name":"x"})j")),
                "missing field `id` at line 1 column 12"},
           Case{"layout without id", error_of(kx_json::from_text<layout::Model>("{\n\"name\":\"x\"}")),
                "missing field `id` at line 2 column 11"},
           Case{"recipe with id twice", error_of(kx_json::from_text<recipe::Model>(R"j({"id":1,"id":2})j")),
                "duplicate field `id` at line 1 column 12"},
           Case{"short setup array", error_of(kx_json::from_text<setup::Model>("[1, \"x\"]")),
                "invalid length 2, expected struct Model with 8 elements at line 1 column 8"},
           Case{"short recipe array", error_of(kx_json::from_text<recipe::Model>("[1]")),
                "invalid length 1, expected struct Model with 10 elements at line 1 column 3"},
           Case{"short layout array", error_of(kx_json::from_text<layout::Model>("[]")),
                "invalid length 0, expected struct Model with 7 elements at line 1 column 2"},
           Case{"short settings array", error_of(kx_json::from_text<app_settings::Model>("[\"a\", true]")),
                "invalid length 2, expected struct Model with 7 elements at line 1 column 11"},
           Case{"a number", error_of(kx_json::from_text<setup::Model>("5")),
                "invalid type: integer `5`, expected struct Model at line 1 column 1"},
           Case{"id as text", error_of(kx_json::from_text<setup::Model>(R"j({"id":"1"})j")),
                "invalid type: string \"1\", expected i32 at line 1 column 9"},
           Case{"id too large", error_of(kx_json::from_text<setup::Model>(R"j({"id":2147483648})j")),
                "invalid value: integer `2147483648`, expected i32 at line 1 column 16"},
           Case{"public as number", error_of(kx_json::from_text<layout::Model>(R"j({"id":1,"public":1})j")),
                "invalid type: integer `1`, expected a boolean at line 1 column 18"},
           Case{"bad time", error_of(kx_json::from_text<recipe::Model>(R"j({"id":1,"timestamp":"soon"})j")),
                "input contains invalid characters at line 1 column 26"},
       }) {
    EXPECT_EQ(c.error, c.expected) << c.name;
  }
}

// The app_settings reader ignores an "id" key: 9 is given but id stays 0. Unknown keys are
// skipped, a negative day count is kept, and absent or null fields read as nullopt.
TEST(JsonForms, SettingsAreReadWithoutAnId) {
  auto settings = kx_json::from_text<app_settings::Model>(
      R"j({"id":9,"registration_code":"abc","log_file_purge_days":null,"unknown":{"a":[1]},"password_expiration_days":-3})j");
  ASSERT_TRUE(settings.has_value()) << settings.error().text();
  EXPECT_EQ(settings->id, 0);
  EXPECT_EQ(settings->registration_code, "abc");
  EXPECT_EQ(settings->password_expiration_days, -3);
  EXPECT_EQ(settings->log_file_purge_days, std::nullopt);
  EXPECT_EQ(settings->cycle_registration_code, std::nullopt);
  EXPECT_EQ(settings->time_sync_address, std::nullopt);

  // The positional form has seven elements and no id slot. So the fifth element, 3, lands in
  // failed_login_lockout_min, and the seventh in time_sync_address.
  auto positional = kx_json::from_text<app_settings::Model>(R"j(["c", false, 1, 2, 3, 4, "10.0.0.1:9000"])j");
  ASSERT_TRUE(positional.has_value()) << positional.error().text();
  EXPECT_EQ(positional->time_sync_address, "10.0.0.1:9000");
  EXPECT_EQ(positional->failed_login_lockout_min, 3);
}

// The accessors return the wrapped row's optional parts. Fields left unset on the row, such as the
// recipe's name or the setup row's setup JSON, come back as nullopt. Set ones compare equal to
// what was stored.
TEST(ActivatableModels, GiveCopiesOfTheirRowsParts) {
  recipe::Model recipe_row;
  recipe_row.id = 1;
  recipe_row.code = "x";
  recipe_row.setup = nlohmann::json{{"devices", 1}};
  ActivatableModel recipe_model{recipe_row};
  EXPECT_EQ(recipe_model.name(), std::nullopt);
  EXPECT_EQ(recipe_model.setup(), (nlohmann::json{{"devices", 1}}));
  EXPECT_EQ(recipe_model.sandbox_data(), std::nullopt);

  setup::Model setup_row;
  setup_row.id = 2;
  setup_row.name = "s";
  setup_row.sandbox_data = nlohmann::json::object();
  ActivatableModel setup_model{setup_row};
  EXPECT_EQ(setup_model.name(), "s");
  EXPECT_EQ(setup_model.setup(), std::nullopt);
  EXPECT_EQ(setup_model.sandbox_data(), nlohmann::json::object());
}

}  // namespace
}  // namespace json_forms_test
