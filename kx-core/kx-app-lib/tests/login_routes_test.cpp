// Login and logout through their handlers, against a temporary database.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/db/user/info.h"
#include "kx-core/kx-app-lib/state/accounts/changes.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/routes/auth/login.h"
#include "kx-core/kx-app-lib/routes/auth/password_reset.h"
#include "kx-core/kx-app-lib/routes/auth/registration.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/routes/users/users.h"
#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/request/auth/token.h"
#include "kx-core/kx-app-lib/web/request/password/password.h"
#include "kx-core/kx-db/pool.h"

namespace login_routes_test {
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
  // Temporary database owned by the fixture. Members are initialized in declaration order, so it
  // must stay above db, which is taken from it on the next line.
  kx_db::testing::Database database;
  kx_db::Connection& db = database.db();
  // One test clock drives both the app state (through the host's UTC clock) and every handler
  // call. Advancing it moves lock-outs, token lifetimes and session ages without any real waiting.
  // It must be declared before state, because fresh_state reads it.
  TestClock clock;
  // Builds app state from the default system settings and 16, with the system host services except
  // for the UTC clock, which is swapped for the test clock so the handlers and the state see the
  // same time. Used once for the member below and again by restart in the password-reset tests.
  kx_app_lib::state::AppState fresh_state() {
    auto host = kx_app_lib::state::HostServices::system();
    host.utc_clock = clock.clock();
    return kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 16, host);
  }
  kx_app_lib::state::AppState state = fresh_state();
  // Opens a pool on the same database file that db points at, so rows written through db are seen
  // by the handlers and the other way round. It takes state by name, so state must be declared
  // above it.
  http::RequestData data{kx_db::Pool::open(database.file()).value(), std::nullopt, state};
  // The one browser session that every helper hands to the handlers. Tests play another browser by
  // copying a different SessionState into it and copying it back out afterwards.
  kx_app_lib::server::session::SessionState session;

  // The answer as a test sees it. A handler error is turned into status 200 and an
  // {"error":{"code":…},"status":"error"} body, so success and refusal are read the same way.
  struct Answer {
    unsigned status;
    nlohmann::json body;
  };

  // Sends a JSON login body over HTTP/1.1 (version 11) and passes the test clock to the handler,
  // so the lock-out and expiry rules follow clock.advance.
  Answer post_login(const std::string& username, const std::string& password) {
    http::Request request{boost::beast::http::verb::post, "/api/auth/login", 11};
    request.set(boost::beast::http::field::content_type, "application/json");
    request.body() = nlohmann::json{{"username", username}, {"password", password}}.dump();
    return run(request, [&](http::Exchange& e) { return auth_routes::login(e, clock.clock()); });
  }

  // Shared by the POST helpers below. It forwards the handler so the lambdas, which capture the
  // fixture by reference, reach run unchanged.
  template <class F>
  Answer post_json(const char* target, const nlohmann::json& body, F&& handler) {
    http::Request request{boost::beast::http::verb::post, target, 11};
    request.set(boost::beast::http::field::content_type, "application/json");
    request.body() = body.dump();
    return run(request, std::forward<F>(handler));
  }

  Answer post_code(const std::string& code) {
    return post_json("/api/auth/registration/code", {{"code", code}},
                     [&](http::Exchange& e) { return auth_routes::access_registration(e, clock.clock()); });
  }

  // password2 falls back to password, so a mismatch only happens when a test passes a different
  // password2 on purpose.
  Answer post_register(const std::string& username, const std::string& password, const std::string& token,
                       std::optional<std::string> password2 = std::nullopt) {
    return post_json("/api/auth/register",
                     {{"username", username}, {"password", password}, {"password2", password2.value_or(password)},
                      {"token", token}},
                     [&](http::Exchange& e) { return auth_routes::register_user(e, clock.clock()); });
  }

  // A GET with the username in the query string and no body. The answer's data.code separates
  // "token handed out" from "request filed", and the tests read the session afterwards to see what
  // was kept.
  Answer get_reset(const std::string& username) {
    http::Request request{boost::beast::http::verb::get, "/api/auth/password/reset?username=" + username, 11};
    return run(request, [&](http::Exchange& e) { return auth_routes::reset_user_password_request(e, clock.clock()); });
  }

  // Takes the same fields as registration. password2 again defaults to password, so only the
  // mismatch cases pass it.
  Answer post_reset(const std::string& username, const std::string& password, const std::string& token,
                    std::optional<std::string> password2 = std::nullopt) {
    return post_json("/api/auth/password/reset",
                     {{"username", username}, {"password", password}, {"password2", password2.value_or(password)},
                      {"token", token}},
                     [&](http::Exchange& e) { return auth_routes::reset_user_password(e, clock.clock()); });
  }

  Answer post_logout() {
    http::Request request{boost::beast::http::verb::post, "/api/auth/logout", 11};
    return run(request, [&](http::Exchange& e) { return auth_routes::logout(e, clock.clock()); });
  }

  // Handed to every Exchange that run builds. AdminResetOnlyFromThisMachine turns it off to act as
  // a client from elsewhere and back on afterwards.
  bool loopback = true;

  // Runs a handler against the shared session and request data. Failures are reduced to their wire
  // code, and successes keep the handler's own status and JSON body. params carries path
  // parameters for routes such as the user-info route.
  template <class F>
  Answer run(const http::Request& request, F&& handler, kx_app_lib::server::router::PathParams params = {}) {
    http::Exchange exchange{request, "http", std::move(params), session, false, &data, loopback};
    auto result = handler(exchange);
    // A handler error has no HTTP body here, so it is rebuilt from the error's code alone. The
    // messages that the error rule would add are not part of this body.
    if (!result) {
      // Refusals the error rule answers; the tests compare their code.
      const auto code = kx_app_lib::testing::code_of(result.error());
      // Every error a handler returns is expected to map to a wire code. Otherwise the test fails
      // with the error's debug text, and 0 goes into the body.
      EXPECT_TRUE(code) << kx_app_lib::error::debug_string(result.error());
      return {200, {{"error", {{"code", code ? kx_app_lib::error::wire_code(*code) : 0}}}, {"status", "error"}}};
    }
    // The session is written back only when the handler marked it changed, so a handler that
    // leaves it alone cannot clear the test's copy.
    if (exchange.session_changed) session = exchange.session;
    // With no callback and exceptions off, a body that is not JSON becomes a discarded value
    // instead of throwing. The test then fails on its comparisons rather than aborting.
    return {result->status, nlohmann::json::parse(result->body, nullptr, false)};
  }

  // Counts log_event rows whose event column equals kind exactly, for example "logout" or "create
  // account".
  std::int64_t events(const std::string& kind) {
    return count_rows(db, "SELECT count(*) FROM log_event WHERE event = '" + kind + "'");
  }
};

