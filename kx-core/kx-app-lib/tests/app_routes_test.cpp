// The routes under "/api/app" through their handlers, against a temporary database and a state
// whose recipes run under /bin/sh in a temporary application folder.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/db/models/recipe.h"
#include "kx-core/kx-app-lib/db/models/setup.h"
#include "kx-core/kx-app-lib/routes/app/containers.h"
#include "kx-core/kx-app-lib/routes/app/devices.h"
#include "kx-core/kx-app-lib/routes/app/params.h"
#include "kx-core/kx-app-lib/routes/app/recipe.h"
#include "kx-core/kx-app-lib/routes/app/setup.h"
#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/tests/recipe_fixture.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-types/recipe/input.h"

namespace app_routes_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::error::ResponseCode;
using kx_app_lib::server::session::SessionState;
using kx_app_lib::testing::code_of;
using kx_app_lib::testing::insert_user;
namespace http = kx_app_lib::server::http;
namespace routes = kx_app_lib::routes::app;
namespace session_values = kx_app_lib::web::auth::session_values;
using Route = std::function<kx_app_lib::error::Result<kx_app_lib::error::HttpResponse>(http::Exchange&)>;

// What a client would receive from one route call, plus the handler's own error kept so tests can
// check its kind as well as its rendered answer.
struct Answer {
  unsigned status = 0;
  // Parsed from text; it is a discarded value when the text is not JSON.
  nlohmann::json body;
  std::string text;
  std::optional<kx_app_lib::error::Error> error;  // the handler's own failure, before the error rule

  // Empty when the handler succeeded; otherwise the response code that code_of finds for the
  // error, if any.
  std::optional<ResponseCode> code() const { return error ? code_of(*error) : std::nullopt; }
  // The text of a Generic error, or the error's debug form for any other kind, so a mismatch in a
  // test shows what came back instead.
  std::string generic() const {
    if (!error) return {};
    const auto* g = std::get_if<kx_app_lib::error::Generic>(&error->value());
    return g ? g->text : kx_app_lib::error::debug_string(*error);
  }
  // True only for an error of the Common kind; the tests expect this kind for a path or body id
  // that cannot be read as a user.
  bool common_error() const { return error && error->variant_name() == "Common"; }
};

// One request to hand to a route: its method, target, the path parameters the router would have
// extracted, and an optional body.
struct Call {
  boost::beast::http::verb verb = boost::beast::http::verb::get;
  std::string target;
  kx_app_lib::server::router::PathParams params;
  std::optional<std::string> body;  // JSON unless `content_type` says otherwise
  std::string content_type = "application/json";
};

// Each test gets a fresh temporary database, a recipe harness and four users. Members are
// initialised in the order declared, so the database and harness must come before the request data
// and the users that use them.
class AppRoutes : public ::testing::Test {
 protected:
  kx_db::testing::Database database;
  // A reference into the temporary database, used for the direct inserts below.
  kx_db::Connection& db = database.db();
  kx_app_lib::testing::RecipeHarness harness;
  // Handlers reach the database through a pool opened on the same file and reach the harness's
  // state, so rows inserted by the test and state changes made by the routes are visible to both
  // sides.
  http::RequestData data{kx_db::Pool::open(database.file()).value(), std::nullopt, harness.state()};
  // bob and eve are inserted with 1 as the third argument, the two administrators with 2.
  kx_entity::user::Model bob = insert_user(db, "bob", 1);
  kx_entity::user::Model eve = insert_user(db, "eve", 1);
  kx_entity::user::Model admin = insert_user(db, "root", 2);
  kx_entity::user::Model plain_admin = insert_user(db, "root2", 2);
  // The id as the routes' state keys it, from the same row as bob_text.
  UserId bob_id = UserId::user(static_cast<std::uint64_t>(bob.id));
  // Path form of bob's id, used in targets and path parameters.
  std::string bob_text = std::to_string(bob.id);

  // The two administrators differ only in the recipe-modifying permission, so a test can show that
  // the level alone does not allow running code.
  void SetUp() override {
    give_recipe_flag(admin.id, true);
    give_recipe_flag(plain_admin.id, false);
  }

  // ASSERT_TRUE works here because the function returns void; a failed insert ends the current
  // test.
  void give_recipe_flag(std::int32_t user_id, bool flag) {
    using P = kx_entity::user_permissions::Model;
    kx_entity::user_permissions::ActiveModel row;
    row.set(&P::can_modify_recipes, flag);
    row.set(&P::user_id, user_id);
    ASSERT_TRUE(kx_db::insert(db, row));
  }

  kx_app_lib::state::AppState& state() { return harness.state(); }

  // Logged in now, by the state's clock.
  SessionState session_of(const std::optional<kx_entity::user::Model>& row) {
    // With no user the session stays empty, which the routes treat as not logged in.
    SessionState session;
    // Stored with the state's own clock, so the login is current as far as the routes can tell.
    if (row) session_values::store(session, kx_app_lib::web::auth::User::from(*row), harness.h.utc.now());
    return session;
  }

