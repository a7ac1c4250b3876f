// The route guard against a temporary database: checks × callers.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/state/accounts/changes.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-db/query.h"

namespace route_guard_test {
namespace {

using kx_app_lib::error::ResponseCode;
using kx_app_lib::testing::code_of;
using kx_app_lib::testing::insert_user;
using kx_app_lib::web::guard::Permission;
using kx_app_lib::web::guard::RowAccess;
using kx_app_lib::web::guard::UserId;
using kx_app_lib::server::session::SessionState;
namespace guard = kx_app_lib::web::guard;
namespace session_values = kx_app_lib::web::auth::session_values;

// Inserts a user_permissions row with only can_update_application as given and
// can_modify_hub_datetime false. A failed insert fails the test but returns only from this helper.
void give_flags(kx_db::Connection& db, std::int32_t user_id, bool update_application) {
  using P = kx_entity::user_permissions::Model;
  kx_entity::user_permissions::ActiveModel row;
  row.set(&P::can_update_application, update_application);
  row.set(&P::can_modify_hub_datetime, false);
  row.set(&P::user_id, user_id);
  ASSERT_TRUE(kx_db::insert(db, row));
}

// Stores the user with no issue-time argument; the fixture's login helper below stamps the test
// clock's time instead.
SessionState session_of(const kx_entity::user::Model& row) {
  SessionState session;
  session_values::store(session, kx_app_lib::web::auth::User::from(row));
  return session;
}

// Pass means the guard returned a caller, NoSession means UserSessionNotFound, and Refused covers
// every other error.
enum class Outcome { Pass, NoSession, Refused };

// Members initialise in declaration order, so database must come before db and db before the
// inserts. The two users with role 2 get permission rows in SetUp that differ only in the
// update-application flag.
class RouteGuard : public ::testing::Test {
 protected:
  kx_db::testing::Database database;
  kx_db::Connection& db = database.db();
  kx_entity::user::Model bob = insert_user(db, "bob", 1);
  kx_entity::user::Model eve = insert_user(db, "eve", 1);
  kx_entity::user::Model plain_admin = insert_user(db, "root2", 2);
  kx_entity::user::Model admin = insert_user(db, "root", 2);

  void SetUp() override {
    give_flags(db, plain_admin.id, false);
    give_flags(db, admin.id, true);
  }

  // An error that is neither UserSessionNotFound nor Unauthorized fails the test but is still
  // classified as Refused.
  static Outcome outcome(const kx_app_lib::error::Result<guard::Caller>& result) {
    if (result) return Outcome::Pass;
    const auto code = code_of(result.error());
    if (code == ResponseCode::UserSessionNotFound) return Outcome::NoSession;
    EXPECT_EQ(code, ResponseCode::Unauthorized);
    return Outcome::Refused;
  }
};

// Each check runs against all five callers. For example, "lab user" passes only the two role-2
// callers, while "bob's path" passes bob and both of them.
TEST_F(RouteGuard, ChecksByCaller) {
  using Check = std::function<kx_app_lib::error::Result<guard::Caller>(const SessionState&)>;
  const auto bob_id = UserId::user(static_cast<std::uint64_t>(bob.id));
  struct Case {
    const char* name;
    Check check;
    // no session, bob, eve (another user), admin without the flag, admin with it
    std::array<Outcome, 5> expected;
  };
  constexpr auto P = Outcome::Pass, N = Outcome::NoSession, R = Outcome::Refused;
  const std::vector<Case> cases{
      {"logged in", [&](const SessionState& s) { return guard::require_login(s, db); }, {N, P, P, P, P}},
      {"bob's path", [&](const SessionState& s) { return guard::require_user(s, db, bob_id); }, {N, P, R, P, P}},
      {"lab user", [&](const SessionState& s) { return guard::require_user(s, db, UserId::lab()); }, {N, R, R, P, P}},
      {"admin route", [&](const SessionState& s) { return guard::require_admin(s, db); }, {N, R, R, P, P}},
      {"admin route with flag",
       [&](const SessionState& s) { return guard::require_admin(s, db, Permission::UpdateApplication); },
       {N, R, R, R, P}},
      {"flag nobody holds",
       [&](const SessionState& s) { return guard::require_admin(s, db, Permission::ModifyLibraries); },
       {N, R, R, R, R}},
      {"bob's private row, read",
       [&](const SessionState& s) { return guard::require_row(s, db, bob.id, false, RowAccess::Read); },
       {N, P, R, P, P}},
      {"bob's public row, read",
       [&](const SessionState& s) { return guard::require_row(s, db, bob.id, true, RowAccess::Read); },
       {N, P, P, P, P}},
      {"bob's public row, change",
       [&](const SessionState& s) { return guard::require_row(s, db, bob.id, true, RowAccess::Change); },
       {N, P, R, P, P}},
      {"ownerless row, change",
       [&](const SessionState& s) { return guard::require_row(s, db, std::nullopt, true, RowAccess::Change); },
       {N, R, R, P, P}},
  };
  // The order must match each expected array: empty session, bob, eve, the admin without the flag,
  // then the admin with it.
  const std::array<SessionState, 5> sessions{SessionState{}, session_of(bob), session_of(eve), session_of(plain_admin),
                                             session_of(admin)};
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      EXPECT_EQ(outcome(c.check(sessions[i])), c.expected[i]) << c.name << ", caller " << i;
    }
  }
}

