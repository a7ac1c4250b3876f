// The route guard's check of a logged-in administrator with a permission flag, as every
// authenticated request makes it: from the stored rows (the check that takes the session alone)
// and from the accounts registry (the check that takes the request).
//
//   taskset -c 2 build/rel/kx-core/kx-app-lib/kx_app_lib_bench_guard_bench

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-db/create.h"

namespace {

namespace fs = std::filesystem;
namespace guard = kx_app_lib::web::guard;
namespace http = kx_app_lib::server::http;

// Sets up a throwaway database in a fresh temporary directory, holding user 1 named root with the
// can_update_application flag set, and deletes the directory when destroyed.
class GuardDatabase {
 public:
  GuardDatabase() {
    std::string pattern = (fs::temp_directory_path() / "kx-app-lib-guard-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the path is read back from pattern; any setup
    // failure aborts.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    // Logging is switched off for the whole process, so nothing is written during setup or the
    // timed loops.
    spdlog::set_level(spdlog::level::off);
    auto settings = common::system::SystemSettings::defaults();
    settings.root = root_.string();
    if (!kx_db::maybe_create_database(settings)) std::abort();
    auto db = kx_db::Connection::open(root_ / "local" / "app.db");
    if (!db) std::abort();
    // Held in an optional so it can be made after the checks and closed before the files are
    // removed.
    db_.emplace(std::move(*db));
    const bool filled = db_->execute_script(
                               "INSERT INTO user (id, username, role, locked) VALUES (1, 'root', 2, 0);"
                               "INSERT INTO user_permissions (user_id, can_update_application) VALUES (1, 1);")
                            .has_value();
    if (!filled) std::abort();
  }
  ~GuardDatabase() {
    // The connection closes first; the error_code overload ignores a failed removal instead of
    // throwing from the destructor.
    db_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  kx_db::Connection& db() { return *db_; }

 private:
  fs::path root_;
  std::optional<kx_db::Connection> db_;
};

// A session carrying user 1, root, matching the id of the row inserted into the database.
kx_app_lib::server::session::SessionState admin_session() {
  kx_app_lib::server::session::SessionState session;
  kx_app_lib::web::auth::session_values::store(session, kx_app_lib::web::auth::User{1, "root", true, false});
  return session;
}

// The database and session are built once before the loop, so only require_admin is timed.
void BM_GuardFromStoredRows(benchmark::State& state) {
  GuardDatabase database;
  const auto session = admin_session();
  for (auto _ : state) {
    auto caller = guard::require_admin(session, database.db(), guard::Permission::UpdateApplication);
    if (!caller) {
      // A refusal stops the run with an error rather than timing the refusal path.
      state.SkipWithError("refused");
      return;
    }
    benchmark::DoNotOptimize(caller);
  }
}
BENCHMARK(BM_GuardFromStoredRows);

void BM_GuardFromRegistry(benchmark::State& state) {
  GuardDatabase database;
  auto app = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 16);
  http::RequestData data{std::nullopt, std::nullopt, app};
  const http::Request request{boost::beast::http::verb::get, "/api/users/1/setups/1", 11};
  const auto session = admin_session();
  // The same session as in the other benchmark, now reached through the exchange that the request
  // overload of require_admin takes.
  const http::Exchange exchange{request, "http", {}, session, false, &data, true};
  for (auto _ : state) {
    auto caller = guard::require_admin(exchange, database.db(), guard::Permission::UpdateApplication);
    if (!caller) {
      state.SkipWithError("refused");
      return;
    }
    benchmark::DoNotOptimize(caller);
  }
}
BENCHMARK(BM_GuardFromRegistry);

}  // namespace
