#pragma once
// The head of a POST as a client writes it by hand, for journeys that send bodies slowly, partly
// or never.

#include <cstddef>
#include <cstdint>
#include <string>

namespace blackbox {

// "POST `target`" to the hub on 127.0.0.1:`port`, announcing `length` bytes of `type`, with the
// session cookie when one is given.
inline std::string post_head(std::uint16_t port, const std::string& target, std::size_t length,
                             const std::string& type, const std::string& cookie = "") {
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
  return head + "\r\n";
}

}  // namespace blackbox
