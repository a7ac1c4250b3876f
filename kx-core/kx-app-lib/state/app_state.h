#pragma once
// The one shared state of the running hub, handed as a cheap reference-counted handle to the
// manager loop, every device-runtime task, the HTTP and WebSocket servers and every request
// handler. It owns the event bus, the settings read at start, the status record and two per-user
// maps: the live state (session record and setup) and the recordable buffers.
//
// Lock order:
// - A shard lock of `users` or `recordables` is held only while a handle is copied out or an
//   entry inserted, never while another lock is taken.
// - The session lock (session/session.h) is a leaf: nothing else is locked while it is held.
// - Each per-user list has its own locks (see the list headers); AppState adds none around them,
//   and no operation here holds one list's lock while it takes another's.
// - Readers of both recordable lists take the device list's lock before the user list's.
// - No lock is held across a co_await.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/common/system/update_upload.h"
#include "kx-core/common/types/mode.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/session/session.h"
#include "kx-core/kx-app-lib/setup/setup.h"
#include "kx-core/kx-app-lib/state/app/datetime.h"
#include "kx-core/kx-app-lib/state/accounts/accounts.h"
#include "kx-core/kx-app-lib/state/app/status.h"
#include "kx-core/kx-app-lib/state/recipe/process.h"
#include "kx-core/kx-app-lib/state/recordable/user_recordable_state.h"
#include "kx-core/kx-app-lib/state/sharded_map.h"
#include "kx-core/kx-entity/app_settings.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-util/host/command.h"
#include "kx-core/kx-util/network/adapter_info.h"

namespace kx_db {
class Pool;
}
namespace kx_entity {
struct ActivatableModel;
}
namespace kx_app_lib::web::setup {
struct DeviceLinks;
}

namespace kx_app_lib::handlers {
struct HandlerResponse;
}
namespace kx_app_lib::state::recipe {
struct QueueFailure;
}

namespace kx_app_lib::state {

using common::types::user::UserId;

namespace mock {
enum class MockLabSetup : std::uint8_t;
}
namespace lab {
struct PalDevicePair;
}

// One user's entry in the live-state map: two shared handles.
struct UserAppState {
  session::KxSession session;
  setup::Setup setup;

  // The "setup_refreshed" payload: {"devices", "recipe", "user_params", "pid",
  // "session_timestamp"} as JSON text; the first failing live conversion is returned.
  error::Result<std::string> to_live_stream() const;
};

using UsersAppState = ShardedMap<UserId, UserAppState>;
using RecorableAppState = ShardedMap<UserId, recordable::UserRecordableState>;

// What the state needs of the host: the command runner and the clocks. Tests inject fakes; the
// defaults run real commands and read the real clocks.
struct HostServices {
  std::shared_ptr<kx_util::host::Runner> runner;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  db::UtcClock utc_clock;
  // The Wi-Fi configuration file that joining a network rewrites.
  std::filesystem::path wifi_config_path;

  static HostServices system();
};

struct AppStateInner {
  AppStateInner(kx_events::events::GlobalChannels bus, common::system::SystemSettings read_settings, HostServices services)
      : channels(std::move(bus)),
        settings(std::make_shared<const common::system::SystemSettings>(std::move(read_settings))),
        host(std::move(services)) {}

  kx_events::events::GlobalChannels channels;
  UsersAppState users;
  RecorableAppState recordables;
  std::shared_ptr<const common::system::SystemSettings> settings;
  app::Status status;
  // The update upload under way; the upload route holds its mutex while it writes a chunk.
  common::system::update::UploadState upload;
  HostServices host;
  // The recipe processes the hub started or accepted, per user (state/recipe/process.h).
  recipe::RecipeProcesses recipe_processes;
  // What the guard knows of each account, and where account changes are announced.
  std::shared_ptr<accounts::Accounts> accounts = std::make_shared<accounts::Accounts>();
  // The device kinds, registered when the state is made, before any thread shares it; never
  // changed after.
  std::shared_ptr<const kx_types::device::DeviceRegistry> device_kinds;
};

class AppState {
 public:
  // Reads settings.toml again (the built-in defaults when it is unusable) and opens the bus with
  // `capacity` places (start-up passes 4096; 0 is taken as 1, the smallest bus there is).
  static AppState create(std::size_t capacity);
  // The same with given settings and host services.
  static AppState with_settings(common::system::SystemSettings settings, std::size_t capacity,
                                HostServices host = HostServices::system());

