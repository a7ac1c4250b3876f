// Login and logout through their handlers, against a temporary database.

#include <chrono>
#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/db/user/info.h"
#include "kx-core/kx-app-lib/routes/auth/login.h"
#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-db/pool.h"

namespace {

using namespace std::chrono_literals;
using kx_app_lib::testing::count_rows;
using kx_app_lib::testing::insert_user;
using kx_app_lib::testing::TestClock;
namespace http = kx_app_lib::server::http;
namespace auth_routes = kx_app_lib::routes::auth;
namespace session_values = kx_app_lib::web::auth::session_values;

class LoginRoutes : public ::testing::Test {
 protected:
  kx_db::testing::Database database;
  kx_db::Connection& db = database.db();
  http::RequestData data{kx_db::Pool::open(database.file()).value(), std::nullopt, std::nullopt};
  TestClock clock;
  kx_app_lib::server::session::SessionState session;

  struct Answer {
    unsigned status;
    nlohmann::json body;
  };

  Answer post_login(const std::string& username, const std::string& password) {
    http::Request request{boost::beast::http::verb::post, "/api/auth/login", 11};
    request.set(boost::beast::http::field::content_type, "application/json");
    request.body() = nlohmann::json{{"username", username}, {"password", password}}.dump();
    return run(request, [&](http::Exchange& e) { return auth_routes::login(e, clock.clock()); });
  }

  Answer post_logout() {
    http::Request request{boost::beast::http::verb::post, "/api/auth/logout", 11};
    return run(request, [&](http::Exchange& e) { return auth_routes::logout(e, clock.clock()); });
  }

  template <class F>
  Answer run(const http::Request& request, F&& handler) {
    http::Exchange exchange{request, "http", {}, session, false, &data};
    auto result = handler(exchange);
    EXPECT_TRUE(result);
    if (!result) return {0, {}};
    if (exchange.session_changed) session = exchange.session;
    return {result->status, nlohmann::json::parse(result->body, nullptr, false)};
  }

  std::int64_t events(const std::string& kind) {
    return count_rows(db, "SELECT count(*) FROM log_event WHERE event = '" + kind + "'");
  }
};

TEST_F(LoginRoutes, SuccessKeepsTheUserAndAnswersRows) {
  const auto bob = insert_user(db, "bob", 1, "secret");
  const auto answer = post_login("bob", "secret");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body["status"], "success");
  EXPECT_EQ(answer.body["message"], "successful login for user: bob, user_id: " + std::to_string(bob.id));
  const auto& d = answer.body["data"];
  EXPECT_EQ(d["login"], true);
  EXPECT_EQ(d["user_id"], std::to_string(bob.id));  // text, not a number
  EXPECT_EQ(d["is_admin"], false);
  EXPECT_TRUE(d["token"].is_null());
  EXPECT_EQ(d["permissions"]["user_id"], bob.id);
  EXPECT_EQ(d["settings"]["user_id"], bob.id);
  const auto kept = session_values::user(session).value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, bob.id);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event WHERE detail IS NULL AND user_id = " + std::to_string(bob.id)), 1);
}

TEST_F(LoginRoutes, RefusalsAnswerTheirCodes) {
  insert_user(db, "bob", 1, "secret");
  struct Case {
    const char* username;
    const char* password;
    std::uint16_t code;
    const char* message;
  };
  for (const Case& c : {Case{"bob", "wrong", 6, "invalid password"}, Case{"nobody", "secret", 65535, "invalid login"},
                        Case{"Bob", "secret", 65535, "invalid login"}}) {
    const auto answer = post_login(c.username, c.password);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body["status"], "error");
    EXPECT_EQ(answer.body["error"]["code"], c.code) << c.username;
    EXPECT_EQ(answer.body["error"]["message"], c.message) << c.username;
    EXPECT_EQ(answer.body["message"], std::string("failed login for user: ") + c.username);
    EXPECT_EQ(answer.body["data"]["login"], false);
    EXPECT_TRUE(answer.body["data"]["user_id"].is_null());
  }
  EXPECT_TRUE(session.empty());
}

