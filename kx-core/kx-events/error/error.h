#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kx-core/kx-events/events/global_event.h"
#include "kx-core/kx-json/error.h"

namespace kx_events::error {

// A request name that names no request.
struct InvalidAction {
  std::string input;
  friend bool operator==(const InvalidAction&, const InvalidAction&) = default;
};
struct InvalidMessage {
  std::string text;
  friend bool operator==(const InvalidMessage&, const InvalidMessage&) = default;
};
// A response name that names no response.
struct InvalidResponse {
  std::string input;
  friend bool operator==(const InvalidResponse&, const InvalidResponse&) = default;
};
struct InvalidWebSocketPayload {
  friend bool operator==(const InvalidWebSocketPayload&, const InvalidWebSocketPayload&) = default;
};
// The bus had no receiver; the event comes back to the sender.
struct ChannelSend {
  events::GlobalEvent event;
  friend bool operator==(const ChannelSend&, const ChannelSend&) = default;
};
struct Json {
  kx_json::Error error;
  friend bool operator==(const Json& a, const Json& b) { return a.error.text() == b.error.text(); }
};

// The event layer's errors, in declaration order.
struct Error {
  std::variant<InvalidAction, InvalidMessage, InvalidResponse, InvalidWebSocketPayload, ChannelSend, Json> value;

  template <class E>
    requires std::is_constructible_v<decltype(value), E&&>
  Error(E&& error) : value(std::forward<E>(error)) {}  // NOLINT: every failure of the layer converts

  // Copying, moving, destroying and comparing are compiled once, in error.cpp: the variant holds an
  // event, whose members every translation unit handling a Result would otherwise generate.
  Error(const Error&);
  Error(Error&&) noexcept;
  Error& operator=(const Error&);
  Error& operator=(Error&&) noexcept;
  ~Error();
  friend bool operator==(const Error&, const Error&);
};

// "Invalid Action", "Invalid Message", "Invalid Response", "Invalid WebSocket Payload",
// "channel closed", or the JSON error's own text. The offending input is not shown.
std::string to_string(const Error& error);

// The variant name with its payload, for logs.
std::string debug_string(const Error& error);

}  // namespace kx_events::error

template <>
struct fmt::formatter<kx_events::error::Error> : fmt::formatter<std::string_view> {
  auto format(const kx_events::error::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_events::error::to_string(error), ctx);
  }
};
