/*
 * Tests the log-event paging parameters and the system log queries against a temporary database.
 * The parameter tests call the system and user query parsers and the offset helper directly. The
 * fixture tests log five events through a stepped test clock and keep their ids in insertion
 * order. They then read those rows back as pages, per-user lists, aged lists, CSV exports and
 * deletions. Expected results are written as orders of those ids, so each check depends on the
 * fixture's insertion order and one-second spacing.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/db/paging/paging.h"
#include "kx-core/kx-app-lib/db/system/system_log.h"
#include "kx-core/kx-app-lib/db/system/system_log_json.h"
#include "kx-core/kx-app-lib/db/user/listing.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-entity/log_event_json.h"

namespace system_log_test {
namespace {

using namespace kx_app_lib::db;
using kx_app_lib::testing::count_rows;
using kx_app_lib::testing::insert_user;
using kx_app_lib::testing::TestClock;
using kx_app_lib::web::pagination::PaginationRequestQuery;
using kx_app_lib::web::pagination::SortOrder;
using kx_db::testing::Database;
using LogColumn = kx_entity::log_event::Column;
using namespace std::chrono_literals;

// Each case feeds one optional query to both parsers. A missing or zero page becomes 1 and a
// missing page size becomes 20. Sizes are held within 10 to 100, so 5 gives 10, 500 gives 100 and
// 55 stays 55. Order 0 means ascending, while an absent order, 1 or 2 mean descending. Sort keys
// match case-sensitively, and an unknown key falls back to the timestamp.
TEST(PagingParameters, PageSizeOrderAndColumnFollowTheQuery) {
  struct Case {
    const char* name;
    std::optional<PaginationRequestQuery> query;
    std::uint64_t page;
    std::uint64_t per_page;
    SortOrder order;
    LogColumn system_column;
    LogColumn user_column;
  };
  // Builds a query from the four fields the cases vary; the fifth field is always left empty.
  const auto q = [](std::optional<std::uint64_t> page, std::optional<std::uint64_t> per_page,
                    std::optional<std::string> key, std::optional<std::uint64_t> order) {
    return PaginationRequestQuery{page, per_page, std::move(key), order, std::nullopt};
  };
  const auto D = SortOrder::Descending;
  const auto A = SortOrder::Ascending;
  for (const Case& c : {
           // A missing query and a query with every field empty give the same defaults.
           Case{"no query", std::nullopt, 1, 20, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"empty query", q({}, {}, {}, {}), 1, 20, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"page 0", q(0, 5, {}, {}), 1, 10, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"page 1", q(1, 10, {}, {}), 1, 10, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"page 7, 500 per page", q(7, 500, {}, {}), 7, 100, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"largest page", q(UINT64_MAX, UINT64_MAX, {}, {}), UINT64_MAX, 100, D, LogColumn::Timestamp,
                LogColumn::Timestamp},
           Case{"per page 0", q({}, 0, {}, {}), 1, 10, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"per page 55", q({}, 55, {}, 0), 1, 55, A, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"order 1", q({}, {}, {}, 1), 1, 20, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"order 2", q({}, {}, {}, 2), 1, 20, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"event", q({}, {}, "event", {}), 1, 20, D, LogColumn::Event, LogColumn::Event},
           Case{"detail", q({}, {}, "detail", {}), 1, 20, D, LogColumn::Timestamp, LogColumn::Detail},
           Case{"Event", q({}, {}, "Event", {}), 1, 20, D, LogColumn::Timestamp, LogColumn::Timestamp},
           Case{"id", q({}, {}, "id", {}), 1, 20, D, LogColumn::Timestamp, LogColumn::Timestamp},
       }) {
    // The system parser accepts "event" but not "detail", so the "detail" case sorts the system
    // log by timestamp.
    const auto system = system::parse_system_log_event_query_params(c.query);
    EXPECT_EQ(system.page, c.page) << c.name;
    EXPECT_EQ(system.per_page, c.per_page) << c.name;
    EXPECT_EQ(system.sort_order, c.order) << c.name;
    EXPECT_EQ(system.sort_key, c.system_column) << c.name;
    // The user parser also accepts "detail"; its sort order is not compared in this loop.
    const auto user = user::parse_log_event_query_params(c.query);
    EXPECT_EQ(user.sort_key, c.user_column) << c.name;
    EXPECT_EQ(user.page, c.page) << c.name;
    EXPECT_EQ(user.per_page, c.per_page) << c.name;
  }
}

// An offset is (page - 1) × per_page, with page 0 treated as page 1. It saturates at INT64_MAX
// because SQLite takes OFFSET as a signed 64-bit integer.
TEST(PagingParameters, OffsetsSaturateAtSqlitesLimit) {
  EXPECT_EQ(paging::offset(1, 20), 0);
  EXPECT_EQ(paging::offset(0, 20), 0);
  EXPECT_EQ(paging::offset(3, 20), 40);
  EXPECT_EQ(paging::offset(UINT64_MAX, 100), INT64_MAX);
  EXPECT_EQ(paging::offset(std::uint64_t{1} << 62, 2), INT64_MAX - 1);  // the last offset that fits
  // Here (2^62 + 1 - 1) × 2 is 2^63, one past INT64_MAX, so the result saturates.
  EXPECT_EQ(paging::offset((std::uint64_t{1} << 62) + 1, 2), INT64_MAX);
  // Here 2^61 × 2 = 2^62, well inside the range, so the product is returned unchanged.
  EXPECT_EQ(paging::offset((std::uint64_t{1} << 61) + 1, 2), std::int64_t{1} << 62);
  // count_statement joins its parts with a line break followed by twelve spaces.
  EXPECT_EQ(paging::count_statement({"a", "b"}), "a\n            b");
}

// Ann and Bob, and five rows a second apart: Ann's login, Bob's failed login with a detail,
// a system event, Ann's logout, a system event.
struct SystemLogFixture : ::testing::Test {
  // Member order matters: `db` binds to this database, and ann and bob are inserted through `db`
  // while the fixture is constructed.
  Database database;
  kx_db::Connection& db = database.db();
  // The events are stamped with this clock. SetUp advances it one second after each event, so row
  // n stands n seconds after row 0.
  TestClock time;
  kx_entity::user::Model ann = insert_user(db, "ann");
  kx_entity::user::Model bob = insert_user(db, "bob");
  // Row ids in insertion order; the tests write every expected order as indexes into this vector.
  std::vector<std::int32_t> ids;

  void SetUp() override {
    using log_event::LogEvent;
    using log_event::SystemLogEvent;
    using log_event::UserLogEvent;
    // The events mix user and system kinds with a null detail, a detail holding a comma and
    // quotes, and a two-line detail, which the sort, JSON and CSV checks rely on.
    for (const LogEvent& event : {
             LogEvent{UserLogEvent{ann.id, log_event::UserLogEventType::Login, std::nullopt}},
             LogEvent{UserLogEvent{bob.id, log_event::UserLogEventType::FailedLoginAttempt, "b, \"x\""}},
             LogEvent{SystemLogEvent{log_event::SystemLogEventType::RecipeFailed, "line1\nline2"}},
             LogEvent{UserLogEvent{ann.id, log_event::UserLogEventType::Logout, "a"}},
             LogEvent{SystemLogEvent{log_event::SystemLogEventType::RecipeCompleted, std::nullopt}},
         }) {
      // log() returns the inserted row or a database error. The assertion ends SetUp on the first
      // failure, and gtest then skips the test body, so no test indexes a short ids vector.
      auto row = log_event::log(event, db, time.clock());
      ASSERT_TRUE(row.has_value()) << kx_db::to_string(row.error());
      ids.push_back(row->id);
      time.advance(1s);
    }
  }

  // Runs the system parser and get_system_logs and checks the total, the pair's second member,
  // against expected_total. It returns only the row ids, in page order. On a database error it
  // records the failure and returns an empty list.
  std::vector<std::int32_t> system_page(std::optional<PaginationRequestQuery> query, std::int32_t expected_total = 5) {
    auto page = system::get_system_logs(system::parse_system_log_event_query_params(query), db);
    EXPECT_TRUE(page.has_value()) << kx_db::to_string(page.error());
    if (!page) return {};
    EXPECT_EQ(page->second, expected_total);
    std::vector<std::int32_t> out;
    for (const auto& row : page->first) out.push_back(row.id);
    return out;
  }
};

TEST_F(SystemLogFixture, PagesListEveryKindInTheAskedOrderWithUserNames) {
  using V = std::vector<std::int32_t>;
  const auto q = [](std::optional<std::uint64_t> page, std::optional<std::string> key,
                    std::optional<std::uint64_t> order) {
    // Pages of 10 hold all five fixture rows, so page 1 shows the whole order and page 2 is empty.
    return PaginationRequestQuery{page, 10, std::move(key), order, std::nullopt};
  };
  // With no query the default is newest first, so the ids run from 4 down to 0.
  EXPECT_EQ(system_page(std::nullopt), (V{ids[4], ids[3], ids[2], ids[1], ids[0]}));
  EXPECT_EQ(system_page(q(1, {}, 0)), (V{ids[0], ids[1], ids[2], ids[3], ids[4]}));
  // "event" texts: failed login attempt, login, logout, recipe completed, recipe failed.
  EXPECT_EQ(system_page(q(1, "event", 0)), (V{ids[1], ids[0], ids[3], ids[4], ids[2]}));
  // "detail" is not a system sort key, so this falls back to timestamp ascending.
  EXPECT_EQ(system_page(q(1, "detail", 0)), (V{ids[0], ids[1], ids[2], ids[3], ids[4]}));
  // Page 2 starts at offset 10, past the five rows. The page is empty while the total stays 5.
  EXPECT_EQ(system_page(q(2, {}, {})), V{});
  // The largest page saturates its offset instead of overflowing, and still yields an empty page
  // rather than an error.
  EXPECT_EQ(system_page(q(UINT64_MAX, {}, {})), V{});

  auto page = system::get_system_logs(system::parse_system_log_event_query_params(q(1, {}, 0)), db);
  ASSERT_TRUE(page.has_value());
  const auto& rows = page->first;
  // Rows carry the user name joined from the user table. The system event in row 2 has kind 1 and
  // no user id or name.
  EXPECT_EQ(rows[0].username, "ann");
  EXPECT_EQ(rows[1].username, "bob");
  EXPECT_EQ(rows[2].username, std::nullopt);
  EXPECT_EQ(rows[2].kind, 1);
  EXPECT_EQ(rows[2].user_id, std::nullopt);
  // The JSON keeps the field order id, kind, event, detail, timestamp, user_id, username. It
  // writes a missing detail as null and the timestamp with a Z suffix.
  EXPECT_EQ(kx_json::to_text(rows[0]), R"({"id":)" + std::to_string(ids[0]) +
                                           R"(,"kind":0,"event":"login","detail":null,"timestamp":"2026-03-01T09:00:00Z","user_id":)" +
                                           std::to_string(ann.id) + R"(,"username":"ann"})");
  EXPECT_EQ(kx_json::to_text(rows[4]),
            R"({"id":)" + std::to_string(ids[4]) +
                R"(,"kind":1,"event":"recipe completed","detail":null,"timestamp":"2026-03-01T09:00:04Z","user_id":null,"username":null})");
}

TEST_F(SystemLogFixture, OnePageHoldsAtMostPerPageRows) {
  // Twenty extra system events, logged through event.log(db) without the test clock, bring the
  // total to 25.
  for (int i = 0; i < 20; ++i) {
    const log_event::SystemLogEvent event{log_event::SystemLogEventType::RecipeFailed, std::nullopt};
    ASSERT_TRUE(event.log(db).has_value());
  }
  auto first = system_page(PaginationRequestQuery{1, 10, {}, 0, {}}, 25);
  // Page 3 of size 10 starts at offset 20, leaving 25 - 20 = 5 rows.
  auto third = system_page(PaginationRequestQuery{3, 10, {}, 0, {}}, 25);
  EXPECT_EQ(first.size(), 10u);
  EXPECT_EQ(third.size(), 5u);
  // The ascending first page still opens with the fixture's first row, so the added rows sort
  // after it.
  EXPECT_EQ(first.front(), ids[0]);
}

TEST_F(SystemLogFixture, AUsersLogListsOnlyTheirRowsWithTheirCount) {
  // Lists only rows with the given user id, and the count covers that user's rows alone.
  const auto page = [&](std::int32_t user, std::optional<PaginationRequestQuery> query) {
    auto rows = user::get_user_log_events_from_db(user, user::parse_log_event_query_params(query), db);
    EXPECT_TRUE(rows.has_value()) << kx_db::to_string(rows.error());
    std::vector<std::int32_t> out;
    for (const auto& row : rows->first) out.push_back(row.id);
    return std::pair{out, rows->second};
  };
  using V = std::vector<std::int32_t>;
  // Ann owns rows 0 and 3; newest first gives 3, then 0.
  EXPECT_EQ(page(ann.id, std::nullopt), (std::pair{V{ids[3], ids[0]}, 2}));
  // A NULL detail sorts first in ascending order.
  EXPECT_EQ(page(ann.id, PaginationRequestQuery{{}, {}, "detail", 0, {}}), (std::pair{V{ids[0], ids[3]}, 2}));
  // Bob has one row. Page 2 at the default size of 20 starts past it, giving no rows but a count
  // of 1.
  EXPECT_EQ(page(bob.id, PaginationRequestQuery{2, {}, {}, {}, {}}), (std::pair{V{}, 1}));
  // An unknown user is not an error: the result is no rows and a count of 0.
  EXPECT_EQ(page(999, std::nullopt), (std::pair{V{}, 0}));
}

TEST_F(SystemLogFixture, TheAgedListHoldsRowsOlderThanThePurgeAge) {
  // The rows stand at 09:00:00 … 09:00:04. With a purge age of 30 days, "now" is set so the
  // cut-off falls at 09:00:02: the rows before it are aged, the one on it is not.
  const auto aged_ids = [&](std::optional<std::int32_t> days) {
    // Makes sure the single settings row with id 1 exists before each update; OR IGNORE leaves an
    // existing row in place.
    EXPECT_TRUE(db.execute("INSERT OR IGNORE INTO app_settings (id) VALUES (1)").has_value());
    if (days) EXPECT_TRUE(db.execute("UPDATE app_settings SET log_file_purge_days = ?", {*days}).has_value());
    else EXPECT_TRUE(db.execute("UPDATE app_settings SET log_file_purge_days = NULL").has_value());
    // Returns the aged rows and the purge age it used. The ids are sorted because the order of the
    // aged list is not part of the check.
    auto aged = system::get_aged_system_logs(db, "code", time.clock());
    EXPECT_TRUE(aged.has_value()) << kx_db::to_string(aged.error());
    std::vector<std::int32_t> out;
    for (const auto& row : aged->first) out.push_back(row.id);
    std::sort(out.begin(), out.end());
    return std::pair{out, aged->second};
  };
  using V = std::vector<std::int32_t>;
  // Now minus 30 days lands exactly on row 2's timestamp.
  time.set(kx_app_lib::testing::kEpoch + 2s + std::chrono::days{30});
  EXPECT_EQ(aged_ids(30), (std::pair{V{ids[0], ids[1]}, 30}));
  // A NULL setting falls back to 30 days, and 30 is also what the pair reports.
  EXPECT_EQ(aged_ids(std::nullopt), (std::pair{V{ids[0], ids[1]}, 30}));  // the default age
  // One nanosecond later the cut-off has passed row 2, so row 2 now counts as older. The
  // comparison is strict and finer than a second.
  time.advance(1ns);
  EXPECT_EQ(aged_ids(30), (std::pair{V{ids[0], ids[1], ids[2]}, 30}));
  // With 31 days the cut-off falls a day before every row.
  EXPECT_EQ(aged_ids(31), (std::pair{V{}, 31}));
  // An age of 0 puts the cut-off at now, after all five rows.
  EXPECT_EQ(aged_ids(0), (std::pair{V{ids[0], ids[1], ids[2], ids[3], ids[4]}, 0}));
  // A negative age returns no rows, and the age is reported as given.
  EXPECT_EQ(aged_ids(-1), (std::pair{V{}, -1}));
  // An age too large for the clock yields no rows rather than an error.
  EXPECT_EQ(aged_ids(INT32_MAX), (std::pair{V{}, INT32_MAX}));
  EXPECT_EQ(aged_ids(130'000), (std::pair{V{}, 130'000}));  // before 1678: past the clock's range
  EXPECT_EQ(aged_ids(1), (std::pair{V{ids[0], ids[1], ids[2], ids[3], ids[4]}, 1}));
}

TEST_F(SystemLogFixture, TheCsvExportQuotesWhatItMustAndEndsLinesWithLineFeeds) {
  // An empty id list gives an empty string, without even the header line.
  auto none = system::download_system_logs_to_csv({}, db);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");
  // Ids that match no row also give an empty string without a header.
  auto unknown = system::download_system_logs_to_csv({999, 1000}, db);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, "");

  auto one = system::download_system_logs_to_csv({ids[0]}, db);
  ASSERT_TRUE(one.has_value());
  // A missing detail becomes an empty last field, and every line, the last included, ends with a
  // single line feed.
  EXPECT_EQ(*one, "timestamp,event,username,detail\n2026-03-01T09:00:00Z,login,ann,\n");

  // Rows come out oldest first, which is also id order, rather than in list order. A repeated id
  // is written once and an unknown id is skipped.
  auto several = system::download_system_logs_to_csv({ids[2], ids[1], ids[1], 999}, db);
  ASSERT_TRUE(several.has_value());
  // A field holding a comma, a quote or a line break is wrapped in quotes, with inner quotes
  // doubled. A system event gets an empty username field.
  EXPECT_EQ(*several,
            "timestamp,event,username,detail\n"
            "2026-03-01T09:00:01Z,failed login attempt,bob,\"b, \"\"x\"\"\"\n"
            "2026-03-01T09:00:02Z,recipe failed,,\"line1\nline2\"\n");
}

TEST_F(SystemLogFixture, DeletionTakesTheRowsThatExist) {
  // The duplicate of ids[0] and the unknown 999 are not counted; the result is the number of rows
  // actually removed.
  auto deleted = system::delete_log_events({ids[0], ids[2], 999, ids[0]}, db);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, 2);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event"), 3);
  auto nothing = system::delete_log_events({}, db);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(*nothing, 0);
}

TEST_F(SystemLogFixture, IdListsPastTheParameterLimitExportAndDeleteWhole) {
  // Adds 40,000 system rows through a recursive CTE, with no user and no detail, for 40,005 rows
  // in all.
  ASSERT_TRUE(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                         "INSERT INTO log_event (kind, event, timestamp) SELECT 1, 'recipe failed', "
                         "'2026-01-01T00:00:00+00:00' FROM n")
                  .has_value());
  std::vector<std::int32_t> all;
  // Asks for ids 1 to 40,100, more than SQLite's default limit of 32,766 host parameters. One
  // statement binding a parameter per id would exceed that limit. The list covers every row only
  // if the ids run from 1.
  for (std::int32_t id = 1; id <= 40'100; ++id) all.push_back(id);
  auto csv = system::download_system_logs_to_csv(all, db);
  ASSERT_TRUE(csv.has_value()) << kx_db::to_string(csv.error());
  // 40,007 line feeds: one for the header, one per row, and one more inside row 2's two-line
  // detail.
  EXPECT_EQ(std::count(csv->begin(), csv->end(), '\n'), 1 + 40'005 + 1);  // header, rows, one detail's line break
  auto deleted = system::delete_log_events(all, db);
  ASSERT_TRUE(deleted.has_value()) << kx_db::to_string(deleted.error());
  // Every row is removed; the 95 ids past the last row are ignored.
  EXPECT_EQ(*deleted, 40'005);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event"), 0);
}

}  // namespace
}  // namespace system_log_test
