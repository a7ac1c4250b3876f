/*
 * Turns a list of device links into a saved-to-lab device id map.
 */
#include "kx-core/kx-app-lib/web/setup/device_links.h"

#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::setup {

std::map<std::uint8_t, std::uint8_t> DeviceLinks::into_mapping() const {
  std::map<std::uint8_t, std::uint8_t> mapping;
  // Example: links sim 3→lab 7, then sim 3→lab 9, give {3:9}.
  for (const auto& link : links) mapping[link.sim_device.device_id] = link.lab_device.device_id;
  return mapping;
}

}  // namespace kx_app_lib::web::setup

KX_JSON_COMPILE_HERE(kx_app_lib::web::setup::LinkInfo);
KX_JSON_COMPILE_HERE(kx_app_lib::web::setup::Link);
