#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

namespace common::action::error {

enum class PumpKind : std::uint8_t { Peristaltic, Syringe };
enum class ValveKind : std::uint8_t { Rotary, Pinch, Solenoid };
enum class RotaryOrPinchKind : std::uint8_t { Rotary, Pinch };

// An action a device cannot take; the text says what was received and why it was refused.
struct InvalidAction {
  std::string text;
  friend bool operator==(const InvalidAction&, const InvalidAction&) = default;
};
struct WrongPump {
  PumpKind kind;
  friend bool operator==(const WrongPump&, const WrongPump&) = default;
};
struct WrongValve {
  ValveKind kind;
  friend bool operator==(const WrongValve&, const WrongValve&) = default;
};
struct Transparent {
  friend bool operator==(const Transparent&, const Transparent&) = default;
};
struct WrongRotaryOrPinchValve {
  RotaryOrPinchKind kind;
  friend bool operator==(const WrongRotaryOrPinchValve&, const WrongRotaryOrPinchValve&) = default;
};

struct Error {
  std::variant<InvalidAction, WrongPump, WrongValve, Transparent, WrongRotaryOrPinchValve> value;

  template <class E>
    requires std::is_constructible_v<decltype(value), E&&>
  Error(E&& error) : value(std::forward<E>(error)) {}  // NOLINT: every alternative converts

  // Copying, moving, destroying and comparing the variant are compiled once, in the source
  // file: every translation unit that handles a result would otherwise generate them again.
  Error();
  Error(const Error&);
  Error(Error&&) noexcept;
  Error& operator=(const Error&);
  Error& operator=(Error&&) noexcept;
  ~Error();
  friend bool operator==(const Error&, const Error&);
};

inline Error invalid_action(std::string text) { return Error{InvalidAction{std::move(text)}}; }

// "Invalid Action: " and the text in double quotes (escaped); "Peristaltic", "Rotary", ...
std::string to_string(const Error& error);
std::string debug_string(const Error& error);

}  // namespace common::action::error

template <>
struct fmt::formatter<common::action::error::Error> : fmt::formatter<std::string_view> {
  auto format(const common::action::error::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::action::error::to_string(error), ctx);
  }
};
