// Accounts end to end through the server's request path (CORS, sealed cookie session, router,
// error rule) with the executable's route table.

#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-app/api/routes.h"
#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-db/pool.h"

namespace accounts_flow_test {
namespace {

namespace http = kx_app_lib::server::http;
namespace beast_http = boost::beast::http;

// Passes requests straight to http::serve without a socket and carries the session cookie from one
// call to the next, as a browser would. Each instance is a separate session.
class Browser {
 public:
  explicit Browser(const http::App& app) : app_(app) {}

  nlohmann::json send(beast_http::verb verb, const std::string& target,
                      std::optional<nlohmann::json> body = std::nullopt) {
    http::Request request{verb, target, 11};
    request.set(beast_http::field::host, "127.0.0.1:8080");
    // Replays the cookie from the last Set-Cookie, which is how the server recognises the login.
    if (cookie_) request.set(beast_http::field::cookie, *cookie_);
    if (body) {
      request.set(beast_http::field::content_type, "application/json");
      request.body() = body->dump();
    }
    request.prepare_payload();
    const auto response = http::serve(app_, std::move(request), "127.0.0.1");
    if (const auto set = response.find(beast_http::field::set_cookie); set != response.end()) {
      const std::string value(set->value());
      // Keeps only the name=value part before the first ';' and drops the attributes. A later
      // Set-Cookie, after login or logout, replaces it.
      cookie_ = value.substr(0, value.find(';'));
    }
    // Refusals also come back as 200, with an "error" object in the body, as the /api/users checks
    // show.
    EXPECT_EQ(response.result_int(), 200u) << target << ": " << response.body();
    // With exceptions disabled, a body that is not JSON parses to a discarded value instead of
    // throwing.
    return nlohmann::json::parse(response.body(), nullptr, false);
  }

 private:
  const http::App& app_;
  std::optional<std::string> cookie_;
};

TEST(AccountsFlow, RegisterLogInOutAndResetThroughTheServer) {
  kx_db::testing::Database database;
  // The string given here is the registration code that the first request below posts.
  ASSERT_TRUE(kx_app_lib::db::app_settings::get_or_create_app_settings(database.db(), "brindlow"));
  // The second account. The login below expects it to be an administrator, and the closing list
  // counts it alongside newbie.
  kx_app_lib::testing::insert_user(database.db(), "root", 2, "secret");
  http::App app;
  app::api::configure(app.routes);
  app.own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(
      kx_app_lib::server::host::loopback_names(), 8080);
  // The dereference assumes that a 64-character secret is accepted.
  app.sealing_key = *kx_app_lib::server::session::derive_sealing_key(
      kx_app_lib::server::session::choose_key(std::string(64, 'k'))->key);
  app.data.db = kx_db::Pool::open(database.file()).value();
  // Sessions carry their login time, read against the state's clock: it stands at the real time.
  kx_app_lib::testing::StateHarness harness;
  // Without setting this clock, the sessions' login times would be read against a clock that is
  // not at the real time.
  harness.utc.set(kx_app_lib::db::timestamp());
  app.data.state = harness.state;

  Browser browser(app);
  using beast_http::verb;
  auto code = browser.send(verb::post, "/api/auth/registration/code", nlohmann::json{{"code", "brindlow"}});
  // The token from the code check is what /api/auth/register requires next to the passwords.
  const std::string token = code["data"]["token"];
  auto registered = browser.send(verb::post, "/api/auth/register",
                                 nlohmann::json{{"username", "newbie"}, {"password", "Abcdef1!"},
                                                {"password2", "Abcdef1!"}, {"token", token}});
  EXPECT_EQ(registered["data"]["login"], true);
  // A standard user is refused the administrators' list.
  EXPECT_EQ(browser.send(verb::get, "/api/users")["error"]["code"], 1);

  // The token returned here authorises the reset that follows.
  auto reset = browser.send(verb::get, "/api/auth/password/reset?username=newbie");
  EXPECT_EQ(reset["data"]["code"], 0);
  auto changed = browser.send(verb::post, "/api/auth/password/reset",
                              nlohmann::json{{"username", "newbie"}, {"password", "Newpass2@"},
                                             {"password2", "Newpass2@"}, {"token", reset["data"]["token"]}});
  EXPECT_EQ(changed["message"], "successfully reset password");

  // After logout, the same /api/users request is refused with code 16 instead of the 1 returned
  // while logged in as the standard user.
  EXPECT_EQ(browser.send(verb::post, "/api/auth/logout")["data"]["logout"], true);
  EXPECT_EQ(browser.send(verb::get, "/api/users")["error"]["code"], 16);
  auto relogin = browser.send(verb::post, "/api/auth/login",
                              nlohmann::json{{"username", "newbie"}, {"password", "Newpass2@"}});
  EXPECT_EQ(relogin["data"]["login"], true);

  // A fresh Browser starts without a cookie, so the administrator's session is separate from
  // newbie's.
  Browser admin(app);
  EXPECT_EQ(admin.send(verb::post, "/api/auth/login", nlohmann::json{{"username", "root"}, {"password", "secret"}})
                ["data"]["is_admin"],
            true);
  auto users = admin.send(verb::get, "/api/users?sort_key=role");
  // Two records: root and newbie.
  EXPECT_EQ(users["data"]["total_records"], 2);
}

}  // namespace
}  // namespace accounts_flow_test
