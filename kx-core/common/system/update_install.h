#pragma once

#include "kx-core/common/error/error.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/common/system/update_error.h"
#include "kx-core/common/system/update_extract.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace common::system::update {

// app and app.bkup in the application directory.
std::filesystem::path bin_path(const SystemSettings& settings);
std::filesystem::path backup_bin_path(const SystemSettings& settings);
UpdateStaging update_staging(const SystemSettings& settings);

// The signer text that update packages must name.
std::string_view update_signer(const SystemSettings& settings);

// Removes the staging folder with its content (a non-folder there is an error) and creates it
// again, empty.
error::Result<void> clear_and_create_upload_app_path(const UpdateStaging& staging);

// True when the staging folder holds an unpacked update that can be installed: the executable
// `app` and the folder `static` (links do not count).
bool has_installable_update(const UpdateStaging& staging);

// The backup phase: with an installable update staged, copies the running executable (whose
// stem must be "app") to app.bkup in `root`. The executable itself stays in place, so a failure
// in any later phase still leaves a working `app`.
error::Result<void> make_backup_binary(const std::filesystem::path& running_executable,
                                       const std::filesystem::path& root, const UpdateStaging& staging);
error::Result<void> make_backup_binary(const SystemSettings& settings);

// Replaces the folder `static` of `root` by the one of `extracted`. The new tree is copied beside
// the old one first and swapped in by renames; the old tree is kept as `old_static` until the
// caller commits or restores.
error::Result<void> copy_allowed_update_resources(const std::filesystem::path& extracted,
                                                  const std::filesystem::path& root);

// Moves extracted/app over root/app.
error::Result<void> copy_updated_binary(const std::filesystem::path& extracted, const std::filesystem::path& root);

// The installation phase: checks the staged files before touching anything, swaps in the new
// front-end and executable, restores the previous front-end when the executable cannot be
// replaced, sets the executable's permissions and removes the staging folder.
std::expected<void, AppUpdateError> apply_application_update(const std::filesystem::path& root,
                                                             const UpdateStaging& staging,
                                                             AppUpdateStatus* status);
std::expected<void, AppUpdateError> apply_application_update(const SystemSettings& settings,
                                                             AppUpdateStatus* status);

}  // namespace common::system::update
