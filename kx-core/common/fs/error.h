#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

namespace common::fs {

// The file services' own failures. They travel inside a std::error_code (category "common::fs")
// so they can be returned wherever an I/O error is expected; the message is the variant name.
enum class Error : std::uint8_t {
  NotADirectory = 0,
  DoesNotExist = 1,
  NotAFile = 2,
  // A name from outside that is not a plain relative path inside its folder.
  InvalidName = 3,
};

std::string_view to_string(Error error);

const std::error_category& error_category();

std::error_code make_error_code(Error error);

}  // namespace common::fs

template <>
struct std::is_error_code_enum<common::fs::Error> : std::true_type {};
