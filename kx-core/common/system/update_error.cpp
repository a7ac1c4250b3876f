/*
 * Text and JSON forms of update errors and statuses, all taken from the kx_json records. to_string
 * falls back to "InstallError" whenever name_of gives an empty name.
 */
#include "kx-core/common/system/update_error.h"

#include "kx-core/common/system/update_error_json.h"

namespace common::system::update {

std::string_view to_string(AppUpdateError error) {
  const auto name = kx_json::name_of(error);
  return name.empty() ? std::string_view{"InstallError"} : name;
}

nlohmann::ordered_json to_json_value(AppUpdateError error) { return kx_json::to_value(error); }

nlohmann::ordered_json to_json_value(const AppUpdateStatus& status) { return kx_json::to_value(status); }

}  // namespace common::system::update
