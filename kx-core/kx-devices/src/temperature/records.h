/*
 * Declares the temperature probe's record types and the JSON mappings that read and write them.
 * Each type gets a Record, Enum or Variant specialisation giving its name and keys, and each
 * KX_JSON_COMPILED_ONCE marker pairs with a KX_JSON_COMPILE_HERE line in records.cpp, so each
 * reader and writer is built in one unit only.
 */
#pragma once
// The temperature probe's records: an optional temperature per channel, its display icon and
// range as static settings; simulated only. Its record is the one device record the system reads
// back (the template an add-device message may carry).

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

#include "kx-core/kx-devices/src/lib/records.h"
#include "kx-core/kx-protocol/command/sensor/temperature.h"

namespace kx_devices::temperature {

using Icon = kx_protocol::device::temperature::Icon;

// An empty celsius means no reading, and get_live then returns no value for that channel.
struct Live {
  std::optional<float> celsius;  // "c"

  friend bool operator==(const Live&, const Live&) = default;
};

// These defaults give the range, −80 to 200 °C, that make copies into the signal bounds when no
// template or SetConfig sets another.
struct Static {
  Icon icon = Icon::Probe;
  float min_temp = -80.0f;
  float max_temp = 200.0f;

  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  // The history of the same reading, stored under the same "c" key as Live.
  kx_types::recordable::Recordable<float> celsius = new_recordable<float>();  // "c"

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the temperature probe model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

// Sim carries no data, and Config has this single alternative, so every probe's configuration is
// the simulated one.
struct Sim : kx_json::Unit {};
// Written {"type": "Sim"}.
using Config = std::variant<Sim>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::temperature

// Its number: 0 DisplayOnly, 1 Probe, 2 Inline.
template <>
struct kx_json::Enum<kx_protocol::device::temperature::Icon> {
  using Icon = kx_protocol::device::temperature::Icon;
  static constexpr std::string_view name = "Icon";
  // The icon is written and read as a number rather than as its name.
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  static constexpr std::array<kx_json::EnumEntry<Icon>, 3> entries{
      {{Icon::DisplayOnly, "DisplayOnly"}, {Icon::Probe, "Probe"}, {Icon::Inline, "Inline"}}};
};

template <>
struct kx_json::Record<kx_devices::temperature::Live> {
  using R = kx_devices::temperature::Live;
  static constexpr std::string_view name = "Live";
  // The JSON key is "c", not the member name.
  static constexpr auto fields = std::tuple{kx_json::field("c", &R::celsius)};
};
KX_JSON_COMPILED_ONCE(kx_devices::temperature::Live);

template <>
struct kx_json::Record<kx_devices::temperature::Static> {
  using R = kx_devices::temperature::Static;
  static constexpr std::string_view name = "Static";
  // The statics are written under their member names; min_temp and max_temp are the bounds
  // apply_stat also writes into the simulation.
  static constexpr auto fields = std::tuple{kx_json::field("icon", &R::icon), kx_json::field("min_temp", &R::min_temp),
                                            kx_json::field("max_temp", &R::max_temp)};
};
KX_JSON_COMPILED_ONCE(kx_devices::temperature::Static);

template <>
struct kx_json::Record<kx_devices::temperature::recordable::Recordable> {
  using R = kx_devices::temperature::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("c", &R::celsius)};
};
KX_JSON_COMPILED_ONCE(kx_devices::temperature::recordable::Recordable);

template <>
struct kx_json::Variant<kx_devices::temperature::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  static constexpr std::array<std::string_view, 1> names{"Sim"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::temperature::Config);

// State bundles the record types above with StopFlag, and its reader rests on their mappings,
// which come before it here.
KX_JSON_COMPILED_ONCE(kx_devices::temperature::State);