  Answer run(const Route& route, const Call& call, const std::optional<kx_entity::user::Model>& as) {
    // 11 is HTTP/1.1.
    http::Request request{call.verb, call.target, 11};
    // The content type is set only when there is a body, so a bodiless call sends neither.
    if (call.body) {
      request.set(boost::beast::http::field::content_type, call.content_type);
      request.body() = *call.body;
    }
    // The exchange points at the fixture's request data, so every route call in a test shares one
    // database and one state.
    http::Exchange exchange{request, "http", call.params, session_of(as), false, &data, true};
    auto result = route(exchange);
    Answer answer;
    // A failed call is rendered through the same error rule the server applies, giving the status
    // and body a client would see, while the raw error is kept for code() and generic().
    if (!result) {
      answer.error = result.error();
      const auto rendered = kx_app_lib::error::error_response(result.error());
      answer.status = rendered.status;
      answer.text = rendered.body;
    } else {
      answer.status = result->status;
      answer.text = result->body;
    }
    // Passing false turns off exceptions, so non-JSON text leaves body discarded instead of
    // throwing.
    answer.body = nlohmann::json::parse(answer.text, nullptr, false);
    return answer;
  }

  Answer as_bob(const Route& route, const Call& call) { return run(route, call, bob); }

  // The JSON body is dumped to text here; the default content type then marks it as JSON.
  static Call post(std::string target, kx_app_lib::server::router::PathParams params, nlohmann::json body) {
    return Call{boost::beast::http::verb::post, std::move(target), std::move(params), body.dump()};
  }
  static Call get(std::string target, kx_app_lib::server::router::PathParams params = {}) {
    return Call{boost::beast::http::verb::get, std::move(target), std::move(params), std::nullopt};
  }
  kx_app_lib::server::router::PathParams user_param(const std::string& user) const { return {{"user_id", user}}; }

  // Every saved setup has a layout with device "1", which the lab activation test re-keys to a lab
  // device's id. Passing nullopt as name gives a row without a name.
  kx_entity::setup::Model insert_setup(std::optional<std::int32_t> owner, bool is_public, nlohmann::json setup,
                                       std::optional<std::string> name = "rig") {
    auto row = kx_app_lib::db::setup::create();
    row.set(&kx_entity::setup::Model::name, name);
    row.set(&kx_entity::setup::Model::user_id, owner);
    row.set(&kx_entity::setup::Model::is_public, std::optional<bool>(is_public));
    row.set(&kx_entity::setup::Model::setup, std::optional<nlohmann::json>(std::move(setup)));
    row.set(&kx_entity::setup::Model::sandbox_data,
            std::optional<nlohmann::json>(nlohmann::json{{"devices", {{"1", {{"nodes", nlohmann::json::object()}}}}}}));
    return kx_db::insert(db, row).value();
  }

  // A private recipe row with the given shell code.
  kx_entity::recipe::Model insert_recipe(std::int32_t owner, std::string code) {
    auto row = kx_app_lib::db::recipe::create();
    row.set(&kx_entity::recipe::Model::name, std::optional<std::string>("brew"));
    row.set(&kx_entity::recipe::Model::user_id, std::optional<std::int32_t>(owner));
    row.set(&kx_entity::recipe::Model::is_public, std::optional<bool>(false));
    row.set(&kx_entity::recipe::Model::code, std::optional<std::string>(std::move(code)));
    row.set(&kx_entity::recipe::Model::setup, std::optional<nlohmann::json>(nlohmann::json::object()));
    return kx_db::insert(db, row).value();
  }

  // A route may spawn a recipe process the harness did not start itself; adding it to the
  // harness's started list keeps it with the harness's own children.
  void keep_child(UserId user) {
    if (auto child = state().recipe_processes().get(user).spawned) harness.started.push_back(child);
  }
};

// ---- catalogues ----

TEST_F(AppRoutes, CataloguesAreFixedDocumentsOpenToAnyone) {
  // Called with no session at all, so the catalogue needs no login.
  const auto devices = run(routes::devices::get_device_types, get("/api/app/devices/types"), std::nullopt);
  EXPECT_EQ(devices.status, 200u);
  // Keys come in byte order, so "(Factory)" sorts first and "pH Probe" last. A group with one kind
  // maps to its kind directly; a group with several maps to [label, kind] pairs.
  EXPECT_EQ(devices.text,
            R"x({"data":{"device_types":{"(Factory)":[["Test Device","test_device"]],"Balance":"balance",)x"
            R"("Mass Flow":[["Meter","mass_flow_meter"],["Controller","mass_flow_controller"]],"Mixer":"mixer",)"
            R"("Optical Density Probe":"optical_density",)"
            R"("Pressure":[["Controller","pressure_controller"],["Transducer","pressure_transducer"]],)"
            R"("Pumps":[["Peristaltic","peristaltic_pump"],["Syringe","syringe_pump"]],)"
            R"("Temperature Probe":"temperature_probe",)"
            R"("Valves":[["Pinch","pinch_valve"],["Solenoid","solenoid_valve"],["Rotary",""]],"pH Probe":"ph_probe"}},)"
            R"("message":"successfully fetched device types","status":"success"})");
  // In this catalogue every entry is a [label, kind] pair, even where a group has a single kind.
  const auto containers = run(routes::containers::get_container_types, get("/api/app/containers/types"), std::nullopt);
  EXPECT_EQ(containers.status, 200u);
  EXPECT_EQ(containers.text,
            R"({"data":{"container_types":{"Beakers":[["100 mL beaker","100 mL beaker"],["20 mL beaker","20 mL beaker"],)"
            R"(["50 mL beaker","50 mL beaker"]],"Bottles":[["100 mL bottle","100 mL bottle"],)"
            R"(["500 mL bottle","500 mL bottle"]],"Filters":[["TFF filter","TFF filter"]],)"
            R"("Jacketed Vessels":[["10 L Jacketed Vessel","10 L Jacketed Vessel"]],)"
            R"("Unions":[["T junction","T junction"]],"Vials":[["10 mL vial","10 mL vial"],["20 mL vial","20 mL vial"],)"
            R"(["30 mL vial","30 mL vial"],["4 mL vial","4 mL vial"],["8 mL vial","8 mL vial"]],)"
            R"("Wells":[["F type well","F type well"]]}},)"
            R"("message":"successfully fetched container types","status":"success"})");
}

