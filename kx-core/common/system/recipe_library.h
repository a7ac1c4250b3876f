#pragma once

#include "kx-core/common/error/error.h"
#include "kx-core/common/fs/file_info.h"
#include "kx-core/common/system/system_settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::system::settings::recipe {

// The library tree of local/lib without compiled python files and their cache folders.
::common::error::Result<::common::fs::DirectoryInfo> get_local_lib_hierarchy(const SystemSettings& settings);

// Appends `bytes` to local/lib/<relative>, creating it and its folders; the name must stay
// inside the library folder.
::common::error::Result<void> write_file_to_local_lib(const SystemSettings& settings, std::string_view relative,
                                                      std::string_view bytes);

// `all`: removes local/lib itself. Otherwise removes each listed path that lies inside the
// library (after resolving links and ".."), a folder with its content; other paths are skipped.
::common::error::Result<void> delete_from_local_lib(const SystemSettings& settings, bool all,
                                                    const std::optional<std::vector<std::string>>& paths);

}  // namespace common::system::settings::recipe
