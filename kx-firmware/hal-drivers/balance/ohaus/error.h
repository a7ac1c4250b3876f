#pragma once

#include <cstdint>
#include <string_view>

namespace hal_drivers::balance::ohaus {

// Failures of the balance driver; the codes are fixed (0 first).
enum class Error : std::uint8_t { ParsingError = 0, WriteError = 1, UnknownUart = 2, UnknownUnits = 3 };

constexpr std::string_view debug_name(Error error) {
  switch (error) {
    case Error::ParsingError: return "ParsingError";
    case Error::WriteError: return "WriteError";
    case Error::UnknownUart: return "UnknownUart";
    case Error::UnknownUnits: return "UnknownUnits";
  }
  return "?";
}

}  // namespace hal_drivers::balance::ohaus
