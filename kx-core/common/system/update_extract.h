#pragma once

#include "kx-core/common/system/update_error.h"
#include "kx-core/common/system/update_package.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace common::system::update {

// Where an update is staged: the folder, the uploaded archive and the unpacked package.
struct UpdateStaging {
  std::filesystem::path dir;  // temp/.update
  std::filesystem::path archive() const { return dir / "build.zip"; }
  std::filesystem::path extracted() const { return dir / "extracted"; }
  // Where the package is unpacked before it becomes `extracted`: only a whole, checked package
  // ever carries that name, which is what the next start installs.
  std::filesystem::path unpacking() const { return dir / ".unpacking"; }
};

// Checks and unpacks the staged package into `extracted` (through `unpacking`, renamed once the
// whole package is unpacked and checked), recording each step in `status` when
// one is given. A package without the executable "app" or the folder "static" at its top level
// is refused (InstallError): it could never be installed.
std::expected<void, AppUpdateError> extract_application_update(const UpdateStaging& staging,
                                                               std::string_view signer, std::string_view triple,
                                                               AppUpdateStatus* status,
                                                               const ExtractLimits& limits = {});

// The whole extraction task: starts `status` afresh, extracts, and on failure removes the staging
// folder, adds "Error: <variant>" and records the error.
std::expected<void, AppUpdateError> run_update_extraction(const UpdateStaging& staging, std::string_view signer,
                                                          std::string_view triple, AppUpdateStatus& status,
                                                          const ExtractLimits& limits = {});

}  // namespace common::system::update