  // The same sender and a new receiver that sees events sent from now on.
  kx_events::events::GlobalChannels channels() const { return inner_->channels; }
  std::shared_ptr<const common::system::SystemSettings> settings() const { return inner_->settings; }
  app::Status& status() const { return inner_->status; }
  common::system::update::UploadState& upload_state() const { return inner_->upload; }

  // Snapshots: every entry present when its shard was copied, sharing the live handles.
  std::unordered_map<UserId, UserAppState> user() const { return inner_->users.snapshot(); }
  std::unordered_map<UserId, recordable::UserRecordableState> recordables() const {
    return inner_->recordables.snapshot();
  }

  // Insert a fresh entry only when the user has none.
  void create_user_state(UserId user) const;
  void create_recordable_state(UserId user) const;

  // User accessors: the user's entry is created on first use.
  UserAppState user_state(UserId user) const;
  session::KxSession session(UserId user) const { return user_state(user).session; }
  setup::Setup setup(UserId user) const { return user_state(user).setup; }
  kx_types::connection::ConnectionList get_connection_list(UserId user) const { return setup(user).connections(); }
  kx_types::container::ContainerList get_container_list(UserId user) const { return setup(user).containers(); }
  kx_types::device::DeviceList get_device_list(UserId user) const { return setup(user).devices(); }
  kx_param::ParamsList get_user_params(UserId user) const { return setup(user).user_params(); }
  kx_param::StoredParamsList get_stored_user_params(UserId user) const { return setup(user).stored_user_params(); }
  kx_param::StoredDeviceParamsList get_stored_device_params(UserId user) const {
    return setup(user).stored_device_params();
  }
  kx_types::pid::PidControllerList get_pid_controller_list(UserId user) const { return setup(user).pid(); }

  // Sets the session time stamp to `millis`, or to the current UTC milliseconds.
  void timestamp_session(UserId user, std::optional<std::int64_t> millis = std::nullopt) const;
  std::optional<std::int64_t> get_session_timestamp(UserId user) const;

  error::Result<void> disable_pid_controllers(UserId user) const;
  // Removes the connection / container when there, then stamps the session either way.
  void delete_connection(UserId user, std::uint64_t id) const;
  void delete_container(UserId user, std::uint64_t id) const;
  // Setup::clear, then stamps the session.
  void clear_setup(UserId user) const;

  // Runs the device's pre-delete hook (its dependents go too), removes the device and stamps the
  // session; failures are logged, an absent id is no error. (state/devices.cpp)
  void delete_device(UserId user, std::uint8_t device_id) const;

  // Setup loading and model activation (state/setup_loading.cpp). None of them broadcasts.
  // The model's layout-editor data, setup and (for a recipe) code and name become the user's;
  // for the lab user a given mapping (saved id -> lab id) re-keys the layout and connections.
  void activate_model(UserId user, const kx_entity::ActivatableModel& model,
                      std::optional<std::map<std::uint8_t, std::uint8_t>> mapping) const;
  // Nothing for none; else the data read as SandboxData (none when it does not read), and the
  // session stamped.
  void load_sandbox_data(UserId user, const std::optional<nlohmann::json>& sandbox) const;
  // Nothing for none or a non-object; else the setup is cleared (lab: connections and containers
  // only) and the saved entries are added one by one, failures logged and skipped.
  void load_setup(UserId user, const std::optional<nlohmann::json>& setup, common::types::mode::Mode mode) const;
  // None while the lab user has no state.
  std::optional<web::setup::DeviceLinks> guess_device_links(const kx_entity::ActivatableModel& model) const;

  // The lab device bootstrap (state/lab_devices.cpp).
  // A placeholder under the requested id when it is in 1..254 and free, else the lowest free id.
  error::Result<std::uint8_t> add_temp_device(UserId user, std::optional<std::uint8_t> requested) const;
  // One pair per configured peripheral-layer device, each with a reserved lab id.
  error::Result<std::vector<lab::PalDevicePair>> create_pal_device_messages() const;
  // Clears the lab setup and announces the set-up's devices as AddDevice events, last first.
  error::Result<void> load_mock_lab_devices(mock::MockLabSetup setup) const;

