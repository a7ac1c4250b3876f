/*
 * Tests the shared parts under the UART drivers: type text lookup, parse_buffer's frame splitting
 * and its errors, the FreshReading time window, error texts, the name-only set_config handler and
 * the transmit message forms. Frames are built either by encoding a record or by wrapping raw
 * payload bytes; the raw form reaches decode errors the encoder never produces. The set_config
 * tests follow a frame through parse_buffer and handle_name_only_set_config, then parse the answer
 * frame queued on the UartDeviceObj.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-firmware/hal-drivers/interface/device/uart/fresh_reading.h"
#include "kx-firmware/hal-drivers/interface/device/uart/frame_payload.h"
#include "kx-firmware/hal-drivers/interface/device/uart_device.h"

namespace uart_interface_test {
namespace {

using namespace hal_drivers::interface::device::uart;
using kx_protocol::data::Data;
using kx_protocol::encoding::ErrorKind;
using kx_protocol::protocol::v1::ParseError;
namespace set_config = kx_protocol::command::types::common::set_config;

// Wraps raw payload bytes into a v1 frame without the record encoder, so malformed payloads can be
// built; the frame goes to node 4 unless another node is given.
Data frame_with_payload(std::vector<std::uint8_t> cobs_payload, std::uint16_t command, std::uint8_t node = 4) {
  auto payload = Data::from_slice(cobs_payload);
  return *std::move(*payload).to_v1_protocol(node, command);
}

// A set_config record with the name set only when one is given, encoded for node 4 as command 1.
Data set_config_frame(std::optional<std::string_view> name) {
  set_config::Commands record;
  if (name) record.name = *Name::from(*name);
  return *kx_protocol::encoding::encode_frame(record, 4, 1);
}

TEST(UartTypes, TypeTextsAreExact) {
  // Lookup is exact: changed case, a trailing space and the empty text are refused.
  const std::vector<std::pair<std::string, std::optional<types::Type>>> cases{
      {"ohaus", types::Type::Ohaus}, {"wk6", types::Type::Wk6}, {"scipres", types::Type::SciPres},
      {"Ohaus", std::nullopt},       {"WK6", std::nullopt},     {"scipres ", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, type] : cases) EXPECT_EQ(types::type_from_text(text), type) << text;
}

TEST(UartParsedFrame, KindFoldsDeviceSpecificCommands) {
  // Commands 1, 6, 10 and 11 keep their own kind, while 0x100 and 0x102 fold into kind 11; the
  // command field keeps the full number.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> cases{
      {1, 1}, {6, 6}, {10, 10}, {11, 11}, {0x100, 11}, {0x102, 11}};
  for (const auto& [command, kind] : cases) {
    const Data frame = frame_with_payload({0x01, 0x00}, command, 9);
    auto parsed = parse_buffer(frame.bytes());
    ASSERT_TRUE(parsed.has_value()) << command;
    EXPECT_EQ(parsed->kind, kind);
    EXPECT_EQ(parsed->command, command);
    EXPECT_EQ(parsed->node_id, 9);
    EXPECT_FALSE(parsed->config_changed);
    // The payload marker is {11, 13} for every command, two apart like the two payload bytes.
    EXPECT_EQ(parsed->payload, (kx_protocol::protocol::v1::Marker{11, 13}));
  }
}

TEST(UartParsedFrame, FrameErrorsComeBackAsProtocolErrors) {
  Data frame = frame_with_payload({0x01, 0x00}, 6);
  std::vector<std::uint8_t> corrupted(frame.bytes().begin(), frame.bytes().end());
  // Changing byte 1 keeps the length but breaks the checksum.
  corrupted[1] = 5;
  const std::vector<std::pair<std::vector<std::uint8_t>, ParseError>> cases{
      {{}, ParseError::MissingAll}, {{0x01}, ParseError::MissingId}, {corrupted, ParseError::BadChecksum}};
  for (const auto& [bytes, parse_error] : cases) {
    auto parsed = parse_buffer(bytes);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), Error::protocol_error(kx_protocol::error::Error::parsing(parse_error)));
  }
}

TEST(UartFreshReading, FreshForTwoSeconds) {
  FreshReading<int, 2000> reading;
  // Before anything is stored, the reading is not fresh, even at tick 0.
  EXPECT_FALSE(reading.is_fresh(0));
  reading.store(7, 10'000);
  const std::vector<std::pair<std::uint64_t, bool>> cases{
      {10'000, true}, {11'999, true}, {12'000, false}, {50'000, false}, {9'000, true}};
  for (const auto& [now, fresh] : cases) EXPECT_EQ(reading.is_fresh(now), fresh) << now;
  // A stamp at the largest tick value still reads as fresh at that tick.
  reading.store(1, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(reading.is_fresh(std::numeric_limits<std::uint64_t>::max()));
}

TEST(UartErrors, DisplayAndDebugTexts) {
  // The display form is the kind, a colon and the variant with its detail; the debug form below
  // nests the variant inside the kind and quotes text.
  const std::vector<std::pair<Error, std::string>> cases{
      {Error::uart_device(UartDeviceError::invalid_type("Ohaus")), "UartDevice: InvalidType(\"Ohaus\")"},
      {Error::uart_device(UartDeviceError::ohaus(hal_drivers::balance::ohaus::Error::ParsingError)),
       "UartDevice: Ohaus(ParsingError)"},
      {Error::uart_device(UartDeviceError::wk6(hal_drivers::motor_control::tmc::Error::CommandGroupCreation)),
       "UartDevice: Wk6(CommandGroupCreation)"},
      {Error::uart_device(UartDeviceError::scipres(hal_drivers::pressure::transducer::scilog::Error::ParsingError)),
       "UartDevice: SciPres(ParsingError)"},
      {Error::encoding(ErrorKind::BadCobs), "ProtocolError: Encoding(" +
                                                std::string(kx_protocol::encoding::name(ErrorKind::BadCobs)) + ")"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(to_display_string(error), text);
  EXPECT_EQ(to_debug_string(Error::uart_device(UartDeviceError::invalid_config("bad"))),
            "UartDevice(InvalidConfig(\"bad\"))");
}

TEST(UartSetConfig, NameOnlySetConfig) {
  struct Case {
    std::optional<std::string_view> name;
    std::string expected_name;
  };
  // Without a name the old name stays, yet the configuration is still marked changed and an answer
  // is queued.
  for (const Case& c : {Case{"Scale A", "Scale A"}, Case{std::nullopt, "old"}}) {
    UartDeviceObj object;
    object.name = name_or_empty("old");
    object.device_id = 12;
    const Data frame = set_config_frame(c.name);
    auto parsed = parse_buffer(frame.bytes());
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(handle_name_only_set_config(object, frame, *parsed).has_value());
    EXPECT_EQ(object.name.view(), c.expected_name);
    EXPECT_TRUE(parsed->config_changed);
    ASSERT_EQ(object.frames.size(), 1U);
    // The answer is a command 1 frame addressed with the object's device_id, carrying the name now
    // in force.
    auto answer = kx_protocol::protocol::v1::parse_command(object.frames.front().bytes());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->markers.command, 1);
    EXPECT_EQ(answer->markers.device_id, 12);
    auto record = kx_protocol::encoding::decode_payload<set_config::Commands>(*answer);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name->view(), c.expected_name);
  }
}

TEST(UartSetConfig, UndecodablePayloadsChangeNothing) {
  // A payload that fails to decode returns its encoding error and leaves the name, the flag and
  // the frame list untouched.
  const std::vector<std::pair<std::vector<std::uint8_t>, ErrorKind>> cases{
      {{0x05, 0x01, 0x00}, ErrorKind::BadCobs},   // code byte reaches past the end marker
      {{0x01, 0x00}, ErrorKind::UnexpectedEnd},   // empty record
      {{0x02, 0x07, 0x00}, ErrorKind::BadOption},  // option tag 7
  };
  for (const auto& [payload, kind] : cases) {
    UartDeviceObj object;
    object.name = name_or_empty("keep");
    const Data frame = frame_with_payload(payload, 1);
    auto parsed = parse_buffer(frame.bytes());
    ASSERT_TRUE(parsed.has_value());
    auto result = handle_name_only_set_config(object, frame, *parsed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::encoding(kind));
    EXPECT_EQ(object.name.view(), "keep");
    EXPECT_FALSE(parsed->config_changed);
    EXPECT_TRUE(object.frames.empty());
  }
  // name_or_empty keeps names of up to 32 characters and turns a longer one into the empty name.
  EXPECT_EQ(name_or_empty(std::string(33, 'n')).view(), "");
  EXPECT_EQ(name_or_empty(std::string(32, 'n')).size(), 32U);
}

TEST(UartTransmit, DebugFormsAndViews) {
  UartTransmitMessage message;
  message.transmitted = TransmitMessageType::vec({84, 10, 13});
  EXPECT_EQ(to_debug_string(message.transmitted), "Vec([84, 10, 13])");
  EXPECT_EQ(to_debug_string(TransmitMessageType::none()), "None");
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(to_debug_string(TransmitMessageType::bytes(shared)), "Bytes([1, 2])");
  // A null shared buffer views as empty, as does a message with nothing received.
  EXPECT_EQ(TransmitMessageType::bytes(nullptr).view().size(), 0U);
  EXPECT_TRUE(message.received_view().empty());
  message.received = shared;
  EXPECT_EQ(message.received_view().size(), 2U);
}

}  // namespace
}  // namespace uart_interface_test
