// A live setup end to end through the server's request path (sealed cookie session, router,
// guard, error rule) with the executable's route table: build a setup, draw it, run a recipe and
// read its output back.

#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-app/api/routes.h"
#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/tests/recipe_fixture.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-entity/user_permissions.h"

namespace app_setup_flow_test {
namespace {

namespace http = kx_app_lib::server::http;
namespace beast_http = boost::beast::http;

// A client that calls the server's request handler in-process, with no socket, and keeps the
// session cookie between calls the way a browser does.
class Browser {
 public:
  explicit Browser(const http::App& app) : app_(app) {}

  // Builds the request, hands it to http::serve, stores any Set-Cookie for later calls and returns
  // the status with the body parsed as JSON. A body that is not JSON parses to a discarded value
  // instead of throwing.
  std::pair<unsigned, nlohmann::json> send(beast_http::verb verb, const std::string& target,
                                           std::optional<nlohmann::json> body = std::nullopt) {
    http::Request request{verb, target, 11};
    // The Host port matches the 5000 given to OwnOrigin in the test.
    request.set(beast_http::field::host, "127.0.0.1:5000");
    if (cookie_) request.set(beast_http::field::cookie, *cookie_);
    if (body) {
      request.set(beast_http::field::content_type, "application/json");
      request.body() = body->dump();
    }
    // prepare_payload sets Content-Length from the body, including for requests that have none.
    request.prepare_payload();
    const auto response = http::serve(app_, std::move(request), "127.0.0.1");
    if (const auto set = response.find(beast_http::field::set_cookie); set != response.end()) {
      const std::string value(set->value());
      // Only the name=value part before the first ';' is kept, so attributes such as Path are not
      // sent back. A later Set-Cookie replaces the earlier one.
      cookie_ = value.substr(0, value.find(';'));
    }
    return {response.result_int(), nlohmann::json::parse(response.body(), nullptr, false)};
  }

 private:
  // Held by reference, so the App must outlive the Browser.
  const http::App& app_;
  std::optional<std::string> cookie_;
};

TEST(AppSetupFlow, BuildDrawRunAndReadBack) {
  kx_app_lib::testing::RecipeHarness harness("python3");
  kx_db::testing::Database database;
  // The user whose setup the test drives; its id, as text, forms the per-user route paths below.
  const auto chemist = kx_app_lib::testing::insert_user(database.db(), "chemist", 2, "secret");
  {
    using P = kx_entity::user_permissions::Model;
    // A permission row for the chemist with can_modify_recipes set, inserted before the app starts
    // serving.
    kx_entity::user_permissions::ActiveModel flags;
    flags.set(&P::can_modify_recipes, true);
    flags.set(&P::user_id, chemist.id);
    ASSERT_TRUE(kx_db::insert(database.db(), flags));
  }
  http::App app;
  // Configured as a serving app would be: the executable's route table, a loopback origin on port
  // 5000, a sealing key, a database pool and the harness's state.
  app::api::configure(app.routes);
  app.own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(
      kx_app_lib::server::host::loopback_names(), 5000);
  // Both choose_key and derive_sealing_key are dereferenced without a check, so the fixed
  // 64-character secret must be accepted by both.
  app.sealing_key = *kx_app_lib::server::session::derive_sealing_key(
      kx_app_lib::server::session::choose_key(std::string(64, 'k'))->key);
  app.data.db = kx_db::Pool::open(database.file()).value();
  // Sessions carry their login time, read against the state's clock: it stands at the real time.
  harness.h.utc.set(kx_app_lib::db::timestamp());
  app.data.state = harness.state();

  const std::string me = std::to_string(chemist.id);
  using beast_http::verb;
  Browser browser(app);
  // Nobody logged in yet: the setup is not shown.
  EXPECT_EQ(browser.send(verb::get, "/api/app/setup/" + me).second["error"]["code"], 16);
  // A successful login leaves the session cookie in the Browser, so every later call is made as
  // the chemist.
  ASSERT_EQ(browser.send(verb::post, "/api/auth/login", nlohmann::json{{"username", "chemist"}, {"password", "secret"}})
                .first,
            200u);

  // The added pump comes back under key "1" and the vial under "0"; the layout below uses those
  // same keys.
  auto [status, pump] = browser.send(verb::post, "/api/app/device/add/" + me, nlohmann::json{{"type", "peristaltic_pump"}});
  ASSERT_EQ(status, 200u) << pump.dump();
  EXPECT_TRUE(pump["data"].contains("1"));
  auto vial = browser.send(verb::post, "/api/app/container/create/" + me, nlohmann::json{{"type", "20 mL vial"}}).second;
  EXPECT_TRUE(vial["data"].contains("0")) << vial.dump();

  const nlohmann::json node{{"centroid", {{"x", 10}, {"y", 20}}}, {"display", {{"label", "P1"}}}, {"dragEnabled", true},
                            {"rotation", 0}, {"selected", false}, {"x", 10}, {"y", 20}};
  const nlohmann::json layout{{"devices", {{"1", {{"nodes", {{"0", node}}}}}}}, {"containers", {{"0", node}}}};
  auto drawn = browser.send(verb::post, "/api/app/sandbox/" + me + "/update", nlohmann::json{{"sandbox_data", layout}});
  // The first sandbox update of this session reports session_timestamp 0.
  EXPECT_EQ(drawn.second["data"]["session_timestamp"], 0) << drawn.second.dump();

  auto setup = browser.send(verb::get, "/api/app/setup/" + me).second;
  EXPECT_EQ(setup["message"], "fetched setup for user: " + me);
  EXPECT_TRUE(setup["data"]["devices"].contains("1")) << setup.dump();
  EXPECT_TRUE(setup["data"]["containers"].contains("0")) << setup.dump();
  // The label drawn in the layout is returned inside the session's sandbox_data.
  EXPECT_EQ(setup["data"]["session"]["sandbox_data"]["devices"]["1"]["nodes"]["0"]["display"]["label"], "P1");

  auto queued = browser.send(verb::post, "/api/app/recipe/queue/" + me,
                             nlohmann::json{{"code", "print('brewing done')"}});
  // active_recipe 0 is the first recipe queued for this user.
  ASSERT_EQ(queued.second["data"]["active_recipe"], 0) << queued.second.dump();
  // The child process the queue spawned for this user. Recording it in the harness's started list
  // and waiting until it is reaped makes its stdout complete before it is read.
  const auto child = harness.state().recipe_processes().get(common::types::user::UserId::user(chemist.id)).spawned;
  ASSERT_TRUE(child);
  harness.started.push_back(child);
  child->wait_reaped();

  // Size 0 and modified 0 describe a reader that has seen nothing yet, and the whole output comes
  // back: the printed text with its newline.
  auto output = browser.send(verb::post, "/api/app/recipe/data/" + me,
                             nlohmann::json{{"stdout", {{"size", 0}, {"name", "recipe.stdout"}, {"modified", 0}}}});
  EXPECT_EQ(output.second["data"]["stdout"], "brewing done\n") << output.second.dump();

  // Unlike the routes above, status takes the user id as a query parameter.
  auto status_answer = browser.send(verb::get, "/api/app/recipe/status?user_id=" + me).second;
  EXPECT_EQ(status_answer["message"], "fetched recipe status for user: " + me) << status_answer.dump();
}

}  // namespace
}  // namespace app_setup_flow_test
