/*
 * Checks how message_for_device wraps a frame into the variant that matches a device's interface,
 * and how interface_of, frame_of and device_id_of read that variant back. The device helper fixes
 * device id 9 and user 4, so each result can be compared with a hand-built Message carrying the
 * same values. Further cases check that copies of a message own separate frame data, and that
 * interface errors show their inner protocol error only in the debug form.
 */
#include "kx-core/common/device/base.h"
#include "kx-core/common/interface/error.h"
#include "kx-core/common/interface/message.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace core_interface_message_test {
namespace {

using common::device::DeviceBase;
using common::interface::Frame;
using common::interface::Interface;
using common::interface::InterfaceMessage;
using common::interface::Message;
using common::types::user::UserId;

Frame frame_of_bytes(std::initializer_list<std::uint8_t> bytes) {
  // The result of from_slice is dereferenced without a check, so every byte list passed here must
  // form a valid Frame.
  const std::vector<std::uint8_t> v(bytes);
  return *Frame::from_slice(v);
}

// Only the interface varies between callers; device id 9 and user 4 reappear in every expected
// message.
DeviceBase device(Interface interface) {
  DeviceBase base = DeviceBase::from_type(common::device::kinds::Type::PhProbe);
  base.device_id = 9;
  base.user_id = UserId::user(4);
  base.interface = interface;
  return base;
}

TEST(InterfaceMessage, WrapsAFrameForTheDevicesTransport) {
  const Frame frame = frame_of_bytes({1, 2, 3, 0});
  const Message wire{UserId::user(4), 9, frame, std::nullopt};
  struct Case {
    Interface interface;
    std::size_t tag;
    std::optional<InterfaceMessage> expected;  // nullopt: a tick, compared by tag only
  };
  // Tags follow the interface order, Ethernet 0 through Virtual 5. Ethernet, Serial and Can carry
  // the full Message with its user and id, Pal carries only the id and the frame, Virtual carries
  // nothing, and Sim becomes a timestamped tick with no frame.
  const Case cases[] = {
      {Interface::Ethernet, 0, InterfaceMessage{InterfaceMessage::Ethernet{wire}}},
      {Interface::Serial, 1, InterfaceMessage{InterfaceMessage::Serial{wire}}},
      {Interface::Sim, 2, std::nullopt},
      {Interface::Can, 3, InterfaceMessage{InterfaceMessage::Can{wire}}},
      {Interface::Pal, 4, InterfaceMessage{InterfaceMessage::Pal{{9, frame}}}},
      {Interface::Virtual, 5, InterfaceMessage{InterfaceMessage::Virtual{}}},
  };
  for (const auto& c : cases) {
    // Taken before the call, so the Sim tick's time can be checked to be no earlier than the
    // request.
    const auto before = std::chrono::steady_clock::now();
    const auto message = common::interface::message_for_device(device(c.interface), frame);
    EXPECT_EQ(message.tag(), c.tag);
    EXPECT_EQ(common::interface::interface_of(message), c.interface);
    if (c.expected) {
      EXPECT_EQ(message, *c.expected) << common::interface::debug_string(message);
    } else {
      EXPECT_GE(std::get<InterfaceMessage::Sim>(message.value).at, before);
      EXPECT_EQ(common::interface::frame_of(message), nullptr);
    }
  }
}

TEST(InterfaceMessage, EmptyFormAndCopies) {
  const auto empty = common::interface::message_for_device(device(Interface::Can));
  // Built without a frame, a Can message still holds one, just empty, so frame_of returns a
  // non-null pointer.
  ASSERT_NE(common::interface::frame_of(empty), nullptr);
  EXPECT_TRUE(common::interface::frame_of(empty)->empty());
  EXPECT_EQ(common::interface::device_id_of(empty), 9);

  auto original = common::interface::message_for_device(device(Interface::Serial), frame_of_bytes({7}));
  // The copy must hold its own data: growing the original's frame to 2 bytes leaves the copy at 1.
  const auto copy = original;
  std::get<InterfaceMessage::Serial>(original.value).message.data.push_back(8);
  EXPECT_EQ(common::interface::frame_of(copy)->size(), 1u);
  EXPECT_EQ(common::interface::frame_of(original)->size(), 2u);
  // A tick belongs to no device, so device_id_of has no value for it.
  EXPECT_FALSE(common::interface::device_id_of(InterfaceMessage::tick()).has_value());
}

TEST(InterfaceError, DisplayHidesTheFrameErrorAndDebugShowsIt) {
  using namespace common::interface::error;
  const Error protocol{ProtocolError{kx_protocol::error::Error::buffer_full()}};
  // to_string gives only the variant name, while debug_string appends the wrapped frame error in
  // parentheses, as in ProtocolError(BufferFull).
  EXPECT_EQ(to_string(protocol), "ProtocolError");
  EXPECT_EQ(debug_string(protocol), "ProtocolError(BufferFull)");
  EXPECT_EQ(to_string(Error{NoMessage{}}), "NoMessage");
  EXPECT_EQ(to_string(Error{DataError{}}), "DataError");
  EXPECT_EQ(to_string(Error{VirtualDeviceError{}}), "VirtualDeviceError");
}

}  // namespace
}  // namespace core_interface_message_test
