#include "kx-core/kx-devices/src/optical_density/types/kestrix/calibration.h"

#include <array>
#include <cmath>

#include <spdlog/spdlog.h>

#include "kx-core/kx-polyfit/polyfit.h"

namespace kx_devices::optical_density::types::kestrix::config {

namespace {

constexpr std::size_t degree = 2;

// The target of the fit's log lines.
constexpr std::string_view log_target = "kx_devices::optical_density::types::kestrix::config";

// A list of at most the five points of a channel.
struct Points {
  std::array<float, 5> xs{};
  std::array<float, 5> ys{};
  std::size_t count = 0;
};

template <class Value>
Points usable(const KestrixConfig& channel, Value value) {
  Points points;
  for (const auto& point : channel.points) {
    const float y = value(point);
    if (std::isnormal(point.tx) && std::isnormal(y)) {
      points.xs[points.count] = point.tx;
      points.ys[points.count] = y;
      ++points.count;
    }
  }
  return points;
}

}  // namespace

Config new_kestrix(ProtocolVersion protocol, std::size_t channels) {
  return Config{ConfigT<std::vector<KestrixConfig>>{protocol, std::vector<KestrixConfig>(channels)}};
}

void fit(PolyFit& fit, std::span<const float> xs, std::span<const float> ys) {
  if (xs.size() < 2 || ys.size() < 2) return;
  auto coefficients = kx_polyfit::polyfit(xs, ys, degree);
  if (!coefficients) {
    spdlog::error("[{}] {}", log_target, kx_polyfit::to_string(coefficients.error()));
    return;
  }
  const auto& c = *coefficients;
  // Points far apart can overflow single precision; a curve that is not finite would convert
  // every reading to nothing useful and could not be written back, so the old one stays.
  if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) {
    spdlog::error("[{}] the fitted curve is not finite; the previous fit stays", log_target);
    return;
  }
  fit = PolyFit{c[0], c[1], c[2]};
}

void fit_polynomials(KestrixConfig& channel) {
  const auto od = usable(channel, [](const CalibrationPoint& p) { return p.od; });
  fit(channel.od_tx_fit, std::span(od.xs).first(od.count), std::span(od.ys).first(od.count));
  const auto mcfarland = usable(channel, [](const CalibrationPoint& p) { return p.mcfarland; });
  fit(channel.mcfarland_tx_fit, std::span(mcfarland.xs).first(mcfarland.count),
      std::span(mcfarland.ys).first(mcfarland.count));
}

float evaluate(const PolyFit& fit, float x) {
  const float linear = fit.p0 + x * fit.p1;
  const float square = x * x;
  return linear + square * fit.p2;
}

}  // namespace kx_devices::optical_density::types::kestrix::config