// ---- devices and containers ----

TEST_F(AppRoutes, AddingDevices) {
  // Posted as an administrator so the guard passes for any user in the path, including the lab.
  const auto add = [&](const std::string& user, const std::string& kind) {
    return run(routes::devices::add_device, post("/api/app/device/add/" + user, user_param(user), {{"type", kind}}),
               admin);
  };
  // The answer's data maps the new device's id to the device; the first device gets id 1.
  const auto added = add(bob_text, "peristaltic_pump");
  ASSERT_EQ(added.status, 200u) << added.text;
  EXPECT_EQ(added.body["message"], "successfully added device");
  ASSERT_EQ(added.body["data"].size(), 1u);
  EXPECT_EQ(added.body["data"]["1"]["device"]["type"], "peristaltic_pump");
  EXPECT_EQ(add(bob_text, "balance").body["data"].begin().key(), "2");  // the next free id

  // Among the kinds refused here are mixer, mass_flow_controller and pressure_controller from the
  // device catalogue, alongside an empty and an unknown kind. All give code 14 "Invalid Type".
  for (const char* kind : {"mixer", "mass_flow_controller", "pressure_controller", "", "teapot"}) {
    const auto refused = add(bob_text, kind);
    EXPECT_EQ(refused.status, 400u) << kind;
    EXPECT_EQ(refused.body["error"]["code"], 14) << kind;
    EXPECT_EQ(refused.body["error"]["message"], "Invalid Type") << kind;
    EXPECT_EQ(refused.body["message"], "error adding new device") << kind;
  }
  // Only the two successful additions are kept; the refusals added nothing.
  EXPECT_EQ(state().setup(bob_id).devices().size(), 2u);

  // "L" in the path names the lab user, whose setup is separate from bob's.
  const auto lab = add("L", "balance");
  EXPECT_EQ(lab.status, 200u);
  EXPECT_EQ(state().setup(UserId::lab()).devices().size(), 1u);

  // A path id that is neither a number nor "L" fails with a Common error rendered as 500.
  const auto bad_user = add("x", "balance");
  EXPECT_EQ(bad_user.status, 500u);
  EXPECT_TRUE(bad_user.common_error());

  // Every id taken.
  const auto full = UserId::user(999);
  // Fills user 999's setup until add_temp_device reports no room, so the route's addition below
  // must fail.
  while (state().add_temp_device(full, std::nullopt)) {
  }
  const auto no_room = add("999", "balance");
  EXPECT_EQ(no_room.status, 400u);
  EXPECT_EQ(no_room.body["error"]["code"], 14);
  // No free id gives the same code 14 as a bad kind, but the message "Addition Error".
  EXPECT_EQ(no_room.body["error"]["message"], "Addition Error");
}

// Container ids start at 0, unlike device ids, which start at 1.
TEST_F(AppRoutes, AddingContainers) {
  const auto add = [&](const std::string& kind) {
    return as_bob(routes::containers::add_container,
                  post("/api/app/container/create/" + bob_text, user_param(bob_text), {{"type", kind}}));
  };
  const auto first = add("50 mL beaker");
  ASSERT_EQ(first.status, 200u) << first.text;
  EXPECT_EQ(first.body["message"], "successfully added container");
  EXPECT_TRUE(first.body["data"]["0"]["container"].is_object());
  EXPECT_TRUE(add("T junction").body["data"].contains("1"));
  // "F type well" is listed in the container catalogue but refused here, together with an unknown
  // kind; both give code 15.
  for (const char* kind : {"F type well", "Glassware"}) {
    const auto refused = add(kind);
    EXPECT_EQ(refused.status, 400u) << kind;
    EXPECT_EQ(refused.body["error"]["code"], 15) << kind;
    EXPECT_EQ(refused.body["message"], "error adding new container");
  }
  // Run as an administrator so the failure comes from the unreadable path id, not from the guard.
  const auto bad_user = run(routes::containers::add_container,
                            post("/api/app/container/create/x", user_param("x"), {{"type", "T junction"}}), admin);
  EXPECT_EQ(bad_user.status, 500u);
}

TEST_F(AppRoutes, SimulationParameters) {
  // Bob's first device takes id 1, which the reads below name.
  ASSERT_TRUE(state().setup(bob_id).add_sim_device("peristaltic_pump", bob_id, false));
  const auto read = [&](const std::string& id) {
    return as_bob(routes::devices::get_sim_params,
                  get("/api/app/device/sim/" + bob_text + "?device_id=" + id, user_param(bob_text)));
  };
  const auto known = read("1");
  ASSERT_EQ(known.status, 200u) << known.text;
  EXPECT_EQ(known.body["message"], "successfully fetched sim params");
  // The route returns the same parameters the state holds for device 1.
  EXPECT_EQ(known.body["data"]["params"], nlohmann::json(state().setup(bob_id).devices().get_sim_params(1)));
  // An unknown device id is not an error: 200 with params null.
  const auto unknown = read("9");
  EXPECT_EQ(unknown.status, 200u);
  EXPECT_TRUE(unknown.body["data"]["params"].is_null());
  // Refused by the query reader with 400, before the handler runs.
  EXPECT_EQ(read("x").status, 400u);  // the query reader refuses it

  // The id goes into the body as a JSON number, as the record's reader requires.
  const auto set = [&](const std::string& id, nlohmann::json params) {
    return as_bob(routes::devices::update_sim_params,
                  post("/api/app/device/sim/" + bob_text, user_param(bob_text),
                       {{"device_id", std::stoi(id)}, {"params", std::move(params)}}));
  };
  // Setting parameters on an unknown device answers with null params and does not create the
  // device, as the device count shows.
  const auto unknown_set = set("9", nlohmann::json::array());
  EXPECT_EQ(unknown_set.status, 200u);
  EXPECT_TRUE(unknown_set.body["data"]["params"].is_null());
  EXPECT_EQ(state().setup(bob_id).devices().size(), 1u);
  const auto same = set("1", nlohmann::json::array());
  EXPECT_EQ(same.status, 200u) << same.text;
  EXPECT_EQ(same.body["message"], "successfully updated sim params");
}

