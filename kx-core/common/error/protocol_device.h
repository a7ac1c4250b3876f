#pragma once

// The device-command error of the protocol layer: which device family refused a command, with
// that family's own error. The protocol library checks pump start parameters only; the other
// families' errors are carried as their debug text until the protocol library gives them types.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kx-core/kx-protocol/device/pump.h"

namespace common::error::protocol_device {

enum class Family : std::uint8_t { Balance, MassFlow, Ph, Pressure, Pump, Valve };

// A pump's refused start parameters.
struct PeristalticPumpError {
  kx_protocol::device::pump::peristaltic::StartParamsError error;
  friend bool operator==(const PeristalticPumpError&, const PeristalticPumpError&) = default;
};
struct SyringePumpError {
  kx_protocol::device::pump::syringe::StartParamsError error;
  friend bool operator==(const SyringePumpError&, const SyringePumpError&) = default;
};

// Any other family's error, by its debug text ("UnrecognizedWeightUnits", "Meter(...)").
struct OtherError {
  Family family = Family::Balance;
  std::string debug;
  friend bool operator==(const OtherError&, const OtherError&) = default;
};

struct ProtocolDeviceError {
  std::variant<PeristalticPumpError, SyringePumpError, OtherError> value;
  template <class E>
    requires std::is_constructible_v<decltype(value), E&&>
  ProtocolDeviceError(E&& error) : value(std::forward<E>(error)) {}  // NOLINT: every alternative converts

  // Copying, moving, destroying and comparing the variant are compiled once, in the source
  // file: every translation unit that handles a result would otherwise generate them again.
  ProtocolDeviceError();
  ProtocolDeviceError(const ProtocolDeviceError&);
  ProtocolDeviceError(ProtocolDeviceError&&) noexcept;
  ProtocolDeviceError& operator=(const ProtocolDeviceError&);
  ProtocolDeviceError& operator=(ProtocolDeviceError&&) noexcept;
  ~ProtocolDeviceError();
  friend bool operator==(const ProtocolDeviceError&, const ProtocolDeviceError&);
};

// "Pump(Peristaltic(InvalidMode(2)))", "Balance(UnrecognizedWeightUnits)"
std::string debug_string(const ProtocolDeviceError& error);

}  // namespace common::error::protocol_device
