// Journey: sessions that end. A locked user's old cookie opens nothing, neither a route nor a
// room; an administrator who is demoted and locked loses the open socket in the lab room; a
// granted password reset goes only to the browser that asked for it.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::sessions_test {
namespace {

// Sends a join for room "L" and reads "joined" messages until one names that room, skipping joins
// of other rooms; it returns false once five seconds pass with no further "joined" message. `me`
// must be numeric, or std::stoll throws.
bool joined_lab(WsClient& socket, const std::string& me) {
  socket.request("join", {{"user_id", "L"}, {"app_user_id", std::stoll(me)}});
  for (;;) {
    const auto joined = socket.next("joined", std::chrono::seconds(5));
    if (!joined) return false;
    if (joined->data.is_object() && joined->data.value("user_id", "") == "L") return true;
  }
}

TEST(Sessions, ALockedUsersOldCookieOpensNeitherARouteNorARoom) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  ASSERT_EQ(log_in(admin, "admin", kReservedUsersPassword)["data"]["login"], true);
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  const std::string setups = "/api/users/" + me.id + "/setups";
  ASSERT_EQ(browser.get(setups).json()["status"], "success");

  ASSERT_EQ(admin.post("/api/users/" + me.id + "/info", {{"info", {{"locked", true}}}}).json()["status"], "success");
  // The cookie was issued before the lock, so this shows the lock is checked on each request and
  // not only at login.
  EXPECT_EQ(browser.get(setups).json()["error"]["code"], 1) << "the old cookie is refused";
  {
    // Scoped so this socket is gone before the lock is lifted and a new one is opened with the
    // same cookie.
    WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
    EXPECT_FALSE(socket.join(me.id, me.id)) << "nor does it join the user's room";
  }

  // Lifted, the same login works again: the lock refused the account, it did not end the session.
  ASSERT_EQ(admin.post("/api/users/" + me.id + "/info", {{"info", {{"locked", false}}}}).json()["status"], "success");
  // The same cookie is reused here, so the session was kept through the lock.
  EXPECT_EQ(browser.get(setups).json()["status"], "success");
  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  EXPECT_TRUE(socket.join(me.id, me.id));
}

TEST(Sessions, ADemotedAndLockedAdministratorLosesTheOpenLabSocket) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  ASSERT_EQ(log_in(admin, "admin", kReservedUsersPassword)["data"]["login"], true);
  HttpClient boss(hub.ports().http);
  const auto me = sign_up(boss, "deputy");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  // This role change must succeed before the socket opens, since joining room "L" below is
  // expected to work only after it.
  ASSERT_EQ(admin.post("/api/users/" + me.id + "/info", {{"info", {{"role", 2}}}}).json()["status"], "success");

  WsClient lab(hub.ports().ws, hub.ports().http, boss.cookie());
  ASSERT_TRUE(joined_lab(lab, me.id));
  WsClient own(hub.ports().ws, hub.ports().http, admin.cookie());
  // A second socket in room "L", held by the reserved administrator, serves as the control that
  // must survive the change below.
  ASSERT_TRUE(joined_lab(own, "1"));

  // Role and lock go in one post, so the hub has to act on both for the open socket.
  ASSERT_EQ(admin.post("/api/users/" + me.id + "/info", {{"info", {{"role", 1}, {"locked", true}}}}).json()["status"],
            "success");
  EXPECT_TRUE(lab.closed_within(std::chrono::seconds(10))) << "the demoted administrator's socket";
  // 1008 is the WebSocket close code for a policy violation.
  EXPECT_EQ(lab.close_code(), 1008);
  // A short wait is enough here, since the other socket was closed well inside its own ten-second
  // bound.
  EXPECT_FALSE(own.closed_within(std::chrono::seconds(1))) << "the other administrator's socket stays";

  WsClient again(hub.ports().ws, hub.ports().http, boss.cookie());
  // A fresh socket with the same cookie cannot join room "L" again, and the HTTP route for that
  // room is refused too.
  EXPECT_FALSE(joined_lab(again, me.id));
  EXPECT_EQ(boss.get("/api/users/L/setups").json()["error"]["code"], 1);
}

TEST(Sessions, AGrantedResetGoesOnlyToTheBrowserThatAsked) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  ASSERT_EQ(log_in(admin, "admin", kReservedUsersPassword)["data"]["login"], true);
  HttpClient signup(hub.ports().http);
  const auto me = sign_up(signup, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  HttpClient forgetful(hub.ports().http);
  // Code 2 means the request is only filed. The grant below has a request to answer only because
  // of this ask.
  ASSERT_EQ(forgetful.get("/api/auth/password/reset?username=chemist").json()["data"]["code"], 2);
  admin.post("/api/users/" + me.id + "/info", {{"info", {{"password_update_granted", true}}}});

  HttpClient stranger(hub.ports().http);
  // A separate client has its own cookies, so asking after the grant still gets code 2 and no
  // token: the grant belongs to the session that filed the request.
  const auto refused = stranger.get("/api/auth/password/reset?username=chemist").json();
  EXPECT_EQ(refused["data"]["code"], 2) << refused.dump();
  EXPECT_TRUE(refused["data"]["token"].is_null());

  const auto grant = forgetful.get("/api/auth/password/reset?username=chemist").json();
  ASSERT_EQ(grant["data"]["code"], 1) << grant.dump();
  // A second ask from the same browser gets code 2, so the token is handed out only once.
  EXPECT_EQ(forgetful.get("/api/auth/password/reset?username=chemist").json()["data"]["code"], 2) << "used once";
  const auto renewed = forgetful.post("/api/auth/password/reset", {{"username", "chemist"},
                                                                   {"password", "Newpass1!"},
                                                                   {"password2", "Newpass1!"},
                                                                   {"token", grant["data"]["token"]}});
  // Code 1 means the new password was set with the token from the asking session.
  EXPECT_EQ(renewed.json()["data"]["code"], 1) << renewed.body;
  // The login from before the change has ended.
  EXPECT_EQ(signup.get("/api/users/" + me.id + "/setups").json()["error"]["code"], 16);
}

}  // namespace
}  // namespace blackbox::sessions_test
