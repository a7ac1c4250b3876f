#pragma once

#include <tuple>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-util/network/adapter_info.h"

// {"mac", "ip", "essid"}, each text or null. The adapter map is an object keyed by interface name.
template <>
struct kx_json::Record<kx_util::network::AdapterInfo> {
  using T = kx_util::network::AdapterInfo;
  static constexpr std::string_view name = "AdapterInfo";
  static constexpr auto fields = std::tuple{
      kx_json::field("mac", &T::mac),
      kx_json::field("ip", &T::ip),
      kx_json::field("essid", &T::essid),
  };
};
KX_JSON_COMPILED_ONCE(kx_util::network::AdapterInfo);

namespace kx_util::network {

nlohmann::ordered_json to_json_value(const AdapterInfo& info);
nlohmann::ordered_json to_json_value(const AdapterMap& adapters);

}  // namespace kx_util::network
