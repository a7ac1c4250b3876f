#pragma once
// The hub's status record: build information, application-update progress, prepared downloads
// and the time-sync instants. Each part has its own readers-writer lock, held for one operation
// (the update extraction keeps the update lock for its whole run, so readers of the status wait
// for it). None of these locks is held while another lock is taken.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include "kx-core/common/system/update_error.h"
#include "kx-core/kx-app-lib/web/users/download_query.h"

namespace kx_app_lib::state::app {

namespace build {
struct BuildInfo {
  std::string version;
  std::string git_version;
  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};
}  // namespace build

namespace download {

using DownloadId = boost::uuids::uuid;

struct DownloadData {
  std::optional<std::vector<std::int32_t>> ids;
  std::optional<std::vector<std::string>> paths;
  std::string model_kind;  // the model route's kind word, as the caller passes it
  friend bool operator==(const DownloadData&, const DownloadData&) = default;
};

struct DownloadIdHash {
  std::size_t operator()(const DownloadId& id) const noexcept;
};

// Prepared downloads by id; each is fetched once.
class DownloadStatus {
 public:
  // Stores copies of the request's ids and paths under its id, replacing an entry of the same
  // id; a request without an id stores nothing.
  void save(std::string model_kind, const web::users::DownloadUsersModelsRequestQuery& request);
  // Removes and answers the entry under `id`; none when there is none.
  std::optional<DownloadData> take(const DownloadId& id);

 private:
  std::mutex mutex_;
  std::unordered_map<DownloadId, DownloadData, DownloadIdHash> entries_;
};

}  // namespace download

// Monotonic instants of the time-server synchronisation.
struct TimeSyncRecord {
  std::optional<std::chrono::steady_clock::time_point> last_success;
  std::optional<std::chrono::steady_clock::time_point> last_try;
};

struct Status {
  mutable std::shared_mutex application_update_lock;
  std::optional<common::system::update::AppUpdateStatus> application_update;

  mutable std::shared_mutex build_info_lock;
  std::optional<build::BuildInfo> build_info;

  download::DownloadStatus downloads;

  mutable std::shared_mutex time_sync_lock;
  TimeSyncRecord time_sync;

  std::optional<build::BuildInfo> get_build_info() const;

  // {"application_update": ... or null, "build_info": {"version", "git_version"} or null}; each
  // part read under its own read lock, one after the other.
  nlohmann::ordered_json to_json() const;
};

}  // namespace kx_app_lib::state::app
