/*
 * Maps device kinds to and from their name and debug texts through one table, and maps protocol-v1
 * model code texts to v1 models and then to a DeviceMapping of kind, channel count and sub-kind.
 * The kind table is ordered by enum code, so a kind finds its row by offset, while lookups by text
 * scan a table linearly. An unknown name or code ends in the default unknown mapping.
 */
#include "kx-core/common/device/kinds.h"

#include <algorithm>

namespace common::device::kinds {

namespace {

// One row of the kind table: the kind, its snake_case name text used for parsing and display, and
// its variant name for logs.
struct KindNames {
  Type type;
  std::string_view name;
  std::string_view debug;
};

// Rows must stay in ascending code order with no gaps from VirtualDevice (-3) to Switch (27), 31
// in all, because row_of indexes by code offset; reordering or inserting a row shifts every lookup
// after it.
constexpr std::array<KindNames, 31> kind_names{{
    {Type::VirtualDevice, "virtual_device", "VirtualDevice"},
    {Type::TestDevice, "test_device", "TestDevice"},
    {Type::Unknown, "unknown", "Unknown"},
    {Type::PeristalticPump, "peristaltic_pump", "PeristalticPump"},
    {Type::SyringePump, "syringe_pump", "SyringePump"},
    {Type::DiaphragmPump, "diaphragm_pump", "DiaphragmPump"},
    {Type::PistonPump, "piston_pump", "PistonPump"},
    {Type::SolenoidValve, "solenoid_valve", "SolenoidValve"},
    {Type::RotaryValve, "rotary_valve", "RotaryValve"},
    {Type::PinchValve, "pinch_valve", "PinchValve"},
    {Type::TemperatureProbe, "temperature_probe", "TemperatureProbe"},
    {Type::PhProbe, "ph_probe", "PhProbe"},
    {Type::OpticalDensity, "optical_density", "OpticalDensity"},
    {Type::Mixer, "mixer", "Mixer"},
    {Type::CartesianRobot, "cartesian_robot", "CartesianRobot"},
    {Type::ScadaRobot, "scada_robot", "ScadaRobot"},
    {Type::CollaborativeRobot, "collaborative_robot", "CollaborativeRobot"},
    {Type::Led, "led", "Led"},
    {Type::DissolvedOxygen, "dissolved_oxygen", "DissolvedOxygen"},
    {Type::MassFlowMeter, "mass_flow_meter", "MassFlowMeter"},
    {Type::MassFlowController, "mass_flow_controller", "MassFlowController"},
    {Type::PressureController, "pressure_controller", "PressureController"},
    {Type::PressureTransducer, "pressure_transducer", "PressureTransducer"},
    {Type::Balance, "balance", "Balance"},
    {Type::LoadCell, "load_cell", "LoadCell"},
    {Type::StepperMotor, "stepper_motor", "StepperMotor"},
    {Type::ServoMotor, "servo_motor", "ServoMotor"},
    {Type::BrushlessMotor, "brushless_motor", "BrushlessMotor"},
    {Type::Solenoid, "solenoid", "Solenoid"},
    {Type::Button, "button", "Button"},
    {Type::Switch, "switch", "Switch"},
}};

// The table is in code order from -3, so a code finds its row by offset.
const KindNames* row_of(Type type) {
  // For example, PhProbe has code 8, so its index is 8 - (-3) = 11, the twelfth row, and Unknown
  // (-1) lands on index 2.
  const int index = code_of(type) - code_of(Type::VirtualDevice);
  // A Type cast from a code outside -3..27 gets no row, and the callers below fall back to the
  // unknown texts.
  if (index < 0 || index >= static_cast<int>(kind_names.size())) return nullptr;
  return &kind_names[static_cast<std::size_t>(index)];
}

}  // namespace

// Built once during static initialisation by copying the table's type column, so it lists kinds in
// the same code order.
const std::array<Type, 31> all_types = [] {
  std::array<Type, 31> types{};
  std::transform(kind_names.begin(), kind_names.end(), types.begin(), [](const KindNames& k) { return k.type; });
  return types;
}();

std::string_view as_str(Type type) {
  const auto* row = row_of(type);
  return row ? row->name : std::string_view{"unknown"};
}

std::string_view debug_string(Type type) {
  const auto* row = row_of(type);
  return row ? row->debug : std::string_view{"Unknown"};
}

// Linear scan with exact, case-sensitive comparison. The text "unknown" matches the Unknown row
// and succeeds; a text found in no row gives InvalidType.
std::expected<Type, error::Error> type_from_str(std::string_view name) {
  for (const auto& row : kind_names) {
    if (row.name == name) return row.type;
  }
  return std::unexpected(error::Error{error::InvalidType{}});
}

}  // namespace common::device::kinds

