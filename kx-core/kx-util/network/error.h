#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace kx_util::network {

enum class ErrorKind : std::uint8_t {
  CommandNotStarted,     // a host tool could not be started; `io` holds why
  InvalidNetworkName,
  InvalidPassPhrase,
  InvalidInterfaceName,
  PassPhraseRefused,     // wpa_passphrase failed or printed no usable network block
  CreateFile,
  WriteFile,
  ReconfigureFailed,     // wpa_cli reconfigure ended with a non-zero status
};

struct Error {
  ErrorKind kind;
  std::error_code io{};
  bool operator==(const Error&) const = default;
};

std::string to_string(const Error& error);

}  // namespace kx_util::network