// Expects a successful login to put the user in the session and to answer with the user's id in
// several forms. The id is text at the top of data, but a number inside permissions and settings.
TEST_F(LoginRoutes, SuccessKeepsTheUserAndAnswersRows) {
  const auto bob = insert_user(db, "bob", 1, "secret");
  auto answer = post_login("bob", "secret");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body["status"], "success");
  EXPECT_EQ(answer.body["message"], "successful login for user: bob, user_id: " + std::to_string(bob.id));
  auto& d = answer.body["data"];
  EXPECT_EQ(d["login"], true);
  EXPECT_EQ(d["user_id"], std::to_string(bob.id));  // text, not a number
  EXPECT_EQ(d["is_admin"], false);
  // No reset token is handed out on an ordinary login.
  EXPECT_TRUE(d["token"].is_null());
  EXPECT_EQ(d["permissions"]["user_id"], bob.id);
  EXPECT_EQ(d["settings"]["user_id"], bob.id);
  // value() unwraps the read, and the optional inside is the user that the login stored, checked
  // by id against the inserted row.
  const auto kept = session_values::user(session).value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, bob.id);
  // Exactly one detail-less event row is expected for bob after this single login.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event WHERE detail IS NULL AND user_id = " + std::to_string(bob.id)), 1);
}

// Expects a wrong password to answer 6 with "invalid password", and an unknown name to answer
// 65535 with "invalid login". "Bob" differs from the stored "bob" only in case and gets the
// unknown-name answer, so the lookup is case-sensitive. Every refusal still carries data with
// login false and a null user_id.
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
    auto answer = post_login(c.username, c.password);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body["status"], "error");
    EXPECT_EQ(answer.body["error"]["code"], c.code) << c.username;
    EXPECT_EQ(answer.body["error"]["message"], c.message) << c.username;
    EXPECT_EQ(answer.body["message"], std::string("failed login for user: ") + c.username);
    EXPECT_EQ(answer.body["data"]["login"], false);
    EXPECT_TRUE(answer.body["data"]["user_id"].is_null());
  }
  // None of the three refusals may leave anything in the session.
  EXPECT_TRUE(session.empty());
}

// Five wrong passwords each answer 6 and log one "allowed login attempts exceeded" event. The
// clock does not move during those tries. At 5 minutes minus 1 ns the right password is still
// refused with 11. After one more nanosecond, exactly 5 minutes, it logs in, so the lock has ended
// at that instant.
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

// A password last set exactly 365 days ago still logs in. One nanosecond later the login answers
// 22 and hands out a reset token instead of a user.
TEST_F(LoginRoutes, ExpiredPasswordHandsOutAResetToken) {
  const auto bob = insert_user(db, "bob", 1, "secret");
  ASSERT_TRUE(db.execute("UPDATE user SET password_last_updated = ? WHERE id = ?",
                         {clock.now() - std::chrono::days{365}, bob.id}));
  // Exactly 365 days: not yet expired.
  EXPECT_EQ(post_login("bob", "secret").body["data"]["login"], true);
  // The first login put bob in the session, so it is cleared before the second try.
  session.clear();
  // Moves past the 365-day boundary by the smallest step.
  clock.advance(1ns);
  auto answer = post_login("bob", "secret");
  EXPECT_EQ(answer.body["error"]["code"], 22);
  EXPECT_EQ(answer.body["error"]["message"], "password expired");
  EXPECT_EQ(answer.body["message"], "password reset required");
  EXPECT_EQ(answer.body["data"]["username"], "bob");
  // The reset token is kept under kResetPassword and must equal the one in the body, bound to bob,
  // with a lifetime of exactly 120 s from now.
  const auto token = session_values::token(session, session_values::kResetPassword).value();
  ASSERT_TRUE(token);
  EXPECT_EQ(answer.body["data"]["token"], token->token);
  EXPECT_EQ(token->username, "bob");
  EXPECT_EQ(token->expires_at, clock.now() + 120s);
  // An expired-password login must not leave a logged-in user beside the token.
  EXPECT_FALSE(session_values::user(session).value());
}

// Logout is expected to clear the whole session, not only the user, and to log one "logout" event.
TEST_F(LoginRoutes, LogoutWritesTheEventAndClearsTheSession) {
  insert_user(db, "bob", 1, "secret");
  ASSERT_EQ(post_login("bob", "secret").body["data"]["login"], true);
  // A key unrelated to the login, added so the test can show that it is removed too.
  session["registration"] = "{}";
  auto answer = post_logout();
  EXPECT_EQ(answer.body, nlohmann::json::parse(R"({"data":{"logout":true},"message":"logged out user","status":"success"})"));
  EXPECT_TRUE(session.empty());
  EXPECT_EQ(events("logout"), 1);
}

