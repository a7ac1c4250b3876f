/*
 * Advances one simulated signal per tick and renders its state as debug text. elapsed_ms turns the
 * gap since the ticker's last instant into whole milliseconds, and Signal::update scales the rate
 * of change by it. The Signal debug text embeds the Ticker's.
 */
#include "kx-core/kx-devices/src/sim/signal.h"

#include <cmath>

#include <fmt/format.h>

namespace kx_devices::sim {

namespace {

float elapsed_ms(const Ticker& ticker, Instant now) {
  // With no earlier tick, or a clock that has not moved forward, there is no drift, so the first
  // update only stamps the ticker.
  if (!ticker.last || now <= *ticker.last) return 0.0f;
  return static_cast<float>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *ticker.last).count());
}

std::string optional_text(const std::optional<float>& value) {
  return value ? fmt::format("Some({})", *value) : std::string{"None"};
}

}  // namespace

void Signal::update(float& value, Instant now, RandomSource& random) {
  // The rate is per second over whole milliseconds: roc 0.5 over 1500 ms adds 0.5 * 1500 / 1000 =
  // 0.75.
  if (roc) value = value + (*roc * elapsed_ms(ticker, now)) / 1000.0f;
  if (noise && *noise > 0.0f) {
    const float low = -*noise;
    const float high = *noise;
    if (std::isfinite(high - low)) value += random.uniform(low, high);
  }
  ticker.last = now;
  if (min <= max) {
    if (value < min) value = min;
    if (value > max) value = max;
  }
}

std::string debug_string(const Ticker& ticker) {
  if (!ticker.last) return "Ticker { last: None }";
  return fmt::format("Ticker {{ last: Some({}ns) }}", ticker.last->time_since_epoch().count());
}

std::string debug_string(const Signal& signal) {
  return fmt::format("Signal {{ ticker: {}, roc: {}, noise: {}, min: {}, max: {} }}", debug_string(signal.ticker),
                     optional_text(signal.roc), optional_text(signal.noise), signal.min, signal.max);
}

}  // namespace kx_devices::sim
