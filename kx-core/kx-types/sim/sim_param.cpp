/*
 * Names simulation setting keys and flattens a set-sim-params command into one SimParam per
 * present setting, channel by channel.
 */
#include "kx-core/kx-types/sim/sim_param.h"

#include <cmath>

namespace kx_types::device {

std::string to_string(SimParamKey key) {
  switch (key) {
    case SimParamKey::Value: return "value";
    case SimParamKey::Roc: return "roc";
    case SimParamKey::Noise: return "noise";
  }
  // Reached only for a key value outside the three enumerators; it falls back to "value".
  return "value";
}

std::vector<SimParam> into_sim_params(common::action::SetSimParamsCommand entries) {
  static constexpr SimParamKey keys[] = {SimParamKey::Value, SimParamKey::Roc, SimParamKey::Noise};
  std::vector<SimParam> params;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (!entries[index]) continue;
    // The position in the entry picks the key from keys: 0 value, 1 roc, 2 noise.
    for (std::size_t setting = 0; setting < 3; ++setting) {
      const auto& given = (*entries[index])[setting];
      if (!given) continue;
      // Widening before the finiteness check turns NaN or infinity into JSON null instead of a
      // number.
      const double widened = static_cast<double>(*given);
      params.push_back(SimParam{
          .display = std::nullopt,
          .key = to_string(keys[setting]),
          .index = index,
          .value = std::isfinite(widened) ? nlohmann::json(widened) : nlohmann::json(nullptr),
          .dtype = "float",
      });
    }
  }
  return params;
}

}  // namespace kx_types::device

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::device::SimParam);
