#pragma once
// A board channel's calibration: two quadratic curves fitted to its five points, giving optical
// density and McFarland value from the transmitted-light count.

#include <cstddef>
#include <span>

#include "kx-core/kx-devices/src/optical_density/records.h"

namespace kx_devices::optical_density::types::kestrix::config {

// A configuration of `channels` uncalibrated channels (every point and coefficient 0.0).
Config new_kestrix(ProtocolVersion protocol, std::size_t channels);

// Refits `fit` to the points (xs[i], ys[i]) by least squares. Fewer than 2 points leave it as it
// is, silently; a fit that fails (2 points only, or all x equal) is logged and leaves it too.
void fit(PolyFit& fit, std::span<const float> xs, std::span<const float> ys);

// Refits both curves of a channel: each from the points whose tx and value are normal numbers
// (an empty slot has tx 0.0, so it never takes part).
void fit_polynomials(KestrixConfig& channel);

// p0 + p1·x + p2·x², as (p0 + x·p1) + (x·x)·p2 in single precision.
float evaluate(const PolyFit& fit, float x);

}  // namespace kx_devices::optical_density::types::kestrix::config
