#pragma once
// The peristaltic pump's records: rate, volumes, status and mode per channel, the tubing as its
// static settings; simulated, a MasterFlex pump (mixed-signal or RS-232) or the system's
// stepper-motor board.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/lib/records.h"
#include "kx-core/kx-protocol/command/json.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config_json.h"

namespace kx_devices::pump::peristaltic {

struct Live {
  double ml_target = 0.0;  // "mt", mL of a finite run
  double ml_done = 0.0;    // "md", mL pumped
  float ml_min = 0.0f;     // "mm", mL/min
  std::uint8_t status = 0;  // "s": 0 stopped, 1 clockwise, 2 counter-clockwise
  std::uint8_t mode = 0;    // "m": 0 continuous, 1 finite

  friend bool operator==(const Live&, const Live&) = default;
};

struct Static {
  float tubing_length_mm = 0.0f;
  float tubing_id_mm = 0.0f;
  float max_ml_min = 0.0f;

  friend bool operator==(const Static&, const Static&) = default;
};

namespace recordable {
// Every live value but the target "mt".
struct Recordable {
  kx_types::recordable::Recordable<double> ml_done = new_recordable<double>();
  kx_types::recordable::Recordable<float> ml_min = new_recordable<float>();
  kx_types::recordable::Recordable<std::uint8_t> status = new_recordable<std::uint8_t>();
  kx_types::recordable::Recordable<std::uint8_t> mode = new_recordable<std::uint8_t>();

  friend bool operator==(const Recordable&, const Recordable&) = default;
};
}  // namespace recordable

// The simulation state comes with the pump model.
struct Emulated {
  friend bool operator==(const Emulated&, const Emulated&) = default;
};

namespace types::masterflex::config {

namespace mixed_signal {
// The two-point calibration of a pump driven through an analog output (tx) and read back through
// an analog input (rx); every value required. The set-config entry of the same keys, whose values
// are optional, is kx_protocol's masterflex::scaling::Command.
struct MixedSignalConfig {
  kx_protocol::encoding::Text16 masterflex_sn;
  float rx_adc_ml_min_value_high = 0.0f;
  float rx_adc_ml_min_value_low = 0.0f;
  float rx_adc_read_value_high = 0.0f;
  float rx_adc_read_value_low = 0.0f;
  float tx_adc_ml_min_value_high = 0.0f;
  float tx_adc_ml_min_value_low = 0.0f;
  float tx_adc_write_value_high = 0.0f;
  float tx_adc_write_value_low = 0.0f;

  friend bool operator==(const MixedSignalConfig&, const MixedSignalConfig&) = default;
};
}  // namespace mixed_signal

// A channel of a pump on RS-232 has no settings: written null.
struct Rs232Channel {
  friend bool operator==(const Rs232Channel&, const Rs232Channel&) = default;
};

using Config = std::variant<ConfigT<std::vector<mixed_signal::MixedSignalConfig>>, ConfigT<std::vector<Rs232Channel>>>;

}  // namespace types::masterflex::config

namespace types::kestrix::config {

namespace stepper_motor {
// Both values required; the set-config entry of the same keys is kx_protocol's kestrix::scaling.
struct StepperMotorConfig {
  float rev_per_ml = 0.0f;
  float steps_per_rev = 0.0f;

  friend bool operator==(const StepperMotorConfig&, const StepperMotorConfig&) = default;
};
}  // namespace stepper_motor

using Config = std::variant<ConfigT<std::vector<stepper_motor::StepperMotorConfig>>>;

}  // namespace types::kestrix::config

struct Sim : kx_json::Unit {};
using Config = std::variant<Sim, types::masterflex::config::Config, types::kestrix::config::Config>;

using State = kx_types::device::DeviceT<Live, Static, recordable::Recordable, Emulated, Config, std::vector<Live>>;

}  // namespace kx_devices::pump::peristaltic

