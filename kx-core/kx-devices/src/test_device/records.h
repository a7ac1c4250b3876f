/*
 * Declares the test device's records and their JSON mappings: a live value and rate per channel, a
 * static rate, the recorded histories of both live fields, and a configuration that is either
 * simulated or a list of board entries. Each type gets a Record or Variant specialisation giving
 * its name and keys, and each KX_JSON_COMPILED_ONCE marker pairs with a KX_JSON_COMPILE_HERE line
 * in records.cpp, so each reader and writer is built in one unit only.
 */
#pragma once
// The test device's records: a value and its rate of change per channel; simulated, or the
// system's own test board.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"

namespace kx_devices::test_device {

// What a channel reads now; Recordable keeps the history of these same two fields under the same
// keys.
struct Live {
  std::uint32_t value = 0;  // "v"
  std::uint16_t roc = 0;    // "r"

  friend bool operator==(const Live&, const Live&) = default;
};

// A per-channel rate setting, kept apart from the rate held in Live.
struct Static {
  std::uint16_t roc = 0;

  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
struct Recordable {
  kx_types::recordable::Recordable<std::uint32_t> value = new_recordable<std::uint32_t>();  // "v"
  kx_types::recordable::Recordable<std::uint16_t> roc = new_recordable<std::uint16_t>();    // "r"

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the test device model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::kestrix::config {
// One board config entry holding a rate; the board configuration holds a list of these.
struct TestDeviceConfig {
  std::uint16_t roc = 0;

  friend bool operator==(const TestDeviceConfig&, const TestDeviceConfig&) = default;
};
using Config = std::variant<ConfigT<std::vector<TestDeviceConfig>>>;
}  // namespace types::kestrix::config

// Sim carries no data.
struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::kestrix::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, StopFlag>;

}  // namespace kx_devices::test_device

template <>
struct kx_json::Record<kx_devices::test_device::Live> {
  using R = kx_devices::test_device::Live;
  static constexpr std::string_view name = "Live";
  // Live and Recordable both use the keys "v" and "r", so a live channel and its history are
  // written under the same names.
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value), kx_json::field("r", &R::roc)};
};
KX_JSON_COMPILED_ONCE(kx_devices::test_device::Live);

template <>
struct kx_json::Record<kx_devices::test_device::Static> {
  using R = kx_devices::test_device::Static;
  static constexpr std::string_view name = "Static";
  // The static rate is written under "roc", unlike the live rate's "r"; the board entry uses "roc"
  // too.
  static constexpr auto fields = std::tuple{kx_json::field("roc", &R::roc)};
};
KX_JSON_COMPILED_ONCE(kx_devices::test_device::Static);

template <>
struct kx_json::Record<kx_devices::test_device::recordable::Recordable> {
  using R = kx_devices::test_device::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("v", &R::value), kx_json::field("r", &R::roc)};
};
KX_JSON_COMPILED_ONCE(kx_devices::test_device::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::test_device::types::kestrix::config::TestDeviceConfig> {
  using R = kx_devices::test_device::types::kestrix::config::TestDeviceConfig;
  static constexpr std::string_view name = "TestDeviceConfig";
  static constexpr auto fields = std::tuple{kx_json::field("roc", &R::roc)};
};
KX_JSON_COMPILED_ONCE(kx_devices::test_device::types::kestrix::config::TestDeviceConfig);

template <>
struct kx_json::Variant<kx_devices::test_device::types::kestrix::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  static constexpr std::array<std::string_view, 1> names{"TestDevice"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::test_device::types::kestrix::config::Config);

template <>
struct kx_json::Variant<kx_devices::test_device::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  // The order of these names must match the order of the alternatives in the variant, Sim first.
  static constexpr std::array<std::string_view, 2> names{"Sim", "Kestrix"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::test_device::Config);

// State bundles the record types above with StopFlag, and its reader rests on their mappings,
// which come before it here.
KX_JSON_COMPILED_ONCE(kx_devices::test_device::State);
