/*
 * Renders the common error as user display text or as debug text by visiting the variant with one
 * lambda per alternative, mostly handing off to each component's own text functions. It also
 * defines Error's defaulted copy, move, destroy and equality out of line.
 */
#include "kx-core/common/error/error.h"

#include <fmt/format.h>

#include "kx-core/common/types/debug_text.h"
#include "kx-core/common/types/overloaded.h"

namespace common::error {

using types::Overloaded;

Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;
// Equality compares the variants, so it relies on each alternative's own operator==: Json compares
// kind and text, and RpiPal compares its debug text.
bool operator==(const Error& a, const Error& b) { return a.value == b.value; }

std::string to_string(const Error& error) {
  return std::visit(
      Overloaded{
          [](const action::error::Error& e) { return action::error::to_string(e); },
          [](const system::update::AppUpdateError& e) { return std::string{system::update::to_string(e)}; },
          [](const Custom& e) { return "Error: " + e.text; },
          [](const device::error::Error& e) { return device::error::to_string(e); },
          [](const interface::error::Error& e) { return interface::error::to_string(e); },
          [](const types::user::error::Error& e) { return std::string{types::user::error::to_string(e)}; },
          [](const types::mode::error::Error& e) { return std::string{types::mode::error::to_string(e)}; },
          [](const Json& e) { return e.error.text(); },
          [](const kx_protocol::encoding::ErrorKind& e) { return std::string{kx_protocol::encoding::name(e)}; },
          // The frame and device-command details are for logs; users see the word only.
          [](const kx_protocol::error::Error&) { return std::string{"Protocol"}; },
          [](const protocol_device::ProtocolDeviceError&) { return std::string{"ProtocolDevice"}; },
          [](const RecipeError& e) {
            // With message "bad step" this gives "Recipe Error: <code text> - bad step", where the
            // code text comes from the recipe error module.
            return fmt::format("Recipe Error: {} - {}", system::settings::recipe::error::to_string(e.code), e.message);
          },
          [](const RpiPal& e) { return rpi_hal::error::display(e.error); },
          [](const StdIo& e) { return e.code.message(); },
          [](const TomlDe& e) { return e.text; },
          [](const TomlSer& e) { return e.text; },
          [](const Zip& e) { return e.text; },
      },
      error.value);
}

// Each result has the form "<Variant>(<payload>)"; free-text payloads pass through types::quoted
// so they stay apart from the surrounding structure.
std::string debug_string(const Error& error) {
  return std::visit(
      Overloaded{
          [](const action::error::Error& e) { return fmt::format("Action({})", action::error::debug_string(e)); },
          [](const system::update::AppUpdateError& e) {
            return fmt::format("ApplicationUpdate({})", system::update::to_string(e));
          },
          [](const Custom& e) { return fmt::format("Custom({})", types::quoted(e.text)); },
          [](const device::error::Error& e) { return fmt::format("Device({})", device::error::debug_string(e)); },
          [](const interface::error::Error& e) {
            return fmt::format("Interface({})", interface::error::debug_string(e));
          },
          [](const types::user::error::Error& e) { return fmt::format("UserId({})", types::user::error::to_string(e)); },
          [](const types::mode::error::Error& e) { return fmt::format("Mode({})", types::mode::error::to_string(e)); },
          [](const Json& e) { return fmt::format("Json({})", types::quoted(e.error.text())); },
          [](const kx_protocol::encoding::ErrorKind& e) {
            return fmt::format("Encoding({})", kx_protocol::encoding::name(e));
          },
          [](const protocol_device::ProtocolDeviceError& e) {
            return fmt::format("ProtocolDevice({})", protocol_device::debug_string(e));
          },
          [](const kx_protocol::error::Error& e) {
            return fmt::format("Protocol({})", kx_protocol::error::to_string(e));
          },
          [](const RecipeError& e) {
            // Doubled braces are fmt's escape for literal braces, giving for example
            // RecipeError(RecipeError { code: <code>, message: "..." }) with the message quoted.
            return fmt::format("RecipeError(RecipeError {{ code: {}, message: {} }})",
                               system::settings::recipe::error::to_string(e.code), types::quoted(e.message));
          },
          [](const RpiPal& e) { return fmt::format("RpiPal({})", rpi_hal::error::debug(e.error)); },
          [](const StdIo& e) {
            // Shows both the numeric code and its quoted message, for example StdIo(Os { code: 2,
            // message: "..." }).
            return fmt::format("StdIo(Os {{ code: {}, message: {} }})", e.code.value(), types::quoted(e.code.message()));
          },
          [](const TomlDe& e) { return fmt::format("TomlDe({})", types::quoted(e.text)); },
          [](const TomlSer& e) { return fmt::format("TomlSer({})", types::quoted(e.text)); },
          [](const Zip& e) { return fmt::format("Zip({})", types::quoted(e.text)); },
      },
      error.value);
}

}  // namespace common::error
