/*
 * Compiles the copy, move, destruction and equality of Error in one place and renders an error in
 * two ways. to_string gives a fixed short text for each alternative, or the JSON error's own text,
 * and leaves out the offending input. debug_string gives the alternative's name with its payload,
 * for logs. Both dispatch with std::visit over an Overloaded set of lambdas, so each alternative
 * of Error's variant needs a matching lambda in both functions.
 */
#include "kx-core/kx-events/error/error.h"

#include "kx-core/common/types/overloaded.h"

namespace kx_events::error {

Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;
// Variant equality first requires the same alternative and then compares the payloads with their
// own operators, so two Json errors are equal when their texts match.
bool operator==(const Error& a, const Error& b) { return a.value == b.value; }

std::string to_string(const Error& error) {
  return std::visit(common::types::Overloaded{
                        [](const InvalidAction&) -> std::string { return "Invalid Action"; },
                        [](const InvalidMessage&) -> std::string { return "Invalid Message"; },
                        [](const InvalidResponse&) -> std::string { return "Invalid Response"; },
                        [](const InvalidWebSocketPayload&) -> std::string { return "Invalid WebSocket Payload"; },
                        [](const ChannelSend&) -> std::string { return "channel closed"; },
                        [](const Json& json) -> std::string { return json.error.text(); },
                    },
                    error.value);
}

std::string debug_string(const Error& error) {
  // The {:?} format quotes and escapes the string, so empty or control-laden input stays visible
  // in logs.
  return std::visit(common::types::Overloaded{
                        [](const InvalidAction& e) { return fmt::format("InvalidAction({:?})", e.input); },
                        [](const InvalidMessage& e) { return fmt::format("InvalidMessage({:?})", e.text); },
                        [](const InvalidResponse& e) { return fmt::format("InvalidResponse({:?})", e.input); },
                        [](const InvalidWebSocketPayload&) { return std::string("InvalidWebSocketPayload"); },
                        [](const ChannelSend& e) {
                          // Only the returned event's alternative name is shown, not its contents,
                          // which keeps a large event out of the log line.
                          return fmt::format("ChannelSend({})", events::name_of(e.event));
                        },
                        [](const Json& e) { return fmt::format("Json({:?})", e.error.text()); },
                    },
                    error.value);
}

}  // namespace kx_events::error
