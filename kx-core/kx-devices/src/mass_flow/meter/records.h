/*
 * Defines the mass flow meter's per-channel records and their JSON shapes: an optional live flow,
 * an empty static part, the recorded flow, and a config whose only case is Sim. Live and
 * Recordable both use the key "v", so a live flow and its recording are written under the same
 * name. State joins these parts with StopFlag into the generic device type. Each reader and writer
 * is declared compiled-once here and compiled in records.cpp.
 */
#pragma once
// The mass flow meter's records: an optional flow per channel; simulated only.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

#include "kx-core/kx-devices/src/lib/records.h"

namespace kx_devices::mass_flow::meter {

struct Live {
  std::optional<float> value;  // "v", mL/min

  // Defaulted equality compares the optional flow, so an empty value equals only another empty
  // one.
  friend bool operator==(const Live&, const Live&) = default;
};

struct Static {
  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  // Each meter starts from a fresh recordable made by new_recordable, not from a
  // default-constructed one.
  kx_types::recordable::Recordable<float> value = new_recordable<float>();  // "v"

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the mass flow meter model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

// Sim carries no data; deriving from kx_json::Unit lets the JSON layer treat it as a unit case.
struct Sim : kx_json::Unit {};
// Written "Sim".
using Config = std::variant<Sim>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::mass_flow::meter

template <>
struct kx_json::Record<kx_devices::mass_flow::meter::Live> {
  using R = kx_devices::mass_flow::meter::Live;
  static constexpr std::string_view name = "Live";
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value)};
};
KX_JSON_COMPILED_ONCE(kx_devices::mass_flow::meter::Live);

template <>
struct kx_json::Record<kx_devices::mass_flow::meter::Static> {
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::mass_flow::meter::Static);

template <>
struct kx_json::Record<kx_devices::mass_flow::meter::recordable::Recordable> {
  using R = kx_devices::mass_flow::meter::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value)};
};
KX_JSON_COMPILED_ONCE(kx_devices::mass_flow::meter::recordable::Recordable);

template <>
struct kx_json::Variant<kx_devices::mass_flow::meter::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  // There is one name per Config alternative, in the variant's order, so adding an alternative
  // also needs a name here and a larger array.
  static constexpr std::array<std::string_view, 1> names{"Sim"};
  static constexpr bool empty_object_unit = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::mass_flow::meter::Config);

KX_JSON_COMPILED_ONCE(kx_devices::mass_flow::meter::State);
