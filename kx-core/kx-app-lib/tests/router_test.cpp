/*
 * Checks the API route table by binding each handler name to a string and matching methods and
 * paths against it. full_table, and the filtering bind in the last test, build a
 * Router<std::string> from api_routes() whose handlers are their own names. That lets outcome
 * flatten every match into one comparable line: the handler name with its parameters, a 405 with
 * the allow list, a 404, or "static" for paths outside every scope. The cases cover precedence
 * between literal and parameter segments, slash handling, url_for's encoding and argument checks,
 * and how unbound handlers drop out of the table.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/server/router/route_table.h"

namespace router_test {
namespace {

using namespace kx_app_lib::server::router;

// Every handler bound to a probe that is just its name.
Router<std::string> full_table() {
  // The binder returns the name itself as the handler, so a matched handler's value shows which
  // route won; a binder that returns nullopt instead leaves that route out, as the last test does.
  return bind<std::string>(api_routes(), [](std::string_view name) { return std::optional<std::string>(name); });
}

// "handler user_id=5 models=setups", "405 POST, GET", "404", "static".
std::string outcome(const Router<std::string>& router, std::string_view method, std::string_view path) {
  // match returns a variant; only Matched, MethodNotAllowed and NotFound are tested for below, and
  // any other alternative is reported as "static".
  const auto found = match(router, method, path);
  if (const auto* m = std::get_if<Matched<std::string>>(&found)) {
    std::string out = *m->handler;
    // Parameters are appended in the order the match holds them, e.g. "user_id=1 models=setups
    // model_id=9", so the expected strings also fix that order.
    for (const auto& [key, value] : m->params) out += " " + key + "=" + value;
    return out;
  }
  // allow lists the methods the path does accept, comma-separated, e.g. "POST, GET".
  if (const auto* refused = std::get_if<MethodNotAllowed>(&found)) return "405 " + refused->allow;
  if (std::holds_alternative<NotFound>(found)) return "404";
  return "static";
}

TEST(RouteTable, MatchesInRegistrationOrder) {
  const auto router = full_table();
  struct Case {
    const char* method;
    const char* path;
    const char* expected;
  };
  // A literal segment such as "activate", "save" or "batch" claims its path ahead of a parameter
  // route, so a wrong method there gives a 405 instead of falling through to the parameter route;
  // trailing or doubled slashes give 404, and paths outside /api are static.
  for (const Case& c : {
           Case{"POST", "/api/auth/login", "auth::login"},
           Case{"GET", "/api/auth/login", "405 POST"},
           Case{"DELETE", "/api/auth/password/reset", "405 POST, GET"},
           Case{"GET", "/api/auth/password/reset", "auth::reset_user_password_request"},
           Case{"GET", "/api/app/setup/activate", "405 POST"},
           Case{"GET", "/api/app/setup/7", "app::setup::get_user_setup user_id=7"},
           Case{"GET", "/api/users/1/setups/save", "405 POST"},
           Case{"GET", "/api/users/1/setups/batch", "405 POST"},
           Case{"GET", "/api/users/1/setups/upload", "405 POST"},
           Case{"POST", "/api/users/1/setups/7", "405 GET"},
           Case{"POST", "/api/users/1/setups/save/9", "users::models::save_users_model user_id=1 models=setups model_id=9"},
           Case{"POST", "/api/users/L/recipes", "users::models::update_users_models user_id=L models=recipes"},
           Case{"GET", "/api/app/other", "models::get_model models=app model_id=other"},
           Case{"GET", "/api/anything", "models::get_public_models models=anything"},
           Case{"GET", "/api/users/5", "404"},
           Case{"GET", "/api/users", "users::get_users"},
           Case{"GET", "/api/a/b/c", "404"},
           Case{"GET", "/api", "404"},
           Case{"GET", "/api/system", "system::get_system"},
           Case{"GET", "/api/system/", "404"},
           Case{"GET", "/api/auth/login/", "404"},
           Case{"POST", "/api//auth/login", "404"},
           Case{"GET", "/api/app/device/sim/", "404"},
           Case{"GET", "/api/app/device/sim/3", "app::devices::get_sim_params user_id=3"},
           Case{"PUT", "/api/app/params/3", "405 GET, POST"},
           Case{"GET", "/api/system/logs/download", "system::redirect_to_download"},
           Case{"GET", "/index.html", "static"},
           Case{"GET", "/", "static"},
           Case{"GET", "/apix", "static"},
       }) {
    // The method and path are streamed into the failure message so a failing case names itself.
    EXPECT_EQ(outcome(router, c.method, c.path), c.expected) << c.method << " " << c.path;
  }
}

TEST(RouteTable, UrlsOfNamedResources) {
  const auto router = full_table();
  const std::vector<std::string> user_and_kind{"5", "setups"};
  // url_for fills the resource's parameters in order from the vector, here user_id=5 and
  // models=setups, and puts scheme and host in front.
  EXPECT_EQ(url_for(router, "download_users_models", user_and_kind, "http", "hub:5000"),
            "http://hub:5000/api/users/5/setups/download");
  EXPECT_EQ(url_for(router, "batch_modify_users_models", user_and_kind, "https", "h"), "https://h/api/users/5/setups/batch");
  EXPECT_EQ(url_for(router, "download_system_logs", {}, "http", "h"), "http://h/api/system/logs/download");
  const std::vector<std::string> odd{"a b/c", "x"};
  // Each argument is percent-encoded as a single segment: the space becomes %20 and the slash %2F
  // instead of splitting the path.
  EXPECT_EQ(url_for(router, "download_users_models", odd, "http", "h"), "http://h/api/users/a%20b%2Fc/x/download");
  // An unknown name, too few arguments or an empty argument each give nullopt rather than a
  // partial URL.
  EXPECT_EQ(url_for(router, "no_such_name", {}, "http", "h"), std::nullopt);
  EXPECT_EQ(url_for(router, "download_users_models", std::vector<std::string>{"5"}, "http", "h"), std::nullopt);
  EXPECT_EQ(url_for(router, "download_users_models", std::vector<std::string>{"5", ""}, "http", "h"), std::nullopt);
}

TEST(RouteTable, UnboundHandlersAreNotRegistered) {
  // Only the login and the user's setup getter have landed.
  const auto router = bind<std::string>(api_routes(), [](std::string_view name) -> std::optional<std::string> {
    if (name == "auth::login" || name == "app::setup::get_user_setup") return std::string(name);
    return std::nullopt;
  });
  // The login route still accepts only POST, so a GET gets a 405 with its allow list.
  EXPECT_EQ(outcome(router, "GET", "/api/auth/login"), "405 POST");
  // logout has no handler, so inside the auth scope no resource matches and the answer is 404
  // rather than static.
  EXPECT_EQ(outcome(router, "POST", "/api/auth/logout"), "404");
  // Without its own resource, "activate" is just a user id.
  EXPECT_EQ(outcome(router, "GET", "/api/app/setup/activate"), "app::setup::get_user_setup user_id=activate");
  // Without any route of its group, the path is outside every scope.
  EXPECT_EQ(outcome(router, "GET", "/api/system"), "static");
}

}  // namespace
}  // namespace router_test