namespace common::device::kinds::v1 {

// Several codes can name one model: "BAL4", "BAL4A" and "BAL4B" all map to Balance4, so a model
// does not lead back to a single code.
const std::array<ModelCode, 18> model_codes{{
    {model_code::mass_flow_meter_4, Type::MassFlowMeter4},
    {model_code::mixed_signal_peristaltic_pump, Type::MixedSignalPeristalticPump},
    {model_code::balance_4, Type::Balance4},
    {model_code::balance_4_rev_a, Type::Balance4},
    {model_code::balance_4_rev_b, Type::Balance4},
    {model_code::ph_probe_1, Type::PhProbe1},
    {model_code::ph_probe_3, Type::PhProbe3},
    {model_code::peristaltic_pump_1, Type::PeristalticPump1},
    {model_code::peristaltic_pump_6, Type::PeristalticPump6},
    {model_code::peristaltic_pump_12, Type::PeristalticPump12},
    {model_code::pinch_valve_1, Type::PinchValve1},
    {model_code::pressure_transducer_12, Type::PressureTransducer12},
    {model_code::solenoid_valve_4, Type::SolenoidValve4},
    {model_code::temperature_probe_4, Type::TemperatureProbe4},
    {model_code::test_device_2, Type::TestDevice2},
    {model_code::virtual_device_1, Type::VirtualDevice1},
    {model_code::optical_density_3, Type::OpticalDensity3},
    {model_code::syringe_pump_12, Type::SyringePump12},
}};

// Returns the type of the first row whose text equals the code byte for byte; "bal4", for
// instance, matches no row and gives nullopt.
std::optional<Type> type_from_code(std::string_view code) {
  for (const auto& row : model_codes) {
    if (row.text == code) return row.type;
  }
  return std::nullopt;
}

// The switch lists every enumerator; the trailing return covers a value cast from a number outside
// them.
std::string_view debug_string(Type type) {
  switch (type) {
    case Type::MassFlowMeter4: return "MassFlowMeter4";
    case Type::MixedSignalPeristalticPump: return "MixedSignalPeristalticPump";
    case Type::Balance4: return "Balance4";
    case Type::PhProbe1: return "PhProbe1";
    case Type::PhProbe3: return "PhProbe3";
    case Type::PeristalticPump1: return "PeristalticPump1";
    case Type::PeristalticPump6: return "PeristalticPump6";
    case Type::PeristalticPump12: return "PeristalticPump12";
    case Type::PinchValve1: return "PinchValve1";
    case Type::PressureTransducer12: return "PressureTransducer12";
    case Type::SolenoidValve4: return "SolenoidValve4";
    case Type::TemperatureProbe4: return "TemperatureProbe4";
    case Type::TestDevice2: return "TestDevice2";
    case Type::VirtualDevice1: return "VirtualDevice1";
    case Type::OpticalDensity3: return "OpticalDensity3";
    case Type::SyringePump12: return "SyringePump12";
  }
  return "Unknown";
}

}  // namespace common::device::kinds::v1

namespace common::device {

// Only the type name is checked: "ph_probe" with size 3 gives {PhProbe, 3, kind}, and an unknown
// name gives {Unknown, 0, 0}. The name "unknown" itself parses, so it keeps the given size and
// kind.
DeviceMapping make_mapping(std::string_view type_name, std::size_t size, std::uint16_t kind) {
  const auto type = kinds::type_from_str(type_name);
  if (!type) return DeviceMapping{};
  return DeviceMapping{*type, size, kind};
}

DeviceMapping mapping_from_v1(std::optional<kinds::v1::Type> model) {
  using kinds::Type;
  using V1 = kinds::v1::Type;
  if (!model) return DeviceMapping{};
  switch (*model) {
    case V1::MassFlowMeter4: return {Type::MassFlowMeter, 4, 0};
    case V1::MixedSignalPeristalticPump: return {Type::PeristalticPump, 1, 1};
    case V1::Balance4: return {Type::Balance, 4, 0};
    case V1::PhProbe1: return {Type::PhProbe, 1, 0};
    // The channel count comes from the v1 model, so PH1 and PH3 both map to PhProbe, with 1 and 3
    // channels.
    case V1::PhProbe3: return {Type::PhProbe, 3, 0};
    case V1::PeristalticPump1: return {Type::PeristalticPump, 1, 0};
    case V1::PeristalticPump6: return {Type::PeristalticPump, 6, 0};
    case V1::PeristalticPump12: return {Type::PeristalticPump, 12, 0};
    case V1::PinchValve1: return {Type::PinchValve, 1, 0};
    case V1::PressureTransducer12: return {Type::PressureTransducer, 12, 0};
    case V1::SolenoidValve4: return {Type::SolenoidValve, 4, 0};
    case V1::TemperatureProbe4: return {Type::TemperatureProbe, 4, 0};
    case V1::TestDevice2: return {Type::TestDevice, 2, 0};
    case V1::VirtualDevice1: return {Type::VirtualDevice, 1, 0};
    case V1::OpticalDensity3: return {Type::OpticalDensity, 3, 0};
    case V1::SyringePump12: return {Type::SyringePump, 12, 0};
  }
  return DeviceMapping{};
}

// A code such as "PP6" becomes PeristalticPump6 and then {PeristalticPump, 6, 0}; an unknown code
// becomes nullopt and then the unknown mapping.
DeviceMapping mapping_from_v1_code(std::string_view code) { return mapping_from_v1(kinds::v1::type_from_code(code)); }

}  // namespace common::device