TEST_F(LoginRoutes, LockOutAndItsEnd) {
  insert_user(db, "bob", 1, "secret");
  // The defaults: 5 attempts, 5 minutes.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(post_login("bob", "wrong").body["error"]["code"], 6) << i;
  EXPECT_EQ(events("allowed login attempts exceeded"), 1);
  clock.advance(5min - 1ns);
  EXPECT_EQ(post_login("bob", "secret").body["error"]["code"], 11);
  EXPECT_TRUE(session.empty());
  clock.advance(1ns);
  EXPECT_EQ(post_login("bob", "secret").body["data"]["login"], true);
}

TEST_F(LoginRoutes, ExpiredPasswordHandsOutAResetToken) {
  const auto bob = insert_user(db, "bob", 1, "secret");
  kx_app_lib::web::users::user_info::SetUserInfoRequestPayload edit;
  edit.info.password_last_updated = clock.now() - 24h * 365;
  ASSERT_TRUE(kx_app_lib::db::user::info::update_user(edit, bob.id, nullptr, db));
  // Exactly 365 days: not yet expired.
  EXPECT_EQ(post_login("bob", "secret").body["data"]["login"], true);
  session.clear();
  clock.advance(1ns);
  const auto answer = post_login("bob", "secret");
  EXPECT_EQ(answer.body["error"]["code"], 22);
  EXPECT_EQ(answer.body["error"]["message"], "password expired");
  EXPECT_EQ(answer.body["message"], "password reset required");
  EXPECT_EQ(answer.body["data"]["username"], "bob");
  const auto token = session_values::token(session, session_values::kResetPassword).value();
  ASSERT_TRUE(token);
  EXPECT_EQ(answer.body["data"]["token"], token->token);
  EXPECT_EQ(token->username, "bob");
  EXPECT_EQ(token->expires_at, clock.now() + 120s);
  EXPECT_FALSE(session_values::user(session).value());
}

TEST_F(LoginRoutes, LogoutWritesTheEventAndClearsTheSession) {
  insert_user(db, "bob", 1, "secret");
  ASSERT_EQ(post_login("bob", "secret").body["data"]["login"], true);
  session["registration"] = "{}";
  const auto answer = post_logout();
  EXPECT_EQ(answer.body, nlohmann::json::parse(R"({"data":{"logout":true},"message":"logged out user","status":"success"})"));
  EXPECT_TRUE(session.empty());
  EXPECT_EQ(events("logout"), 1);
}

TEST_F(LoginRoutes, LogoutClearsTheSessionWhateverFails) {
  struct Case {
    const char* name;
    std::optional<std::string> uid;
  };
  for (const Case& c : {Case{"no user", std::nullopt}, Case{"unreadable user", "garbage"},
                        // The event cannot be stored for an account that is gone.
                        Case{"event not written", R"({"id":999,"username":"x","is_admin":false,"is_anonymous":false})"}}) {
    session = {{"reset_password", "{}"}};
    if (c.uid) session["uid"] = *c.uid;
    const auto answer = post_logout();
    EXPECT_EQ(answer.body["message"], "logged out user") << c.name;
    EXPECT_TRUE(session.empty()) << c.name;
  }
  EXPECT_EQ(events("logout"), 0);
}

TEST_F(LoginRoutes, BodyThatIsNotTheRecordIsRefusedBeforeTheHandler) {
  http::Request request{boost::beast::http::verb::post, "/api/auth/login", 11};
  request.set(boost::beast::http::field::content_type, "application/json");
  request.body() = R"({"username":"bob"})";
  http::Exchange exchange{request, "http", {}, session, false, &data};
  const auto result = auth_routes::login(exchange, clock.clock());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400u);
  EXPECT_NE(result->body.find("Json deserialize error"), std::string::npos);
}

}  // namespace
