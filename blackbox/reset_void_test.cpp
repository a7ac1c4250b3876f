// Journey: a forgotten password while a hostile browser asks for the same account's reset beside
// the user, then keeps asking after every grant, and asks first after the hub restarted. No grant
// reaches anybody until the administrator clears the request and the user asks again alone.

#include <csignal>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"

namespace blackbox::reset_void_test {
namespace {

constexpr const char* kAsk = "/api/auth/password/reset?username=chemist";

// The administrator's side: a logged-in browser on the user's row.
class Administrator {
 public:
  Administrator(const Hub& hub, const std::string& user_id)
      : browser_(hub.ports().http), info_("/api/users/" + user_id + "/info") {
    logged_in_ = log_in(browser_, "admin", kReservedUsersPassword)["data"]["login"] == true;
  }
  bool logged_in() const { return logged_in_; }

  nlohmann::json set(const nlohmann::json& info) { return browser_.post(info_, {{"info", info}}).json(); }
  void grant() { ASSERT_EQ(set({{"password_update_granted", true}})["status"], "success"); }
  void clear() { ASSERT_EQ(set({{"password_update_requested", false}})["status"], "success"); }
  nlohmann::json shown(const char* flag) { return browser_.get(info_).json()["data"]["info"][flag]; }

 private:
  HttpClient browser_;
  std::string info_;
  bool logged_in_ = false;
};

nlohmann::json new_password(HttpClient& client, const nlohmann::json& token, const std::string& password) {
  return client
      .post("/api/auth/password/reset",
            {{"username", "chemist"}, {"password", password}, {"password2", password}, {"token", token}})
      .json();
}

// Asks as `client` and expects the request only filed: code 2, no token.
void expect_no_token(HttpClient& client) {
  const auto asked = client.get(kAsk).json();
  EXPECT_EQ(asked["data"]["code"], 2) << asked.dump();
  EXPECT_TRUE(asked["data"]["token"].is_null()) << asked.dump();
}

// After the administrator cleared the request: the user asks alone, the grant is the user's, and
// the hostile browser asking after it takes nothing; the user sets a new password with it.
void user_asks_alone_and_gets_the_grant(Administrator& admin, HttpClient& user, HttpClient& hostile) {
  EXPECT_EQ(admin.shown("password_update_requested"), false);
  expect_no_token(user);
  EXPECT_EQ(admin.shown("password_update_requested"), true);
  admin.grant();
  expect_no_token(hostile);
  EXPECT_EQ(admin.shown("password_update_granted"), true) << "the grant waits for the user";
  const auto granted = user.get(kAsk).json();
  ASSERT_EQ(granted["data"]["code"], 1) << granted.dump();
  EXPECT_EQ(granted["data"]["token"].get<std::string>().size(), 30U);
  EXPECT_EQ(new_password(user, granted["data"]["token"], "Newpass1!")["data"]["code"], 1);
  EXPECT_EQ(log_in(user, "chemist", "Newpass1!")["data"]["login"], true);
  EXPECT_EQ(log_in(hostile, "chemist", "Hostile-1!")["error"]["code"], 6);
}

void expect_clean_stop(Hub& hub) {
  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

TEST(ResetVoid, AHostileAskAfterEachGrantTakesNothingUntilTheRequestIsCleared) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient signup(hub.ports().http);
  const auto me = sign_up(signup, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  Administrator admin(hub, me.id);
  ASSERT_TRUE(admin.logged_in());

  HttpClient user(hub.ports().http);
  HttpClient hostile(hub.ports().http);
  expect_no_token(user);
  expect_no_token(hostile);  // the request is void now
  // The hostile browser asks right after each grant, as one would that hoped to file a request of
  // its own behind the void and be handed the next grant.
  for (int grant = 0; grant < 3; ++grant) {
    SCOPED_TRACE("grant " + std::to_string(grant));
    admin.grant();
    expect_no_token(hostile);
    EXPECT_EQ(admin.shown("password_update_granted"), false) << "the grant reached nobody and is withdrawn";
    EXPECT_EQ(admin.shown("password_update_requested"), true);
  }
  // Nor does the user's own ask after a grant make the void request the user's.
  for (int grant = 0; grant < 2; ++grant) {
    SCOPED_TRACE("the user's grant " + std::to_string(grant));
    admin.grant();
    expect_no_token(user);
    EXPECT_EQ(admin.shown("password_update_granted"), false);
  }
  EXPECT_EQ(new_password(hostile, "guessed", "Hostile-1!")["error"]["code"], 16) << "no token in its session";

  admin.clear();
  user_asks_alone_and_gets_the_grant(admin, user, hostile);
  expect_clean_stop(hub);
}

TEST(ResetVoid, ARequestFiledBeforeARestartGoesToNobodyAfterIt) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient signup(hub.ports().http);
  const auto me = sign_up(signup, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  HttpClient user(hub.ports().http);
  expect_no_token(user);

  expect_clean_stop(hub);
  ASSERT_TRUE(hub.restart());
  ASSERT_TRUE(hub.ready()) << hub.log();

  Administrator admin(hub, me.id);
  ASSERT_TRUE(admin.logged_in()) << hub.log();
  EXPECT_EQ(admin.shown("password_update_requested"), true) << "the stored request outlives the restart";
  HttpClient hostile(hub.ports().http);
  // The hostile browser asks first after the restart, before and after each grant.
  expect_no_token(hostile);
  for (int grant = 0; grant < 2; ++grant) {
    SCOPED_TRACE("grant " + std::to_string(grant));
    admin.grant();
    expect_no_token(hostile);
    EXPECT_EQ(admin.shown("password_update_granted"), false) << "the grant reached nobody and is withdrawn";
    expect_no_token(user);
  }
  EXPECT_EQ(new_password(hostile, "guessed", "Hostile-1!")["error"]["code"], 16) << "no token in its session";

  admin.clear();
  user_asks_alone_and_gets_the_grant(admin, user, hostile);
  expect_clean_stop(hub);
}

}  // namespace
}  // namespace blackbox::reset_void_test
