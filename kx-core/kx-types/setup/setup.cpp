#include "kx-core/kx-types/setup/setup.h"

#include <nlohmann/json.hpp>

namespace kx_types::setup {

nlohmann::ordered_json SetupSmall::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["connections"] = connections.to_json();
  out["containers"] = containers.to_json();
  out["devices"] = nlohmann::ordered_json(devices.to_value());
  return out;
}

}  // namespace kx_types::setup
