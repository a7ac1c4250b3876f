/*
 * Gives the interface Error variant its names and compiles its special members once, here.
 * to_string yields only the variant name; debug_string adds the frame error for ProtocolError and
 * otherwise falls back to to_string. Equality compares the held variants, so two ProtocolErrors
 * are equal only when their frame errors are.
 */
#include "kx-core/common/interface/error.h"

#include <fmt/format.h>

#include "kx-core/common/types/overloaded.h"

namespace common::interface::error {

using types::Overloaded;

std::string to_string(const Error& error) {
  return std::visit(Overloaded{
                        [](const ProtocolError&) { return std::string{"ProtocolError"}; },
                        [](const NoMessage&) { return std::string{"NoMessage"}; },
                        [](const DataError&) { return std::string{"DataError"}; },
                        [](const VirtualDeviceError&) { return std::string{"VirtualDeviceError"}; },
                    },
                    error.value);
}

std::string debug_string(const Error& error) {
  if (const auto* protocol = std::get_if<ProtocolError>(&error.value)) {
    return fmt::format("ProtocolError({})", kx_protocol::error::to_string(protocol->error));
  }
  return to_string(error);
}

Error::Error() = default;
Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;
bool operator==(const Error& a, const Error& b) { return a.value == b.value; }

}  // namespace common::interface::error
