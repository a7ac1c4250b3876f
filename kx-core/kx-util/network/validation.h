#pragma once

#include <string_view>

namespace kx_util::network {

// A network name of 1 to 32 bytes without control characters.
bool is_valid_network_name(std::string_view name);

// A WPA pass phrase: 8 to 63 printable ASCII characters.
bool is_valid_pass_phrase(std::string_view pass_phrase);

// A kernel interface name: 1 to 15 bytes of letters, digits, '_', '-' and '.', not starting with
// '-' (so it can never be taken for an option).
bool is_valid_interface_name(std::string_view name);

}  // namespace kx_util::network