// Three sessions whose user cannot be logged out normally: none at all, an uid value that cannot
// be read, and a readable user whose id 999 has no row. Each still answers "logged out user" and
// ends with an empty session. No logout event is written in any of them.
TEST_F(LoginRoutes, LogoutClearsTheSessionWhateverFails) {
  struct Case {
    const char* name;
    std::optional<std::string> uid;
  };
  for (const Case& c : {Case{"no user", std::nullopt}, Case{"unreadable user", "garbage"},
                        // The event cannot be stored for an account that is gone.
                        Case{"event not written", R"({"id":999,"username":"x","is_admin":false,"is_anonymous":false})"}}) {
    // A reset_password entry is seeded each round so the emptiness check also covers keys other
    // than uid.
    session = {{"reset_password", "{}"}};
    if (c.uid) session["uid"] = *c.uid;
    auto answer = post_logout();
    EXPECT_EQ(answer.body["message"], "logged out user") << c.name;
    EXPECT_TRUE(session.empty()) << c.name;
  }
  EXPECT_EQ(events("logout"), 0);
}

// The body lacks the password field. The handler itself answers 400 with a deserialize message
// rather than returning an error, so it is called directly instead of through run. The Exchange
// leaves out the loopback argument.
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

// ---- self-registration ----

class Registration : public LoginRoutes {
 protected:
  // Sets the registration access code to "brindlow" in the app settings and adds an administrator
  // (level 2) and a standard user (level 1) without passwords. Their names serve the taken-name
  // test.
  void SetUp() override {
    auto settings = kx_app_lib::db::app_settings::get_or_create_app_settings(db, "brindlow");
    ASSERT_TRUE(settings);
    insert_user(db, "admin", 2);
    insert_user(db, "guest", 1);
  }
  // Asks with the right code in the current session and checks the 120-second lifetime. It returns
  // the token text that registration must echo.
  std::string granted_token() {
    auto answer = post_code("brindlow");
    EXPECT_EQ(answer.body["data"]["expiration_seconds"], 120);
    return answer.body["data"]["token"];
  }
  // Writes the cycling flag on every app_settings row directly, without going through any route.
  void cycle(bool on) {
    ASSERT_TRUE(db.execute("UPDATE app_settings SET cycle_registration_code = ?", {on}));
  }
};

// Only the exact code is granted. A capitalized variant, a prefix and the empty string all get the
// same code-20 body and leave the session empty. A grant answers with a 30-character token and
// keeps it under kRegistration.
TEST_F(Registration, CodeIsExact) {
  struct Case {
    const char* code;
    bool granted;
  };
  for (const Case& c : {Case{"brindlow", true}, Case{"Brindlow", false}, Case{"brindlo", false}, Case{"", false}}) {
    // Cleared each round so that a grant from an earlier case cannot spoil a later case's
    // empty-session check.
    session.clear();
    auto answer = post_code(c.code);
    if (c.granted) {
      EXPECT_EQ(answer.body["message"], "registration authorization granted");
      EXPECT_EQ(answer.body["data"]["token"].get<std::string>().size(), 30u);
      EXPECT_TRUE(session_values::token(session, session_values::kRegistration).value());
    } else {
      EXPECT_EQ(answer.body, nlohmann::json::parse(
                                 R"({"error":{"code":20,"message":"invalid registration access code"},"status":"error"})"))
          << c.code;
      EXPECT_TRUE(session.empty());
    }
  }
}

// Registration answers 6 when no token was ever granted, when the echoed token has an extra
// character, when it is empty, and after exactly 120 s. Since expires_at is the grant time plus
// 120 s, reaching that instant already counts as expired. No account named newbie may appear.
TEST_F(Registration, TokenMustBeHeldFreshAndEchoed) {
  EXPECT_EQ(post_register("newbie", "Abcdef1!", "anything").body["error"]["code"], 6);  // never asked
  const auto token = granted_token();
  EXPECT_EQ(post_register("newbie", "Abcdef1!", token + "x").body["error"]["code"], 6);
  EXPECT_EQ(post_register("newbie", "Abcdef1!", "").body["error"]["code"], 6);
  clock.advance(120s);
  EXPECT_EQ(post_register("newbie", "Abcdef1!", token).body["error"]["code"], 6);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user WHERE username = 'newbie'"), 0);
}

// Password refusals answer 5 and leave the registration token usable. The length rule's own
// message is checked, and a mismatched password2 is refused with 5 too. The same token then
// creates the account and logs it in.
TEST_F(Registration, RefusedPasswordKeepsTheToken) {
  const auto token = granted_token();
  auto refused = post_register("newbie", "short", token);
  EXPECT_EQ(refused.body["error"]["code"], 5);
  EXPECT_EQ(refused.body["error"]["message"],
            kx_app_lib::web::request::password::to_error_string(kx_app_lib::web::request::password::PasswordError::TooShort));
  EXPECT_EQ(post_register("newbie", "Abcdef1!", token, "Abcdef1?").body["error"]["code"], 5);
  auto created = post_register("newbie", "Abcdef1!", token);
  EXPECT_EQ(created.body["data"]["login"], true);
  EXPECT_EQ(created.body["data"]["is_admin"], false);
  // rfind with position 0 checks only the prefix, because the new user's id is not known to the
  // test.
  EXPECT_EQ(created.body["message"].get<std::string>().rfind("successful login for user: newbie, user_id: ", 0), 0u);
  // Only the sum is checked: registering writes one of each of these events.
  EXPECT_EQ(events("create account") + events("login"), 2);
  // After use the registration token is gone from the session and the new user is in it, so the
  // token cannot be replayed.
  EXPECT_FALSE(session_values::token(session, session_values::kRegistration).value());
  EXPECT_TRUE(session_values::user(session).value());
  // The token served once.
  EXPECT_EQ(post_register("other", "Abcdef1!", token).body["error"]["code"], 6);
}