// A later check reads the stored role and the account's existence, not what the session recorded
// at login.
TEST_F(RouteGuard, RightsAreReadAtEachRequest) {
  // The session says admin; the stored role has since been lowered.
  const auto session = session_of(admin);
  ASSERT_TRUE(guard::require_admin(session, db));
  ASSERT_TRUE(db.execute("UPDATE \"user\" SET \"role\" = 1 WHERE \"id\" = ?", {admin.id}));
  EXPECT_EQ(outcome(guard::require_admin(session, db)), Outcome::Refused);
  // A deleted account holds nothing.
  ASSERT_TRUE(db.execute("DELETE FROM \"user_permissions\" WHERE \"user_id\" = ?", {bob.id}));
  const auto bob_session = session_of(bob);
  ASSERT_TRUE(db.execute("DELETE FROM \"user\" WHERE \"id\" = ?", {bob.id}));
  // A session whose user row is gone is Refused, not NoSession.
  EXPECT_EQ(outcome(guard::require_login(bob_session, db)), Outcome::Refused);
}

// Flags on a role-1 user are held by that caller, yet require_admin still refuses them for not
// being an administrator.
TEST_F(RouteGuard, AFlagGrantedToAStandardUserCountsButNeverMakesAnAdministrator) {
  using P = kx_entity::user_permissions::Model;
  kx_entity::user_permissions::ActiveModel row;
  row.set(&P::can_modify_recipes, true);
  row.set(&P::can_update_application, true);
  row.set(&P::user_id, bob.id);
  ASSERT_TRUE(kx_db::insert(db, row));
  const auto caller = guard::require_user(session_of(bob), db, UserId::user(static_cast<std::uint64_t>(bob.id)));
  ASSERT_TRUE(caller);
  EXPECT_TRUE(guard::holds(*caller, Permission::ModifyRecipes));
  // ModifyLibraries was not set in bob's row, so it is not held.
  EXPECT_FALSE(guard::holds(*caller, Permission::ModifyLibraries));
  EXPECT_EQ(outcome(guard::require_admin(session_of(bob), db, Permission::UpdateApplication)), Outcome::Refused);
  // Eve holds no row: no flag.
  const auto eve_caller = guard::require_login(session_of(eve), db);
  ASSERT_TRUE(eve_caller);
  EXPECT_FALSE(guard::holds(*eve_caller, Permission::ModifyRecipes));
}

// A "uid" value that is not JSON yields SessionGetError, a different error from the
// UserSessionNotFound of a missing login.
TEST_F(RouteGuard, UnreadableSessionIsASessionError) {
  SessionState session{{"uid", "not json"}};
  const auto result = guard::require_login(session, db);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<kx_app_lib::error::SessionGetError>(result.error().value()));
}

// A refused flag check must leave user_permissions without a row for the administrator who lacked
// one.
TEST_F(RouteGuard, GuardChangesNothing) {
  // An administrator without a permissions row is refused a flag, and no row is made for them.
  auto other_admin = insert_user(db, "root3", 2);
  EXPECT_EQ(outcome(guard::require_admin(session_of(other_admin), db, Permission::UpdateApplication)),
            Outcome::Refused);
  EXPECT_EQ(kx_app_lib::testing::count_rows(
                db, "SELECT count(*) FROM user_permissions WHERE user_id = " + std::to_string(other_admin.id)),
            0);
}