// ---- parameters ----

TEST_F(AppRoutes, ParameterValues) {
  // A fresh user has no stored values, so both maps are empty.
  const auto stored = as_bob(routes::params::get_stored_params, get("/api/app/params/" + bob_text, user_param(bob_text)));
  ASSERT_EQ(stored.status, 200u) << stored.text;
  EXPECT_EQ(stored.body["message"], "fetched stored params for user: " + bob_text);
  EXPECT_EQ(stored.body["data"].dump(), R"({"stored_device_params":{},"stored_user_params":{}})");

  // The windowed read echoes request_id and user_id back. With no windows asked for, the device
  // part ends at 0.
  const auto windows = run(routes::params::get_stored_params_from_request,
                           post("/api/app/params/L", user_param("L"), {{"params", nlohmann::json::object()},
                                                                        {"request_id", "r-7"}}),
                           admin);
  ASSERT_EQ(windows.status, 200u) << windows.text;
  EXPECT_EQ(windows.body["data"]["request_id"], "r-7");
  EXPECT_EQ(windows.body["data"]["user_id"], "L");
  EXPECT_EQ(windows.body["data"]["device"]["end"], 0);
  EXPECT_EQ(windows.body["message"], "fetched stored params for user: L");
}

// ---- setup view, clearing, layout, mock lab ----

TEST_F(AppRoutes, SetupViewLayoutAndClearing) {
  const auto path = user_param(bob_text);
  // Nothing has been saved for bob yet: a null layout and logged_in false.
  const auto fresh = as_bob(routes::setup::get_user_setup, get("/api/app/setup/" + bob_text, path));
  ASSERT_EQ(fresh.status, 200u) << fresh.text;
  EXPECT_EQ(fresh.body["message"], "fetched setup for user: " + bob_text);
  EXPECT_TRUE(fresh.body["data"]["session"]["sandbox_data"].is_null());
  EXPECT_EQ(fresh.body["data"]["logged_in"], false);

  // A valid container layout keyed "2", with display given as null; "display" must be present for
  // the record to read.
  const nlohmann::json layout{{"containers", {{"2", {{"centroid", {{"x", 1}, {"y", 2}}}, {"display", nullptr},
                                                     {"dragEnabled", true}, {"rotation", 0.5}, {"selected", false},
                                                     {"x", 1}, {"y", 2}}}}}};
  // session_timestamp is 0 in the answer here.
  const auto stored = as_bob(routes::setup::update_user_sandbox,
                             post("/api/app/sandbox/" + bob_text + "/update", path, {{"sandbox_data", layout}}));
  ASSERT_EQ(stored.status, 200u) << stored.text;
  EXPECT_EQ(stored.body["data"].dump(), R"({"session_timestamp":0})");
  EXPECT_EQ(stored.body["message"], "updated user sandbox data for user: " + bob_text);
  // A null layout is accepted; the view at the end shows it left the stored layout in place.
  const auto kept = as_bob(routes::setup::update_user_sandbox,
                           post("/api/app/sandbox/" + bob_text + "/update", path, {{"sandbox_data", nullptr}}));
  EXPECT_EQ(kept.status, 200u);

  ASSERT_TRUE(state().setup(bob_id).add_sim_device("balance", bob_id, false));
  // Clearing removes bob's devices; its answer has no data key.
  const auto cleared = as_bob(routes::setup::clear_setup,
                              Call{boost::beast::http::verb::post, "/api/app/setup/clear/" + bob_text, path, std::nullopt});
  EXPECT_EQ(cleared.text, R"({"message":"cleared setup for user: )" + bob_text + R"(","status":"success"})");
  EXPECT_EQ(state().setup(bob_id).devices().size(), 0u);

  const auto view = as_bob(routes::setup::get_user_setup, get("/api/app/setup/" + bob_text, path));
  // The rotation saved earlier survives both the null update and the clearing.
  EXPECT_EQ(view.body["data"]["session"]["sandbox_data"]["containers"]["2"]["rotation"], 0.5);  // layout stays
}

