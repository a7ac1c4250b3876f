/*
 * Implements the shared state's construction and its per-user operations. `with_settings` opens
 * the bus, builds the shared inner record and fills in the device-kinds registry before the handle
 * exists, so every copy sees it. User entries are created on first use through the sharded maps
 * and hand out shared handles. Each operation that removes or clears setup parts stamps the
 * session with the current UTC milliseconds afterwards. Download, update and build-info calls lock
 * only the status part they touch. Database access opens a fresh pool on each call.
 */
#include "kx-core/kx-app-lib/state/app_state.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/system/update_extract.h"
#include "kx-core/common/system/update_install.h"
#include "kx-core/common/system/update_package.h"
#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-devices/src/lib/kinds.h"
#include "kx-core/kx-util/host/system_runner.h"
#include "kx-core/kx-util/network/rpi.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::state {

error::Result<std::string> UserAppState::to_live_stream() const {
  // Built several times a second for a setup of up to 254 devices: each part is written as text
  // where it stands, instead of copying the whole device tree into one ordered document first.
  const auto devices = setup.devices().to_live();
  const auto recipe = setup.recipe().to_live();
  const auto user_params = setup.user_params().to_live();
  const auto pid = setup.pid().to_live();
  // Only the PID conversion can fail. The other three parts are built first and simply dropped
  // when it does.
  if (!pid) return std::unexpected(pid.error());
  const auto timestamp = session.session_timestamp();
  std::string text = R"({"devices":)";
  text += kx_json::compact_text(devices);
  text += R"(,"recipe":)";
  text += kx_json::compact_text(recipe);
  text += R"(,"user_params":)";
  text += kx_json::compact_text(user_params);
  text += R"(,"pid":)";
  text += kx_json::compact_text(*pid);
  text += R"(,"session_timestamp":)";
  // A session without a time stamp is written as JSON null.
  text += timestamp ? fmt::format("{}", *timestamp) : std::string("null");
  text += '}';
  return text;
}

HostServices HostServices::system() {
  // The real runner, the steady clock for time-sync intervals and the UTC clock for time stamps.
  // The Wi-Fi file path is the Pi's default.
  return {std::make_shared<kx_util::host::SystemRunner>(), [] { return std::chrono::steady_clock::now(); },
          db::UtcClock{}, std::filesystem::path(kx_util::network::rpi::kWifiConfigPath)};
}

AppState AppState::create(std::size_t capacity) {
  // The settings file is read anew on each call.
  return with_settings(common::system::SystemSettings::read(), capacity);
}

AppState AppState::with_settings(common::system::SystemSettings settings, std::size_t capacity, HostServices host) {
  // A bus needs at least one place; nothing else can make opening it fail.
  auto bus = kx_events::events::GlobalChannels::create(std::max<std::size_t>(capacity, 1));
  auto inner = std::make_shared<AppStateInner>(std::move(*bus), std::move(settings), std::move(host));
  auto kinds = kx_devices::device_kinds_registry();
  // Both branches set `device_kinds`, so `device_kinds()` can dereference it without a check.
  if (kinds) {
    inner->device_kinds = std::make_shared<const kx_types::device::DeviceRegistry>(std::move(*kinds));
  } else {
    // Only two kinds claiming one name could fail here, which the kinds' own tests rule out.
    spdlog::default_logger()->clone("kx_app_lib::state")->error("Error registering device kinds: {}", kinds.error().message);
    inner->device_kinds = std::make_shared<const kx_types::device::DeviceRegistry>("Device");
  }
  return AppState(std::move(inner));
}

void AppState::create_user_state(UserId user) const {
  // Unlike `user_state`, this only inserts and hands back nothing.
  inner_->users.insert_if_missing(user, [] { return UserAppState{}; });
}

void AppState::create_recordable_state(UserId user) const {
  inner_->recordables.insert_if_missing(user, [] { return recordable::UserRecordableState{}; });
}

UserAppState AppState::user_state(UserId user) const {
  return inner_->users.get_or_insert(user, [] { return UserAppState{}; });
}