  // The user's buffers, created on first use.
  recordable::UserRecordableState user_recordables(UserId user) const;
  error::Result<std::size_t> clear_stored_device_recordables(
      UserId user, const kx_events::events::messages::ClearDeviceRecordablesMessage& message) const;
  error::Result<std::size_t> clear_stored_user_recordables(UserId user, bool all,
                                                           const std::optional<std::vector<std::string>>& names) const;

  // Kills every known user's recipe process; results are ignored.
  void shutdown() const;

  // Recipe control (state/recipe/control.cpp). The application user is the logged-in user the
  // operation runs for; only a numbered one gets audit events, and only when a live recipe
  // process took the signal. The four signalling operations never fail: a refused id or a failed
  // delivery is logged and changes nothing.
  void set_recipe_code(UserId user, std::optional<std::string> code) const;
  void set_recipe_name(UserId user, std::optional<std::string> name) const;
  void set_recipe_pid(UserId user, std::uint64_t pid) const;
  handlers::HandlerResponse pause_recipe(std::optional<UserId> app_user, UserId user) const;
  handlers::HandlerResponse estop_recipe(std::optional<UserId> app_user, UserId user) const;
  handlers::HandlerResponse resume_recipe(std::optional<UserId> app_user, UserId user,
                                          std::optional<kx_types::recipe::RecipeStatus> previous) const;
  // Also resets the recipe's prompt, input, user parameters and cached device resume state.
  handlers::HandlerResponse kill_recipe(std::optional<UserId> app_user, UserId user) const;
  // Kills the earlier process, stores the code and starts it. A failure carries the events made
  // up to it (the kill's among them), which the caller queues all the same.
  std::expected<handlers::HandlerResponse, recipe::QueueFailure> queue_recipe(std::optional<UserId> app_user,
                                                                              UserId user,
                                                                              std::optional<std::string> code) const;
  // Answers the pending input with the CSV file's rows; `Csv` when it cannot be read.
  error::Result<void> set_recipe_csv_input(UserId user, std::string_view bytes) const;
  recipe::RecipeProcesses& recipe_processes() const { return inner_->recipe_processes; }
  accounts::Accounts& accounts() const { return *inner_->accounts; }

  void save_download_data(std::string model_kind, const web::users::DownloadUsersModelsRequestQuery& request) const;
  std::optional<app::download::DownloadData> get_download_data(const app::download::DownloadId& id) const;

  void clear_application_update() const;
  // Unpacks the staged update under the update lock (held throughout); on failure the staging
  // folder is removed, "Error: <variant>" appended to the messages and the error recorded.
  std::expected<void, common::system::update::AppUpdateError> extract_application_update() const;
  void assign_build_info(std::optional<app::build::BuildInfo> info) const;

  // A new connection pool to the settings' database; `Orm` when it cannot be opened.
  error::Result<kx_db::Pool> database() const;
  // The application-settings row (none when missing), read over a pool of its own.
  error::Result<std::optional<kx_entity::app_settings::Model>> app_settings() const;

  // Host time and network services. They block on host commands: call them off async threads.
  // Nothing touches the host unless `deployment.rpi` is true.
  error::Result<void> update_system_time(const app::datetime::Datetime& datetime) const;
  bool should_ping_time_server() const;
  error::Result<void> record_time_sync_update(const app::datetime::Datetime& datetime) const;
  void record_time_sync_try() const;
  error::Result<kx_util::network::AdapterMap> get_network_interface_data() const;
  std::vector<std::string> get_available_wifi_networks() const;
  error::Result<void> connect_to_wifi_network(const std::string& essid, const std::string& passkey) const;

  // The system page's data as one JSON value (blocks on the database and host commands).
  error::Result<nlohmann::ordered_json> to_system_json_data() const;

  const HostServices& host() const { return inner_->host; }
  const kx_types::device::DeviceRegistry& device_kinds() const { return *inner_->device_kinds; }

  friend bool operator==(const AppState& a, const AppState& b) { return a.inner_ == b.inner_; }

 private:
  explicit AppState(std::shared_ptr<AppStateInner> inner) : inner_(std::move(inner)) {}
  std::int64_t now_millis() const;

  std::shared_ptr<AppStateInner> inner_;
};

}  // namespace kx_app_lib::state