TEST_F(AppRoutes, MockLab) {
  // The setup number goes both into the target and into the mock_setup path parameter the handler
  // reads.
  const auto load = [&](const std::string& number, std::optional<kx_entity::user::Model> as) {
    return run(routes::setup::load_mock_lab_devices, get("/api/app/factory/mock/" + number, {{"mock_setup", number}}),
               as);
  };
  // Numbers the handler does not accept, non-numeric text, empty text, a negative and 256 all give
  // the same generic text.
  for (const char* bad : {"6", "x", "", "-1", "256"}) EXPECT_EQ(load(bad, admin).generic(), "bad mock_setup id") << bad;
  EXPECT_EQ(load("0", bob).code(), ResponseCode::Unauthorized);
  EXPECT_EQ(load("0", std::nullopt).code(), ResponseCode::UserSessionNotFound);
  // The channel is taken before loading so the messages sent while loading are still there to
  // drain.
  auto bus = state().channels();
  const auto loaded = load("0", admin);
  ASSERT_EQ(loaded.status, 200u) << loaded.text;
  EXPECT_EQ(loaded.text, R"({"message":"loaded mock lab devices","status":"success"})");
  EXPECT_FALSE(kx_app_lib::testing::drain(bus).empty());
}

// ---- activation ----

TEST_F(AppRoutes, ActivatingSavedSetups) {
  const nlohmann::json saved_setup = nlohmann::json::object();
  const auto mine = insert_setup(bob.id, false, saved_setup);
  const auto theirs = insert_setup(eve.id, false, saved_setup);
  // Public and without a name; used below to show another user's public row may be activated.
  const auto shared = insert_setup(eve.id, true, saved_setup, std::nullopt);
  const auto activate = [&](nlohmann::json body, std::optional<kx_entity::user::Model> as) {
    return run(routes::setup::activate_setup, post("/api/app/setup/activate", {}, std::move(body)), as);
  };

  // In sim mode nothing is linked to the lab, so lab and device_links stay null.
  const auto sim = activate({{"user_id", bob.id}, {"model_id", mine.id}, {"mode", "sim"}}, bob);
  ASSERT_EQ(sim.status, 200u) << sim.text;
  EXPECT_EQ(sim.body["message"], "activated setup rig for user: " + bob_text);
  EXPECT_TRUE(sim.body["data"]["lab"].is_null());
  EXPECT_TRUE(sim.body["data"]["device_links"].is_null());
  EXPECT_EQ(sim.body["data"]["model"]["id"], mine.id);
  EXPECT_EQ(sim.body["data"]["mode"], "sim");
  EXPECT_EQ(sim.body["data"]["recipe"]["active"], false);
  // Activation puts the saved layout into bob's session.
  EXPECT_TRUE(state().session(bob_id).sandbox_data().has_value());

  // A text id reads like the number; a public row of another user may be used; no name: two spaces.
  const auto public_row = activate({{"user_id", bob_text}, {"model_id", shared.id}, {"mode", "sim"}}, bob);
  // The message puts the name between two spaces, so an empty name leaves both spaces.
  EXPECT_EQ(public_row.body["message"], "activated setup  for user: " + bob_text);

  struct Refusal {
    const char* name;
    nlohmann::json body;
    std::string generic;
  };
  // Every refusal here, whatever its cause, gives the same "Missing user_id" text, so a client
  // cannot tell an absent row from another user's private one.
  const std::vector<Refusal> refusals{
      {"another user's private row", {{"user_id", bob.id}, {"model_id", theirs.id}, {"mode", "sim"}}, "Missing user_id"},
      {"no such row", {{"user_id", bob.id}, {"model_id", 9999}, {"mode", "sim"}}, "Missing user_id"},
      {"no user", {{"model_id", mine.id}, {"mode", "sim"}}, "Missing user_id"},
      {"lab user as user", {{"user_id", "L"}, {"model_id", mine.id}, {"mode", "sim"}}, "Missing user_id"},
      {"fraction", {{"user_id", 7.5}, {"model_id", mine.id}, {"mode", "sim"}}, "Missing user_id"},
      {"no model", {{"user_id", bob.id}, {"mode", "sim"}}, "Missing user_id"},
  };
  for (const auto& r : refusals) EXPECT_EQ(activate(r.body, bob).generic(), r.generic) << r.name;
  // Mode is matched case-sensitively, so "Sim" is refused, as is a missing mode; both as Common
  // errors.
  EXPECT_TRUE(activate({{"user_id", bob.id}, {"model_id", mine.id}, {"mode", "Sim"}}, bob).common_error());
  EXPECT_TRUE(activate({{"user_id", bob.id}, {"model_id", mine.id}}, bob).common_error());

  // The guard: the body's user must be the session's, and the lab needs an administrator.
  EXPECT_EQ(activate({{"user_id", bob.id}, {"model_id", mine.id}, {"mode", "sim"}}, eve).code(),
            ResponseCode::Unauthorized);
  // Without a session the answer is UserSessionNotFound, not Unauthorized.
  EXPECT_EQ(activate({{"user_id", bob.id}, {"model_id", mine.id}, {"mode", "sim"}}, std::nullopt).code(),
            ResponseCode::UserSessionNotFound);
  // Lab mode needs an administrator even when the body's user is the session's own.
  EXPECT_EQ(activate({{"user_id", bob.id}, {"model_id", mine.id}, {"mode", "lab"}}, bob).code(),
            ResponseCode::Unauthorized);
}

