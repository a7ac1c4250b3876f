// Sockets and the accounts behind them: an ended session or a locked account gets no user at the
// upgrade, a changed account's sockets are closed, and a right is checked again before it is used.

#include <chrono>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/accounts/changes.h"
#include "kx-core/kx-events/events/global_event.h"
#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_account_test {
namespace {

using kx_events::events::GlobalEvent;
namespace accounts = kx_app_lib::state::accounts;
using kx_app_lib::web::users::user_info::SetUserInfoRequestPayload;

// Both ids are pasted in unquoted, so a numeric id string becomes a JSON number, and the pair
// names the user's own room as itself, the only ordinary join that may_join accepts.
std::string join_text(const std::string& user) {
  return R"({"request":"join","payload":{"user_id":)" + user + R"(,"app_user_id":)" + user + "}}";
}
// The application user is the socket's own, so the admin flag decides whether this join is
// allowed.
std::string lab_join_text(const std::string& user) {
  return R"({"request":"join","payload":{"user_id":"L","app_user_id":)" + user + "}}";
}

// Builds a change payload with only the role and lock fields set; a case passes nullopt for
// whichever one it does not touch.
SetUserInfoRequestPayload info_with(std::optional<std::uint8_t> role, std::optional<bool> locked) {
  SetUserInfoRequestPayload request;
  request.info.role = role;
  request.info.locked = locked;
  return request;
}

enum class Change { Lock, PasswordAfterLogin, OldLogin, CookieWithoutIssueTime };

struct UpgradeCase {
  const char* name;
  Change change;
};

// Every case leaves the socket without a user at the upgrade, so may_join refuses the join and the
// session answers with a policy_error close.
TEST(WsAccounts, AnEndedSessionOrALockedAccountCannotJoinItsRoom) {
  for (const UpgradeCase& c : {UpgradeCase{"locked account", Change::Lock},
                               UpgradeCase{"password changed after the login", Change::PasswordAfterLogin},
                               UpgradeCase{"login older than a session lasts", Change::OldLogin},
                               UpgradeCase{"cookie without its issue time", Change::CookieWithoutIssueTime}}) {
    SCOPED_TRACE(c.name);
    Service service;
    const auto ann = std::to_string(service.user_id);
    auto& registry = service.state.accounts();
    // The cookie is issued a second in the past, so the password change made below comes after the
    // login.
    auto cookie = cookie_for(ann, test_key(), kx_app_lib::db::timestamp() - std::chrono::seconds(1));
    switch (c.change) {
      case Change::Lock:
        ASSERT_TRUE(accounts::update_info(registry, info_with(std::nullopt, true), service.user_id, nullptr,
                                          service.database.db()));
        break;
      case Change::PasswordAfterLogin:
        ASSERT_TRUE(accounts::change_password(registry, "ann", "Newpass1!", nullptr, service.database.db()));
        break;
      case Change::OldLogin:
        // Issued a minute past the maximum age, so session_lasts fails.
        cookie = cookie_for(ann, test_key(), kx_app_lib::db::timestamp() - accounts::kSessionMaxAge - std::chrono::minutes(1));
        break;
      case Change::CookieWithoutIssueTime:
        // The sealed cookie carries only the uid, so read_session_user finds no issue time and
        // returns none.
        cookie = "sessionid=" + *kx_app_lib::server::session::seal(test_key(), {{"uid", ann}});
        break;
    }
    Client client(service.port(), cookie);
    client.read();
    client.send(join_text(ann));
    EXPECT_EQ(client.read_close(), websocket::close_code::policy_error);
  }
}

TEST(WsAccounts, AChangedAdministratorsOpenSocketIsClosed) {
  struct Case {
    const char* name;
    SetUserInfoRequestPayload change;
  };
  for (const Case& c : {Case{"demoted", info_with(1, std::nullopt)}, Case{"locked", info_with(std::nullopt, true)},
                        Case{"demoted and locked", info_with(1, true)}}) {
    SCOPED_TRACE(c.name);
    Service service;
    const auto boss = std::to_string(service.admin_id);
    Client admin(service.port(), cookie_for(boss));
    admin.read();
    admin.send(lab_join_text(boss));
    // The socket must be in the lab room before the change, or the close could come from a refused
    // join instead.
    admin.read_until("[\"joined\"");
    // Another user's change leaves the socket open.
    ASSERT_TRUE(accounts::update_info(service.state.accounts(), info_with(2, std::nullopt), service.user_id, nullptr,
                                      service.database.db()));
    // The account watch for this admin posts a close with policy_error onto the session's
    // executor.
    ASSERT_TRUE(accounts::update_info(service.state.accounts(), c.change, service.admin_id, nullptr,
                                      service.database.db()));
    EXPECT_EQ(admin.read_close(), websocket::close_code::policy_error);
    // When the session ends it posts leave_room to the main loop, so the lab room's session count
    // falls to zero.
    EXPECT_TRUE(service.await_sessions(UserId::lab(), 0));
  }
}

TEST(WsAccounts, APasswordChangeClosesTheUsersSockets) {
  Service service;
  const auto ann = std::to_string(service.user_id);
  Client client(service.port(), cookie_for(ann));
  client.read();
  client.send(join_text(ann));
  client.read_until("[\"joined\"");
  // The watch on this user's account closes the joined socket with the same code as a refused
  // join.
  ASSERT_TRUE(accounts::change_password(service.state.accounts(), "ann", "Newpass1!", nullptr, service.database.db()));
  EXPECT_EQ(client.read_close(), websocket::close_code::policy_error);
}

// A right is checked when it is used, not only when the socket was opened: here the account is
// changed in the store behind the registry's back, so no close is published, and the registry is
// told to read it again.
TEST(WsAccounts, RefreshDevicesIsRefusedOnceTheAccountIsNoLongerAnAdministrator) {
  // The same requests run with and without the demotion, so a missing reset can only come from the
  // right check in refresh_devices.
  for (const bool demoted : {false, true}) {
    SCOPED_TRACE(demoted ? "demoted" : "still an administrator");
    Service service;
    auto lab = service.state.setup(UserId::lab()).devices();
    ASSERT_TRUE(lab.add_temp_device(UserId::lab(), std::nullopt));
    const auto boss = std::to_string(service.admin_id);
    Client admin(service.port(), cookie_for(boss));
    admin.read();
    admin.send(join_text(boss));
    admin.read_until("[\"joined\"");
    if (demoted) {
      ASSERT_TRUE(service.database.db().execute("UPDATE \"user\" SET \"role\" = 1 WHERE \"id\" = ?", {service.admin_id}));
      // With no close published, only user_still_holds in refresh_devices can notice the lost
      // admin role.
      service.state.accounts().forget(service.admin_id);
    }
    auto bus = service.state.channels();
    admin.send(R"({"request":"refresh_devices","payload":{"force":true}})");
    // The room list is answered after the refresh was handled and its broadcast sent.
    admin.send(R"({"request":"list_rooms","payload":null})");
    admin.read_until("0");
    bool reset = false;
    for (auto event = bus.try_receive(); event; event = bus.try_receive()) {
      if (std::holds_alternative<GlobalEvent::ResetLabDevices>((*event)->value)) reset = true;
    }
    // Without the demotion, "force": true sends ResetLabDevices, and the lab's devices are
    // cleared; when refused, neither happens and the temporary device stays.
    EXPECT_EQ(reset, !demoted);
    EXPECT_EQ(lab.size() == 0, !demoted);
  }
}

}  // namespace
}  // namespace kx_ws::testing::ws_account_test
