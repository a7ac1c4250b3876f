#pragma once
// The simulated values of the sensor kinds: each is an optional live value of a channel with a
// signal (sim/signal.h) in the channel's emulation state. A kind describes its values once in a
// table; the tick, the simulation-parameter list and its application are the same for all.

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-devices/src/lib/set_config.h"
#include "kx-core/kx-devices/src/sim/random.h"
#include "kx-core/kx-devices/src/sim/signal.h"
#include "kx-core/kx-json/sink.h"
#include "kx-core/kx-types/sim/sim_param.h"

namespace kx_devices::simulated {

// One simulated value of a channel: its three parameters' display texts (after "<prefix><i>")
// and keys, where the live value is and where its signal is.
template <class Live, class Emulated>
struct Value {
  std::string_view value_label;
  std::string_view roc_label;
  std::string_view noise_label;
  std::string_view value_key;
  std::string_view roc_key;
  std::string_view noise_key;
  std::optional<float> Live::*live;
  sim::Signal Emulated::*signal;
};

// Advances every present value of every channel to the tick at `at`, values in the table's
// order, all from the calling thread's one random source. Absent values stay absent.
template <class State, class Table>
void tick(State& state, sim::Instant at, const Table& values) {
  auto& random = sim::thread_random();
  const std::size_t channels = std::min(state.live.size(), state.emulated.size());
  for (std::size_t i = 0; i < channels; ++i) {
    for (const auto& value : values) {
      auto& live = state.live[i].*(value.live);
      if (live) (state.emulated[i].*(value.signal)).update(*live, at, random);
    }
  }
}

inline nlohmann::json float_json(float value) { return kx_json::float_as_written(value); }

// The parameters of every channel, for each value its present value (null when absent), rate of
// change and noise (0.0 when none).
template <class State, class Table>
nlohmann::json sim_params(const State& state, std::string_view prefix, const Table& values) {
  nlohmann::json out = nlohmann::json::array();
  const auto param = [&](std::size_t i, std::string_view label, std::string_view key, nlohmann::json value) {
    kx_types::device::SimParam p;
    p.display = fmt::format("{}{}{}", prefix, i, label);
    p.key = std::string{key};
    p.index = i;
    p.value = std::move(value);
    p.dtype = "float";
    out.push_back(nlohmann::json(kx_json::to_value(p)));
  };
  const std::size_t channels = std::min(state.live.size(), state.emulated.size());
  for (std::size_t i = 0; i < channels; ++i) {
    for (const auto& value : values) {
      const auto& live = state.live[i].*(value.live);
      const auto& signal = state.emulated[i].*(value.signal);
      param(i, value.value_label, value.value_key, live ? float_json(*live) : nlohmann::json(nullptr));
      param(i, value.roc_label, value.roc_key, float_json(signal.roc.value_or(0.0f)));
      param(i, value.noise_label, value.noise_key, float_json(signal.noise.value_or(0.0f)));
    }
  }
  return out;
}

// Applies each parameter that names a channel of the device and carries a number, by its key;
// the others are skipped.
template <class State, class Table>
void set_sim_params(State& state, const std::vector<kx_types::device::SimParam>& params, const Table& values) {
  const std::size_t channels = std::min(state.live.size(), state.emulated.size());
  for (const auto& p : params) {
    if (!p.index || *p.index >= channels || !p.value.is_number()) continue;
    const std::size_t i = static_cast<std::size_t>(*p.index);
    const float number = p.value.template get<float>();
    // A value JSON cannot write back (NaN, infinity, or a number beyond float range) is skipped.
    if (!std::isfinite(number)) continue;
    for (const auto& value : values) {
      if (p.key == value.value_key) {
        state.live[i].*(value.live) = number;
      } else if (p.key == value.roc_key) {
        (state.emulated[i].*(value.signal)).roc = number;
      } else if (p.key == value.noise_key) {
        (state.emulated[i].*(value.signal)).noise = number;
      } else {
        continue;
      }
      break;
    }
  }
}

// A simulated device's SetConfig (name and channel count, lib/set_config.h) after which each
// channel it added is given its starting reading by `start` (called with the channel's live
// entry).
template <class State, class Start>
common::error::Result<void> apply_set_config(State& state, const common::action::DeviceBaseData& base, Start&& start) {
  const std::size_t before = state.live.size();
  if (auto ok = apply_sim_set_config(state, base); !ok) return ok;
  for (std::size_t i = before; i < state.live.size(); ++i) start(state.live[i]);
  return {};
}

}  // namespace kx_devices::simulated