TEST_F(AppRoutes, ActivatingOnTheLab) {
  const auto row = insert_setup(admin.id, false, nlohmann::json::object());
  // The id the lab gives this device; the saved layout's device 1 is expected to be re-keyed to
  // it.
  const auto lab_device = state().setup(UserId::lab()).add_sim_device("balance", UserId::lab(), false);
  ASSERT_TRUE(lab_device);
  const auto activate = [&](nlohmann::json body) {
    return run(routes::setup::activate_setup, post("/api/app/setup/activate", {}, std::move(body)), admin);
  };
  // Without device_links the route only proposes: it lists the lab's devices and links to choose
  // from and activates nothing.
  const auto proposal = activate({{"user_id", admin.id}, {"model_id", row.id}, {"mode", "lab"}});
  ASSERT_EQ(proposal.status, 200u) << proposal.text;
  EXPECT_EQ(proposal.body["message"], "no recipe is active for L...");
  EXPECT_TRUE(proposal.body["data"]["lab"].contains(std::to_string(*lab_device)));
  EXPECT_TRUE(proposal.body["data"]["device_links"].is_array());
  EXPECT_FALSE(state().session(UserId::lab()).sandbox_data().has_value());  // nothing activated yet

  // Links the lab device to the saved layout's simulated device 1.
  const nlohmann::json links = nlohmann::json::array(
      {{{"lab_device", {{"device_id", *lab_device}, {"name", "b"}, {"type", "balance"}}},
        {"sim_device", {{"device_id", 1}, {"name", "b"}, {"type", "balance"}}}}});
  const auto linked = activate({{"user_id", admin.id}, {"model_id", row.id}, {"mode", "lab"}, {"device_links", links}});
  ASSERT_EQ(linked.status, 200u) << linked.text;
  EXPECT_EQ(linked.body["message"], "activated setup rig for user: L");
  const auto layout = state().session(UserId::lab()).sandbox_data();
  ASSERT_TRUE(layout && layout->devices);
  // The saved layout's device 1 now appears under the lab device's id, and it is the only device.
  EXPECT_TRUE(layout->devices->contains(*lab_device));  // re-keyed from the saved id 1
  EXPECT_EQ(layout->devices->size(), 1u);
}

TEST_F(AppRoutes, ActivationWhileARecipeIsActive) {
  const auto setup_row = insert_setup(bob.id, false, nlohmann::json::object());
  // harness.queue starts "sleep 30" for bob, and the status is set to running so the recipe counts
  // as active.
  const auto recipe_row = insert_recipe(bob.id, "sleep 30");
  ASSERT_TRUE(harness.queue(bob_id, "sleep 30"));
  ASSERT_TRUE(state().setup(bob_id).recipe().update_status("running"));

  // A refusal because of an active recipe is still sent as HTTP 200; the body says "error" with
  // code 12 and still carries the recipe status and the model.
  const auto refused = as_bob(routes::setup::activate_setup,
                              post("/api/app/setup/activate", {}, {{"user_id", bob.id}, {"model_id", setup_row.id},
                                                                    {"mode", "sim"}}));
  ASSERT_EQ(refused.status, 200u);
  EXPECT_EQ(refused.body["status"], "error");
  EXPECT_EQ(refused.body["error"]["code"], 12);
  EXPECT_EQ(refused.body["error"]["message"], "recipe is active");
  EXPECT_EQ(refused.body["message"], "a recipe is active for user: " + bob_text);
  EXPECT_EQ(refused.body["data"]["recipe"]["active"], true);
  EXPECT_EQ(refused.body["data"]["model"]["id"], setup_row.id);

  // A forced setup leaves the recipe running; a forced recipe kills it first.
  const auto forced_setup = as_bob(routes::setup::activate_setup,
                                   post("/api/app/setup/activate", {}, {{"user_id", bob.id}, {"model_id", setup_row.id},
                                                                         {"mode", "sim"}, {"force", 1}}));
  EXPECT_EQ(forced_setup.body["status"], "success") << forced_setup.text;
  EXPECT_TRUE(state().setup(bob_id).recipe().to_recipe_status_data().active);

  // Activating a recipe with force stops the running one and loads the row's code; the recipe is
  // no longer active afterwards.
  const auto forced_recipe = as_bob(routes::recipe::activate_recipe,
                                    post("/api/app/recipe/activate", {}, {{"user_id", bob.id}, {"model_id", recipe_row.id},
                                                                          {"mode", "sim"}, {"force", true}}));
  ASSERT_EQ(forced_recipe.body["status"], "success") << forced_recipe.text;
  EXPECT_EQ(forced_recipe.body["message"], "activated recipe brew for user: " + bob_text);
  EXPECT_FALSE(state().setup(bob_id).recipe().to_recipe_status_data().active);
  EXPECT_EQ(state().setup(bob_id).recipe().get_code(), "sleep 30");

  // Another user's private recipe gets the same "Missing user_id" text as setups do.
  const auto theirs = insert_recipe(eve.id, "true");
  EXPECT_EQ(as_bob(routes::recipe::activate_recipe,
                   post("/api/app/recipe/activate", {}, {{"user_id", bob.id}, {"model_id", theirs.id}, {"mode", "sim"}}))
                .generic(),
            "Missing user_id");
}

// ---- recipes ----

