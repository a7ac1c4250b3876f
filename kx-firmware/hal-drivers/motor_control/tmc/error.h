/*
 * Error codes of the stepper controller path, each pinned to a one-byte value, with a log name for
 * each code.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace hal_drivers::motor_control::tmc {

// Failures of the stepper controller and of the pump board that drives it; the codes are fixed.
enum class Error : std::uint8_t {
  Checksum = 0,
  BadCommand = 1,
  EnableError = 2,
  MotorIndex = 3,
  ParsingError = 4,
  RxOverflow = 5,
  WriteError = 6,
  NoResponse = 7,
  TxQueueFull = 8,
  CommandGroupCreation = 9,
};

// Gives the enumerator's own identifier as text for logs and debug output.
constexpr std::string_view debug_name(Error error) {
  switch (error) {
    case Error::Checksum: return "Checksum";
    case Error::BadCommand: return "BadCommand";
    case Error::EnableError: return "EnableError";
    case Error::MotorIndex: return "MotorIndex";
    case Error::ParsingError: return "ParsingError";
    case Error::RxOverflow: return "RxOverflow";
    case Error::WriteError: return "WriteError";
    case Error::NoResponse: return "NoResponse";
    case Error::TxQueueFull: return "TxQueueFull";
    case Error::CommandGroupCreation: return "CommandGroupCreation";
  }
  // Reached only for a value outside the listed codes, such as static_cast<Error>(10), since every
  // enumerator returns inside the switch.
  return "?";
}

}  // namespace hal_drivers::motor_control::tmc
