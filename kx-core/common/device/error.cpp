/*
 * Turns a device-layer error into text in two ways: a short display text for users, and a debug
 * text that names the variant and keeps its payload. Both pick one lambda per alternative by
 * visiting the variant. The out-of-line defaulted special members and equality of Error are also
 * defined here.
 */
#include "kx-core/common/device/error.h"

#include <fmt/format.h>

#include "kx-core/common/types/overloaded.h"

namespace common::device::error {

using common::types::Overloaded;

std::string to_string(const Error& error) {
  // For an InvalidIndex with index 7 this gives "Invalid Index: 7", while the alternatives without
  // a payload give fixed words.
  return std::visit(Overloaded{
                        [](const AdditionError&) -> std::string { return "Addition Error"; },
                        [](const InvalidType&) -> std::string { return "Invalid Type"; },
                        [](const InvalidIndex& e) { return fmt::format("Invalid Index: {}", e.index); },
                        [](const InvalidConfig&) -> std::string { return "Invalid Config"; },
                        // The id stays out of the text users see; the debug text carries it.
                        [](const InvalidVirtualDeviceId&) -> std::string { return "Invalid Virtual Device Id"; },
                    },
                    error.value);
}

std::string debug_string(const Error& error) {
  return std::visit(Overloaded{
                        [](const AdditionError&) -> std::string { return "AdditionError"; },
                        [](const InvalidType&) -> std::string { return "InvalidType"; },
                        [](const InvalidIndex& e) { return fmt::format("InvalidIndex({})", e.index); },
                        [](const InvalidConfig&) -> std::string { return "InvalidConfig"; },
                        [](const InvalidVirtualDeviceId& e) {
                          // fmt formats the uint8_t id as a number, so id 5 gives
                          // "InvalidVirtualDeviceId(5)".
                          return fmt::format("InvalidVirtualDeviceId({})", e.id);
                        },
                    },
                    error.value);
}

Error::Error() = default;
Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;
// Two errors are equal only when they hold the same alternative with equal payloads, as judged by
// that alternative's defaulted operator==.
bool operator==(const Error& a, const Error& b) { return a.value == b.value; }

}  // namespace common::device::error
