/*
 * Renders the uart driver errors as text. A UartDeviceError stores a driver's error as a plain
 * byte code, which is cast back to that driver's enum to get its name. Error picks between the
 * protocol error's text and the device error's debug text. The display form differs from the debug
 * form only by a colon instead of parentheses.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/error.h"

#include <fmt/format.h>

namespace hal_drivers::interface::device::uart {

std::string to_debug_string(const UartDeviceError& error) {
  using V = UartDeviceError::Variant;
  switch (error.variant) {
    case V::InvalidType: return fmt::format("InvalidType({:?})", error.text);
    case V::InvalidConfig: return fmt::format("InvalidConfig({:?})", error.text);
    case V::Ohaus:
      // The cast holds because the ohaus factory stored the enum's own value in code.
      return fmt::format("Ohaus({})", balance::ohaus::debug_name(static_cast<balance::ohaus::Error>(error.code)));
    case V::Wk6:
      return fmt::format("Wk6({})", motor_control::tmc::debug_name(static_cast<motor_control::tmc::Error>(error.code)));
    case V::SciPres:
      return fmt::format("SciPres({})", pressure::transducer::scilog::debug_name(
                                            static_cast<pressure::transducer::scilog::Error>(error.code)));
  }
  return "?";
}

std::string to_debug_string(const Error& error) {
  if (error.variant == Error::Variant::ProtocolError) {
    return fmt::format("ProtocolError({})", kx_protocol::error::to_string(error.protocol));
  }
  return fmt::format("UartDevice({})", to_debug_string(error.device));
}

std::string to_display_string(const Error& error) {
  if (error.variant == Error::Variant::ProtocolError) {
    return fmt::format("ProtocolError: {}", kx_protocol::error::to_string(error.protocol));
  }
  return fmt::format("UartDevice: {}", to_debug_string(error.device));
}

}  // namespace hal_drivers::interface::device::uart
