/*
 * Declares the balance's records and how kx_json reads and writes each one. Live holds an optional
 * gram reading, and Recordable holds a recorded gram value, both under the key "g". Static,
 * Emulated and OhausConfig have no fields. Config is a variant of Sim or an Ohaus config, which is
 * itself a one-alternative variant. Each Record or Variant specialisation gives the JSON name and
 * fields, and each is marked compiled once to pair with the compile-here lines in records.cpp.
 */
#pragma once
// The balance's records: an optional weight in grams per channel; simulated, or an Ohaus balance.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"

namespace kx_devices::balance {

struct Live {
  // Absent means no reading; get_live then answers nullopt, and a status entry lacking a value or
  // unit sets it absent.
  std::optional<float> grams;  // "g"

  // The defaulted equality compares every field, so a field added later joins the comparison
  // automatically.
  friend bool operator==(const Live&, const Live&) = default;
};

struct Static {
  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  // Starts from new_recordable, so a freshly built record has a recordable gram value without
  // reading one.
  kx_types::recordable::Recordable<float> grams = new_recordable<float>();  // "g"

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the balance model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::ohaus::config {
struct OhausConfig {
  friend bool operator==(const OhausConfig&, const OhausConfig&) = default;
};
using Config = std::variant<ConfigT<std::vector<OhausConfig>>>;
}  // namespace types::ohaus::config

struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::ohaus::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::balance

template <>
struct kx_json::Record<kx_devices::balance::Live> {
  using R = kx_devices::balance::Live;
  static constexpr std::string_view name = "Live";
  // "g" is the stored key for this field; renaming it changes the text of every written record.
  static constexpr auto fields = std::tuple{kx_json::field("g", &R::grams)};
};
KX_JSON_COMPILED_ONCE(kx_devices::balance::Live);

template <>
struct kx_json::Record<kx_devices::balance::Static> {
  static constexpr std::string_view name = "Static";
  // An empty field tuple: the record writes and reads no fields.
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::balance::Static);

template <>
struct kx_json::Record<kx_devices::balance::recordable::Recordable> {
  using R = kx_devices::balance::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("g", &R::grams)};
};
KX_JSON_COMPILED_ONCE(kx_devices::balance::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::balance::types::ohaus::config::OhausConfig> {
  static constexpr std::string_view name = "OhausConfig";
  static constexpr auto fields = std::tuple{};
};
KX_JSON_COMPILED_ONCE(kx_devices::balance::types::ohaus::config::OhausConfig);

template <>
struct kx_json::Variant<kx_devices::balance::types::ohaus::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // The only alternative, tagged adjacently as the outer Config is.
  static constexpr std::array<std::string_view, 1> names{"Ohaus"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::balance::types::ohaus::config::Config);

template <>
struct kx_json::Variant<kx_devices::balance::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // These names must stay in the same order as the variant's alternatives, Sim then Ohaus;
  // reordering either side changes which alternative a stored tag selects.
  static constexpr std::array<std::string_view, 2> names{"Sim", "Ohaus"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::balance::Config);

// State is the whole device record, built from every record above plus StopFlag.
KX_JSON_COMPILED_ONCE(kx_devices::balance::State);
