/*
 * Defines the optical-density probe's per-channel records and their JSON shapes: four optional
 * live readings with matching recordables, empty static and emulated parts, and a config that is
 * either Sim or the board calibration. The board calibration wraps, in ConfigT together with a
 * protocol version, one KestrixConfig per channel: five calibration points and two quadratic fits
 * of transmitted light. Both config variants use adjacent tagging with index_tags set. State joins
 * the parts with StopFlag into the generic device type, and every reader and writer is compiled
 * once in records.cpp.
 */
#pragma once
// The optical-density probe's records: four optional readings per channel; simulated, or the
// system's own board with a calibration of five points and two fitted curves per channel.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"
#include "kx-core/kx-protocol/command/json.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"

namespace kx_devices::optical_density {

struct Live {
  std::optional<float> od;           // "od", optical density
  std::optional<float> transmitted;  // "t", transmitted light
  std::optional<float> ninety_deg;   // "n", 90-degree scattered light
  std::optional<float> mcfarland;    // "m", McFarland value

  // Defaulted equality compares all four optionals, so a reading that is present on one side and
  // empty on the other makes two Lives differ.
  friend bool operator==(const Live&, const Live&) = default;
};

struct Static {
  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  // Each reading starts from a fresh recordable made by new_recordable, not from a
  // default-constructed one.
  kx_types::recordable::Recordable<float> od = new_recordable<float>();
  kx_types::recordable::Recordable<float> transmitted = new_recordable<float>();
  kx_types::recordable::Recordable<float> ninety_deg = new_recordable<float>();
  kx_types::recordable::Recordable<float> mcfarland = new_recordable<float>();

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the optical-density model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::kestrix::config {

using kx_protocol::command::types::optical_density::kestrix::CalibrationPoint;

// p0 + p1·x + p2·x² of a transmitted-light reading x.
struct PolyFit {
  // All coefficients default to 0.0, so an unfitted curve evaluates any finite reading to 0.0.
  float p0 = 0.0f;
  float p1 = 0.0f;
  float p2 = 0.0f;

  friend bool operator==(const PolyFit&, const PolyFit&) = default;
};

// One channel's calibration: five points (a point of zeros is an empty slot) and the two curves
// fitted to them.
struct KestrixConfig {
  // fit_polynomials uses only the points whose tx and chosen value are normal numbers, so a slot
  // of zeros never enters a fit.
  std::array<CalibrationPoint, 5> points{};
  PolyFit od_tx_fit;
  PolyFit mcfarland_tx_fit;

  friend bool operator==(const KestrixConfig&, const KestrixConfig&) = default;
};

using Config = std::variant<ConfigT<std::vector<KestrixConfig>>>;

}  // namespace types::kestrix::config

// Sim carries no data; deriving from kx_json::Unit lets the JSON layer treat it as a unit case.
struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::kestrix::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::optical_density

template <>
struct kx_json::Record<kx_devices::optical_density::Live> {
  using R = kx_devices::optical_density::Live;
  static constexpr std::string_view name = "Live";
  // The keys are the short forms od, t, n and m, the same ones Recordable uses, so live and
  // recorded readings are written under matching names.
  static constexpr auto fields = std::tuple{kx_json::field("od", &R::od), kx_json::field("t", &R::transmitted),
                                            kx_json::field("n", &R::ninety_deg), kx_json::field("m", &R::mcfarland)};
};
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::Live);

template <>
struct kx_json::Record<kx_devices::optical_density::Static> {
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::Static);

template <>
struct kx_json::Record<kx_devices::optical_density::recordable::Recordable> {
  using R = kx_devices::optical_density::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("od", &R::od), kx_json::field("t", &R::transmitted),
                                            kx_json::field("n", &R::ninety_deg), kx_json::field("m", &R::mcfarland)};
};
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::optical_density::types::kestrix::config::PolyFit> {
  using R = kx_devices::optical_density::types::kestrix::config::PolyFit;
  static constexpr std::string_view name = "PolyFit";
  static constexpr auto fields =
      std::tuple{kx_json::field("p0", &R::p0), kx_json::field("p1", &R::p1), kx_json::field("p2", &R::p2)};
};
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::types::kestrix::config::PolyFit);

template <>
struct kx_json::Record<kx_devices::optical_density::types::kestrix::config::KestrixConfig> {
  using R = kx_devices::optical_density::types::kestrix::config::KestrixConfig;
  static constexpr std::string_view name = "KestrixConfig";
  // points is written as an array of the five calibration points, and each fit as a PolyFit record
  // with p0, p1 and p2.
  static constexpr auto fields = std::tuple{kx_json::field("points", &R::points), kx_json::field("od_tx_fit", &R::od_tx_fit),
                                            kx_json::field("mcfarland_tx_fit", &R::mcfarland_tx_fit)};
};
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::types::kestrix::config::KestrixConfig);

template <>
struct kx_json::Variant<kx_devices::optical_density::types::kestrix::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // This is the inner variant's single tag, and it repeats the outer variant's "Kestrix" name.
  static constexpr std::array<std::string_view, 1> names{"Kestrix"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::types::kestrix::config::Config);

template <>
struct kx_json::Variant<kx_devices::optical_density::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // There is one name per Config alternative, in the variant's order: Sim first, then Kestrix.
  static constexpr std::array<std::string_view, 2> names{"Sim", "Kestrix"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::Config);

// Covers the whole device state, built from the records above, compiled once in records.cpp.
KX_JSON_COMPILED_ONCE(kx_devices::optical_density::State);
