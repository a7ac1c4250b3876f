#pragma once

#include "kx-core/common/error/error.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/common/system/update_upload.h"
#include "kx-core/kx-util/host/command.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::system::python {

// (name, version) from one line of pip's freeze format "name==version"; none without "==".
std::optional<std::pair<std::string, std::string>> parse_package_line(std::string_view line);

// temp/.python/<file_name> when the name is one plain file name ending in ".whl"; otherwise a
// Custom error.
error::Result<std::filesystem::path> python_package_path(const SystemSettings& settings, std::string_view file_name);

// First chunk: deletes an earlier file of that name and creates the staging folder.
error::Result<void> clear_and_create_python_package_install_archive(const SystemSettings& settings,
                                                                    std::string_view file_name);

// Takes one chunk of a package upload, in the order of the chunk numbers (see
// update::write_upload_chunk); a name that is not one plain wheel name is the hub's `Custom` error.
std::expected<update::ChunkOutcome, update::ChunkError> write_python_package_chunk(
    const SystemSettings& settings, update::UploadState& state, const update::ApplicationUpdateUpload& form);

// How long pip may take before it is killed: an installation may fetch dependencies over the
// network and build them on a small board; a listing only starts the interpreter.
inline constexpr std::chrono::milliseconds kPipInstallTimeout{std::chrono::minutes(15)};
inline constexpr std::chrono::milliseconds kPipListTimeout{std::chrono::minutes(2)};

// Installs the uploaded wheel with "<python> -m pip install --upgrade <path>" (through
// "/usr/bin/sudo" on the target board). Gives the package path. A pip that outlives `timeout`
// is killed and the installation fails.
error::Result<std::filesystem::path> install_python_package_from_whl(
    const SystemSettings& settings, kx_util::host::Runner& runner, std::string_view file_name,
    std::chrono::milliseconds timeout = kPipInstallTimeout);

// The packages that "<python> -m pip list --format=freeze" reports, in its order.
error::Result<std::vector<std::pair<std::string, std::string>>> get_installed_python_packages(
    const SystemSettings& settings, kx_util::host::Runner& runner, std::chrono::milliseconds timeout = kPipListTimeout);

}  // namespace common::system::python
