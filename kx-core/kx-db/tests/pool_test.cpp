/*
 * Tests the connection pool and the parsing of database URLs. path_from_url turns a sqlite URL
 * into a file path, or refuses it with a Connection error. Pool::open hands out at most
 * max_connections connections through acquire, which waits up to acquire_timeout. Each test copies
 * its own fresh database, so no rows are shared between tests, and the tests expect a connection
 * to go back to the pool when its acquired handle is destroyed.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-db/transaction.h"

namespace pool_test {
namespace {

using kx_db::testing::Database;

// Builds pool options with only the size and the wait changed. The 30 s default wait means only a
// test that passes its own short timeout ever sees acquire give up.
kx_db::PoolOptions options(std::size_t max_connections,
                           std::chrono::milliseconds acquire_timeout = std::chrono::milliseconds(30000)) {
  kx_db::PoolOptions out;
  out.max_connections = max_connections;
  out.acquire_timeout = acquire_timeout;
  return out;
}

TEST(Pools, ConnectionStrings) {
  struct Case {
    const char* url;
    const char* path;  // empty: refused
  };
  for (const Case& c : {Case{"sqlite:////srv/hub/local/app.db", "/srv/hub/local/app.db"},
                        Case{"sqlite:///local/app.db", "local/app.db"}, Case{"sqlite:///", ""},
                        Case{"postgres://db/app", ""}, Case{"/srv/hub/local/app.db", ""}}) {
    auto path = kx_db::path_from_url(c.url);
    // An empty expected path marks a refused URL; ASSERT stops this case before error() could be
    // read from a value.
    if (*c.path == '\0') {
      ASSERT_FALSE(path.has_value()) << c.url;
      EXPECT_EQ(path.error().kind, kx_db::ErrorKind::Connection);
    } else {
      EXPECT_EQ(path.value(), c.path);
    }
  }
}

// Eight threads each insert five rows through at most three connections, so connections must be
// shared and returned: 8 × 5 = 40 rows.
TEST(Pools, ManyThreadsShareAFewConnections) {
  Database database;
  auto pool = kx_db::Pool::open(database.file(), options(3));
  ASSERT_TRUE(pool.has_value()) << kx_db::to_string(pool.error());
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    // t is copied so each thread writes its own number; the pool and the counter are shared by
    // reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto db = pool->acquire();
        // A failed acquire and a failed insert count alike. The handle ends with each loop turn,
        // which returns the connection before the next acquire.
        if (!db || !(*db)->execute("INSERT INTO \"log_event\" (\"detail\") VALUES (?)", {std::to_string(t)})) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(pool->size(), 3u);
  // After all threads joined, every connection the pool made must be back and idle.
  EXPECT_EQ(pool->idle(), pool->size());
  auto db = pool->acquire();
  EXPECT_EQ(kx_db::fetch_integer(**db, "SELECT count(*) FROM \"log_event\""), 40);
}

// With a single connection, the second acquire must get the same connection the dropped handle
// held. The test expects its open BEGIN to be gone and the half-done insert discarded, so the
// count is 0.
TEST(Pools, AConnectionComesBackOutsideAnyTransaction) {
  Database database;
  auto pool = kx_db::Pool::open(database.file(), options(1));
  ASSERT_TRUE(pool.has_value());
  {
    auto db = pool->acquire();
    ASSERT_TRUE((*db)->execute("BEGIN").has_value());
    ASSERT_TRUE((*db)->execute("INSERT INTO \"user\" (\"username\") VALUES ('half')").has_value());
  }
  auto db = pool->acquire();
  EXPECT_FALSE((*db)->in_transaction());
  EXPECT_EQ(kx_db::fetch_integer(**db, "SELECT count(*) FROM \"user\""), 0);
}

TEST(Pools, AcquireWaitsAndThenGivesUp) {
  Database database;
  // One connection and a 20 ms wait keep the refused acquire short.
  auto pool = kx_db::Pool::open(database.file(), options(1, std::chrono::milliseconds(20)));
  ASSERT_TRUE(pool.has_value());
  auto held = pool->acquire();
  ASSERT_TRUE(held.has_value());
  auto refused = pool->acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, kx_db::ErrorKind::Connection);

  // The held handle is moved into another thread and destroyed there, so releasing from a
  // different thread must also free the slot.
  std::thread giver([held = std::move(*held)]() mutable { auto released = std::move(held); });
  giver.join();
  EXPECT_TRUE(pool->acquire().has_value());
}

TEST(Pools, AFileThatCannotBeOpenedIsReportedAtOnce) {
  kx_db::testing::TempDir dir;
  // The folder exists but the file does not; the test expects open_url itself to fail with a
  // Connection error.
  auto pool = kx_db::Pool::open_url("sqlite:///" + (dir.path() / "missing.db").string());
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().kind, kx_db::ErrorKind::Connection);
}

// Four threads each run ten read-then-write increments of one counter; each starts Immediate so
// its read and write cannot interleave with another's, and the total must be exactly 40.
TEST(Pools, ImmediateTransactionsOfTwoConnectionsTakeTurns) {
  Database database;
  auto pool = kx_db::Pool::open(database.file(), options(4));
  ASSERT_TRUE(pool.has_value());
  // Read, compare and write in one step: no increment is lost.
  std::vector<std::thread> threads;
  // The temporary handle is released at the end of this statement, so the threads can use all four
  // connections.
  ASSERT_TRUE((*pool->acquire())->execute("INSERT INTO \"user\" (\"failed_login_count\") VALUES (0)").has_value());
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto db = pool->acquire();
        // tx is declared after db, so it is destroyed first and any rollback runs before the
        // connection goes back to the pool.
        auto tx = kx_db::Transaction::begin(**db, kx_db::TransactionMode::Immediate);
        if (!tx) {
          ++failures;
          continue;
        }
        // There is no WHERE clause because the table holds only the one row inserted above.
        auto count = kx_db::fetch_integer(**db, "SELECT \"failed_login_count\" FROM \"user\"");
        if (!count || !(*db)->execute("UPDATE \"user\" SET \"failed_login_count\" = ?", {*count + 1}) ||
            !tx->commit()) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(kx_db::fetch_integer(**pool->acquire(), "SELECT \"failed_login_count\" FROM \"user\""), 40);
}

}  // namespace
}  // namespace pool_test