// null, or an object without keys; written null.
template <>
struct kx_json::Codec<kx_devices::pump::peristaltic::types::masterflex::config::Rs232Channel> {
  template <class S>
  static Status read(S& source, kx_devices::pump::peristaltic::types::masterflex::config::Rs232Channel&) {
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Peek::object) {
      if (auto ok = source.begin_object(); !ok) return ok;
      auto key = source.next_key();
      if (!key) return std::unexpected(source.close_object(key.error()));
      if (*key) return std::unexpected(source.close_object(source.positioned(invalid_type(Scalar::map(), "unit"))));
      if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
      return {};
    }
    auto found = take_scalar(source, "unit");
    if (!found) return std::unexpected(found.error());
    if (found->kind != Scalar::Kind::null) return std::unexpected(source.positioned(invalid_type(*found, "unit")));
    return {};
  }
  template <class W>
  static void write(W& sink, const kx_devices::pump::peristaltic::types::masterflex::config::Rs232Channel&) {
    sink.null();
  }
};

template <>
struct kx_json::Record<kx_devices::pump::peristaltic::Live> {
  using R = kx_devices::pump::peristaltic::Live;
  static constexpr std::string_view name = "Live";
  static constexpr auto fields =
      std::tuple{kx_json::field("mt", &R::ml_target), kx_json::field("md", &R::ml_done), kx_json::field("mm", &R::ml_min),
                 kx_json::field("s", &R::status), kx_json::field("m", &R::mode)};
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::Live);

template <>
struct kx_json::Record<kx_devices::pump::peristaltic::Static> {
  using R = kx_devices::pump::peristaltic::Static;
  static constexpr std::string_view name = "Static";
  static constexpr auto fields =
      std::tuple{kx_json::field("tubing_length_mm", &R::tubing_length_mm), kx_json::field("tubing_id_mm", &R::tubing_id_mm),
                 kx_json::field("max_ml_min", &R::max_ml_min)};
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::Static);

template <>
struct kx_json::Record<kx_devices::pump::peristaltic::recordable::Recordable> {
  using R = kx_devices::pump::peristaltic::recordable::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{kx_json::field("md", &R::ml_done), kx_json::field("mm", &R::ml_min),
                                            kx_json::field("s", &R::status), kx_json::field("m", &R::mode)};
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::recordable::Recordable);

template <>
struct kx_json::Record<kx_devices::pump::peristaltic::types::masterflex::config::mixed_signal::MixedSignalConfig> {
  using R = kx_devices::pump::peristaltic::types::masterflex::config::mixed_signal::MixedSignalConfig;
  static constexpr std::string_view name = "MixedSignalConfig";
  // The drivers' stored calibration lists the same eight keys in the same order.
  static constexpr auto fields =
      std::tuple_cat(std::tuple{kx_json::field("masterflex_sn", &R::masterflex_sn)},
                     hal_drivers::pump::peristaltic::masterflex::config::calibration_point_fields<R>());
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::types::masterflex::config::mixed_signal::MixedSignalConfig);

template <>
struct kx_json::Variant<kx_devices::pump::peristaltic::types::masterflex::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  static constexpr std::array<std::string_view, 2> names{"MixedSignal", "Rs232"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::types::masterflex::config::Config);

template <>
struct kx_json::Record<kx_devices::pump::peristaltic::types::kestrix::config::stepper_motor::StepperMotorConfig> {
  using R = kx_devices::pump::peristaltic::types::kestrix::config::stepper_motor::StepperMotorConfig;
  using Entry = kx_protocol::command::types::pump::peristaltic::kestrix::scaling::Command;
  static constexpr std::string_view name = "StepperMotorConfig";
  // The keys of the board's scaling entry.
  static constexpr auto fields = std::tuple{kx_json::field(std::get<0>(Entry::fields()).name, &R::rev_per_ml),
                                            kx_json::field(std::get<1>(Entry::fields()).name, &R::steps_per_rev)};
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::types::kestrix::config::stepper_motor::StepperMotorConfig);

template <>
struct kx_json::Variant<kx_devices::pump::peristaltic::types::kestrix::config::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  static constexpr std::array<std::string_view, 1> names{"StepperMotor"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::types::kestrix::config::Config);

template <>
struct kx_json::Variant<kx_devices::pump::peristaltic::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
  static constexpr std::array<std::string_view, 3> names{"Sim", "MasterFlex", "Kestrix"};
  static constexpr bool index_tags = true;
};
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::Config);

KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::State);
