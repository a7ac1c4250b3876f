/*
 * Tests the six-motor controller layer. It covers the nine-byte frame codec (four header bytes, a
 * signed 32-bit value with the most significant byte first, then a byte-sum checksum), rpm to pps
 * conversion, and the command lists that start, change_speed and handle_message return. It also
 * checks the per-motor records those calls update in TMCM6214. Commands are compared as
 * Tmcm6214Command values whose five fields follow the frame's byte order.
 */
#include <gtest/gtest.h>

#include "kx-firmware/hal-drivers/motor_control/tmc/tmcm6214.h"

namespace tmcm6214_test {
namespace {

using namespace hal_drivers::motor_control::tmc;
using namespace hal_drivers::motor_control::tmc::tmcm6214;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const Tmcm6214Command& command) {
  const auto array = to_bytes(command);
  return {array.begin(), array.end()};
}

// The checksum is the low byte of the sum of the first eight bytes: 1 + 5 + 4 + 2 + 0x27 + 0x10 =
// 0x43 for 10000 = 0x2710. −1 encodes as four 0xFF bytes, and 1 + 4 + 1 + 4 × 0xFF = 0x402, whose
// low byte is 0x02.
TEST(Tmcm6214Frames, CommandsEncodeMostSignificantFirstWithByteSum) {
  const std::vector<std::pair<Tmcm6214Command, Bytes>> cases{
      {{1, 5, 4, 2, 10000}, {0x01, 0x05, 0x04, 0x02, 0x00, 0x00, 0x27, 0x10, 0x43}},
      {{1, 4, 1, 0, -1}, {0x01, 0x04, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
      {{1, 6, 1, 5, 0}, {0x01, 0x06, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0D}},
      {{1, 1, 0, 2, 61440}, {0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0xF0, 0x00, 0xF4}},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(bytes_of(command), expected) << debug_text(command);
    // Decoding the frame gives back the same command.
    EXPECT_EQ(command_from_bytes(expected), command);
  }
}

TEST(Tmcm6214Frames, CommandAndReplyFramingErrors) {
  // 2 + 1 + 0x64 + 6 + 1 = 0x6E, and the value bytes 00 00 01 00 read as 256.
  Bytes reply{0x02, 0x01, 0x64, 0x06, 0x00, 0x00, 0x01, 0x00, 0x6E};
  auto ok = response_from_bytes(reply);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->value, 256);
  EXPECT_EQ(ok->command, 6);

  Bytes off_by_one = reply;
  off_by_one[8] += 1;
  // FF FF FF 00 is −256 as a signed 32-bit value; the sum is 0x36A, so the checksum byte is 0x6A.
  Bytes negative{0x02, 0x01, 0x64, 0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x6A};
  // A sum one off gives Checksum. Eight, ten or zero bytes give BadCommand, even for all-zero
  // bytes whose sum matches.
  const std::vector<std::pair<Bytes, std::optional<Error>>> cases{
      {off_by_one, Error::Checksum},
      {Bytes(reply.begin(), reply.begin() + 8), Error::BadCommand},
      {Bytes(10, 0), Error::BadCommand},
      {Bytes{}, Error::BadCommand},
      {negative, std::nullopt},
  };
  for (const auto& [bytes, error] : cases) {
    auto result = response_from_bytes(bytes);
    if (error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *error);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->value, -256);
    }
  }
  // A command frame also needs exactly nine bytes.
  EXPECT_EQ(command_from_bytes(Bytes(8, 0)).error(), Error::BadCommand);
  // The command checksum is not checked when reading a command back.
  EXPECT_TRUE(command_from_bytes(Bytes(9, 0xAA)).has_value());
}

