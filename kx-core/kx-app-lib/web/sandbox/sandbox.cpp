/*
 * Builds the layout records' JSON code in this unit and re-keys a layout's devices through an id
 * mapping.
 */
#include "kx-core/kx-app-lib/web/sandbox/sandbox.h"

#include <utility>

KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::Point);
KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::NodeData);
KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::ConnectingPoint);
KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::ConnectionData);
KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::DeviceSandboxData);
KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::SandboxData);

namespace kx_app_lib::web::sandbox {

void SandboxData::swap_device_id(const std::map<std::uint8_t, std::uint8_t>& mapping) {
  // The exchange leaves devices present and empty even when it was absent, so an absent input
  // returns with an empty map.
  auto old = std::exchange(devices, std::map<std::uint8_t, DeviceSandboxData>{});
  if (!old) return;
  for (auto& [id, data] : *old) {
    // Keys are visited in ascending order: mapping {1→5, 2→5} stores entry 1, then entry 2
    // replaces it under 5.
    if (auto to = mapping.find(id); to != mapping.end()) (*devices)[to->second] = std::move(data);
  }
}

}  // namespace kx_app_lib::web::sandbox
