/*
 * Builds the debug text of a protocol device-command error, and defines that error type's
 * defaulted copy, move, destroy and equality out of line.
 */
#include "kx-core/common/error/protocol_device.h"

#include <fmt/format.h>

namespace common::error::protocol_device {

namespace {

// The trailing return covers a Family value cast from a number outside the six enumerators.
std::string_view name_of(Family family) {
  switch (family) {
    case Family::Balance: return "Balance";
    case Family::MassFlow: return "MassFlow";
    case Family::Ph: return "Ph";
    case Family::Pressure: return "Pressure";
    case Family::Pump: return "Pump";
    case Family::Valve: return "Valve";
  }
  return "Unknown";
}

}  // namespace

// Pump errors nest the protocol library's debug text as Pump(Peristaltic(...)) or
// Pump(Syringe(...)); an OtherError prints its family name and stored text, so {Balance,
// "UnrecognizedWeightUnits"} gives "Balance(UnrecognizedWeightUnits)".
std::string debug_string(const ProtocolDeviceError& error) {
  if (const auto* pump = std::get_if<PeristalticPumpError>(&error.value)) {
    return fmt::format("Pump(Peristaltic({}))", kx_protocol::device::pump::peristaltic::to_debug_string(pump->error));
  }
  if (const auto* pump = std::get_if<SyringePumpError>(&error.value)) {
    return fmt::format("Pump(Syringe({}))", kx_protocol::device::pump::syringe::to_debug_string(pump->error));
  }
  // The variant has three alternatives and both pump ones have returned above, so this std::get
  // reads the remaining OtherError.
  const auto& other = std::get<OtherError>(error.value);
  return fmt::format("{}({})", name_of(other.family), other.debug);
}

ProtocolDeviceError::ProtocolDeviceError() = default;
ProtocolDeviceError::ProtocolDeviceError(const ProtocolDeviceError&) = default;
ProtocolDeviceError::ProtocolDeviceError(ProtocolDeviceError&&) noexcept = default;
ProtocolDeviceError& ProtocolDeviceError::operator=(const ProtocolDeviceError&) = default;
ProtocolDeviceError& ProtocolDeviceError::operator=(ProtocolDeviceError&&) noexcept = default;
ProtocolDeviceError::~ProtocolDeviceError() = default;
bool operator==(const ProtocolDeviceError& a, const ProtocolDeviceError& b) { return a.value == b.value; }

}  // namespace common::error::protocol_device
