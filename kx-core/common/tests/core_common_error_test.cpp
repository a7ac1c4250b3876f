/*
 * Checks how the common Error prints, where Error wraps each component's error. The display text
 * comes from the wrapped error, and for some components it is only a kind name such as
 * "ProtocolError" or "Protocol". The debug text nests the component and variant names down to the
 * innermost value. lift turns a component result into a common one, keeping the value or
 * converting the error.
 */
#include "kx-core/common/error/error.h"
#include "kx-core/kx-json/error.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <expected>

namespace core_common_error_test {
namespace {

using common::error::Error;
namespace recipe_error = common::system::settings::recipe::error;

TEST(CommonError, DisplayTexts) {
  struct Case {
    Error error;
    std::string display;
  };
  // Each case puts a component error straight into Error, which also checks that each listed kind
  // converts. Custom with empty text keeps its "Error: " prefix, StdIo shows the system's message
  // for its code, and the TOML and zip errors show their text bare.
  const Case cases[] = {
      {common::action::error::invalid_action("x"), "Invalid Action: \"x\""},
      {common::system::update::AppUpdateError::InvalidSignature, "InvalidSignature"},
      {common::error::Custom{"no such recipe"}, "Error: no such recipe"},
      {common::error::Custom{""}, "Error: "},
      {common::device::error::Error{common::device::error::InvalidIndex{7}}, "Invalid Index: 7"},
      {common::device::error::Error{common::device::error::InvalidVirtualDeviceId{12}}, "Invalid Virtual Device Id"},
      {common::interface::error::Error{common::interface::error::ProtocolError{
           kx_protocol::error::Error::parsing(kx_protocol::protocol::v1::ParseError::BadChecksum)}},
       "ProtocolError"},
      {common::types::user::error::Error::InvalidUserId, "InvalidUserId"},
      {common::types::mode::error::Error::InvalidMode, "InvalidMode"},
      {kx_protocol::encoding::ErrorKind::BufferFull, "BufferFull"},
      {kx_protocol::error::Error::invalid_command(7), "Protocol"},
      {kx_json::missing_field("name"), "missing field `name`"},
      {common::error::protocol_device::ProtocolDeviceError{common::error::protocol_device::SyringePumpError{
           {kx_protocol::device::pump::syringe::StartParamsErrorKind::InvalidMode, 2}}},
       "ProtocolDevice"},
      {common::error::RecipeError{recipe_error::RecipeErrorCode::QueuingError, "busy"},
       "Recipe Error: QueuingError - busy"},
      {common::error::RecipeError{recipe_error::RecipeErrorCode::Generic, "M"}, "Recipe Error: Generic - M"},
      {common::error::StdIo{std::make_error_code(std::errc::no_such_file_or_directory)}, "No such file or directory"},
      {common::error::TomlDe{"expected value"}, "expected value"},
      {common::error::Zip{"Not a zip archive"}, "Not a zip archive"},
  };
  // The debug text is printed when a case fails, so a wrong display shows which error produced it.
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.error), c.display) << common::error::debug_string(c.error);
}

TEST(CommonError, DebugTextsKeepTheDetail) {
  struct Case {
    Error error;
    std::string debug;
  };
  // The Custom case checks that quotes inside the text are escaped in the debug form.
  const Case cases[] = {
      {common::interface::error::Error{common::interface::error::ProtocolError{
           kx_protocol::error::Error::parsing(kx_protocol::protocol::v1::ParseError::BadChecksum)}},
       "Interface(ProtocolError(Parsing(BadChecksum)))"},
      {kx_protocol::error::Error::invalid_command(7), "Protocol(InvalidCommand(7))"},
      {common::error::protocol_device::ProtocolDeviceError{common::error::protocol_device::SyringePumpError{
           {kx_protocol::device::pump::syringe::StartParamsErrorKind::InvalidMode, 2}}},
       "ProtocolDevice(Pump(Syringe(InvalidMode(2))))"},
      {common::error::protocol_device::ProtocolDeviceError{common::error::protocol_device::OtherError{
           common::error::protocol_device::Family::Balance, "UnrecognizedWeightUnits"}},
       "ProtocolDevice(Balance(UnrecognizedWeightUnits))"},
      {common::device::error::Error{common::device::error::InvalidVirtualDeviceId{12}},
       "Device(InvalidVirtualDeviceId(12))"},
      {common::error::Custom{"a \"b\""}, "Custom(\"a \\\"b\\\"\")"},
      {common::types::user::error::Error::InvalidUserId, "UserId(InvalidUserId)"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::error::debug_string(c.error), c.debug);
}

TEST(CommonError, LiftsComponentResults) {
  // A failed component result must come out failed, with the device error's display text
  // unchanged.
  const std::expected<int, common::device::error::Error> bad =
      std::unexpected(common::device::error::Error{common::device::error::InvalidType{}});
  const auto lifted = common::error::lift(bad);
  ASSERT_FALSE(lifted.has_value());
  EXPECT_EQ(fmt::format("{}", lifted.error()), "Invalid Type");
  // A successful result passes its value through untouched.
  EXPECT_EQ(common::error::lift(std::expected<int, common::device::error::Error>{3}).value(), 3);
}

}  // namespace
}  // namespace core_common_error_test