// Both names inserted in SetUp are refused with 21. Each try takes its own grant before
// registering.
TEST_F(Registration, TakenNamesAnswer21) {
  for (const char* name : {"admin", "guest"}) {
    const auto token = granted_token();
    EXPECT_EQ(post_register(name, "Abcdef1!", token).body["error"]["code"], 21) << name;
  }
}

// Asks the session module itself for the longest name it accepts. It then checks that registration
// refuses longer names before any account is made, and that the longest accepted name still leaves
// a session that can be sealed.
TEST_F(Registration, ANameTooLongForASessionIsRefusedBeforeTheAccountIsMade) {
  // The longest name that fits, found from the bound itself.
  std::size_t longest = 0;
  while (session_values::name_fits_session(std::string(longest + 1, 'n'))) ++longest;
  EXPECT_GT(longest, 500U) << "room for any real name";
  EXPECT_LT(longest, 2000U);

  auto token = granted_token();
  // The refusals answer 5 and, as the token test above shows for code 5, leave the token usable
  // for the later successful registration.
  auto refused = post_register(std::string(3000, 'n'), "Abcdef1!", token);
  EXPECT_EQ(refused.body, nlohmann::json::parse(
                              R"({"error":{"code":5,"message":"Your username is too long."},"status":"error"})"));
  EXPECT_EQ(post_register(std::string(longest + 1, 'n'), "Abcdef1!", token).body["error"]["code"], 5);
  // No stored name is longer than 100 characters, so neither refused name was written. The
  // accepted one is registered only afterwards.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user WHERE length(username) > 100"), 0);

  // The longest accepted name logs in, and its session still seals with a reset token beside it.
  auto created = post_register(std::string(longest, 'n'), "Abcdef1!", token);
  EXPECT_EQ(created.body["data"]["login"], true);
  // A logged-in client asking for any name gets code 0 and a reset token for itself, so the
  // session now holds both the long user and a token.
  ASSERT_EQ(get_reset("x").body["data"]["code"], 0);
  // The session is sealed with a key derived from this key; sealing must succeed with both entries
  // present.
  kx_app_lib::server::session::SessionKey key{};
  const auto sealing = kx_app_lib::server::session::derive_sealing_key(key).value();
  EXPECT_TRUE(kx_app_lib::server::session::seal(sealing, session));
}

// With the flag never set or set to false, the code still grants after a registration. With it set
// to true, the same code stops granting once it has been used to register. n makes each round's
// username unique: user1, user2, user3.
TEST_F(Registration, CodeCycling) {
  struct Case {
    std::optional<bool> cycle;
    bool code_still_valid;
  };
  int n = 0;
  for (const Case& c : {Case{std::nullopt, true}, Case{false, true}, Case{true, false}}) {
    if (c.cycle) cycle(*c.cycle);
    session.clear();
    const auto token = granted_token();
    ASSERT_EQ(post_register("user" + std::to_string(++n), "Abcdef1!", token).body["data"]["login"], true);
    session.clear();
    // Only the presence of data is compared, because a refused code answers without data.
    EXPECT_EQ(post_code("brindlow").body.contains("data"), c.code_still_valid);
  }
}

// ---- password reset ----

// Two browsers, the user's ("A") and a hostile one ("B"), ask for bob's reset while the
// administrator grants it ("G") or clears the request ("C") through the user-info route, and the
// hub restarts on the same database ("R"). The user's browser may also take a token and let it
// expire unused ("E"). Each ask expects the answer's code (1 with a token, 2 without) and whether
// the grant still stands in the administrator's view after it.
struct ResetAskStep {
  // 'A' and 'E' both ask from the user's browser, 'B' from the other one. 'G', 'C' and 'R' act
  // without asking.
  char who;
  // Left at 0 for 'G', 'C' and 'R' steps, which play never compares.
  int code = 0;
  // Read only on answers without a token, where the flags in the database are expected to be 3 if
  // true and 2 if false.
  bool grant_stands = false;
};

struct ResetJourney {
  const char* name;
  std::vector<ResetAskStep> steps;
};

// Adds two standard users and one administrator. root_browser keeps the administrator's session
// between calls, so only the first call through the admin route has to log root in.
class PasswordReset : public LoginRoutes {
 protected:
  // Default member initializers run after the LoginRoutes base is built, so db already points at
  // the temporary database here.
  kx_entity::user::Model bob = insert_user(db, "bob", 1, "Oldpass1!");
  kx_entity::user::Model eve = insert_user(db, "eve", 1, "Evepass1!");

  kx_entity::user::Model root = insert_user(db, "root", 2, "Rootpass1!");
  kx_app_lib::server::session::SessionState root_browser;

  // Sets only the granted column, directly in the database. Nothing in memory learns of it, unlike
  // a grant made through the admin route.
  void grant(const kx_entity::user::Model& user) {
    ASSERT_TRUE(db.execute("UPDATE user SET password_update_granted = 1 WHERE id = ?", {user.id}));
  }

  // The administrator's user-info route for bob, sent from the administrator's own browser.
  Answer set_bobs_info(const nlohmann::json& info) {
    // run always works on the fixture's session, so the browser in use is set aside and the
    // administrator's session is swapped in for the call.
    const auto browser = session;
    session = root_browser;
    if (session.empty()) {
      EXPECT_EQ(post_login("root", "Rootpass1!").body["data"]["login"], true);
    }
    http::Request request{boost::beast::http::verb::post, "/api/users/" + std::to_string(bob.id) + "/info", 11};
    request.set(boost::beast::http::field::content_type, "application/json");
    request.body() = nlohmann::json{{"info", info}}.dump();
    // The route reads the user and the kind of model from the path parameters, which are given
    // here as they would be after routing.
    auto answer = run(request, [](http::Exchange& e) { return kx_app_lib::routes::models::update_users_models(e); },
                      {{"user_id", std::to_string(bob.id)}, {"models", "info"}});
    // Keeps the administrator's session for the next call and puts back the browser that was
    // active before.
    root_browser = session;
    session = browser;
    return answer;
  }

