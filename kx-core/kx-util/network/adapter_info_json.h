#pragma once

#include "kx-core/kx-util/network/adapter_info.h"

#include <nlohmann/json_fwd.hpp>

namespace kx_util::network {

// {"mac", "ip", "essid"}, each text or null.
nlohmann::ordered_json to_json_value(const AdapterInfo& info);

// Interface name to its record.
nlohmann::ordered_json to_json_value(const AdapterMap& adapters);

}  // namespace kx_util::network