std::int64_t AppState::now_millis() const {
  const auto now = inner_->host.utc_clock.now();
  // Whole milliseconds since the epoch of the injected UTC clock, so tests with a fake clock get
  // fixed stamps.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

void AppState::timestamp_session(UserId user, std::optional<std::int64_t> millis) const {
  const auto session = user_state(user).session;
  // `value_or` calls `now_millis` even when `millis` is given. The stamp is written through the
  // session handle shared with the user's map entry.
  session.set_session_timestamp(millis.value_or(now_millis()));
}

std::optional<std::int64_t> AppState::get_session_timestamp(UserId user) const {
  return user_state(user).session.session_timestamp();
}

error::Result<void> AppState::disable_pid_controllers(UserId user) const {
  // Never fails; the result type keeps the caller's error path uniform.
  get_pid_controller_list(user).disable_all();
  return {};
}

void AppState::delete_connection(UserId user, std::uint64_t id) const {
  get_connection_list(user).delete_connection(id);
  // The stamp follows even when no connection had that id.
  timestamp_session(user);
}

void AppState::delete_container(UserId user, std::uint64_t id) const {
  get_container_list(user).delete_container(id);
  timestamp_session(user);
}

void AppState::clear_setup(UserId user) const {
  setup(user).clear();
  timestamp_session(user);
}

recordable::UserRecordableState AppState::user_recordables(UserId user) const {
  return inner_->recordables.get_or_insert(user, [] { return recordable::UserRecordableState{}; });
}

error::Result<std::size_t> AppState::clear_stored_device_recordables(
    UserId user, const kx_events::events::messages::ClearDeviceRecordablesMessage& message) const {
  const auto buffers = user_recordables(user);
  // `all` wins over any ids. Passing none to the delete means every device's buffers go.
  if (message.all.value_or(false)) return buffers.delete_by_device_ids(std::nullopt);
  if (message.ids) return buffers.delete_by_device_ids(message.ids);
  // With neither `all` nor ids, nothing is deleted and the count is 0.
  return 0;
}

error::Result<std::size_t> AppState::clear_stored_user_recordables(
    UserId user, bool all, const std::optional<std::vector<std::string>>& names) const {
  const auto buffers = user_recordables(user);
  // `all` takes precedence over names. With neither, 0 entries are reported.
  if (all) return buffers.clear_user();
  if (names) return buffers.delete_by_user_params(*names);
  return 0;
}


void AppState::save_download_data(std::string model_kind,
                                  const web::users::DownloadUsersModelsRequestQuery& request) const {
  inner_->status.downloads.save(std::move(model_kind), request);
}

std::optional<app::download::DownloadData> AppState::get_download_data(const app::download::DownloadId& id) const {
  // The entry is removed as it is read, so a repeated request for the same id gets none.
  return inner_->status.downloads.take(id);
}

void AppState::clear_application_update() const {
  std::unique_lock lock(inner_->status.application_update_lock);
  inner_->status.application_update.reset();
}

std::expected<void, common::system::update::AppUpdateError> AppState::extract_application_update() const {
  const auto& settings = *inner_->settings;
  std::unique_lock lock(inner_->status.application_update_lock);
  // Readers of the status block until the extraction returns, because the exclusive lock is held
  // for the whole run. emplace() replaces any earlier progress with a fresh record, so the
  // extraction writes into an empty status.
  auto& status = inner_->status.application_update.emplace();
  return common::system::update::run_update_extraction(
      common::system::update::UpdateStaging{settings.app_update_dir()}, common::system::update::update_signer(settings),
      common::system::update::build_target_triple(), status);
}

void AppState::assign_build_info(std::optional<app::build::BuildInfo> info) const {
  std::unique_lock lock(inner_->status.build_info_lock);
  inner_->status.build_info = std::move(info);
}

error::Result<kx_db::Pool> AppState::database() const {
  // Each call opens a new pool. Callers hold it only as long as they need it.
  auto pool = kx_db::Pool::open_url(inner_->settings->database_url());
  if (!pool) return std::unexpected(pool.error());
  return std::move(*pool);
}

error::Result<std::optional<kx_entity::app_settings::Model>> AppState::app_settings() const {
  auto pool = database();
  if (!pool) return std::unexpected(pool.error());
  // The pool lives only in this call and is dropped on return, together with its connection.
  auto connection = pool->acquire();
  if (!connection) return std::unexpected(connection.error());
  auto row = db::app_settings::get_app_settings_from_db(**connection);
  if (!row) return std::unexpected(row.error());
  return std::move(*row);
}

}  // namespace kx_app_lib::state
