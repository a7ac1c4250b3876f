#include "kx-core/common/system/update_error.h"

#include <nlohmann/json.hpp>

namespace common::system::update {

std::string_view to_string(AppUpdateError error) {
  switch (error) {
    case AppUpdateError::InvalidSignature: return "InvalidSignature";
    case AppUpdateError::InvalidArchitecture: return "InvalidArchitecture";
    case AppUpdateError::ArchiveNotFound: return "ArchiveNotFound";
    case AppUpdateError::PermissionsError: return "PermissionsError";
    case AppUpdateError::InstallError: return "InstallError";
    case AppUpdateError::CleanUpError: return "CleanUpError";
    case AppUpdateError::BackupBinaryCreation: return "BackupBinaryCreation";
    case AppUpdateError::MainBinaryReplacement: return "MainBinaryReplacement";
  }
  return "InstallError";
}

nlohmann::ordered_json to_json_value(AppUpdateError error) { return std::string(to_string(error)); }

nlohmann::ordered_json to_json_value(const AppUpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["messages"] = status.messages;
  out["pct_done"] = status.pct_done;
  out["error"] = status.error ? to_json_value(*status.error) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace common::system::update
