#pragma once
// Simulation settings of device channels as the front-end lists and edits them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/sim_params.h"
#include "kx-core/kx-json/json.h"

namespace kx_types::device {

enum class SimParamKey : std::uint8_t { Value, Roc, Noise };

// "value", "roc", "noise"
std::string to_string(SimParamKey key);

struct SimParam {
  std::optional<std::string> display;
  std::string key;
  std::optional<std::uint64_t> index;
  nlohmann::json value;
  std::string dtype;

  friend bool operator==(const SimParam&, const SimParam&) = default;
};

// The parameters of a set-sim-params action's per-channel entries: by channel, then value, roc,
// noise; absent entries and absent settings give none.
std::vector<SimParam> into_sim_params(common::action::SetSimParamsCommand entries);

}  // namespace kx_types::device

template <>
struct kx_json::Record<kx_types::device::SimParam> {
  using P = kx_types::device::SimParam;
  static constexpr std::string_view name = "SimParam";
  static constexpr auto fields = std::tuple{
      kx_json::field("display", &P::display), kx_json::field("key", &P::key), kx_json::field("index", &P::index),
      kx_json::field("value", &P::value),     kx_json::field("dtype", &P::dtype),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::device::SimParam);
