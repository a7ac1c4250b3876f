#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kx-core/common/interface/interface.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-protocol/data.h"

namespace common::device {
struct DeviceBase;
}

namespace common::interface {

using Frame = kx_protocol::data::Data;

// A frame addressed to, or received from, one device on a wire transport.
struct Message {
  types::user::UserId user_id;
  std::uint8_t device_id = 0;
  Frame data;
  // When present, the transport sends the frame again at this interval.
  std::optional<std::chrono::steady_clock::duration> interval;

  friend bool operator==(const Message&, const Message&) = default;
};

// A frame for a device on the hub's own peripheral ports (no owner: they are all the lab's).
struct ProtocolCommandMessage {
  std::uint8_t device_id = 0;
  Frame data;

  friend bool operator==(const ProtocolCommandMessage&, const ProtocolCommandMessage&) = default;
};

// A frame wrapped for the transport that delivers it; the alternatives are in tag order.
// A message owns its frame: copying it copies the frame's used bytes.
struct InterfaceMessage {
  struct Ethernet {
    Message message;
    friend bool operator==(const Ethernet&, const Ethernet&) = default;
  };
  struct Serial {
    Message message;
    friend bool operator==(const Serial&, const Serial&) = default;
  };
  struct Sim {
    std::chrono::steady_clock::time_point at;  // the moment of the simulation tick
    friend bool operator==(const Sim&, const Sim&) = default;
  };
  struct Can {
    Message message;
    friend bool operator==(const Can&, const Can&) = default;
  };
  struct Pal {
    ProtocolCommandMessage message;
    friend bool operator==(const Pal&, const Pal&) = default;
  };
  struct Virtual {
    friend bool operator==(const Virtual&, const Virtual&) = default;
  };

  std::variant<Ethernet, Serial, Sim, Can, Pal, Virtual> value;

  // A simulation tick stamped now.
  static InterfaceMessage tick();

  // 0 Ethernet, 1 Serial, 2 Sim, 3 Can, 4 Pal, 5 Virtual.
  std::size_t tag() const { return value.index(); }

  friend bool operator==(const InterfaceMessage&, const InterfaceMessage&) = default;
};

// The frame wrapped for the device's interface: a wire transport gets the device's owner and id
// and the frame; the peripheral ports get the id and the frame; a virtual device has no transport
// and a simulated one is driven by ticks, so both drop the frame.
InterfaceMessage message_for_device(const device::DeviceBase& base, Frame frame);

// The same with an empty frame.
InterfaceMessage message_for_device(const device::DeviceBase& base);

// The interface a message belongs to.
Interface interface_of(const InterfaceMessage& message);

// The device id a message is addressed to or came from; nullopt for ticks and virtual messages.
std::optional<std::uint8_t> device_id_of(const InterfaceMessage& message);

// The frame a message carries; nullptr for ticks and virtual messages.
const Frame* frame_of(const InterfaceMessage& message);

// For logs.
std::string debug_string(const InterfaceMessage& message);

}  // namespace common::interface