TEST_F(AppRoutes, QueueingRecipes) {
  // Run as any user, or none, against any path user.
  const auto queue = [&](nlohmann::json body, std::optional<kx_entity::user::Model> as, const std::string& user) {
    return run(routes::recipe::queue_recipe, post("/api/app/recipe/queue/" + user, user_param(user), std::move(body)),
               as);
  };
  EXPECT_EQ(queue(nlohmann::json::object(), std::nullopt, bob_text).code(), ResponseCode::UserSessionNotFound);
  EXPECT_TRUE(queue(nlohmann::json::object(), std::nullopt, "x").common_error());  // before the session is read
  // Code is run by the hub: only with the right to modify recipes.
  EXPECT_EQ(queue({{"code", "true"}}, bob, bob_text).code(), ResponseCode::Unauthorized);
  // An administrator without the recipe permission is refused just as bob is.
  EXPECT_EQ(queue({{"code", "true"}}, plain_admin, bob_text).code(), ResponseCode::Unauthorized);

  // With code already set and an empty body, queueing runs the stored code.
  state().setup(bob_id).recipe().set_code(std::string("sleep 30"));
  const auto started = queue(nlohmann::json::object(), bob, bob_text);
  keep_child(bob_id);
  ASSERT_EQ(started.status, 200u) << started.text;
  EXPECT_EQ(started.text,
            R"({"data":{"active_recipe":0},"message":"queued recipe for user: )" + bob_text + R"(","status":"success"})");

  // A paused recipe counts as active: the queue is refused with active_recipe 1 and code 12.
  ASSERT_TRUE(state().setup(bob_id).recipe().update_status("paused"));
  const auto refused = queue(nlohmann::json::object(), bob, bob_text);
  EXPECT_EQ(refused.text, R"({"data":{"active_recipe":1},"message":"a recipe is active for user: )" + bob_text +
                                     R"(","error":{"code":12,"message":"recipe is active"},"status":"error"})");
  // Force from a permitted administrator replaces the code and starts it again, so active_recipe
  // is 0 again.
  const auto forced = queue({{"force", 1}, {"code", "sleep 20"}}, admin, bob_text);
  keep_child(bob_id);
  EXPECT_EQ(forced.body["data"]["active_recipe"], 0) << forced.text;
  EXPECT_EQ(state().setup(bob_id).recipe().get_code(), "sleep 20");

  // Queued only (status 2) is not active.
  ASSERT_TRUE(state().setup(UserId::lab()).recipe().update_status("queued"));
  // A lab recipe that is only queued does not block queueing another.
  const auto lab = queue(nlohmann::json::object(), admin, "L");
  EXPECT_EQ(lab.body["message"], "queued recipe for user: L");
}

TEST_F(AppRoutes, RecipeStatusIsTheUsersRealState) {
  const auto status = [&](const std::string& query, std::optional<kx_entity::user::Model> as) {
    return run(routes::recipe::get_recipe_status, get("/api/app/recipe/status" + query), as);
  };
  // A fresh user reads active 0 and status 1.
  const auto fresh = status("?user_id=" + bob_text, bob);
  EXPECT_EQ(fresh.text, R"({"data":{"recipe":{"active":0,"status":1}},"message":"fetched recipe status for user: )" +
                                   bob_text + R"(","status":"success"})");
  // After an emergency-stop status the recipe reads active 1 with status 5.
  ASSERT_TRUE(state().setup(bob_id).recipe().update_status("estopped"));
  EXPECT_EQ(status("?user_id=" + bob_text, bob).body["data"].dump(), R"({"recipe":{"active":1,"status":5}})");
  // A missing user_id is refused with the same generic text used elsewhere, while an unreadable
  // one is a Common error.
  EXPECT_EQ(status("", bob).generic(), "Missing user_id");
  EXPECT_TRUE(status("?user_id=nobody", bob).common_error());
  EXPECT_EQ(status("?user_id=" + bob_text, eve).code(), ResponseCode::Unauthorized);
  EXPECT_EQ(status("?user_id=L", bob).code(), ResponseCode::Unauthorized);
  // A repeated user_id is refused by the query reader with 400.
  EXPECT_EQ(status("?user_id=1&user_id=2", bob).status, 400u);
}

TEST_F(AppRoutes, RecipeOutputFromOffsets) {
  ASSERT_TRUE(harness.queue(bob_id, "printf hello"));
  // Waiting for the child to be reaped makes sure all of its output is written before reading.
  harness.started.back()->wait_reaped();
  // size in the stdout entry is the offset to read from; only stdout is asked for, so stderr comes
  // back null.
  const auto read = [&](std::uint64_t offset) {
    return as_bob(routes::recipe::get_recipe_data,
                  post("/api/app/recipe/data/" + bob_text, user_param(bob_text),
                       {{"stdout", {{"size", offset}, {"name", "recipe.stdout"}, {"modified", 0}}}}));
  };
  const auto all = read(0);
  ASSERT_EQ(all.status, 200u) << all.text;
  EXPECT_EQ(all.body["data"]["stdout"], "hello");
  EXPECT_TRUE(all.body["data"]["stderr"].is_null());
  EXPECT_EQ(all.body["message"], "updated recipe data for user: " + bob_text);
  // Offset 2 into "hello" gives "llo"; an offset equal to the length, 5, gives an empty text.
  EXPECT_EQ(read(2).body["data"]["stdout"], "llo");
  EXPECT_EQ(read(5).body["data"]["stdout"], "");
}

