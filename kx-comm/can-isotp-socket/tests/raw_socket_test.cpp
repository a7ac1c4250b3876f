/*
 * Tests the CAN filter arithmetic, the standard frame builder, and how the raw socket opens and
 * loops frames back. The socket tests adapt to the host: the expected open error depends on
 * whether the kernel offers AF_CAN, and the loop-back test is skipped when AF_CAN or a vcan0
 * interface is missing.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kx-comm/can-isotp-socket/isotp_socket.h"
#include "kx-comm/can-isotp-socket/raw_socket.h"

namespace raw_socket_test {
namespace {

using namespace can_isotp_socket;

TEST(CanFilter, PassesWhenMaskedBitsAgree) {
  struct Case {
    CanFilter filter;
    std::uint32_t id;
    bool passes;
  };
  // The cases expect an id to pass when it agrees with the filter's code on every mask bit. With
  // mask 0x780 and code 0x000, id 0x07F has no mask bits set and passes, while 0x080 sets bit 7
  // and fails. Mask 0x000 passes any id.
  const Case cases[] = {
      {{0x000, 0x780}, 0x000, true},  {{0x000, 0x780}, 0x07F, true},  {{0x000, 0x780}, 0x080, false},
      {{0x7E4, 0xFFF}, 0x7E4, true},  {{0x7E4, 0xFFF}, 0x7E5, false}, {{0x705, 0xFFF}, 0x705, true},
      {{0x705, 0xFFF}, 0x706, false}, {{0x123, 0x000}, 0x456, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter.passes(c.id), c.passes) << to_string(c.filter) << " " << c.id;
}

TEST(CanFrame, StandardFramesHoldAtMostEightBytesAndElevenBits) {
  const std::vector<std::uint8_t> eight(8, 0xAB);
  const std::vector<std::uint8_t> nine(9, 0xAB);
  EXPECT_TRUE(CanFrame::standard(0x7FF, eight).has_value());
  // 0x800 needs a twelfth bit, so it is refused even with a valid payload; nine bytes exceed the
  // eight a standard frame holds.
  EXPECT_FALSE(CanFrame::standard(0x800, eight).has_value());
  EXPECT_FALSE(CanFrame::standard(0x100, nine).has_value());
  const std::vector<std::uint8_t> bytes{0x11, 0x02};
  EXPECT_EQ(to_string(*CanFrame::standard(0x7E4, bytes)), "CanFrame { id: 0x7E4, data: [11, 02] }");
}

TEST(RawCanSocket, UnknownInterfaceOrNoCanIsAnOpenError) {
  auto socket = RawCanSocket::open("no-such-can-interface");
  ASSERT_FALSE(socket.has_value());
  // Without AF_CAN the socket itself fails (Io); with it the name does not resolve (Lookup).
  EXPECT_EQ(socket.error().kind, can_sockets_available() ? Error::Kind::Lookup : Error::Kind::Io);
}

TEST(RawCanSocket, LoopsBackOnVirtualCan) {
  if (!can_sockets_available()) GTEST_SKIP() << "no AF_CAN in this kernel";
  auto writer = RawCanSocket::open("vcan0");
  auto reader = RawCanSocket::open("vcan0");
  if (!writer || !reader) GTEST_SKIP() << "no vcan0 interface";
  ASSERT_TRUE(reader->set_filter({0x7E4, 0xFFF}).has_value());
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // Frame 0x123 is written first and must be dropped by the reader's exact-match filter, so the
  // first frame read checks the filter as well as the loop-back.
  ASSERT_TRUE(writer->try_write(*CanFrame::standard(0x123, bytes)).value_or(false));
  ASSERT_TRUE(writer->try_write(*CanFrame::standard(0x7E4, bytes)).value_or(false));
  std::optional<CanFrame> got;
  // try_read is polled up to 1000 times; a read error and an empty read both leave got empty and
  // keep the loop going.
  for (int i = 0; i < 1000 && !got; ++i) got = reader->try_read().value_or(std::nullopt);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->id, 0x7E4U);
  EXPECT_EQ(std::vector<std::uint8_t>(got->bytes().begin(), got->bytes().end()), bytes);
}

}  // namespace
}  // namespace raw_socket_test