  // The hub starts again on the same database: what it held in memory is gone, the rows stay.
  void restart() {
    // A new state replaces the old one and is handed to the request data, so the handlers lose
    // everything the old state held. The database rows written before are kept.
    state = fresh_state();
    data.state = state;
  }

  // Each journey starts with no request (the last one ended with a password change) and fresh
  // browsers.
  void play(const ResetJourney& journey) {
    // Failures inside a journey report its name and, below, the step's index and letter.
    SCOPED_TRACE(journey.name);
    // Runs through the state's accounts, so it is the password change that each journey starts
    // from.
    ASSERT_TRUE(kx_app_lib::state::accounts::change_password(state.accounts(), "bob", "Oldpass1!", nullptr, db,
                                                             clock.clock()));
    // Packs bob's two flags into one number, requested times 2 plus granted. Requested alone gives
    // 2, and both set gives 3.
    const auto reset_flags = [&] {
      return count_rows(db, "SELECT password_update_requested * 2 + password_update_granted FROM user WHERE id = " +
                                std::to_string(bob.id));
    };
    // Both browsers start out empty in every journey.
    kx_app_lib::server::session::SessionState browser_a;
    kx_app_lib::server::session::SessionState browser_b;
    for (std::size_t i = 0; i < journey.steps.size(); ++i) {
      const auto& step = journey.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " " + step.who);
      // 'G' grants through the administrator's route, while 'C' withdraws the request through the
      // same route. Both must succeed, and they ask nothing of bob's browsers.
      if (step.who == 'G' || step.who == 'C') {
        const auto answer = set_bobs_info(step.who == 'G' ? nlohmann::json{{"password_update_granted", true}}
                                                          : nlohmann::json{{"password_update_requested", false}});
        ASSERT_EQ(answer.body["status"], "success") << answer.body.dump();
        continue;
      }
      if (step.who == 'R') {
        restart();
        continue;
      }
      // Every letter except 'B' uses the user's browser, 'E' included.
      auto& browser = step.who == 'B' ? browser_b : browser_a;
      // The chosen browser is swapped into the fixture's session for the ask, and whatever the
      // handler left there is kept back in that browser.
      session = browser;
      const auto answer = get_reset("bob");
      browser = session;
      EXPECT_EQ(answer.body["data"]["code"], step.code) << answer.body.dump();
      const auto token = session_values::token(browser, session_values::kResetPassword).value();
      // A token answer must leave the same token in the browser. 'E' steps past the token's
      // lifetime by one second and expects 18. Any other step redeems the token at once and
      // expects code 1.
      if (step.code == 1) {
        ASSERT_TRUE(token);
        EXPECT_EQ(answer.body["data"]["token"], token->token);
        if (step.who == 'E') {
          clock.advance(kx_app_lib::web::request::auth::kTokenLifetime + std::chrono::seconds(1));
          EXPECT_EQ(post_reset("bob", "Newpass1!", token->token).body["error"]["code"], 18);
        } else {
          EXPECT_EQ(post_reset("bob", "Newpass1!", token->token).body["data"]["code"], 1);
        }
        // Keeps what the redemption left in the session, so the browser no longer holds the used
        // token.
        browser = session;
      } else {
        EXPECT_TRUE(answer.body["data"]["token"].is_null());
        // A token may remain only if it has already expired, as it does after an 'E' step.
        EXPECT_TRUE(!token || token->expired(clock.clock()))
            << "no live token in the session of a client the grant did not reach";
        // The administrator's list keeps showing the request: the user did ask and still needs
        // the reset. A grant that reached nobody shows as withdrawn once someone asked after it.
        EXPECT_EQ(reset_flags(), step.grant_stands ? 3 : 2);
      }
    }
  }
  // Files a request from this session, which answers 2, then grants it directly. The same
  // session's second ask returns the token.
  std::string token_for_bob() {
    EXPECT_EQ(get_reset("bob").body["data"]["code"], 2);
    grant(bob);
    return get_reset("bob").body["data"]["token"];
  }
};

// A client with no session files a request and gets nulls with code 2. The database flags the
// request, and the session keeps only the record of who asked. After a grant the same session gets
// code 1 and a token bound to bob. An unknown name answers 5 with "invalid username".
TEST_F(PasswordReset, RequestWithoutSession) {
  auto filed = get_reset("bob");
  EXPECT_EQ(filed.body, nlohmann::json::parse(R"({"data":{"token":null,"username":null,"code":2},)"
                                              R"("message":"an administrator has been notified of your password reset request",)"
                                              R"("status":"success"})"));
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user WHERE username = 'bob' AND password_update_requested = 1"), 1);
  // The request is held by this client only; nothing else is in its session.
  ASSERT_EQ(session.size(), 1U);
  EXPECT_EQ(session_values::reset_request(session)->user_id, bob.id);

  grant(bob);
  auto granted = get_reset("bob");
  EXPECT_EQ(granted.body["data"]["code"], 1);
  EXPECT_EQ(granted.body["data"]["username"], "bob");
  EXPECT_EQ(granted.body["message"], "an administrator has granted your password reset request");
  const auto token = session_values::token(session, session_values::kResetPassword).value();
  ASSERT_TRUE(token);
  EXPECT_EQ(granted.body["data"]["token"], token->token);
  EXPECT_EQ(token->username, "bob");

  EXPECT_EQ(get_reset("nobody").body,
            nlohmann::json::parse(R"({"error":{"code":5,"message":"invalid username"},"status":"error"})"));
}

