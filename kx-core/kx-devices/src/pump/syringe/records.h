/*
 * Live holds each channel's current values. Recordable mirrors Live except the plunger target and
 * supplies recording state for the stream. Static holds each channel's fitted syringe. Config is
 * Sim, or TriContinent with one TriContinentConfig per channel. State joins these through DeviceT,
 * with a vector of Live as its cache. The JSON records below map fields to short keys, and each
 * KX_JSON_COMPILED_ONCE type has its matching KX_JSON_COMPILE_HERE in records.cpp.
 */
#pragma once
// The syringe pump's records: rate, finite run, plunger and valve per channel, the fitted syringe
// as its static settings; simulated, or a TriContinent pump.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"
#include "kx-core/kx-protocol/command/json.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_devices::pump::syringe {

// One channel's current values, compared as a whole by the defaulted equality.
struct Live {
  std::uint8_t status = 0;           // "s": 0 stopped, 1 infusing, 2 withdrawing, 3 paused
  std::uint8_t mode = 0;             // "m": 0 continuous, 1 finite
  float ul_min = 0.0f;               // "um", µL/min
  float finite_value = 0.0f;         // "fv", in the unit "fu" gives
  std::uint8_t finite_units = 0;     // "fu"
  float finite_ul_target = 0.0f;     // "ft", µL
  float finite_ul_infused = 0.0f;    // "fi", µL
  float finite_ul_withdrawn = 0.0f;  // "fw", µL
  // A fraction of the full stroke, kept within 0 to 1 by the simulation. The TriContinent status
  // writes it only when the reported fraction is at most 1.
  float position = 0.0f;             // "p", plunger position
  // Used by eresume as |pt - p| times the syringe volume. For example, p 0.6, pt 0.2 and 5000 µL
  // leave 2000 µL to move.
  float position_target = 0.0f;      // "pt"
  std::uint8_t valve_position = 0;   // "v"
  std::uint8_t plunger_mode = 0;     // "pm"

  friend bool operator==(const Live&, const Live&) = default;
};

