#pragma once
// A prepared download of stored models: which rows or files, under which download id. The model
// routes make one with a fresh id and fetch it back once by that id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace kx_app_lib::web::users {

struct DownloadUsersModelsRequestQuery {
  std::optional<std::vector<std::int32_t>> ids;
  std::optional<std::vector<std::string>> paths;
  std::optional<boost::uuids::uuid> uuid;
  friend bool operator==(const DownloadUsersModelsRequestQuery&, const DownloadUsersModelsRequestQuery&) = default;
};

}  // namespace kx_app_lib::web::users
