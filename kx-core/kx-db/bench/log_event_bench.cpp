// Writing audit log rows through change sets and reading them back into row records, on one
// thread, against a database file made by the start-up procedure.
//
//   taskset -c 2 build/release/kx-core/kx-db/kx_db_bench_log_event_bench

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-db/create.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/transaction.h"
#include "kx-core/kx-entity/log_event.h"
#include "kx-core/kx-entity/user.h"

namespace {

namespace fs = std::filesystem;
namespace log_event = kx_entity::log_event;

// Owns a temporary root directory, a database made there by maybe_create_database, a connection to
// local/app.db, and one user row whose id every event references. Any failure during setup aborts
// the process.
class BenchDatabase {
 public:
  BenchDatabase() {
    std::string pattern = (fs::temp_directory_path() / "kx-db-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's path.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    // Turns spdlog output off for the whole process before the start-up procedure runs.
    spdlog::set_level(spdlog::level::off);
    auto settings = common::system::SystemSettings::defaults();
    settings.root = root_.string();
    if (!kx_db::maybe_create_database(settings)) std::abort();
    auto db = kx_db::Connection::open(root_ / "local" / "app.db");
    if (!db) std::abort();
    db_.emplace(std::move(*db));
    kx_entity::user::ActiveModel user;
    user.set(&kx_entity::user::Model::username, "bench");
    user_id_ = static_cast<std::int32_t>(kx_db::insert_id(*db_, user).value());
  }
  ~BenchDatabase() {
    // The connection is closed before its directory is removed; errors from the removal are
    // ignored.
    db_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  kx_db::Connection& db() { return *db_; }

  // One audit event as the log writer makes it.
  log_event::ActiveModel event(std::int64_t n) const {
    log_event::ActiveModel row;
    row.set(&log_event::Model::kind, std::uint8_t{0});
    row.set(&log_event::Model::event, "RecipeStarted");
    row.set(&log_event::Model::detail, "recipe " + std::to_string(n) + " started by bench");
    // The timestamp is n seconds after a fixed base plus n mod 1,000,000 microseconds; for
    // example, n = 5 gives base + 5 s + 5 µs. The seconds part makes it different for every n.
    row.set(&log_event::Model::timestamp, kx_entity::Time{std::chrono::seconds{1'700'000'000 + n}} +
                                              std::chrono::microseconds{n % 1'000'000});
    row.set(&log_event::Model::user_id, user_id_);
    return row;
  }

  // Removes every row; the result of the statement is discarded.
  void clear() { (void)db_->execute("DELETE FROM \"log_event\""); }

 private:
  fs::path root_;
  std::optional<kx_db::Connection> db_;
  std::int32_t user_id_ = 0;
};

// A function-local static: all benchmarks share one database, created on first use and removed at
// program exit.
BenchDatabase& database() {
  static BenchDatabase db;
  return db;
}

// Change sets written in one transaction; the new ids only.
void InsertInOneTransaction(benchmark::State& state) {
  auto& bench = database();
  const std::int64_t rows = state.range(0);
  for (auto _ : state) {
    auto tx = kx_db::Transaction::begin(bench.db());
    for (std::int64_t i = 0; i < rows; ++i) {
      if (!kx_db::insert_id(bench.db(), bench.event(i))) state.SkipWithError("insert failed");
    }
    if (!tx->commit()) state.SkipWithError("commit failed");
    // Clearing runs untimed. It still has to happen, or each iteration would insert on top of the
    // previous ones' 100,000 rows.
    state.PauseTiming();
    bench.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(InsertInOneTransaction)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same, each insert reading the stored row back (INSERT … RETURNING).
void InsertReturningInOneTransaction(benchmark::State& state) {
  auto& bench = database();
  const std::int64_t rows = state.range(0);
  for (auto _ : state) {
    auto tx = kx_db::Transaction::begin(bench.db());
    for (std::int64_t i = 0; i < rows; ++i) {
      auto stored = kx_db::insert(bench.db(), bench.event(i));
      if (!stored) state.SkipWithError("insert failed");
      benchmark::DoNotOptimize(stored);
    }
    if (!tx->commit()) state.SkipWithError("commit failed");
    state.PauseTiming();
    bench.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(InsertReturningInOneTransaction)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Every row back into row records.
void ReadAll(benchmark::State& state) {
  auto& bench = database();
  const std::int64_t rows = state.range(0);
  // Filling happens once, outside the timed loop; the clear first ensures exactly `rows` rows are
  // present, which the size check relies on.
  bench.clear();
  {
    auto tx = kx_db::Transaction::begin(bench.db());
    for (std::int64_t i = 0; i < rows; ++i) (void)kx_db::insert_id(bench.db(), bench.event(i));
    (void)tx->commit();
  }
  for (auto _ : state) {
    auto read = kx_db::fetch_all<log_event::Model>(bench.db(), "SELECT * FROM \"log_event\"");
    if (!read || static_cast<std::int64_t>(read->size()) != rows) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  bench.clear();
}
BENCHMARK(ReadAll)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One audit event per job: every insert its own transaction, so each waits for the disk.
void SingleInsertsEachCommitted(benchmark::State& state) {
  auto& bench = database();
  std::int64_t n = 0;
  for (auto _ : state) {
    // No transaction wraps the insert, so SQLite commits each one on its own.
    if (!kx_db::insert_id(bench.db(), bench.event(n++))) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
  bench.clear();
}
// A fixed 200 iterations, timed in wall-clock time because CPU time would leave out the waits for
// the disk.
BENCHMARK(SingleInsertsEachCommitted)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
