#pragma once
// The filtration system a virtual device drives: no settings of its own, written {}.

#include <string_view>
#include <tuple>

#include "kx-core/kx-json/json.h"

namespace kx_devices::virtual_device::types::kestrix_tff {

struct Config {
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace kx_devices::virtual_device::types::kestrix_tff

template <>
struct kx_json::Record<kx_devices::virtual_device::types::kestrix_tff::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::virtual_device::types::kestrix_tff::Config);
