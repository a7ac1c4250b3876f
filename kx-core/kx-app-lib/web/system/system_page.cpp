/*
 * Builds the system page's one ordered JSON object from values it only refers to. Keys come out in
 * a fixed order, and each value is written by its own type's writer.
 */
#include "kx-core/kx-app-lib/web/system/system_page.h"

#include "kx-core/common/system/settings_json.h"
#include "kx-core/kx-util/network/adapter_info_json.h"

namespace kx_app_lib::web::system {

nlohmann::ordered_json GetSystemSettingsResponsePayload::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = status.to_json();
  out["system_settings"] = common::system::to_json(system_settings);
  out["datetime"] = kx_json::to_value(datetime);
  // A default ordered_json is null, so the "app_settings" key is always present and holds null
  // when no settings row is loaded.
  out["app_settings"] = app_settings ? app_settings->to_json() : nlohmann::ordered_json();
  out["network_interfaces"] = kx_util::network::to_json_value(network_interfaces);
  return out;
}

}  // namespace kx_app_lib::web::system