// A logged-in client asking for another account still gets code 0 and a token for itself. The
// session's token names bob, not eve.
TEST_F(PasswordReset, LoggedInUserGetsATokenForThemselves) {
  ASSERT_EQ(post_login("bob", "Oldpass1!").body["data"]["login"], true);
  auto answer = get_reset("eve");
  EXPECT_EQ(answer.body["data"]["code"], 0);
  EXPECT_EQ(answer.body["data"]["username"], "bob");
  EXPECT_EQ(answer.body["message"], "reset password request granted");
  EXPECT_EQ(session_values::token(session, session_values::kResetPassword).value()->username, "bob");
}

// Redeeming with no token held answers 16. A real token with another username, or with an extra
// character, answers 8. An unreadable stored token makes the handler return a SessionGetError, so
// that call bypasses run to look at the error itself instead of its wire code.
TEST_F(PasswordReset, TokenRefusals) {
  EXPECT_EQ(post_reset("bob", "Newpass1!", "x").body["error"]["code"], 16);
  const auto token = token_for_bob();
  EXPECT_EQ(post_reset("eve", "Newpass1!", token).body["error"]["code"], 8);
  EXPECT_EQ(post_reset("bob", "Newpass1!", token + "x").body["error"]["code"], 8);
  session["reset_password"] = "garbage";
  http::Request request{boost::beast::http::verb::post, "/api/auth/password/reset", 11};
  request.set(boost::beast::http::field::content_type, "application/json");
  request.body() = R"({"username":"bob","password":"Newpass1!","password2":"Newpass1!","token":"x"})";
  http::Exchange exchange{request, "http", {}, session, false, &data, true};
  auto unreadable = auth_routes::reset_user_password(exchange, clock.clock());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(std::holds_alternative<kx_app_lib::error::SessionGetError>(unreadable.error().value()));
}

// After exactly 120 s the token answers 18: the lifetime ends at that instant.
TEST_F(PasswordReset, TokenExpiresAfter120Seconds) {
  const auto token = token_for_bob();
  clock.advance(120s);
  EXPECT_EQ(post_reset("bob", "Newpass1!", token).body["error"]["code"], 18);
}

// Refused new passwords answer 5 and keep the token: first one equal to the old password, then
// "newpass1!". Success removes the token, so reusing it answers 16. Afterwards only the new
// password logs in.
TEST_F(PasswordReset, RefusedPasswordsKeepTheToken) {
  const auto token = token_for_bob();
  auto same = post_reset("bob", "Oldpass1!", token);
  EXPECT_EQ(same.body["error"]["code"], 5);
  EXPECT_EQ(same.body["error"]["message"],
            kx_app_lib::web::request::password::to_error_string(
                kx_app_lib::web::request::password::PasswordError::SameAsPrevious));
  EXPECT_EQ(post_reset("bob", "newpass1!", token).body["error"]["code"], 5);
  auto changed = post_reset("bob", "Newpass1!", token);
  EXPECT_EQ(changed.body, nlohmann::json::parse(R"({"data":{"token":null,"username":null,"code":1},)"
                                                R"("message":"successfully reset password","status":"success"})"));
  EXPECT_FALSE(session_values::token(session, session_values::kResetPassword).value());
  EXPECT_EQ(post_reset("bob", "Newpass2!", token).body["error"]["code"], 16);
  session.clear();
  EXPECT_EQ(post_login("bob", "Oldpass1!").body["error"]["code"], 6);
  EXPECT_EQ(post_login("bob", "Newpass1!").body["data"]["login"], true);
}

TEST_F(PasswordReset, ExpiredPasswordLoginLeadsToAReset) {
  // A password 400 days old is past the 365 days that ExpiredPasswordHandsOutAResetToken finds, so
  // the login hands out a reset token in data.token.
  ASSERT_TRUE(db.execute("UPDATE user SET password_last_updated = ? WHERE id = ?",
                         {clock.now() - std::chrono::days{400}, bob.id}));
  const std::string token = post_login("bob", "Oldpass1!").body["data"]["token"];
  EXPECT_EQ(post_reset("bob", "Newpass1!", token).body["data"]["code"], 1);
  EXPECT_EQ(post_login("bob", "Newpass1!").body["data"]["login"], true);
}

// With loopback off the admin reset answers 1, and the password set at insert still logs in. With
// loopback on, the same request without a body resets the password to the value handed to the
// handler, and that value logs in.
TEST_F(PasswordReset, AdminResetOnlyFromThisMachine) {
  insert_user(db, "admin", 2, "Changed1!");
  http::Request request{boost::beast::http::verb::post, "/api/system/admin/password/reset", 11};
  loopback = false;
  EXPECT_EQ(run(request, [&](http::Exchange& e) { return auth_routes::reset_admin_password(e, "setting-pass", clock.clock()); })
                .body["error"]["code"],
            1);
  EXPECT_EQ(post_login("admin", "Changed1!").body["data"]["login"], true);
  session.clear();
  loopback = true;
  const auto answer =
      run(request, [&](http::Exchange& e) { return auth_routes::reset_admin_password(e, "setting-pass", clock.clock()); });
  EXPECT_EQ(answer.body["data"]["code"], 1);
  EXPECT_EQ(answer.body["message"], "successfully reset admin password to default value");
  EXPECT_EQ(post_login("admin", "setting-pass").body["data"]["login"], true);
}

