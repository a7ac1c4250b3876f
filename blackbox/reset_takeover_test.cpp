// Journey: a forgotten password while a hostile browser keeps asking for the same account's reset.
// The administrator's grant reaches no one while two browsers ask; once the administrator cleared
// the request and the user's browser asked alone, the next grant is the user's, and a browser
// asking after it gets nothing.

#include <csignal>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"

namespace blackbox::reset_takeover_test {
namespace {

constexpr const char* kAsk = "/api/auth/password/reset?username=chemist";

nlohmann::json new_password(HttpClient& client, const nlohmann::json& token, const std::string& password) {
  return client
      .post("/api/auth/password/reset",
            {{"username", "chemist"}, {"password", password}, {"password2", password}, {"token", token}})
      .json();
}

TEST(ResetTakeover, AClientAskingBesideTheUserNeverGetsTheGrant) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  ASSERT_EQ(log_in(admin, "admin", kReservedUsersPassword)["data"]["login"], true);
  HttpClient signup(hub.ports().http);
  const auto me = sign_up(signup, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  const std::string info = "/api/users/" + me.id + "/info";
  const auto grant = [&] {
    const auto answer = admin.post(info, {{"info", {{"password_update_granted", true}}}}).json();
    ASSERT_EQ(answer["status"], "success") << answer.dump();
  };
  const auto shown = [&](const char* flag) { return admin.get(info).json()["data"]["info"][flag]; };

  HttpClient user(hub.ports().http);
  HttpClient hostile(hub.ports().http);
  // The hostile browser asks before and after the user, as one that kept asking would.
  for (auto* asker : {&hostile, &user, &hostile}) {
    const auto asked = asker->get(kAsk).json();
    ASSERT_EQ(asked["data"]["code"], 2) << asked.dump();
    EXPECT_TRUE(asked["data"]["token"].is_null());
  }
  EXPECT_EQ(shown("password_update_requested"), true) << "the administrator still sees the request";

  grant();
  for (auto* asker : {&hostile, &user, &hostile, &user}) {
    const auto asked = asker->get(kAsk).json();
    EXPECT_EQ(asked["data"]["code"], 2) << asked.dump();
    EXPECT_TRUE(asked["data"]["token"].is_null()) << asked.dump();
  }
  EXPECT_EQ(shown("password_update_granted"), false) << "the grant reached nobody and is withdrawn";
  EXPECT_EQ(shown("password_update_requested"), true);
  EXPECT_EQ(new_password(hostile, "guessed", "Hostile-1!")["error"]["code"], 16) << "no token in its session";

  // The next grant goes to nobody either: both asked since the last one.
  grant();
  EXPECT_EQ(user.get(kAsk).json()["data"]["code"], 2);
  EXPECT_EQ(shown("password_update_granted"), false);

  // The void lasts until the administrator clears the request. The hostile browser stops asking
  // before the grant: the user's browser asks alone, and a browser asking after the grant takes
  // nothing from it.
  const auto cleared = admin.post(info, {{"info", {{"password_update_requested", false}}}}).json();
  ASSERT_EQ(cleared["status"], "success") << cleared.dump();
  ASSERT_EQ(user.get(kAsk).json()["data"]["code"], 2);
  grant();
  const auto late = hostile.get(kAsk).json();
  EXPECT_EQ(late["data"]["code"], 2) << late.dump();
  EXPECT_TRUE(late["data"]["token"].is_null());
  EXPECT_EQ(shown("password_update_granted"), true) << "the grant still waits for the user";
  const auto granted = user.get(kAsk).json();
  ASSERT_EQ(granted["data"]["code"], 1) << granted.dump();
  EXPECT_EQ(granted["data"]["token"].get<std::string>().size(), 30U);
  EXPECT_EQ(new_password(user, granted["data"]["token"], "Newpass1!")["data"]["code"], 1);
  EXPECT_EQ(log_in(user, "chemist", "Newpass1!")["data"]["login"], true);
  EXPECT_EQ(log_in(hostile, "chemist", "Hostile-1!")["error"]["code"], 6);

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::reset_takeover_test
