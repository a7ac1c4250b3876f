/*
 * Runs the device's housekeeping loop as one coroutine on its own strand. Each pass waits, through
 * a fair select, on the event bus and four intervals on the injected clock. The bus receiver is
 * filtered down to the three events `on_event` handles. The pool is opened once at start and
 * shared through a `shared_ptr`; when it is null, each database step opens a database for that
 * step alone. Work that touches the database is posted to the plain executor, except the time-sync
 * tick, which the loop awaits.
 */
#include "kx-bg/src/bg/worker.h"

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kx-bg/src/bg/monitor.h"
#include "kx-bg/src/bg/recordables.h"
#include "kx-bg/src/bg/time_sync.h"
#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/on_start.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-db/pool.h"

namespace kx_bg::bg {

namespace asio = boost::asio;
using kx_events::events::GlobalEvent;

namespace {

// Logs the outcome either way and returns nothing, so a failed delete never ends the worker.
void clear_device_recordables(const kx_app_lib::state::AppState& state,
                              const kx_events::events::messages::ClearDeviceRecordableMessage& clear) {
  // Built once so both log branches print the same user text.
  const auto user = log::debug_string(clear.user_id);
  if (auto deleted = state.clear_stored_device_recordables(clear.user_id, clear.message)) {
    log::debug(log::target::bg, "Deleted {} device recordables for user_id: {}", *deleted, user);
  } else {
    log::error(log::target::bg, "Error deleting device recordables for user_id: {}, {}", user,
               kx_app_lib::error::debug_string(deleted.error()));
  }
}

void clear_user_recordables(const kx_app_lib::state::AppState& state,
                            const kx_events::events::messages::ClearUserRecordableMessage& clear) {
  // A missing `all` counts as false, so only the listed params are cleared.
  const bool all = clear.all.value_or(false);
  // The user's stored params are cleared through `setup` before the stored recordables are deleted
  // with the same `all` and params.
  state.setup(clear.user_id).clear_stored_user_params(all, clear.params);
  const auto user = log::debug_string(clear.user_id);
  if (auto deleted = state.clear_stored_user_recordables(clear.user_id, all, clear.params)) {
    log::debug(log::target::bg, "Deleted {} user recordables for user_id: {}", *deleted, user);
  } else {
    log::error(log::target::bg, "Error deleting user recordables for user_id: {}, {}", user,
               kx_app_lib::error::debug_string(deleted.error()));
  }
}

// True when the worker is to end.
bool on_event(const kx_app_lib::state::AppState& state, const GlobalEvent& event) {
  if (const auto* clear = event.get_if<GlobalEvent::ClearDeviceRecordables>()) {
    clear_device_recordables(state, clear->message);
  } else if (const auto* clear_user = event.get_if<GlobalEvent::ClearUserRecordables>()) {
    clear_user_recordables(state, clear_user->message);
  } else if (event.is<GlobalEvent::Shutdown>()) {
    // The state is shut down before `true` is returned, so it happens before the loop's
    // `co_return`.
    state.shutdown();
    log::info(log::target::bg, "BgWorker worker shutting down...");
    return true;
  }
  return false;
}

// The events on_event acts on; no other event wakes the worker.
bool worker_wants(const GlobalEvent& event) {
  // Set as the bus receiver's filter in `loop`, so it must match `on_event`: an event handled
  // there but missing here would never arrive.
  return event.is<GlobalEvent::ClearDeviceRecordables>() || event.is<GlobalEvent::ClearUserRecordables>() ||
         event.is<GlobalEvent::Shutdown>();
}

// The worker's pool when it opened at start; otherwise a new attempt for this step alone.
std::optional<kx_db::PooledConnection> connect(const kx_app_lib::state::AppState& state,
                                               const std::shared_ptr<kx_db::Pool>& pool) {
  // Holds a pool opened for this call only; it is destroyed when the function returns.
  std::optional<kx_db::Pool> fresh;
  const kx_db::Pool* source = pool.get();
  // A null pool means opening at start failed. For example, after a failed start, every monitor
  // write that has events opens the database again.
  if (!source) {
    auto opened = state.database();
    if (!opened) {
      log::error(log::target::bg, "Unable to connect to database! {}", kx_app_lib::error::debug_string(opened.error()));
      return std::nullopt;
    }
    fresh.emplace(std::move(*opened));
    source = &*fresh;
  }
  // A failure here is a pool error, so it is printed with `kx_db::debug_string` rather than the
  // app error form.
  auto connection = source->acquire();
  if (!connection) {
    log::error(log::target::bg, "Unable to connect to database! {}", kx_db::debug_string(connection.error()));
    return std::nullopt;
  }
  return std::move(*connection);
}

// The database steps block on SQLite: they run as plain handlers on the runtime's threads,
// beside the loop and never on the worker's strand.
void start_database_step(const asio::any_io_executor& executor, const kx_app_lib::state::AppState& state,
                         std::shared_ptr<kx_db::Pool> pool) {
  // The handler captures a copy of the state and a share of the pool, so both stay alive while it
  // runs after the loop has moved on.
  asio::post(executor, [state, pool = std::move(pool)] {
    auto connection = connect(state, pool);
    if (!connection) return;
    // The reserved users' password and the default registration code both come from this one
    // settings object.
    const auto& settings = *state.settings();
    kx_app_lib::db::on_start(**connection, kx_app_lib::db::user::reserved_users_password(settings),
                             kx_app_lib::db::app_settings::default_registration_code(settings));
  });
}

void write_monitor_events(const asio::any_io_executor& executor, const kx_app_lib::state::AppState& state,
                          std::shared_ptr<kx_db::Pool> pool, kx_app_lib::handlers::HandlerResponse events) {
  // Nothing to write needs no connection (and no failed attempt logged every second).
  if (events.log_events.empty()) return;
  // `mutable` makes the captured `events` non-const inside the handler, where `save_log_events` is
  // called on it.
  asio::post(executor, [state, pool = std::move(pool), events = std::move(events)]() mutable {
    auto connection = connect(state, pool);
    if (!connection) return;
    if (auto saved = events.save_log_events(**connection); !saved) {
      log::error(log::target::bg, "Error monitor_recipe: {}", kx_app_lib::error::debug_string(saved.error()));
    }
  });
}

// The loop takes the worker by value, so the coroutine owns the state, bus and clock for as long
// as it runs.
asio::awaitable<void> loop(BgWorker worker, asio::any_io_executor executor) {
  log::info(log::target::bg, "BgWorker worker starting...");
  // The filter is set before the `BusSource` wraps the receiver, so unwanted events never wake the
  // select.
  worker.bus.receiver.set_filter(&worker_wants);
  runtime::BusSource<GlobalEvent> events(worker.bus.receiver);
  runtime::Interval move_tick(*worker.clock, move_period);
  runtime::Interval monitor_tick(*worker.clock, monitor_period);
  runtime::Interval trim_tick(*worker.clock, trim_period);
  runtime::Interval time_tick(*worker.clock, time_sync_period);

  // The pool stays null when opening fails; it is shared with every posted step and with the time
  // sync.
  std::shared_ptr<kx_db::Pool> pool;
  if (auto opened = worker.state.database()) {
    pool = std::make_shared<kx_db::Pool>(std::move(*opened));
  } else {
    log::error(log::target::bg, "Unable to connect to database! {}", kx_app_lib::error::debug_string(opened.error()));
  }
  // The start step is posted once and not awaited, so the loop starts serving ticks and events
  // beside it.
  start_database_step(executor, worker.state, pool);

  // One policy object is used for every select of the loop.
  runtime::Fair policy;
  for (;;) {
    // The index of `picked` follows the order of the sources: 0 events, 1 move, 2 monitor, 3 trim,
    // 4 time sync.
    auto picked = co_await runtime::select(policy, events, move_tick, monitor_tick, trim_tick, time_tick);
    switch (picked.index()) {
      case 0: {
        const auto& received = std::get<0>(picked);
        if (!received) {
          // `Lagged` is logged and the loop goes on. Any other receive error ends the worker
          // without going through `on_event`.
          if (received.error().status != kx_events::broadcast::RecvStatus::Lagged) co_return;
          log::lagged(log::target::bg, received.error());
          break;
        }
        // `received` holds the event behind two layers, hence `**`.
        if (on_event(worker.state, **received)) co_return;
        break;
      }
      case 1:
        // Runs inline on the strand; nothing else is served until it returns.
        move_stored_values(worker.state);
        break;
      case 2:
        // The recipes are evaluated on the strand; only saving their log events is posted off it.
        write_monitor_events(executor, worker.state, pool, monitor_recipes(worker.state));
        break;
      case 3: {
        const auto trimmed = trim_recordables(worker.state);
        // Logged on every trim, including when both counts are zero.
        log::debug(log::target::bg, "Deleted {} lab recordables and {} sim recordables.", trimmed.lab, trimmed.sim);
        break;
      }
      case 4:
        // Waited for: nothing else is handled until the synchronisation has its outcome.
        co_await time_sync_tick(worker.state, *worker.clock, pool);
        break;
    }
  }
}

}  // namespace

// Takes the caller's executor, runs the loop on a new strand of it, and hands the loop the plain
// executor for posted database steps. Awaiting the spawn with `use_awaitable` makes `run` end when
// the loop ends and passes on any exception it throws.
asio::awaitable<void> BgWorker::run(BgWorker worker) {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::co_spawn(asio::make_strand(executor), loop(std::move(worker), executor), asio::use_awaitable);
}

}  // namespace kx_bg::bg