TEST(Tmcm6214Speed, RpmToMicrostepsPerSecond) {
  // 60 rpm gives 51200 pps. 0.5 rpm gives 426.67, cut toward zero to 426, and −0.5 gives −426.
  // 1e12 saturates to the int32 maximum and NaN gives 0.
  const std::vector<std::pair<float, std::int32_t>> cases{
      {60.0F, 51200}, {0.5F, 426}, {72.0F, 61440}, {-0.5F, -426}, {0.0F, 0}, {1e12F, 2147483647},
      {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& [rpm, pps] : cases) EXPECT_EQ(rpm_to_pps(rpm), pps) << rpm;
  EXPECT_FLOAT_EQ(pps_to_rpm(61440), 72.0F);
  // Motor indices run from 0 to 5, and 6 is rejected.
  EXPECT_EQ(motor_index_from(5), MotorIndex::Six);
  EXPECT_EQ(motor_index_from(6).error(), Error::MotorIndex);
}

TEST(Tmcm6214Start, SixFiniteMotorsSetAllParametersBeforeMoving) {
  TMCM6214 controller;
  PerMotor params;
  for (auto& p : params) p = StartParams{Rpm{60.0F}, true, true, 1, 1000};
  // Direction 2 makes motor 3's move distance negative.
  params[3]->direction = 2;
  // Expected list: a SAP type 1 and a SAP type 4 at 51200 for each motor first, then the six MVP
  // moves. Every speed is therefore set before any motor moves, giving 12 + 6 = 18 commands.
  auto list = controller.start(params);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 18U);
  for (std::uint8_t m = 0; m < 6; ++m) {
    EXPECT_EQ((*list)[2 * m], (Tmcm6214Command{1, instruction::SAP, 1, m, 0}));
    EXPECT_EQ((*list)[2 * m + 1], (Tmcm6214Command{1, instruction::SAP, 4, m, 51200}));
    const std::int32_t distance = m == 3 ? -1000 : 1000;
    EXPECT_EQ((*list)[12 + m], (Tmcm6214Command{1, instruction::MVP, 1, m, distance}));
    EXPECT_EQ(controller.motors[m].target_position, distance);
    EXPECT_TRUE(controller.motors[m].mode);
    EXPECT_TRUE(controller.motors[m].dirty);
  }
}

TEST(Tmcm6214Start, ContinuousRunsByDirection) {
  struct Case {
    std::uint8_t direction;
    std::vector<Tmcm6214Command> expected;
  };
  // Direction 1 sends ROR and direction 2 sends ROL, each carrying the pps. Direction 0 sends only
  // the SAP, yet the record still stores direction and pps and is marked dirty. The untouched
  // motor 1 stays clean.
  const std::vector<Case> cases{
      {1, {{1, instruction::SAP, 1, 2, 0}, {1, instruction::ROR, 0, 2, 61440}}},
      {2, {{1, instruction::SAP, 1, 2, 0}, {1, instruction::ROL, 0, 2, 61440}}},
      {0, {{1, instruction::SAP, 1, 2, 0}}},
  };
  for (const auto& c : cases) {
    TMCM6214 controller;
    PerMotor params;
    params[2] = StartParams{Pps{61440}, false, true, c.direction, 0};
    EXPECT_EQ(controller.start(params), c.expected);
    EXPECT_EQ(controller.motors[2].direction, c.direction);
    EXPECT_EQ(controller.motors[2].pps, 61440);
    EXPECT_TRUE(controller.motors[2].dirty);
    EXPECT_FALSE(controller.motors[2].mode);
    EXPECT_FALSE(controller.motors[1].dirty);
  }
}

TEST(Tmcm6214ChangeSpeed, FollowsEachMotorsRunMode) {
  TMCM6214 controller;
  PerMotor params;
  params[0] = StartParams{Pps{100}, true, false, 1, 500};  // finite
  params[1] = StartParams{Pps{100}, false, false, 2, 0};   // continuous counter-clockwise
  ASSERT_TRUE(controller.start(params).has_value());
  SpeedPerMotor speeds;
  speeds[0] = Speed{Rpm{60.0F}};
  speeds[1] = Speed{Pps{300}};
  speeds[2] = Speed{Pps{700}};  // stopped: stored, nothing sent
  // Each motor follows its stored mode. Finite motor 0 gets a SAP type 4 with 60 rpm as 51200.
  // Continuous counter-clockwise motor 1 gets a ROL with 300. Motor 2 was never started, so its
  // 700 is only stored.
  auto list = controller.change_speed(speeds);
  const std::vector<Tmcm6214Command> expected{{1, instruction::SAP, 4, 0, 51200}, {1, instruction::ROL, 0, 1, 300}};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(controller.motors[2].pps, 700);
}

TEST(Tmcm6214Stop, StopsFlaggedMotorsOnlyAndLeavesRecords) {
  TMCM6214 controller;
  const TMCM6214 before = controller;
  // Stop sends one MST per flagged motor (here motors 0 and 5) and leaves every record unchanged.
  auto list = controller.handle_message(MotorMessage{MotorMessage::Stop{{true, false, false, false, false, true}}});
  const std::vector<Tmcm6214Command> expected{{1, instruction::MST, 0, 0, 0}, {1, instruction::MST, 0, 5, 0}};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(controller.motors, before.motors);
}

}  // namespace
}  // namespace tmcm6214_test
