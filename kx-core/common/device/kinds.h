#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "kx-core/common/device/error.h"

namespace common::device::kinds {

// What a device is, independent of how it is reached. The name text is the device's "type"
// text and the registered name of its model.
enum class Type : std::int16_t {
  VirtualDevice = -3,
  TestDevice = -2,
  Unknown = -1,
  PeristalticPump = 0,
  SyringePump = 1,
  DiaphragmPump = 2,
  PistonPump = 3,
  SolenoidValve = 4,
  RotaryValve = 5,
  PinchValve = 6,
  TemperatureProbe = 7,
  PhProbe = 8,
  OpticalDensity = 9,
  Mixer = 10,
  CartesianRobot = 11,
  ScadaRobot = 12,
  CollaborativeRobot = 13,
  Led = 14,
  DissolvedOxygen = 15,
  MassFlowMeter = 16,
  MassFlowController = 17,
  PressureController = 18,
  PressureTransducer = 19,
  Balance = 20,
  LoadCell = 21,
  StepperMotor = 22,
  ServoMotor = 23,
  BrushlessMotor = 24,
  Solenoid = 25,
  Button = 26,
  Switch = 27,
};

// Every kind, in code order.
extern const std::array<Type, 31> all_types;

// The name text, for example "ph_probe".
std::string_view as_str(Type type);

// The variant name, for example "PhProbe", for logs.
std::string_view debug_string(Type type);

// The kind whose name text is exactly the given text (case-sensitive, no trimming).
std::expected<Type, error::Error> type_from_str(std::string_view name);

inline constexpr std::int16_t code_of(Type type) { return static_cast<std::int16_t>(type); }

}  // namespace common::device::kinds

// The kinds of device a device speaking protocol v1 announces by a model code when it joins
// a bus. Devices and the hub must agree on the code texts, so they are fixed here once.
namespace common::device::kinds::v1 {

enum class Type : std::uint8_t {
  MassFlowMeter4 = 0,
  MixedSignalPeristalticPump = 1,
  Balance4 = 2,
  PhProbe1 = 3,
  PhProbe3 = 4,
  PeristalticPump1 = 5,
  PeristalticPump6 = 6,   // the six-motor pump board
  PeristalticPump12 = 7,  // its twelve-channel sibling
  PinchValve1 = 8,
  PressureTransducer12 = 9,
  SolenoidValve4 = 10,
  TemperatureProbe4 = 11,
  TestDevice2 = 12,
  VirtualDevice1 = 13,
  OpticalDensity3 = 14,
  SyringePump12 = 15,
};

namespace model_code {
inline constexpr std::string_view mass_flow_meter_4 = "MFM4";
inline constexpr std::string_view mixed_signal_peristaltic_pump = "PPMS";
inline constexpr std::string_view balance_4 = "BAL4";
inline constexpr std::string_view balance_4_rev_a = "BAL4A";
inline constexpr std::string_view balance_4_rev_b = "BAL4B";
inline constexpr std::string_view ph_probe_1 = "PH1";
inline constexpr std::string_view ph_probe_3 = "PH3";
inline constexpr std::string_view peristaltic_pump_1 = "PP1";
inline constexpr std::string_view peristaltic_pump_6 = "PP6";
inline constexpr std::string_view peristaltic_pump_12 = "PP12";
inline constexpr std::string_view pinch_valve_1 = "PV1";
inline constexpr std::string_view pressure_transducer_12 = "PT12";
inline constexpr std::string_view solenoid_valve_4 = "SV4";
inline constexpr std::string_view temperature_probe_4 = "TP4";
inline constexpr std::string_view test_device_2 = "TD2";
inline constexpr std::string_view virtual_device_1 = "VD1";
inline constexpr std::string_view optical_density_3 = "OD3";
inline constexpr std::string_view syringe_pump_12 = "SP12";
}  // namespace model_code

struct ModelCode {
  std::string_view text;
  Type type;
};

// Every model code text with the model it announces; the balance row has three.
extern const std::array<ModelCode, 18> model_codes;

// The model announced by exactly this code text (compared byte for byte), or nullopt for a
// code the hub does not know. An unknown code is not an error: the device joins as unknown.
std::optional<Type> type_from_code(std::string_view code);

std::string_view debug_string(Type type);

}  // namespace common::device::kinds::v1

namespace common::device {

// A device kind with its channel count and model sub-kind: what the device factory builds.
struct DeviceMapping {
  kinds::Type type = kinds::Type::Unknown;
  std::size_t size = 0;
  // 1 for the mixed-signal peristaltic pump, 0 for every other mapping made here.
  std::uint16_t kind = 0;

  friend bool operator==(const DeviceMapping&, const DeviceMapping&) = default;
};

// A kind name that is not known gives the unknown mapping with no channels: the size and
// sub-kind are dropped with it.
DeviceMapping make_mapping(std::string_view type_name, std::size_t size, std::uint16_t kind);

// The mapping of a protocol-v1 model; nullopt (an unknown code) gives the unknown mapping.
DeviceMapping mapping_from_v1(std::optional<kinds::v1::Type> model);
DeviceMapping mapping_from_v1_code(std::string_view code);

// Settings that travel with an add-device request to the device factory.
struct CreationDefault {
  bool record = true;  // whether the new device's values start recording (devices.default_record)

  friend bool operator==(const CreationDefault&, const CreationDefault&) = default;
};

}  // namespace common::device

template <>
struct fmt::formatter<common::device::kinds::Type> : fmt::formatter<std::string_view> {
  auto format(common::device::kinds::Type type, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::device::kinds::debug_string(type), ctx);
  }
};
