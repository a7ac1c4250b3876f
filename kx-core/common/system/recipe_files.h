#pragma once

#include "kx-core/common/error/error.h"
#include "kx-core/common/fs/file_info.h"
#include "kx-core/common/system/recipe_file_data.h"
#include "kx-core/common/system/system_settings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::system::settings::recipe {

// Whole seconds since the Unix epoch; 0 for a time before it.
std::uint64_t system_time_to_seconds(::common::fs::Timestamp time);

// The file's size, name and modification time (links followed); none when it has no status.
std::optional<FileInfo> file_info_from_path(const std::filesystem::path& path);

// What a file holds from `offset` on, for a reader that follows a growing file. Gives (none,
// none) when the file does not exist. The returned info's size is the offset of the next read:
// `offset` plus the bytes consumed. A UTF-8 sequence cut at the end of the file is left for the
// next read; one cut at `offset` (or any invalid byte) becomes U+FFFD instead of failing.
::common::error::Result<std::pair<std::optional<FileInfo>, std::optional<std::string>>> read_offset_file(
    const std::filesystem::path& path, std::uint64_t offset);

// Reads what was appended to the log file named in the request (confined to the user's log
// folder) and to the two output files since the sizes the request carries.
::common::error::Result<UpdatedRecipeFileData> update_user_recipe_file_data(const SystemSettings& settings,
                                                                            std::string_view user,
                                                                            const RecipeFileData& request);

// The whole error output; none when the file does not exist.
::common::error::Result<std::optional<std::string>> read_user_recipe_stderr(const SystemSettings& settings,
                                                                            std::string_view user);

// The regular files directly in local/logs/<user>, owned by `user`.
::common::error::Result<std::vector<::common::fs::FileInfo>> get_user_log_files(const SystemSettings& settings,
                                                                                std::string_view user);

}  // namespace common::system::settings::recipe
