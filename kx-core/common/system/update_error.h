#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::system::update {

// The outcome of a failed update step; the text and JSON forms are the variant name.
enum class AppUpdateError : std::uint8_t {
  InvalidSignature = 0,
  InvalidArchitecture = 1,
  ArchiveNotFound = 2,
  PermissionsError = 3,
  InstallError = 4,
  CleanUpError = 5,
  BackupBinaryCreation = 6,
  MainBinaryReplacement = 7,
};

std::string_view to_string(AppUpdateError error);

// Progress of an extraction or installation: one line per step, 0..1, the failure if any.
struct AppUpdateStatus {
  std::vector<std::string> messages;
  float pct_done = 0.0F;
  std::optional<AppUpdateError> error;
  bool operator==(const AppUpdateStatus&) const = default;
};

// Keys "messages", "pct_done", "error" (the variant name or null): the records of update_error_json.h.
nlohmann::ordered_json to_json_value(const AppUpdateStatus& status);
nlohmann::ordered_json to_json_value(AppUpdateError error);

}  // namespace common::system::update
