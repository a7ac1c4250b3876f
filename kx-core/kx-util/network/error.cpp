/*
 * Turns a network Error into a message for the user: a fixed text for each kind, except that
 * CommandNotStarted passes on the message of its system error code.
 */
#include "kx-core/kx-util/network/error.h"

namespace kx_util::network {

std::string to_string(const Error& error) {
  switch (error.kind) {
    case ErrorKind::CommandNotStarted: return error.io.message();
    case ErrorKind::InvalidNetworkName:
      return "Invalid network name: 1 to 32 bytes without control characters";
    case ErrorKind::InvalidPassPhrase:
      return "Invalid pass phrase: 8 to 63 printable ASCII characters";
    case ErrorKind::InvalidInterfaceName: return "Invalid network interface name";
    case ErrorKind::PassPhraseRefused: return "The pass phrase was refused";
    case ErrorKind::CreateFile: return "Failed to create file";
    case ErrorKind::WriteFile: return "Failed to write to file";
    case ErrorKind::ReconfigureFailed: return "Wi-Fi reconfiguration failed";
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return "Network error";
}

}  // namespace kx_util::network
