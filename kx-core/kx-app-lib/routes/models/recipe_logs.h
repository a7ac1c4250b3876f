#pragma once
// The recipe log files of a user: the folder local/logs/<user id text>, listed a page at a time,
// read, deleted and read for a download. A path from a request is used only when it names a
// regular file directly inside that folder (canonical folder, no "..", no NUL, not a link).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/web/pagination/pagination.h"

namespace kx_app_lib::routes::models::recipe_logs {

using common::types::user::UserId;

std::filesystem::path user_log_folder(const common::system::SystemSettings& settings, UserId user);

// The file a request's path names inside `folder` (relative to it, or absolute and inside it);
// none when it leads anywhere else or is no regular file.
std::optional<std::filesystem::path> confined_file(const std::filesystem::path& folder, std::string_view text);

// "name" for exactly "name"; "timestamp" for anything else.
std::string_view extract_recipe_logs_sort_key(const std::optional<std::string>& key);

// One page of the folder's files as the answer's data ({"recipe_logs": [...], pagination});
// a folder that does not exist yet is an empty list.
error::Result<nlohmann::ordered_json> list_page(const std::filesystem::path& folder, UserId user,
                                                const std::optional<web::pagination::PaginationRequestQuery>& query);

// Removes the confined files among the paths, in order; paths that lead elsewhere or name no
// file are skipped. The first removal that fails ends the call with the earlier ones done.
error::Result<std::vector<std::string>> delete_user_recipe_logs(const std::filesystem::path& folder,
                                                                const std::vector<std::string>& paths);

// (content, file name) of each path in order; the first one that is not a confined, readable
// text file fails the whole call with ResponseError InvalidRequestContent or the file error.
error::Result<std::vector<std::pair<std::string, std::string>>> get_recipe_logs_by_paths(
    const std::filesystem::path& folder, const std::vector<std::string>& paths);

}  // namespace kx_app_lib::routes::models::recipe_logs
