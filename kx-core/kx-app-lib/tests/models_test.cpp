/*
 * Tests the stored-model helpers for setups, layouts and recipes against a test database. It
 * covers rows created from a parsed save-request body, request or uploaded values copied into
 * change sets, the exact per-owner name check, paginated public and per-user listings, the
 * invalid-model response and the JSON reading of the save body. Most tests open a fresh Database,
 * add owners with insert_user and pass a TestClock so that timestamps can be compared. body()
 * turns literal JSON into the payload that every create and update call takes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/models/layout.h"
#include "kx-core/kx-app-lib/db/models/recipe.h"
#include "kx-core/kx-app-lib/db/models/setup.h"
#include "kx-core/kx-app-lib/db/models/stored_model.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/web/users/save_users_model_json.h"

namespace models_test {
namespace {

using namespace kx_app_lib::db;
using kx_app_lib::testing::insert_user;
using kx_app_lib::testing::TestClock;
using kx_app_lib::web::pagination::PaginationRequestQuery;
using kx_app_lib::web::users::models::SaveUsersModelRequestPayload;
using kx_db::testing::Database;
using namespace std::chrono_literals;

// Parses `json` into the save payload. On failure it records a non-fatal failure and returns a
// default payload, so the test goes on to its own assertions. The streamed message is only
// evaluated when the expectation fails, so error() is read only when there is an error.
SaveUsersModelRequestPayload body(const std::string& json) {
  auto read = kx_json::from_text<SaveUsersModelRequestPayload>(json);
  EXPECT_TRUE(read.has_value()) << read.error().text();
  return read.value_or(SaveUsersModelRequestPayload{});
}

TEST(StoredModels, CreatedRowsTakeWhatTheRequestGives) {
  Database database;
  auto& db = database.db();
  TestClock time;
  const auto ann = insert_user(db, "ann");

  // A body with only force and name leaves the description, layout data and owner empty. It stamps
  // the clock's current time and stores public as false because the body has no "public".
  auto layout = layout::create_layout(body(R"({"force":0,"name":"bench"})"), db, time.clock());
  ASSERT_TRUE(layout.has_value()) << kx_db::to_string(layout.error());
  // The id is taken from the result because the database assigns it. Every other field is fixed by
  // the request or the clock.
  EXPECT_EQ(*layout, (kx_entity::layout::Model{layout->id, "bench", std::nullopt, std::nullopt, time.now(), false,
                                               std::nullopt}));

  // The raw-string delimiter is j because the value print(1) followed by a quote would close a
  // plain R"( literal. The owner id is appended so that the foreign key holds.
  const std::string full = R"j({"force":true,"name":"n","public":true,"description":"d","layout":{"l":1},)j"
                           R"j("setup":{"b":[1],"a":null},"sandbox_data":[2],"code":"print(1)","user_id":)j" +
                           std::to_string(ann.id) + "}";
  auto recipe = recipe::create_recipe(body(full), db, time.clock());
  ASSERT_TRUE(recipe.has_value()) << kx_db::to_string(recipe.error());
  EXPECT_EQ(recipe->code, "print(1)");
  // The request lists "b" before "a". Equality compares the JSON content, so that order does not
  // matter.
  EXPECT_EQ(recipe->setup, (nlohmann::json{{"a", nullptr}, {"b", {1}}}));
  EXPECT_EQ(recipe->sandbox_data, nlohmann::json::array({2}));
  EXPECT_EQ(recipe->layout, std::nullopt);  // never written by a save
  EXPECT_EQ(recipe->is_public, true);
  EXPECT_EQ(recipe->user_id, ann.id);

  // The same body fills a setup. Its "layout" and "code" keys have no slot in this model and do
  // not appear in the expected row.
  auto setup = setup::create_setup(body(full), db, time.clock());
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(*setup, (kx_entity::setup::Model{setup->id, "n", nlohmann::json{{"a", nullptr}, {"b", {1}}},
                                             nlohmann::json::array({2}), "d", time.now(), true, ann.id}));

  // A bare change set from create(clock) has only the timestamp set. The id stays NotSet for the
  // database to assign, and public is not marked Set.
  auto fresh = setup::create(time.clock());
  EXPECT_EQ(fresh.state(&kx_entity::setup::Model::timestamp), kx_entity::SlotState::Set);
  EXPECT_EQ(fresh.state(&kx_entity::setup::Model::id), kx_entity::SlotState::NotSet);
  EXPECT_FALSE(fresh.state(&kx_entity::setup::Model::is_public) == kx_entity::SlotState::Set);

  // An owner that does not exist fails on the foreign key.
  auto orphan = setup::create_setup(body(R"({"force":0,"name":"x","user_id":999})"), db, time.clock());
  ASSERT_FALSE(orphan.has_value());
  // The failure is classified as a constraint violation rather than being reported as some other
  // database error.
  EXPECT_TRUE(kx_db::is_constraint_violation(orphan.error()));

  // Reading by id returns the row exactly as create returned it. An unknown id gives an empty
  // optional inside a successful result, not an error.
  EXPECT_EQ(layout::get_layout_by_id(layout->id, db).value(), *layout);
  EXPECT_EQ(recipe::get_recipe_by_id(999, db).value(), std::nullopt);
}

TEST(StoredModels, CopyingWritesWhatIsPresentAndAlwaysPublic) {
  kx_entity::setup::Model stored{7, "old", nlohmann::json{{"k", 1}}, std::nullopt, "desc", {}, true, 3};
  {
    // The change set starts from the stored row, so slots the update leaves alone report
    // Unchanged.
    kx_entity::setup::ActiveModel changes{stored};
    // The body carries only sandbox_data. The name and setup keep their stored values, and public
    // is still written.
    setup::update_setup_model(body(R"({"force":0,"sandbox_data":{"s":2}})"), changes);
    EXPECT_EQ(changes.values().name, "old");
    EXPECT_EQ(changes.values().sandbox_data, (nlohmann::json{{"s", 2}}));
    EXPECT_EQ(changes.values().is_public, false);  // no "public": the row becomes private
    EXPECT_EQ(changes.state(&kx_entity::setup::Model::name), kx_entity::SlotState::Unchanged);
    EXPECT_EQ(changes.state(&kx_entity::setup::Model::is_public), kx_entity::SlotState::Set);
  }
  {
    // An uploaded row: its id and timestamp stay those of the change set; a NULL public is false.
    kx_entity::recipe::Model uploaded{99, "up", "code", std::nullopt, std::nullopt, std::nullopt,
                                      kx_app_lib::testing::kEpoch, std::nullopt, std::nullopt, nlohmann::json{1}};
    auto changes = recipe::create();
    recipe::update_recipe_model(uploaded, changes);
    EXPECT_EQ(changes.state(&kx_entity::recipe::Model::id), kx_entity::SlotState::NotSet);
    EXPECT_NE(changes.values().timestamp, uploaded.timestamp);
    EXPECT_EQ(changes.values().name, "up");
    EXPECT_EQ(changes.values().code, "code");
    EXPECT_EQ(changes.values().is_public, false);
    // Unlike the layout copy below, the recipe copy leaves both the layout and the owner NotSet.
    EXPECT_EQ(changes.state(&kx_entity::recipe::Model::layout), kx_entity::SlotState::NotSet);
    EXPECT_EQ(changes.state(&kx_entity::recipe::Model::user_id), kx_entity::SlotState::NotSet);
  }
  {
    kx_entity::layout::Model uploaded{5, "lay", nlohmann::json{{"x", 1}}, "d", {}, true, 4};
    // A default-constructed change set, so every copied value is visible in values().
    kx_entity::layout::ActiveModel changes;
    layout::update_layout_model(uploaded, changes);
    // The layout copy takes the layout data, the owner and public=true from the uploaded row.
    EXPECT_EQ(changes.values().layout, (nlohmann::json{{"x", 1}}));
    EXPECT_EQ(changes.values().user_id, 4);
    EXPECT_EQ(changes.values().is_public, true);
  }
}

TEST(StoredModels, TheNameTestIsExactAndPerOwner) {
  Database database;
  auto& db = database.db();
  const auto ann = insert_user(db, "ann");
  const auto bob = insert_user(db, "bob");
  // This overload takes no clock. Only ann owns a setup named "Rig".
  ASSERT_TRUE(setup::create_setup(body(R"({"force":0,"name":"Rig","user_id":)" + std::to_string(ann.id) + "}"), db));
  struct Case {
    std::optional<std::string> name;
    std::int32_t user;
    bool exists;
  };
  // The cases show the match ignores neither case nor trailing spaces, is limited to the given
  // owner, and is false for an absent name.
  for (const Case& c : {Case{"Rig", ann.id, true}, Case{"rig", ann.id, false}, Case{"Rig", bob.id, false},
                        Case{std::nullopt, ann.id, false}, Case{"Rig ", ann.id, false}}) {
    EXPECT_EQ(setup::setup_exists(c.name, c.user, db).value(), c.exists) << c.name.value_or("(none)") << c.user;
  }
  // Each kind checks its own table, so ann's setup "Rig" does not make a layout or recipe of that
  // name exist.
  EXPECT_FALSE(layout::layout_exists("Rig", ann.id, db).value());
  EXPECT_FALSE(recipe::recipe_exists("Rig", ann.id, db).value());
}

TEST(StoredModels, ListsShowPublicRowsOfAllOrEveryRowOfOneUser) {
  Database database;
  auto& db = database.db();
  TestClock time;
  const auto ann = insert_user(db, "ann");
  const auto bob = insert_user(db, "bob");
  // ann: b (public), a (private), c (public); bob: d (public)
  for (const auto& [name, owner, is_public] : std::vector<std::tuple<std::string, std::int32_t, bool>>{
           {"b", ann.id, true}, {"a", ann.id, false}, {"c", ann.id, true}, {"d", bob.id, true}}) {
    const std::string json = R"({"force":0,"name":")" + name + R"(","public":)" + (is_public ? "true" : "false") +
                             R"(,"user_id":)" + std::to_string(owner) + "}";
    ASSERT_TRUE(setup::create_setup(body(json), db, time.clock()).has_value());
    ASSERT_TRUE(layout::create_layout(body(json), db, time.clock()).has_value());
    ASSERT_TRUE(recipe::create_recipe(body(json), db, time.clock()).has_value());
    time.advance(1s);
  }
  using V = std::vector<std::string>;
  // Checks that the listing succeeded and that its total (second) matches. It then returns the
  // names on the page (first), in order.
  const auto names = [](const auto& page, std::int32_t total) {
    EXPECT_TRUE(page.has_value());
    EXPECT_EQ(page->second, total);
    V out;
    for (const auto& row : page->first) out.push_back(*row.name);
    return out;
  };
  // Builds a query from page, sort key and order. The page-size field and the last field are left
  // empty.
  const auto q = [](std::optional<std::uint64_t> page, std::optional<std::string> key,
                    std::optional<std::uint64_t> order) {
    return std::optional<PaginationRequestQuery>{PaginationRequestQuery{page, {}, std::move(key), order, {}}};
  };
  // With no query, the public rows of every owner are listed newest first. Ann's private "a" is
  // left out, so the total is 3.
  EXPECT_EQ(names(setup::get_public_setups_from_db(setup::parse_setup_query_params(std::nullopt), db), 3),
            (V{"d", "c", "b"}));
  // Order 0 is ascending. Here b, c, d is both name order and creation order.
  EXPECT_EQ(names(layout::get_public_layouts_from_db(layout::parse_layout_query_params(q({}, "name", 0)), db), 3),
            (V{"b", "c", "d"}));
  // The capitalised key also gives b, c, d. Since that is creation order too, this line cannot
  // tell a name sort from a time sort.
  EXPECT_EQ(names(recipe::get_public_recipes_from_db(recipe::parse_recipe_query_params(q({}, "Name", 0)), db), 3),
            (V{"b", "c", "d"}));
  // A user's own listing includes private rows. Order 1 sorts by name descending, giving c, b, a,
  // where time order would be c, a, b.
  EXPECT_EQ(names(setup::get_user_setups(ann.id, setup::parse_setup_query_params(q({}, "name", 1)), db), 3),
            (V{"c", "b", "a"}));
  EXPECT_EQ(names(layout::get_user_layouts(bob.id, layout::parse_layout_query_params(std::nullopt), db), 1), (V{"d"}));
  // Page 2 is empty while the total still counts all three matching rows, not only those on the
  // page.
  EXPECT_EQ(names(recipe::get_user_recipes(ann.id, recipe::parse_recipe_query_params(q(2, {}, {})), db), 3), V{});
  // An owner with no rows gives an empty page and a total of 0, not an error.
  EXPECT_EQ(names(recipe::get_user_recipes(999, recipe::parse_recipe_query_params(std::nullopt), db), 0), V{});

  // A listed setup whose "public" is NULL cannot be read into the list record.
  ASSERT_TRUE(db.execute("UPDATE setup SET public = NULL WHERE name = 'a'").has_value());
  auto broken = setup::get_user_setups(ann.id, setup::parse_setup_query_params(std::nullopt), db);
  ASSERT_FALSE(broken.has_value());
  // The decoding error names the column and the NULL value.
  EXPECT_EQ(broken.error().message, "error occurred while decoding public: Null");
}

// The total counts every matching row, independent of which page is shown.
TEST(StoredModels, FortyFiveRowsAreCountedWhole) {
  Database database;
  auto& db = database.db();
  const auto ann = insert_user(db, "ann");
  for (int i = 0; i < 45; ++i) {
    // These bodies have no name, so 45 unnamed public layouts are created.
    ASSERT_TRUE(layout::create_layout(body(R"({"force":0,"public":true,"user_id":)" + std::to_string(ann.id) + "}"), db));
  }
  // Pages count from 1. With 20 rows per page, page 1 holds rows 1 to 20, page 2 rows 21 to 40,
  // and page 3 the last 5 of 45.
  const auto params = layout::parse_layout_query_params(PaginationRequestQuery{3, 20, {}, {}, {}});
  auto page = layout::get_public_layouts_from_db(params, db);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->second, 45);
  EXPECT_EQ(page->first.size(), 5u);
}

// The invalid-model answer is a fixed JSON body with status 400. The test compares the exact text.
TEST(StoredModels, AnInvalidModelIsABadRequest) {
  const auto answer = models::invalid_model_response();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"message":"invalid model","error":{"code":7,"message":"invalid model"},"status":"error"})");
}

TEST(StoredModels, TheSaveBodyReadsItsTwelveFields) {
  // force and current accept 1 as true, mode reads the lower-case "sim", user_id may be negative,
  // and the unknown "extra" key is ignored.
  auto read = kx_json::from_text<SaveUsersModelRequestPayload>(
      R"({"force":1,"name":"n","id":4,"public":false,"current":1,"mode":"sim","user_id":-2,"extra":[1]})");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_TRUE(read->force);
  EXPECT_EQ(read->current, true);
  EXPECT_EQ(read->mode, common::types::mode::Mode::Sim);
  EXPECT_EQ(read->user_id, -2);
  struct Case {
    const char* json;
    const char* error;
  };
  // Each case is refused, and its error text must contain the given fragment: force missing, force
  // outside 0 and 1, an unknown mode, a number for public, and a repeated key.
  for (const Case& c : {Case{R"({"name":"n"})", "missing field `force`"},
                        Case{R"({"force":2})", "expected zero or one"},
                        Case{R"({"force":0,"mode":"Lab"})", ""},
                        Case{R"({"force":0,"public":1})", "invalid type"},
                        Case{R"({"force":0,"force":1})", "duplicate field `force`"}}) {
    auto bad = kx_json::from_text<SaveUsersModelRequestPayload>(c.json);
    ASSERT_FALSE(bad.has_value()) << c.json;
    // find("") returns 0, so the "Lab" case only checks that reading fails.
    EXPECT_NE(bad.error().text().find(c.error), std::string::npos) << bad.error().text();
  }
}

}  // namespace
}  // namespace models_test
