/*
 * Describes each solenoid record struct and its JSON form through kx_json Record and Variant
 * specialisations. State gathers the parts into one device-state type, and KX_JSON_COMPILED_ONCE
 * leaves the building of their readers and writers to records.cpp.
 */
#pragma once
// The solenoid valve's records: one position per channel, no static settings, simulated only.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include "kx-core/kx-devices/src/lib/records.h"

namespace kx_devices::valve::solenoid {

struct Live {
  // The position is a whole number from 0 to 255 and starts at 0; the pinch valve's is a float
  // starting at 1.0.
  std::uint8_t position = 0;  // "p"

  friend bool operator==(const Live&, const Live&) = default;
};

struct Static {
  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  // Uses the same element type as Live's position, so the recorded value needs no conversion.
  kx_types::recordable::Recordable<std::uint8_t> position = new_recordable<std::uint8_t>();  // "p"

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The valve has no simulation state.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

// A unit alternative with no data: selecting it is all the configuration there is.
struct Sim : kx_json::Unit {};
// Written "Sim".
using Config = std::variant<Sim>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::valve::solenoid

template <>
struct kx_json::Record<kx_devices::valve::solenoid::Live> {
  using R = kx_devices::valve::solenoid::Live;
  static constexpr std::string_view name = "Live";
  static constexpr auto fields = std::tuple{kx_json::field("p", &R::position)};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::solenoid::Live);

template <>
struct kx_json::Record<kx_devices::valve::solenoid::Static> {
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::solenoid::Static);

template <>
struct kx_json::Record<kx_devices::valve::solenoid::recordable::Recordable> {
  using R = kx_devices::valve::solenoid::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  // The "p" here has to match Live's key so that each recording setting pairs with its value.
  static constexpr auto fields = std::tuple{kx_json::field("p", &R::position)};
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::solenoid::recordable::Recordable);

template <>
struct kx_json::Variant<kx_devices::valve::solenoid::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  // A single name, matching the variant's single alternative.
  static constexpr std::array<std::string_view, 1> names{"Sim"};
  // This lets Sim be read from an empty object as well as from its name.
  static constexpr bool empty_object_unit = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::valve::solenoid::Config);

KX_JSON_COMPILED_ONCE(kx_devices::valve::solenoid::State);
