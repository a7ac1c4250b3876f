/*
 * Turns a client's bytes into command messages and a SocketMessage into an RxTcpSocket bus event.
 * read_client_message parses one JSON text without exceptions and hands it to
 * client_message_from_json, which checks the two-element shape and the command number.
 * to_global_event accepts only a SocketMessage carrying a user.
 */
#include "kx-bg/src/tcp/command.h"

#include <fmt/format.h>

#include "kx-core/kx-events/response/messages.h"

namespace kx_bg::tcp::command {

std::string_view debug_string(ClientCommand command) {
  switch (command) {
    case ClientCommand::RegisterUser:
      return "RegisterUser";
    case ClientCommand::RegisterEvents:
      return "RegisterEvents";
    case ClientCommand::SocketMessage:
      return "SocketMessage";
  }
  // Reached only by a value outside the enum, which client_message_from_json never produces.
  return "Unknown";
}

std::optional<ClientCommandMessage> client_message_from_json(const nlohmann::json& value) {
  // For example, [2, {"x":1}] gives SocketMessage with payload {"x":1}, while [0] or [3, null]
  // give none.
  if (!value.is_array() || value.size() != 2) return std::nullopt;
  const auto& number = value[0];
  // A number that fits one byte, written as an integer: "0", never "0.0" or "\"RegisterUser\"".
  if (!number.is_number_integer()) return std::nullopt;
  const auto code = number.get<std::int64_t>();
  // The upper bound is SocketMessage's number, 2.
  if (code < 0 || code > static_cast<std::int64_t>(ClientCommand::SocketMessage)) return std::nullopt;
  return ClientCommandMessage{static_cast<ClientCommand>(code), value[1]};
}

std::optional<ClientCommandMessage> read_client_message(std::string_view bytes) {
  // The parser allows only white space around the value and fails on anything else.
  auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return client_message_from_json(value);
}

std::string debug_string(const ClientCommandMessage& message) {
  return fmt::format("ClientCommandMessage {{ command: {}, payload: {} }}", debug_string(message.command),
                     kx_events::response::compact_text(message.payload));
}

std::expected<kx_events::events::GlobalEvent, ConversionError> to_global_event(const SocketClientData& data) {
  // The command is checked before the user, so an unregistered client's non-SocketMessage reports
  // NotASocketMessage.
  if (data.command != ClientCommand::SocketMessage) return std::unexpected(ConversionError::NotASocketMessage);
  if (!data.user_id) return std::unexpected(ConversionError::NoRegisteredUser);
  return kx_events::events::GlobalEvent::RxTcpSocket{
      {data.client_address, *data.user_id, kx_events::response::compact_text(data.payload), data.hub_port}};
}

}  // namespace kx_bg::tcp::command
