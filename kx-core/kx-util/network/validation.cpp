/*
 * Checks a network name, a WPA pass phrase and an interface name. Each check tests the length
 * first, then tests every byte, and returns false at the first rule broken.
 */
#include "kx-core/kx-util/network/validation.h"

#include <algorithm>

namespace kx_util::network {

bool is_valid_network_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes are compared unsigned, so UTF-8 bytes of 0x80 and above pass. Only the C0 controls and
    // DEL are refused.
    return b < 0x20 || b == 0x7f;
  });
}

bool is_valid_pass_phrase(std::string_view pass_phrase) {
  if (pass_phrase.size() < 8 || pass_phrase.size() > 63) return false;
  return std::all_of(pass_phrase.begin(), pass_phrase.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7e;
  });
}

bool is_valid_interface_name(std::string_view name) {
  // '-' is allowed after the first byte, so a leading one needs this separate test.
  if (name.empty() || name.size() > 15 || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

}  // namespace kx_util::network
