/*
 * Defines the pinch valve's per-channel structs and how each is written in JSON. Every struct is
 * paired with a kx_json Record or Variant specialisation that gives its written name and field
 * keys. KX_JSON_COMPILED_ONCE declares the readers and writers here, and records.cpp builds them.
 * State then gathers the live, static, recordable, emulated and configuration parts with StopFlag
 * into the one device-state type the channelled code works on.
 */
#pragma once
// The pinch valve's records: one position per channel, 1.0 fully open; simulated, or the system's
// pinch valve board. The configuration is in the name-or-object form.

#include <array>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"

namespace kx_devices::valve::pinch {

struct Live {
  float position = 1.0f;  // "p"; a new channel starts fully open

  // Defaulted equality compares the float position exactly, so two positions that differ only by
  // rounding count as different.
  friend bool operator==(const Live&, const Live&) = default;
};

struct Static {
  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  // Uses the same element type and key as Live's position, so the recording setting and the value
  // it records line up field for field.
  kx_types::recordable::Recordable<float> position = new_recordable<float>();  // "p"

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the pinch valve model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::kestrix::config {
// Empty for now, so each board channel's entry in the "config" list is written as an empty object.
struct KestrixConfig {
  friend bool operator==(const KestrixConfig&, const KestrixConfig&) = default;
};
// {"Kestrix": {"protocol": 0, "config": [{}, ...]}}
using Config = std::variant<FieldConfig<std::vector<KestrixConfig>>>;
}  // namespace types::kestrix::config

// A unit alternative carries no data; selecting it is enough to make the valve simulated.
struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::kestrix::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::valve::pinch

template <>
struct kx_json::Record<kx_devices::valve::pinch::Live> {
  using R = kx_devices::valve::pinch::Live;
  static constexpr std::string_view name = "Live";
  // Keys are kept to one letter; this "p" must stay the same as the one used by Recordable below.
  static constexpr auto fields = std::tuple{kx_json::field("p", &R::position)};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::pinch::Live);

template <>
struct kx_json::Record<kx_devices::valve::pinch::Static> {
  static constexpr std::string_view name = "Static";
  // An empty field tuple matches the empty struct.
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::pinch::Static);

template <>
struct kx_json::Record<kx_devices::valve::pinch::recordable::Recordable> {
  using R = kx_devices::valve::pinch::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("p", &R::position)};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::pinch::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::valve::pinch::types::kestrix::config::KestrixConfig> {
  static constexpr std::string_view name = "KestrixConfig";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::pinch::types::kestrix::config::KestrixConfig);

template <>
struct kx_json::Variant<kx_devices::valve::pinch::types::kestrix::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  // The only alternative is named "Kestrix", which gives the object form shown above the Config
  // alias.
  static constexpr std::array<std::string_view, 1> names{"Kestrix"};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::pinch::types::kestrix::config::Config);

template <>
struct kx_json::Variant<kx_devices::valve::pinch::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  // The names follow the variant's alternative order: Sim first, then Kestrix.
  static constexpr std::array<std::string_view, 2> names{"Sim", "Kestrix"};
  // Together with external tagging, this gives the name-or-object form: the unit Sim can appear as
  // a plain name, and Kestrix as an object keyed by its name.
  static constexpr bool empty_object_unit = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::pinch::Config);

KX_JSON_COMPILED_ONCE(kx_devices::valve::pinch::State);
