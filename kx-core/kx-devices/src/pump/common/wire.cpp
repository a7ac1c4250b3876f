/*
 * Builds the pump layer's common errors and reads a message's v1 frame. Peristaltic and syringe
 * parameter refusals are built by kind and routed through the matching as_error overload, which
 * wraps them as ProtocolDeviceError. Failures from the protocol parser and the encoding are
 * wrapped as common errors.
 */
#include "kx-core/kx-devices/src/pump/common/wire.h"

#include <span>

namespace kx_devices::pump {

common::error::Error invalid_index(std::size_t channels) {
  // The channel count travels inside the device error's InvalidIndex.
  return common::error::Error{common::device::error::Error{common::device::error::InvalidIndex{channels}}};
}

common::error::Error peristaltic_error(kx_protocol::device::pump::peristaltic::StartParamsErrorKind kind,
                                       std::optional<std::uint8_t> value) {
  return as_error(kx_protocol::device::pump::peristaltic::StartParamsError{kind, value});
}

common::error::Error syringe_error(kx_protocol::device::pump::syringe::StartParamsErrorKind kind,
                                   std::optional<std::uint8_t> value) {
  return as_error(kx_protocol::device::pump::syringe::StartParamsError{kind, value});
}

common::error::Error as_error(const kx_protocol::device::pump::peristaltic::StartParamsError& error) {
  using namespace common::error::protocol_device;
  return common::error::Error{ProtocolDeviceError{PeristalticPumpError{error}}};
}

common::error::Error as_error(const kx_protocol::device::pump::syringe::StartParamsError& error) {
  using namespace common::error::protocol_device;
  return common::error::Error{ProtocolDeviceError{SyringePumpError{error}}};
}

common::error::Error unusable_frame() {
  // A RecordCheck encoding error stands for any frame whose values a pump cannot hold.
  return common::error::Error{kx_protocol::error::Error::encoding(kx_protocol::encoding::ErrorKind::RecordCheck)};
}

Result<kx_protocol::protocol::v1::CommandV1> parse_frame(const common::interface::InterfaceMessage& message) {
  const common::interface::Frame* frame = common::interface::frame_of(message);
  // bytes stays empty when frame_of returns null, so parse_command alone decides the outcome.
  std::span<const std::uint8_t> bytes;
  if (frame != nullptr) bytes = frame->bytes();
  auto parsed = kx_protocol::protocol::v1::parse_command(bytes);
  // The parser's error becomes the Protocol case of the common error.
  if (!parsed) return std::unexpected(common::error::Error{parsed.error()});
  return std::move(*parsed);
}

}  // namespace kx_devices::pump
