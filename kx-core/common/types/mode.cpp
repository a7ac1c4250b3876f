/*
 * Converts modes and their error to and from text. to_string gives the lower-case form that
 * parse_mode accepts, and debug_string gives the capitalised form for logs.
 */
#include "kx-core/common/types/mode.h"

#include <string>

namespace common::types::mode {

std::string_view error::to_string(Error error) {
  switch (error) {
    case Error::InvalidMode:
      return "InvalidMode";
  }
  return "InvalidMode";
}

std::string_view to_string(Mode mode) {
  switch (mode) {
    case Mode::Lab:
      return "lab";
    case Mode::Sim:
      return "sim";
  }
  // Reached only for a value outside the enumerators, such as a cast byte, and falls back to the
  // lab name.
  return "lab";
}

std::string_view debug_string(Mode mode) { return mode == Mode::Sim ? "Sim" : "Lab"; }

std::expected<Mode, error::Error> parse_mode(std::string_view text) {
  if (text == "lab") return Mode::Lab;
  if (text == "sim") return Mode::Sim;
  return std::unexpected(error::Error::InvalidMode);
}

std::expected<Mode, error::Error> parse_optional_mode(const std::optional<std::string_view>& text) {
  // An absent text gets the same error as a wrong one.
  if (!text) return std::unexpected(error::Error::InvalidMode);
  return parse_mode(*text);
}

}  // namespace common::types::mode
