#pragma once

// What a recipe client sends: a JSON array of a command number and its payload, and the request
// on its way from a client to the bus.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-events/events/global_event.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_bg::tcp::command {

// On the wire as its number; the names only appear in log records.
enum class ClientCommand : std::uint8_t {
  RegisterUser = 0,
  RegisterEvents = 1,
  SocketMessage = 2,
};

std::string_view debug_string(ClientCommand command);

struct ClientCommandMessage {
  ClientCommand command = ClientCommand::RegisterUser;
  nlohmann::json payload;

  friend bool operator==(const ClientCommandMessage&, const ClientCommandMessage&) = default;
};

// An array of exactly two elements whose first is one of the command numbers; none otherwise.
std::optional<ClientCommandMessage> client_message_from_json(const nlohmann::json& value);

// `bytes` must hold exactly one message, with nothing but JSON white space around it.
std::optional<ClientCommandMessage> read_client_message(std::string_view bytes);

// "ClientCommandMessage { command: RegisterUser, payload: \"L\" }"
std::string debug_string(const ClientCommandMessage& message);

// A request on its way to the bus.
struct SocketClientData {
  std::optional<common::types::user::UserId> user_id;
  kx_events::events::messages::SocketAddress client_address;
  nlohmann::json payload;
  ClientCommand command = ClientCommand::SocketMessage;
  std::uint16_t hub_port = 0;  // the hub's port of the client's connection
};

enum class ConversionError : std::uint8_t {
  NotASocketMessage,
  NoRegisteredUser,
};

// RxTcpSocket with the payload as compact JSON text; only a SocketMessage of a registered user
// converts.
std::expected<kx_events::events::GlobalEvent, ConversionError> to_global_event(const SocketClientData& data);

}  // namespace kx_bg::tcp::command
