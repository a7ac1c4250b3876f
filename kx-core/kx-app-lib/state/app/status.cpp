/*
 * Implements the prepared-download store and the locked reads of the status record. A mutex guards
 * the download map, which is keyed by the request's UUID. `save` replaces an entry and `take`
 * removes the one it returns, so each id yields its data at most once. The status readers hold
 * only the shared lock of the part they copy.
 */
#include "kx-core/kx-app-lib/state/app/status.h"

#include <utility>

#include <boost/functional/hash.hpp>

namespace kx_app_lib::state::app {

namespace download {

std::size_t DownloadIdHash::operator()(const DownloadId& id) const noexcept {
  // Hashes every byte of the UUID in order, so any two ids that differ anywhere hash apart in
  // general.
  return boost::hash_range(id.begin(), id.end());
}

void DownloadStatus::save(std::string model_kind, const web::users::DownloadUsersModelsRequestQuery& request) {
  if (!request.uuid) return;
  // The entry is built before the lock is taken, so copying the id and path vectors never holds
  // the mutex.
  DownloadData data{request.ids, request.paths, std::move(model_kind)};
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(*request.uuid, std::move(data));
}

std::optional<DownloadData> DownloadStatus::take(const DownloadId& id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  // The data is moved out before the node is erased. A second `take` of the same id answers none.
  DownloadData data = std::move(found->second);
  entries_.erase(found);
  return data;
}

}  // namespace download

std::optional<build::BuildInfo> Status::get_build_info() const {
  std::shared_lock lock(build_info_lock);
  // Returns a copy made under the shared lock, so the caller never reads while `assign_build_info`
  // writes.
  return build_info;
}

nlohmann::ordered_json Status::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  {
    std::shared_lock lock(application_update_lock);
    // A JSON null stands for "no update under way".
    out["application_update"] =
        application_update ? common::system::update::to_json_value(*application_update) : nlohmann::ordered_json();
  }
  {
    std::shared_lock lock(build_info_lock);
    if (build_info) {
      out["build_info"] = {{"version", build_info->version}, {"git_version", build_info->git_version}};
    } else {
      out["build_info"] = nullptr;
    }
  }
  return out;
}

}  // namespace kx_app_lib::state::app