// Shows that a grant reaches only the session that filed the request, and only once. Clients that
// never asked for bob, or asked for eve, get code 2, store nothing for bob, and leave the grant
// column at 1. The asking session then gets a 30-character token, and the grant column drops to 0.
TEST_F(PasswordReset, AGrantGoesOnlyToTheClientThatAskedAndOnlyOnce) {
  const auto fresh_client = [&] { session.clear(); };
  ASSERT_EQ(get_reset("bob").body["data"]["code"], 2);
  const auto asking = session;
  grant(bob);

  // Another client asking for bob: neither a token nor a new request that would take the grant.
  fresh_client();
  auto other = get_reset("bob");
  EXPECT_EQ(other.body["data"]["code"], 2);
  EXPECT_TRUE(other.body["data"]["token"].is_null());
  EXPECT_TRUE(session.empty());
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user WHERE id = " + std::to_string(bob.id) +
                               " AND password_update_granted = 1"),
            1);

  // A client that asked for another account holds nothing for bob.
  fresh_client();
  ASSERT_EQ(get_reset("eve").body["data"]["code"], 2);
  EXPECT_EQ(get_reset("bob").body["data"]["code"], 2);

  session = asking;
  auto granted = get_reset("bob");
  EXPECT_EQ(granted.body["data"]["code"], 1);
  EXPECT_EQ(granted.body["data"]["token"].get<std::string>().size(), 30U);
  // Used: the grant is withdrawn, and asking again files a new request instead.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user WHERE id = " + std::to_string(bob.id) +
                               " AND password_update_granted = 1"),
            0);
  // Asking again files a new request, yet the token from the grant still redeems with code 1.
  EXPECT_EQ(get_reset("bob").body["data"]["code"], 2);
  EXPECT_EQ(post_reset("bob", "Newpass1!", granted.body["data"]["token"]).body["data"]["code"], 1);
}

// A grant written while no request exists reaches nobody. The ask answers 2 and flips the columns
// to granted 0 and requested 1. A second grant then reaches this same session with code 1.
TEST_F(PasswordReset, AGrantWithoutARequestIsWithdrawnAndTheRequestFiledAgain) {
  // Granted for an account that never asked: no request is stored, and none held.
  grant(bob);
  auto answer = get_reset("bob");
  EXPECT_EQ(answer.body["data"]["code"], 2);
  EXPECT_TRUE(answer.body["data"]["token"].is_null());
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user WHERE id = " + std::to_string(bob.id) +
                               " AND password_update_granted = 0 AND password_update_requested = 1"),
            1);
  grant(bob);
  EXPECT_EQ(get_reset("bob").body["data"]["code"], 1) << "this client holds the new request";
}

// Traced for "an asker after the grant takes nothing": A files a request (2) and G grants it. B
// asks twice, gets 2 each time, and the flags stay at 3 because the grant stands. Then A gets the
// token (1). In the first two journeys a second asker before the grant leaves every later ask at 2
// with the grant withdrawn.
TEST_F(PasswordReset, AGrantReachesOnlyAClientThatAskedAlone) {
  const ResetJourney journeys[] = {
      {"a second asker before the grant voids it", {{'A', 2}, {'B', 2}, {'G'}, {'A', 2}, {'B', 2}, {'A', 2}}},
      {"voided, whoever comes first after the grant", {{'A', 2}, {'B', 2}, {'G'}, {'B', 2}, {'A', 2}, {'B', 2}}},
      {"an asker after the grant takes nothing", {{'A', 2}, {'G'}, {'B', 2, true}, {'B', 2, true}, {'A', 1}}},
      {"the same client asking twice keeps its request", {{'A', 2}, {'A', 2}, {'G'}, {'A', 1}}},
      {"a token let expire is granted again to its client alone",
       {{'A', 2}, {'G'}, {'E', 1}, {'A', 2}, {'G'}, {'B', 2, true}, {'A', 1}}},
      {"a client that keeps asking around the user",
       {{'B', 2}, {'A', 2}, {'B', 2}, {'G'}, {'B', 2}, {'A', 2}, {'B', 2}, {'G'}, {'A', 2}, {'B', 2}}},
  };
  for (const auto& journey : journeys) play(journey);
}

// Once two clients have asked, later grants reach nobody, whoever asks. Only after 'C' clears the
// request does a fresh ask from A alone, followed by a grant, give A the token.
TEST_F(PasswordReset, AVoidStaysUntilTheAdministratorClearsTheRequest) {
  const ResetJourney journeys[] = {
      {"the hostile asker's next ask after the grant files nothing of its own",
       {{'A', 2}, {'B', 2}, {'G'}, {'B', 2}, {'G'}, {'B', 2}, {'G'}, {'A', 2}, {'C'}, {'A', 2}, {'G'}, {'A', 1}}},
      {"nor does the user's",
       {{'A', 2}, {'B', 2}, {'G'}, {'A', 2}, {'G'}, {'A', 2}, {'B', 2}, {'C'}, {'A', 2}, {'G'}, {'A', 1}}},
      {"a second asker after the clear voids the request again",
       {{'A', 2}, {'B', 2}, {'C'}, {'A', 2}, {'B', 2}, {'G'}, {'A', 2}, {'C'}, {'A', 2}, {'G'}, {'A', 1}}},
  };
  for (const auto& journey : journeys) play(journey);
}

// After 'R' the request row remains but no session is bound to it. Even A's own browser from
// before the restart gets 2 after a grant, until 'C' clears the request and A files again. A grant
// given before the restart is also withdrawn by the next ask.
TEST_F(PasswordReset, ARequestFiledBeforeARestartHasNoOwnerAfterIt) {
  const ResetJourney journeys[] = {
      {"the first asker after the restart",
       {{'A', 2}, {'R'}, {'B', 2}, {'G'}, {'B', 2}, {'G'}, {'A', 2}, {'C'}, {'A', 2}, {'G'}, {'A', 1}}},
      {"a grant first after the restart",
       {{'A', 2}, {'R'}, {'G'}, {'B', 2}, {'G'}, {'B', 2}, {'A', 2}, {'C'}, {'A', 2}, {'G'}, {'A', 1}}},
      {"the user's own browser from before the restart",
       {{'A', 2}, {'R'}, {'A', 2}, {'G'}, {'A', 2}, {'C'}, {'A', 2}, {'G'}, {'A', 1}}},
      {"a grant given before the restart", {{'A', 2}, {'G'}, {'R'}, {'B', 2}, {'A', 2}, {'C'}, {'A', 2}, {'G'}, {'A', 1}}},
  };
  for (const auto& journey : journeys) play(journey);
}