// What a new channel has fitted: a 5 mL glass syringe.
struct Static {
  float syringe_length_mm = 200.0f;
  float syringe_diam_mm = 25.0f;
  // from's result is unwrapped with value() at every Static construction, so Text32 has to accept
  // this literal.
  kx_protocol::encoding::Text32 syringe_material = kx_protocol::encoding::Text32::from("glass").value();
  // The simulation divides moved µL by this value to get plunger fraction, and eresume multiplies
  // by it. A value of 0 keeps the simulated plunger still and makes eresume offer 0 µL.
  float syringe_volume_ul = 5000.0f;
  std::uint8_t valve_configuration = 3;

  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
// Every live value but the plunger target "pt".
struct Recordable {
  // Each field starts from new_recordable. Traits::record feeds every field but finite_units,
  // which is still read and written in JSON.
  kx_types::recordable::Recordable<std::uint8_t> status = new_recordable<std::uint8_t>();
  kx_types::recordable::Recordable<std::uint8_t> mode = new_recordable<std::uint8_t>();
  kx_types::recordable::Recordable<float> ul_min = new_recordable<float>();
  kx_types::recordable::Recordable<float> finite_value = new_recordable<float>();
  kx_types::recordable::Recordable<std::uint8_t> finite_units = new_recordable<std::uint8_t>();
  kx_types::recordable::Recordable<float> finite_ul_target = new_recordable<float>();
  kx_types::recordable::Recordable<float> finite_ul_infused = new_recordable<float>();
  kx_types::recordable::Recordable<float> finite_ul_withdrawn = new_recordable<float>();
  kx_types::recordable::Recordable<float> position = new_recordable<float>();
  kx_types::recordable::Recordable<std::uint8_t> valve_position = new_recordable<std::uint8_t>();
  kx_types::recordable::Recordable<std::uint8_t> plunger_mode = new_recordable<std::uint8_t>();

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the pump model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::tricontinent::config {
// What the pump reports of itself, per channel.
struct TriContinentConfig {
  // pump_series is set from the set-config echo. booted, c_series_error and initialized are set
  // from each status word.
  std::uint8_t pump_series = 0;
  std::uint8_t booted = 0;
  std::uint8_t c_series_error = 0;
  std::uint8_t initialized = 0;

  friend bool operator==(const TriContinentConfig&, const TriContinentConfig&) = default;
};
using Config = std::variant<ConfigT<std::vector<TriContinentConfig>>>;
}  // namespace types::tricontinent::config

// A unit record, so the Sim case carries only its tag.
struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::tricontinent::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, std::vector<Live>>;

}  // namespace kx_devices::pump::syringe

// The keys are the ones noted on Live's fields, in member order.
template <>
struct kx_json::Record<kx_devices::pump::syringe::Live> {
  using R = kx_devices::pump::syringe::Live;
  static constexpr std::string_view name = "Live";
  static constexpr auto fields = std::tuple{
      kx_json::field("s", &R::status),
      kx_json::field("m", &R::mode),
      kx_json::field("um", &R::ul_min),
      kx_json::field("fv", &R::finite_value),
      kx_json::field("fu", &R::finite_units),
      kx_json::field("ft", &R::finite_ul_target),
      kx_json::field("fi", &R::finite_ul_infused),
      kx_json::field("fw", &R::finite_ul_withdrawn),
      kx_json::field("p", &R::position),
      kx_json::field("pt", &R::position_target),
      kx_json::field("v", &R::valve_position),
      kx_json::field("pm", &R::plunger_mode),
  };
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::Live);

template <>
struct kx_json::Record<kx_devices::pump::syringe::Static> {
  using R = kx_devices::pump::syringe::Static;
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{
      kx_json::field("syringe_length_mm", &R::syringe_length_mm),
      kx_json::field("syringe_diam_mm", &R::syringe_diam_mm),
      kx_json::field("syringe_material", &R::syringe_material),
      kx_json::field("syringe_volume_ul", &R::syringe_volume_ul),
      kx_json::field("valve_configuration", &R::valve_configuration),
  };
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::Static);

template <>
struct kx_json::Record<kx_devices::pump::syringe::recordable::Recordable> {
  using R = kx_devices::pump::syringe::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  // These are the same keys as Live without "pt", so recorded and live channels share names.
  static constexpr auto fields = std::tuple{
      kx_json::field("s", &R::status),
      kx_json::field("m", &R::mode),
      kx_json::field("um", &R::ul_min),
      kx_json::field("fv", &R::finite_value),
      kx_json::field("fu", &R::finite_units),
      kx_json::field("ft", &R::finite_ul_target),
      kx_json::field("fi", &R::finite_ul_infused),
      kx_json::field("fw", &R::finite_ul_withdrawn),
      kx_json::field("p", &R::position),
      kx_json::field("v", &R::valve_position),
      kx_json::field("pm", &R::plunger_mode),
  };
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::pump::syringe::types::tricontinent::config::TriContinentConfig> {
  using R = kx_devices::pump::syringe::types::tricontinent::config::TriContinentConfig;
  static constexpr std::string_view name = "TriContinentConfig";
  static constexpr auto fields =
      std::tuple{kx_json::field("pump_series", &R::pump_series), kx_json::field("booted", &R::booted),
                 kx_json::field("c_series_error", &R::c_series_error), kx_json::field("initialized", &R::initialized)};
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::types::tricontinent::config::TriContinentConfig);

template <>
struct kx_json::Variant<kx_devices::pump::syringe::types::tricontinent::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // One label per variant case, in the variant's order. TriContinent is the only case here.
  static constexpr std::array<std::string_view, 1> names{"TriContinent"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::types::tricontinent::config::Config);

template <>
struct kx_json::Variant<kx_devices::pump::syringe::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // Sim is case 0 and TriContinent is case 1, matching the order of std::variant<Sim, tricontinent
  // Config>. With index tags, reordering either list changes which case a stored config reads back
  // as.
  static constexpr std::array<std::string_view, 2> names{"Sim", "TriContinent"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::Config);

KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::State);
