/*
 * Defines the records a pH probe's State is made of and, below, the kx_json descriptions that read
 * and write them. Live holds the reading, Recordable wraps it for recording, and the Config
 * variant chooses Sim or the Kestrix board. DeviceT joins these with the empty Static and Emulated
 * records and StopFlag. Each description is declared compiled once here and compiled by
 * KX_JSON_COMPILE_HERE in records.cpp.
 */
#pragma once
// The pH probe's records: an optional pH reading per channel; simulated, or on the system's own
// pH board.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"

namespace kx_devices::ph {

struct Live {
  std::optional<float> value;  // "v", pH

  friend bool operator==(const Live&, const Live&) = default;
};

struct Static {
  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  // A default-built Recordable takes its starting value from new_recordable<float>().
  kx_types::recordable::Recordable<float> value = new_recordable<float>();  // "v"

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the pH model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::kestrix::config {
// A board channel has no settings of its own.
struct KestrixConfig {
  friend bool operator==(const KestrixConfig&, const KestrixConfig&) = default;
};
// {"type": "Kestrix", "config": {"protocol": 0, "data": [{}, ...]}}
using Config = std::variant<ConfigT<std::vector<KestrixConfig>>>;
}  // namespace types::kestrix::config

// Sim carries no fields; choosing it holds no settings.
struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::kestrix::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::ph

template <>
struct kx_json::Record<kx_devices::ph::Live> {
  using R = kx_devices::ph::Live;
  static constexpr std::string_view name = "Live";
  // The pH reading is read and written under the key "v".
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value)};
};
KX_JSON_COMPILED_ONCE(kx_devices::ph::Live);

template <>
struct kx_json::Record<kx_devices::ph::Static> {
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::ph::Static);

template <>
struct kx_json::Record<kx_devices::ph::recordable::Recordable> {
  using R = kx_devices::ph::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value)};
};
KX_JSON_COMPILED_ONCE(kx_devices::ph::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::ph::types::kestrix::config::KestrixConfig> {
  static constexpr std::string_view name = "KestrixConfig";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::ph::types::kestrix::config::KestrixConfig);

template <>
struct kx_json::Variant<kx_devices::ph::types::kestrix::config::Config> {
  static constexpr std::string_view name = "Config";
  // Adjacent tagging gives the shape shown above Config: the alternative's name under "type" and
  // its data under "config".
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // Names follow the alternatives' order; this variant has only the Kestrix one.
  static constexpr std::array<std::string_view, 1> names{"Kestrix"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::ph::types::kestrix::config::Config);

template <>
struct kx_json::Variant<kx_devices::ph::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // Index 0 of Config is "Sim" and index 1 is "Kestrix", matching the variant's order, so the two
  // must be kept in step.
  static constexpr std::array<std::string_view, 2> names{"Sim", "Kestrix"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::ph::Config);

KX_JSON_COMPILED_ONCE(kx_devices::ph::State);
