#pragma once
// The simulation state of one simulated value of one channel: it drifts at its rate of change
// over the time between ticks, jitters by its noise, and stays within its bounds.

#include <chrono>
#include <optional>
#include <string>

#include "kx-core/kx-devices/src/sim/random.h"

namespace kx_devices::sim {

using Instant = std::chrono::steady_clock::time_point;

// When the signal last advanced.
struct Ticker {
  std::optional<Instant> last;

  friend bool operator==(const Ticker&, const Ticker&) = default;
};

struct Signal {
  std::optional<float> roc;    // value units per second; absent: no drift
  std::optional<float> noise;  // amplitude; absent, zero, negative or NaN: no noise
  Ticker ticker;
  float min = 0.0f;
  float max = 0.0f;

  // Advances `value` to the tick at `now`: drift by roc over the whole milliseconds since the
  // last tick (none on the first), then a uniform draw from [-noise, noise), then the bounds.
  // Bounds with min above max (or either NaN) leave the value unclamped, and a noise whose range
  // is not finite adds nothing: a bad setting must not stop the simulation.
  void update(float& value, Instant now, RandomSource& random);

  friend bool operator==(const Signal&, const Signal&) = default;
};

// "Signal { ticker: Ticker { last: None }, roc: Some(0.5), noise: None, min: -1.0, max: 1.0 }"
std::string debug_string(const Ticker& ticker);
std::string debug_string(const Signal& signal);

}  // namespace kx_devices::sim
