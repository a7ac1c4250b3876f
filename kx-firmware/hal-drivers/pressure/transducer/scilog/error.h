#pragma once

#include <cstdint>
#include <string_view>

namespace hal_drivers::pressure::transducer::scilog {

// Failures of the pressure monitor driver; the codes are fixed (0 first).
enum class Error : std::uint8_t { ParsingError = 0, WriteError = 1, UnknownUart = 2 };

constexpr std::string_view debug_name(Error error) {
  switch (error) {
    case Error::ParsingError: return "ParsingError";
    case Error::WriteError: return "WriteError";
    case Error::UnknownUart: return "UnknownUart";
  }
  return "?";
}

}  // namespace hal_drivers::pressure::transducer::scilog