TEST_F(AppRoutes, RecipeInputTakesCsvFileParts) {
  // Sent as multipart with boundary XyZ, matching the parts built below.
  const auto upload = [&](const std::string& body) {
    Call call{boost::beast::http::verb::post, "/api/app/recipe/input/" + bob_text, user_param(bob_text), body,
              "multipart/form-data; boundary=XyZ"};
    return as_bob(routes::recipe::recipe_input, call);
  };
  const auto part = [](const std::string& headers, const std::string& data) {
    return "--XyZ\r\n" + headers + "\r\n\r\n" + data + "\r\n";
  };
  // A pending input request, so an uploaded table has somewhere to go.
  kx_types::recipe::Input pending;
  pending.message = "sample table";
  state().setup(bob_id).recipe().set_input(pending);
  // One part has a filename but is text/plain; the other is text/csv with no filename. Neither is
  // taken, yet the upload still succeeds, and the input stays unset.
  const std::string plain =
      part("Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type: text/plain", "k\n1\n");
  const std::string field = part("Content-Disposition: form-data; name=\"csv\"\r\nContent-Type: text/csv", "k\n1\n");
  const auto skipped = upload(plain + field + "--XyZ--\r\n");
  ASSERT_EQ(skipped.status, 200u) << skipped.text;
  EXPECT_EQ(skipped.text,
            R"({"message":"uploaded user recipe input for: )" + bob_text + R"(","status":"success"})");
  EXPECT_EQ(state().setup(bob_id).recipe().get_input_value(), std::nullopt);

  const std::string first =
      part("Content-Disposition: form-data; name=\"f\"; filename=\"a.csv\"\r\nContent-Type: text/csv", "k\n1\n");
  // The second part's type has a charset parameter, which is still accepted as CSV.
  const std::string second = part(
      "Content-Disposition: form-data; name=\"g\"; filename=\"b.csv\"\r\nContent-Type: text/csv; charset=utf-8",
      "k,v\n2,x\n");
  EXPECT_EQ(upload(first + second + "--XyZ--\r\n").status, 200u);
  const auto value = state().setup(bob_id).recipe().get_input_value();
  ASSERT_TRUE(value.has_value());
  // Each CSV row becomes an array of strings; only the later part's table is kept.
  EXPECT_EQ(value->dump(), R"([["k","v"],["2","x"]])");  // the last part is the answer

  // A body that is not a multipart form fails with a Multipart error, rendered as 500.
  const auto broken = upload("not a form");
  EXPECT_EQ(broken.status, 500u);
  EXPECT_EQ(broken.error->variant_name(), "Multipart");
}

// ---- the guard on every route that names a user ----

TEST_F(AppRoutes, TheGuardRefusesOnEveryUserRoute) {
  // Each case builds its call for a given path user, so the same route is tried as bob, as the lab
  // and with an unreadable id.
  struct Case {
    const char* name;
    Route route;
    std::function<Call(const std::string& user)> call;
  };
  // Returns a builder that appends the user to the target and sets the user_id path parameter to
  // match.
  const auto body_call = [](std::string target, nlohmann::json body) {
    return [target = std::move(target), body = std::move(body)](const std::string& user) {
      return post(target + user, {{"user_id", user}}, body);
    };
  };
  // One case per route that takes a user in its path, so any route added later needs a case here
  // to be covered.
  const std::vector<Case> cases{
      {"add device", routes::devices::add_device, body_call("/api/app/device/add/", {{"type", "balance"}})},
      {"read sim params", routes::devices::get_sim_params,
       [](const std::string& u) { return get("/api/app/device/sim/" + u + "?device_id=1", {{"user_id", u}}); }},
      {"set sim params", routes::devices::update_sim_params,
       body_call("/api/app/device/sim/", {{"device_id", 1}, {"params", nlohmann::json::array()}})},
      {"add container", routes::containers::add_container,
       body_call("/api/app/container/create/", {{"type", "T junction"}})},
      {"stored params", routes::params::get_stored_params,
       [](const std::string& u) { return get("/api/app/params/" + u, {{"user_id", u}}); }},
      {"param windows", routes::params::get_stored_params_from_request,
       body_call("/api/app/params/", {{"params", nlohmann::json::object()}, {"request_id", "r"}})},
      {"setup view", routes::setup::get_user_setup,
       [](const std::string& u) { return get("/api/app/setup/" + u, {{"user_id", u}}); }},
      {"clear", routes::setup::clear_setup,
       [](const std::string& u) {
         return Call{boost::beast::http::verb::post, "/api/app/setup/clear/" + u, {{"user_id", u}}, std::nullopt};
       }},
      {"layout", routes::setup::update_user_sandbox, body_call("/api/app/sandbox/", {{"sandbox_data", nullptr}})},
      {"queue", routes::recipe::queue_recipe, body_call("/api/app/recipe/queue/", nlohmann::json::object())},
      {"output", routes::recipe::get_recipe_data, body_call("/api/app/recipe/data/", nlohmann::json::object())},
      {"input", routes::recipe::recipe_input,
       [](const std::string& u) {
         return Call{boost::beast::http::verb::post, "/api/app/recipe/input/" + u, {{"user_id", u}}, "--B--\r\n",
                     "multipart/form-data; boundary=B"};
       }},
  };
  // A device bob owns, so a route that acted in spite of the guard would show up in the counts at
  // the end.
  ASSERT_TRUE(state().setup(bob_id).add_sim_device("balance", bob_id, false));
  for (const auto& c : cases) {
    // In order: no session, another user's session, and bob's session naming the lab.
    EXPECT_EQ(run(c.route, c.call(bob_text), std::nullopt).code(), ResponseCode::UserSessionNotFound) << c.name;
    EXPECT_EQ(run(c.route, c.call(bob_text), eve).code(), ResponseCode::Unauthorized) << c.name;
    EXPECT_EQ(run(c.route, c.call("L"), bob).code(), ResponseCode::Unauthorized) << c.name;
    // A bad path id keeps its own answer, before the guard.
    EXPECT_TRUE(run(c.route, c.call("x"), std::nullopt).common_error()) << c.name;
  }
  // Nothing changed for bob.
  EXPECT_EQ(state().setup(bob_id).devices().size(), 1u);
  // No container was added in bob's name by any refused call.
  EXPECT_EQ(state().setup(bob_id).containers().size(), 0u);
}

}  // namespace
}  // namespace app_routes_test
