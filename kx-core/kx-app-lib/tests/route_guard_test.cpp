// The route guard against a temporary database: checks × callers.

#include <functional>
#include <string>

#include <gtest/gtest.h>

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

void give_flags(kx_db::Connection& db, std::int32_t user_id, bool update_application) {
  using P = kx_entity::user_permissions::Model;
  kx_entity::user_permissions::ActiveModel row;
  row.set(&P::can_update_application, update_application);
  row.set(&P::can_modify_hub_datetime, false);
  row.set(&P::user_id, user_id);
  ASSERT_TRUE(kx_db::insert(db, row));
}

SessionState session_of(const kx_entity::user::Model& row) {
  SessionState session;
  session_values::store(session, kx_app_lib::web::auth::User::from(row));
  return session;
}

enum class Outcome { Pass, NoSession, Refused };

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

  static Outcome outcome(const kx_app_lib::error::Result<guard::Caller>& result) {
    if (result) return Outcome::Pass;
    const auto code = code_of(result.error());
    if (code == ResponseCode::UserSessionNotFound) return Outcome::NoSession;
    EXPECT_EQ(code, ResponseCode::Unauthorized);
    return Outcome::Refused;
  }
};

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
  const std::array<SessionState, 5> sessions{SessionState{}, session_of(bob), session_of(eve), session_of(plain_admin),
                                             session_of(admin)};
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      EXPECT_EQ(outcome(c.check(sessions[i])), c.expected[i]) << c.name << ", caller " << i;
    }
  }
}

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
  EXPECT_EQ(outcome(guard::require_login(bob_session, db)), Outcome::Refused);
}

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
  EXPECT_FALSE(guard::holds(*caller, Permission::ModifyLibraries));
  EXPECT_EQ(outcome(guard::require_admin(session_of(bob), db, Permission::UpdateApplication)), Outcome::Refused);
  // Eve holds no row: no flag.
  const auto eve_caller = guard::require_login(session_of(eve), db);
  ASSERT_TRUE(eve_caller);
  EXPECT_FALSE(guard::holds(*eve_caller, Permission::ModifyRecipes));
}

TEST_F(RouteGuard, UnreadableSessionIsASessionError) {
  SessionState session{{"uid", "not json"}};
  const auto result = guard::require_login(session, db);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<kx_app_lib::error::SessionGetError>(result.error().value()));
}

TEST_F(RouteGuard, GuardChangesNothing) {
  // An administrator without a permissions row is refused a flag, and no row is made for them.
  auto other_admin = insert_user(db, "root3", 2);
  EXPECT_EQ(outcome(guard::require_admin(session_of(other_admin), db, Permission::UpdateApplication)),
            Outcome::Refused);
  EXPECT_EQ(kx_app_lib::testing::count_rows(
                db, "SELECT count(*) FROM user_permissions WHERE user_id = " + std::to_string(other_admin.id)),
            0);
}

}  // namespace
}  // namespace route_guard_test
