/*
 * Defines the records a pressure transducer's State is made of and the kx_json descriptions that
 * read and write them. Live holds the torr reading, Recordable wraps it for recording, and Config
 * chooses Sim or SciLog. DeviceT joins these with the empty Static and Emulated records and
 * StopFlag. Unlike the pH probe's adjacent tagging, both Config variants here use external
 * tagging, where the alternative's name is the key. The descriptions are compiled once, in
 * records.cpp.
 */
#pragma once
// The pressure transducer's records: an optional pressure in torr per channel; simulated, or a
// SciLog sensor. The configuration is in the name-or-object form.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"

namespace kx_devices::pressure::transducer {

struct Live {
  std::optional<float> value;  // "v", torr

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

// The simulation state comes with the pressure transducer model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::scilog::config {
// A SciLog channel has no settings; make fills the configuration's list with one empty entry per
// channel.
struct SciLogConfig {
  friend bool operator==(const SciLogConfig&, const SciLogConfig&) = default;
};
// {"SciLog": {"protocol": 0, "config": [{}, ...]}}
using Config = std::variant<FieldConfig<std::vector<SciLogConfig>>>;
}  // namespace types::scilog::config

// Sim carries no fields.
struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::scilog::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::pressure::transducer

template <>
struct kx_json::Record<kx_devices::pressure::transducer::Live> {
  using R = kx_devices::pressure::transducer::Live;
  static constexpr std::string_view name = "Live";
  // The torr reading is read and written under the key "v", with no unit of its own.
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value)};
};
KX_JSON_COMPILED_ONCE(kx_devices::pressure::transducer::Live);

template <>
struct kx_json::Record<kx_devices::pressure::transducer::Static> {
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::pressure::transducer::Static);

template <>
struct kx_json::Record<kx_devices::pressure::transducer::recordable::Recordable> {
  using R = kx_devices::pressure::transducer::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value)};
};
KX_JSON_COMPILED_ONCE(kx_devices::pressure::transducer::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::pressure::transducer::types::scilog::config::SciLogConfig> {
  static constexpr std::string_view name = "SciLogConfig";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::pressure::transducer::types::scilog::config::SciLogConfig);

template <>
struct kx_json::Variant<kx_devices::pressure::transducer::types::scilog::config::Config> {
  static constexpr std::string_view name = "Config";
  // External tagging gives the shape shown above Config: the name "SciLog" is the key over the
  // versioned list.
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  static constexpr std::array<std::string_view, 1> names{"SciLog"};
};
KX_JSON_COMPILED_ONCE(kx_devices::pressure::transducer::types::scilog::config::Config);

template <>
struct kx_json::Variant<kx_devices::pressure::transducer::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  // Names match the variant's order, with index 0 "Sim" and index 1 "SciLog", so the two must be
  // kept in step.
  static constexpr std::array<std::string_view, 2> names{"Sim", "SciLog"};
  static constexpr bool empty_object_unit = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::pressure::transducer::Config);

KX_JSON_COMPILED_ONCE(kx_devices::pressure::transducer::State);
