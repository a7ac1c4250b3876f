// The administration routes end to end through the server's request path (CORS, sealed cookie
// session, router, error rule) with the executable's route table.

#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-app/api/routes.h"
#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-db/pool.h"

namespace system_flow_test {
namespace {

namespace http = kx_app_lib::server::http;
namespace beast_http = boost::beast::http;

// One browser session against an in-process App: the cookie from the last Set-Cookie is kept and
// sent with every later request, so separate instances on the same App act as separate users.
class Browser {
 public:
  explicit Browser(const http::App& app) : app_(app) {}

  // Builds an HTTP/1.1 request, attaches the kept cookie and any JSON body, and passes it straight
  // to http::serve as if it came from 127.0.0.1. It returns the status and the parsed body.
  std::pair<unsigned, nlohmann::json> send(beast_http::verb verb, const std::string& target,
                                           std::optional<nlohmann::json> body = std::nullopt) {
    http::Request request{verb, target, 11};
    // The Host names the port 8080 that the test gives the App's own origin.
    request.set(beast_http::field::host, "127.0.0.1:8080");
    if (cookie_) request.set(beast_http::field::cookie, *cookie_);
    if (body) {
      request.set(beast_http::field::content_type, "application/json");
      request.body() = body->dump();
    }
    // Fills in Content-Length for the serialized body, or for an empty one when no body is given.
    request.prepare_payload();
    const auto response = http::serve(app_, std::move(request), "127.0.0.1");
    if (const auto set = response.find(beast_http::field::set_cookie); set != response.end()) {
      // Only the name=value part before the first ';' is kept. For example, "sessionid=abc;
      // Path=/; HttpOnly" becomes "sessionid=abc", which is the form a Cookie header takes.
      const std::string value(set->value());
      cookie_ = value.substr(0, value.find(';'));
    }
    // With exceptions off, a body that is not JSON yields a discarded value instead of throwing.
    return {response.result_int(), nlohmann::json::parse(response.body(), nullptr, false)};
  }

  // ASSERTs here return only from log_in, not from the test, but they still mark the test as
  // failed.
  void log_in(const std::string& name, const std::string& password) {
    const auto [status, body] = send(beast_http::verb::post, "/api/auth/login",
                                     nlohmann::json{{"username", name}, {"password", password}});
    ASSERT_EQ(status, 200u);
    ASSERT_EQ(body["data"]["login"], true) << body.dump();
  }

 private:
  const http::App& app_;
  std::optional<std::string> cookie_;
};

TEST(SystemFlow, AdministratorChangesSettingsAStandardUserIsRefused) {
  kx_db::testing::Database database;
  // The users differ only in the number 2 or 1. That number is what separates root's outcome from
  // bob's below.
  kx_app_lib::testing::insert_user(database.db(), "root", 2, "secret");
  kx_app_lib::testing::insert_user(database.db(), "bob", 1, "secret");
  kx_app_lib::testing::StateHarness harness(kx_db::testing::settings_at(database.dir().path()));
  http::App app;
  app::api::configure(app.routes);
  app.own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(
      kx_app_lib::server::host::loopback_names(), 8080);
  // Dereferences both results as if they succeeded. The 64-character key only needs to be accepted
  // by choose_key.
  app.sealing_key = *kx_app_lib::server::session::derive_sealing_key(
      kx_app_lib::server::session::choose_key(std::string(64, 'k'))->key);
  // value() throws if the pool cannot open the file, which ends the test.
  app.data.db = kx_db::Pool::open(database.file()).value();
  app.data.state = harness.state;
  using beast_http::verb;
  const nlohmann::json edit{{"app_settings", {{"log_file_purge_days", 12}, {"registration_code", "newcode"}}}};

  Browser nobody(app);
  // Without a login there is no cookie, and the refusal is reported as error code 16 in the body.
  EXPECT_EQ(nobody.send(verb::post, "/api/system/application/settings", edit).second["error"]["code"], 16);

  Browser bob(app);
  bob.log_in("bob", "secret");
  // For a logged-in user without the rights, each route answers HTTP 200 and puts the refusal in
  // the body as error code 1.
  for (const char* target : {"/api/system/application/settings", "/api/system/application/quit", "/api/system/shutdown"}) {
    const auto [status, body] = bob.send(verb::post, target, edit);
    EXPECT_EQ(status, 200u) << target;
    EXPECT_EQ(body["error"]["code"], 1) << target;
  }
  EXPECT_EQ(bob.send(verb::get, "/api/system").second["error"]["code"], 1);  // the page shows the code

  Browser root(app);
  root.log_in("root", "secret");
  const auto [status, changed] = root.send(verb::post, "/api/system/application/settings", edit);
  ASSERT_EQ(status, 200u);
  EXPECT_EQ(changed["message"], "successfully updated application settings");
  // Indexes 0 and 5 are where the returned settings list holds registration_code and
  // log_file_purge_days.
  EXPECT_EQ(changed["data"][0]["value"], "newcode");
  EXPECT_EQ(changed["data"][5]["value"], 12);
  const auto page = root.send(verb::get, "/api/system").second;
  EXPECT_EQ(page["data"]["app_settings"][5]["value"], 12);
  // The stored code now admits registrations.
  EXPECT_EQ(Browser(app).send(verb::post, "/api/auth/registration/code", nlohmann::json{{"code", "newcode"}})
                .second["status"],
            "success");
}

}  // namespace
}  // namespace system_flow_test