// Both a missing and an unparseable issue time count as no session rather than a refusal.
TEST_F(RouteGuard, ASessionWithoutItsIssueTimeIsNoSession) {
  SessionState session = session_of(bob);
  session.erase(std::string(session_values::kIssuedAt));
  EXPECT_EQ(outcome(guard::require_login(session, db)), Outcome::NoSession);
  session[std::string(session_values::kIssuedAt)] = "soon";
  EXPECT_EQ(outcome(guard::require_login(session, db)), Outcome::NoSession);
}

// A stored locked = 1 gives Refused, the same outcome as the deleted account above.
TEST_F(RouteGuard, ALockedAccountIsRefusedLikeAMissingOne) {
  const auto session = session_of(bob);
  ASSERT_TRUE(db.execute("UPDATE \"user\" SET \"locked\" = 1 WHERE \"id\" = ?", {bob.id}));
  EXPECT_EQ(outcome(guard::require_login(session, db)), Outcome::Refused);
}

// ---- with the request: the accounts registry and the state's clock ----

namespace accounts = kx_app_lib::state::accounts;
namespace http = kx_app_lib::server::http;
using kx_app_lib::testing::TestClock;
using kx_app_lib::web::users::user_info::SetUserInfoRequestPayload;

// Adds an AppState whose UTC clock is the test clock. Checks go through an http::Exchange carrying
// the request data, so the guard can use the state's accounts registry and clock.
class RouteGuardWithState : public RouteGuard {
 protected:
  TestClock clock;
  // An immediately invoked lambda lets the host services take the test clock before AppState is
  // built; clock is declared first so it already exists here.
  kx_app_lib::state::AppState state = [this] {
    auto host = kx_app_lib::state::HostServices::system();
    host.utc_clock = clock.clock();
    return kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 16, host);
  }();
  // data refers to state, so it must be declared after it.
  http::RequestData data{std::nullopt, std::nullopt, state};
  http::Request request{boost::beast::http::verb::get, "/api/users", 11};

  // Stamps the session with the test clock's current time as its issue time.
  SessionState login(const kx_entity::user::Model& row) {
    SessionState session;
    session_values::store(session, kx_app_lib::web::auth::User::from(row), clock.now());
    return session;
  }
  kx_app_lib::error::Result<guard::Caller> check_login(const SessionState& session) {
    const http::Exchange exchange{request, "http", {}, session, false, &data, true};
    return guard::require_login(exchange, db);
  }
  kx_app_lib::error::Result<guard::Caller> check_admin(const SessionState& session,
                                                       std::optional<Permission> permission = std::nullopt) {
    const http::Exchange exchange{request, "http", {}, session, false, &data, true};
    return guard::require_admin(exchange, db, permission);
  }
  // Changes role and lock through the accounts registry, so both its kept accounts and its
  // subscribers see the change; a nullopt leaves that field as it is.
  void change_info(std::int32_t id, std::optional<std::uint8_t> role, std::optional<bool> locked) {
    SetUserInfoRequestPayload change;
    change.info.role = role;
    change.info.locked = locked;
    ASSERT_TRUE(accounts::update_info(state.accounts(), change, id, nullptr, db));
  }
};

