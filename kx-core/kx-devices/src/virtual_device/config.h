/*
 * Defines the virtual device's configuration variant and its JSON form: externally tagged, with
 * names listed in the same order as the alternatives.
 */
#pragma once
// Which composite system a virtual device drives: "None", or {"Tff": {}}.

#include <array>
#include <string_view>
#include <variant>

#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/config.h"
#include "kx-core/kx-json/json.h"

namespace kx_devices::virtual_device::config {

// A unit alternative with no data; choosing it means no composite system is driven.
struct None : kx_json::Unit {};
using Config = std::variant<None, types::kestrix_tff::Config>;

}  // namespace kx_devices::virtual_device::config

template <>
struct kx_json::Variant<kx_devices::virtual_device::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  // The order must follow the variant's alternatives: None first, then Tff.
  static constexpr std::array<std::string_view, 2> names{"None", "Tff"};
  static constexpr bool empty_object_unit = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::virtual_device::config::Config);