// Two clients' asks leave the request voided. bob then changes the password while logged in, using
// the code-0 token for himself. After that, a single client's ask followed by a grant gets the
// token again.
TEST_F(PasswordReset, AVoidEndsWithThePasswordChange) {
  ASSERT_EQ(get_reset("bob").body["data"]["code"], 2);
  session.clear();
  ASSERT_EQ(get_reset("bob").body["data"]["code"], 2) << "a second client voids the request";
  // bob remembers the password after all and changes it while logged in.
  session.clear();
  ASSERT_EQ(post_login("bob", "Oldpass1!").body["data"]["login"], true);
  const std::string own = get_reset("bob").body["data"]["token"];
  ASSERT_EQ(post_reset("bob", "Newpass1!", own).body["data"]["code"], 1);
  // Forgotten later, asked for from one browser alone: the old void plays no part.
  session.clear();
  ASSERT_EQ(get_reset("bob").body["data"]["code"], 2);
  grant(bob);
  EXPECT_EQ(get_reset("bob").body["data"]["code"], 1);
}

// Past kSessionMaxAge the stored login no longer counts. The ask is handled as if it came from a
// client without a session: a request is filed with code 2, and no token is kept.
TEST_F(PasswordReset, AnEndedSessionAsksLikeAClientWithoutOne) {
  ASSERT_EQ(post_login("bob", "Oldpass1!").body["data"]["login"], true);
  clock.advance(kx_app_lib::state::accounts::kSessionMaxAge + std::chrono::seconds(1));
  auto answer = get_reset("eve");
  EXPECT_EQ(answer.body["data"]["code"], 2) << "no token for bob's old session";
  EXPECT_FALSE(session_values::token(session, session_values::kResetPassword).value());
}

// A copy of the session taken before the password change stops working afterwards and answers 16,
// while the session that made the change stays logged in and is refused only as a standard user.
// The clock moves one second between login, token and change, so each step happens at a distinct
// instant.
TEST_F(PasswordReset, ChangingTheOwnPasswordKeepsThisSessionAndEndsTheOthers) {
  ASSERT_EQ(post_login("bob", "Oldpass1!").body["data"]["login"], true);
  const auto other_browser = session;
  clock.advance(std::chrono::seconds(1));
  const std::string token = get_reset("bob").body["data"]["token"];
  clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(post_reset("bob", "Newpass1!", token).body["data"]["code"], 1);
  const auto list = [&] {
    http::Request request{boost::beast::http::verb::get, "/api/users", 11};
    return run(request, [&](http::Exchange& e) { return kx_app_lib::routes::users::get_users(e); });
  };
  EXPECT_EQ(list().body["error"]["code"], 1) << "still logged in: a standard user is refused the list";
  session = other_browser;
  EXPECT_EQ(list().body["error"]["code"], 16) << "the copy from before the change is no session";
}

// ---- sessions that end ----

TEST_F(LoginRoutes, ALockedUsersOldSessionIsRefused) {
  // The administrator's list works until root's own account is locked through the state's
  // accounts. The same session is then refused with 1.
  const auto root = insert_user(db, "root", 2, "secret");
  ASSERT_EQ(post_login("root", "secret").body["data"]["login"], true);
  const auto list = [&] {
    http::Request request{boost::beast::http::verb::get, "/api/users", 11};
    return run(request, [&](http::Exchange& e) { return kx_app_lib::routes::users::get_users(e); });
  };
  EXPECT_EQ(list().body["message"], "successfully fetched users");
  // Only the locked field of the payload is set; every other field keeps its default value.
  kx_app_lib::web::users::user_info::SetUserInfoRequestPayload lock;
  lock.info.locked = true;
  ASSERT_TRUE(kx_app_lib::state::accounts::update_info(state.accounts(), lock, root.id, nullptr, db));
  EXPECT_EQ(list().body["error"]["code"], 1);
}

// ---- users list ----

TEST_F(LoginRoutes, UsersListIsForAdministrators) {
  // With no session the list answers 16, and for a standard user it answers 1. An administrator
  // gets both users without password hashes, with sort_key null, sort_order 1 and total_records 2.
  // Sorting by email with sort_order 0 puts bob first and echoes the sort key back.
  insert_user(db, "bob", 1, "secret");
  insert_user(db, "root", 2, "secret");
  const auto list = [&](const std::string& query) {
    http::Request request{boost::beast::http::verb::get, "/api/users" + query, 11};
    return run(request, [&](http::Exchange& e) { return kx_app_lib::routes::users::get_users(e); });
  };
  EXPECT_EQ(list("").body["error"]["code"], 16);
  ASSERT_EQ(post_login("bob", "secret").body["data"]["login"], true);
  EXPECT_EQ(list("").body["error"]["code"], 1);
  session.clear();
  ASSERT_EQ(post_login("root", "secret").body["data"]["login"], true);
  auto answer = list("");
  EXPECT_EQ(answer.body["message"], "successfully fetched users");
  auto& d = answer.body["data"];
  ASSERT_EQ(d["users"].size(), 2u);
  EXPECT_EQ(d["users"][0]["username"], "root");  // by name, descending
  EXPECT_FALSE(d["users"][0].contains("password_hash"));
  EXPECT_TRUE(d["sort_key"].is_null());
  EXPECT_EQ(d["sort_order"], 1);
  EXPECT_EQ(d["total_records"], 2);
  auto by_email = list("?sort_key=email&sort_order=0");
  EXPECT_EQ(by_email.body["data"]["users"][0]["username"], "bob");
  EXPECT_EQ(by_email.body["data"]["sort_key"], "email");
}

}  // namespace
}  // namespace login_routes_test
