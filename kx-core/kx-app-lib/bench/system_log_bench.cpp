// The system log's first page (20 rows, newest first, with the users' names joined) out of
// 100,000 rows, and its deepest page, through the data function and as the same statement run
// bare through SQLite's C interface. "log_event" has no index on "timestamp": every page sorts
// the whole table.
//
//   taskset -c 2 build/release/kx-core/kx-app-lib/kx_app_lib_bench_system_log_bench

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/db/paging/paging.h"
#include "kx-core/kx-app-lib/db/system/system_log.h"
#include "kx-core/kx-db/create.h"

namespace {

namespace fs = std::filesystem;
using kx_app_lib::web::pagination::PaginationRequestQuery;

// The table gets one row per count up to kRows, which the page checks below compare against.
constexpr std::int64_t kRows = 100'000;
constexpr std::uint64_t kPerPage = 20;
// 100,000 / 20 = 5,000. The checks below expect this page, like page 1, to hold a full 20 rows.
constexpr std::uint64_t kDeepestPage = kRows / kPerPage;

// A scratch database in a fresh temporary directory, created with the application's schema and
// filled by one script. Its destructor removes it together with the directory.
class BenchDatabase {
 public:
  BenchDatabase() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the mutable buffer of a
    // std::string. Any failure while setting up aborts the process, because no benchmark could
    // run.
    std::string pattern = (fs::temp_directory_path() / "kx-app-lib-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    // This turns spdlog output off for the whole process, and it does so before the database is
    // created.
    spdlog::set_level(spdlog::level::off);
    auto settings = common::system::SystemSettings::defaults();
    // file() assumes the database is created at root/local/app.db under this root.
    settings.root = root_.string();
    if (!kx_db::maybe_create_database(settings)) std::abort();
    auto db = kx_db::Connection::open(file());
    if (!db) std::abort();
    db_.emplace(std::move(*db));
    // 50 users; 100,000 events, one in ten a system event, stamped a second apart with a
    // fraction, in an order other than their ids'.
    const bool filled =
        db_->execute_script(
               "BEGIN;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
               "INSERT INTO user (username, role) SELECT 'user' || i, 1 FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
               "INSERT INTO log_event (kind, event, detail, timestamp, user_id) SELECT "
               "CASE WHEN i % 10 = 0 THEN 1 ELSE 0 END, "
               "CASE WHEN i % 10 = 0 THEN 'recipe completed' ELSE 'login' END, "
               "'detail of event ' || i, "
               "strftime('%Y-%m-%dT%H:%M:%S', 1700000000 + (i * 7919) % 100000, 'unixepoch') || '.' || "
               "printf('%06d', i) || '+00:00', "
               "CASE WHEN i % 10 = 0 THEN NULL ELSE 1 + i % 50 END FROM n;"
               "COMMIT;")
            .has_value();
    if (!filled) std::abort();
  }
  // The connection is closed before its directory is removed. The error_code overload of
  // remove_all keeps the destructor from throwing.
  ~BenchDatabase() {
    db_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path file() const { return root_ / "local" / "app.db"; }
  kx_db::Connection& db() { return *db_; }

 private:
  fs::path root_;
  std::optional<kx_db::Connection> db_;
};

// A function-local static: it is built on first use, shared by both benchmarks, and destroyed at
// exit.
BenchDatabase& database() {
  static BenchDatabase instance;
  return instance;
}

void BM_SystemLogPage(benchmark::State& state) {
  auto& db = database().db();
  // The query parameters are built once, outside the loop, so only get_system_logs is timed.
  // state.range(0) is the page number given by Arg.
  const auto params = kx_app_lib::db::system::parse_system_log_event_query_params(
      PaginationRequestQuery{static_cast<std::uint64_t>(state.range(0)), kPerPage, std::nullopt, std::nullopt,
                             std::nullopt});
  for (auto _ : state) {
    auto page = kx_app_lib::db::system::get_system_logs(params, db);
    // The page is a pair of rows and total count. A count other than 100,000 or a row count other
    // than 20 marks the run as skipped and stops it.
    if (!page || page->second != kRows || page->first.size() != kPerPage) {
      state.SkipWithError("the page is not what it should be");
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SystemLogPage)->Arg(1)->Arg(kDeepestPage)->Unit(benchmark::kMillisecond);

// The same two statements, prepared once, every column read as SQLite hands it out.
void BM_BareSqlitePage(benchmark::State& state) {
  sqlite3* db = nullptr;
  // A second, read-only connection to the same file, separate from the one the database object
  // holds.
  if (sqlite3_open_v2(database().file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  const std::string count_sql = kx_app_lib::db::paging::count_statement(
      {"SELECT count(*) AS _count", "FROM (SELECT log_event.id AS log_event_id", "FROM log_event) AS anon_1"});
  const std::string page_sql =
      kx_app_lib::db::system::detail::select_with_username() +
      kx_app_lib::db::paging::order_and_page_clause("log_event", "timestamp", kx_app_lib::web::pagination::SortOrder::Descending);
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* page = nullptr;
  if (sqlite3_prepare_v2(db, count_sql.c_str(), -1, &count, nullptr) != SQLITE_OK) std::abort();
  if (sqlite3_prepare_v2(db, page_sql.c_str(), -1, &page, nullptr) != SQLITE_OK) std::abort();
  // The offset is computed once from the page number and the page size.
  const auto offset = kx_app_lib::db::paging::offset(static_cast<std::uint64_t>(state.range(0)), kPerPage);
  for (auto _ : state) {
    // The count statement yields one row. It is stepped once, its single column read, and reset so
    // the next iteration can step it again.
    sqlite3_step(count);
    benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    // Parameter 1 is the page size and parameter 2 the offset, set on each pass after the previous
    // reset.
    sqlite3_bind_int64(page, 1, kPerPage);
    sqlite3_bind_int64(page, 2, offset);
    std::size_t rows = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
      // Seven columns are read per row. A text column is read with sqlite3_column_text and any
      // other type as int64, so a NULL user column reads as 0.
      for (int c = 0; c < 7; ++c) {
        if (sqlite3_column_type(page, c) == SQLITE_TEXT) benchmark::DoNotOptimize(sqlite3_column_text(page, c));
        else benchmark::DoNotOptimize(sqlite3_column_int64(page, c));
      }
      ++rows;
    }
    sqlite3_reset(page);
    // Only the page's row count is checked here; the count statement's value is read but never
    // compared.
    if (rows != kPerPage) state.SkipWithError("the page is not what it should be");
  }
  // Both statements are finalized before the connection is closed, because sqlite3_close refuses a
  // connection that still has unfinalized statements.
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  sqlite3_close(db);
}
BENCHMARK(BM_BareSqlitePage)->Arg(1)->Arg(kDeepestPage)->Unit(benchmark::kMillisecond);

}  // namespace