TEST_F(RouteGuardWithState, ASessionEndsWithItsMaximumAgeAPasswordChangeOrALock) {
  const auto session = login(bob);
  // A session exactly kSessionMaxAge old still passes; one nanosecond more ends it.
  clock.advance(accounts::kSessionMaxAge);
  EXPECT_EQ(outcome(check_login(session)), Outcome::Pass) << "exactly the maximum age";
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(outcome(check_login(session)), Outcome::NoSession) << "older than a login lasts";

  // A login from more than a minute ahead of the clock (the clock was set back) cannot be aged.
  auto ahead = login(eve);
  // Going back two minutes leaves eve's issue time more than a minute in the future. The clock is
  // restored afterwards so the later logins are stamped normally.
  clock.advance(-std::chrono::minutes(2));
  EXPECT_EQ(outcome(check_login(ahead)), Outcome::NoSession);
  clock.advance(std::chrono::minutes(2));

  const auto before = login(eve);
  // The one-second gap puts the password change strictly after the issue time of before.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(accounts::change_password(state.accounts(), "eve", "Newpass1!", nullptr, db, clock.clock()));
  EXPECT_EQ(outcome(check_login(before)), Outcome::NoSession) << "issued before the password changed";
  EXPECT_EQ(outcome(check_login(login(eve))), Outcome::Pass) << "a login after the change";

  const auto admin_session = login(admin);
  ASSERT_EQ(outcome(check_admin(admin_session)), Outcome::Pass);
  // Locking refuses the session and unlocking lets the same session pass again, so a lock does not
  // end sessions the way a password change does.
  change_info(admin.id, std::nullopt, true);
  EXPECT_EQ(outcome(check_login(admin_session)), Outcome::Refused) << "locked";
  change_info(admin.id, std::nullopt, false);
  EXPECT_EQ(outcome(check_login(admin_session)), Outcome::Pass) << "unlocked";
}

// The first check loads the admin's account into the registry. Renaming both tables afterwards
// shows that later checks are answered without reading them.
TEST_F(RouteGuardWithState, AccountsAreReadOnceThenKeptAndRefreshedByTheirChanges) {
  const auto session = login(admin);
  ASSERT_EQ(outcome(check_admin(session, Permission::UpdateApplication)), Outcome::Pass);
  // The tables are out of reach now: the guard answers from memory.
  ASSERT_TRUE(db.execute("ALTER TABLE \"user\" RENAME TO \"user_away\""));
  ASSERT_TRUE(db.execute("ALTER TABLE \"user_permissions\" RENAME TO \"user_permissions_away\""));
  EXPECT_EQ(outcome(check_admin(session, Permission::UpdateApplication)), Outcome::Pass);
  // The names are restored so that the registry's updates below can write to the tables.
  ASSERT_TRUE(db.execute("ALTER TABLE \"user_away\" RENAME TO \"user\""));
  ASSERT_TRUE(db.execute("ALTER TABLE \"user_permissions_away\" RENAME TO \"user_permissions\""));

  // Each change through the registry is seen at the next request.
  kx_app_lib::web::users::user_permissions::Permissions flags;
  flags.can_update_application = false;
  // With can_update_application cleared, the flagged check is refused while the plain admin check
  // still passes.
  ASSERT_TRUE(accounts::update_permissions(state.accounts(), admin.id, flags, db));
  EXPECT_EQ(outcome(check_admin(session, Permission::UpdateApplication)), Outcome::Refused);
  EXPECT_EQ(outcome(check_admin(session)), Outcome::Pass);
  // Lowering the role to 1 ends admin access but leaves the login valid.
  change_info(admin.id, 1, std::nullopt);
  EXPECT_EQ(outcome(check_admin(session)), Outcome::Refused);
  EXPECT_EQ(outcome(check_login(session)), Outcome::Pass);
}

// Only three of the four changes are published, because the first sets bob's role and lock to the
// values they already have.
TEST_F(RouteGuardWithState, ChangesArePublishedOnlyWhenTheyEndSessionsOrChangeRights) {
  std::vector<accounts::AccountChange> seen;
  // The subscription lasts as long as this handle; assigning an empty value below unsubscribes.
  auto subscription = state.accounts().subscribe([&](const accounts::AccountChange& c) { seen.push_back(c); });
  change_info(bob.id, 1, false);  // as it was: nothing changes
  change_info(bob.id, 2, std::nullopt);
  change_info(bob.id, std::nullopt, true);
  ASSERT_TRUE(accounts::change_password(state.accounts(), "bob", "Newpass1!", nullptr, db, clock.clock()));
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_TRUE(seen[0].role && !seen[0].lock && seen[0].user_id == bob.id);
  EXPECT_TRUE(seen[1].lock && !seen[1].role);
  // The password change is the published change whose ends_sessions() is checked as true.
  EXPECT_TRUE(seen[2].password && seen[2].ends_sessions());
  subscription = {};
  change_info(bob.id, 1, std::nullopt);
  EXPECT_EQ(seen.size(), 3U) << "no longer subscribed";
}

}  // namespace
}  // namespace route_guard_test
