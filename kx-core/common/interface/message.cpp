/*
 * Builds InterfaceMessage values for devices and reads them back. message_for_device chooses the
 * variant alternative from the device's `interface`, then wraps the frame for that transport. The
 * accessors interface_of, device_id_of, frame_of and debug_string each visit the variant with one
 * lambda per alternative, so a new alternative needs a branch in each of them. tick() stamps a
 * simulation message with the steady clock.
 */
#include "kx-core/common/interface/message.h"

#include <utility>

#include <fmt/format.h>

#include "kx-core/common/device/base.h"
#include "kx-core/common/types/overloaded.h"

namespace common::interface {

using types::Overloaded;

// The steady clock is monotonic, so the stamp only compares against other steady_clock readings in
// this process and is not a wall-clock time.
InterfaceMessage InterfaceMessage::tick() { return InterfaceMessage{Sim{std::chrono::steady_clock::now()}}; }

InterfaceMessage message_for_device(const device::DeviceBase& base, Frame frame) {
  // The lambda delays building the Message, so the frame is moved only in a branch that uses it.
  // `interval` starts empty, so a message built here asks for no repeated sending.
  auto wire = [&] { return Message{base.user_id, base.device_id, std::move(frame), std::nullopt}; };
  switch (base.interface) {
    case Interface::Can:
      return InterfaceMessage{InterfaceMessage::Can{wire()}};
    case Interface::Ethernet:
      return InterfaceMessage{InterfaceMessage::Ethernet{wire()}};
    case Interface::Serial:
      return InterfaceMessage{InterfaceMessage::Serial{wire()}};
    case Interface::Pal:
      // Pal takes the frame itself and carries no user id, only the device id.
      return InterfaceMessage{InterfaceMessage::Pal{ProtocolCommandMessage{base.device_id, std::move(frame)}}};
    case Interface::Virtual:
      return InterfaceMessage{InterfaceMessage::Virtual{}};
    // Sim leaves the switch and becomes a tick, dropping the frame. Any value outside the listed
    // cases does the same, because the switch has no default.
    case Interface::Sim:
      break;
  }
  return InterfaceMessage::tick();
}

InterfaceMessage message_for_device(const device::DeviceBase& base) { return message_for_device(base, Frame{}); }

Interface interface_of(const InterfaceMessage& message) {
  // The lambdas cover every alternative and have no generic fallback. A new alternative therefore
  // fails to compile here until it gets its own branch.
  return std::visit(Overloaded{
                        [](const InterfaceMessage::Ethernet&) { return Interface::Ethernet; },
                        [](const InterfaceMessage::Serial&) { return Interface::Serial; },
                        [](const InterfaceMessage::Sim&) { return Interface::Sim; },
                        [](const InterfaceMessage::Can&) { return Interface::Can; },
                        [](const InterfaceMessage::Pal&) { return Interface::Pal; },
                        [](const InterfaceMessage::Virtual&) { return Interface::Virtual; },
                    },
                    message.value);
}

std::optional<std::uint8_t> device_id_of(const InterfaceMessage& message) {
  // The generic lambda serves Ethernet, Serial, Can and Pal, each of which has a `message` with a
  // `device_id`. Pal's is a ProtocolCommandMessage and the others' a Message.
  return std::visit(Overloaded{
                        [](const InterfaceMessage::Sim&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const InterfaceMessage::Virtual&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const auto& wire) -> std::optional<std::uint8_t> { return wire.message.device_id; },
                    },
                    message.value);
}

// The pointer points into the variant inside `message`. It stays valid only while that message
// lives and keeps the same alternative.
const Frame* frame_of(const InterfaceMessage& message) {
  return std::visit(Overloaded{
                        [](const InterfaceMessage::Sim&) -> const Frame* { return nullptr; },
                        [](const InterfaceMessage::Virtual&) -> const Frame* { return nullptr; },
                        [](const auto& wire) -> const Frame* { return &wire.message.data; },
                    },
                    message.value);
}

namespace {

std::string debug_message(const Message& m) {
  // Doubled braces print as literal braces in fmt. The interval is shown in nanoseconds: 1 ms
  // prints as "Some(1000000ns)" and an empty one as "None".
  return fmt::format("Message {{ user_id: {}, device_id: {}, data: {}, interval: {} }}",
                     types::user::debug_string(m.user_id), m.device_id, kx_protocol::data::to_debug_string(m.data),
                     m.interval ? fmt::format("Some({}ns)", std::chrono::nanoseconds{*m.interval}.count())
                                : std::string{"None"});
}

}  // namespace

std::string debug_string(const InterfaceMessage& message) {
  return std::visit(
      Overloaded{
          [](const InterfaceMessage::Ethernet& m) { return fmt::format("Ethernet({})", debug_message(m.message)); },
          [](const InterfaceMessage::Serial& m) { return fmt::format("Serial({})", debug_message(m.message)); },
          [](const InterfaceMessage::Sim& m) {
            // steady_clock counts from an unspecified start, so this number only serves to compare
            // ticks with each other.
            return fmt::format("Sim({}ns)", std::chrono::nanoseconds{m.at.time_since_epoch()}.count());
          },
          [](const InterfaceMessage::Can& m) { return fmt::format("Can({})", debug_message(m.message)); },
          [](const InterfaceMessage::Pal& m) {
            return fmt::format("Pal(ProtocolCommandMessage {{ device_id: {}, data: {} }})", m.message.device_id,
                               kx_protocol::data::to_debug_string(m.message.data));
          },
          [](const InterfaceMessage::Virtual&) { return std::string{"Virtual"}; },
      },
      message.value);
}

}  // namespace common::interface
