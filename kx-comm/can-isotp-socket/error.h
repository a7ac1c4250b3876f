#pragma once

#include <string>
#include <system_error>

namespace can_isotp_socket {

// Why a socket could not be opened or used.
struct Error {
  enum class Kind : std::uint8_t {
    Lookup,  // the interface name cannot be resolved
    Io,      // any other failure of the operating system
  };
  Kind kind = Kind::Io;
  std::error_code source;

  static Error lookup(int errno_value) { return {Kind::Lookup, std::error_code(errno_value, std::system_category())}; }
  static Error io(int errno_value) { return {Kind::Io, std::error_code(errno_value, std::system_category())}; }
  static Error io(std::error_code code) { return {Kind::Io, code}; }

  friend bool operator==(const Error&, const Error&) = default;
};

// "Lookup: No such device", "Io: Address family not supported by protocol"
std::string to_string(const Error& error);

}  // namespace can_isotp_socket
