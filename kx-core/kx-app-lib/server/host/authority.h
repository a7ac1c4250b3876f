#pragma once
// The host and port a client names: the Host header ("hub:5000", "[::1]:5000") and the origin a
// browser sends ("http://hub:5000"). Host names compare without regard to case, so they are kept
// in lower case; an address literal is kept in its canonical text without brackets, so that
// "[0:0::1]" and "[::1]" are one address.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kx_app_lib::server::host {

struct Authority {
  std::string host;
  bool is_address = false;  // an IPv4 or IPv6 literal
  std::optional<std::uint16_t> port;  // none when the text names none
};

struct Origin {
  std::string scheme;  // lower case
  Authority authority;
};

// "name", "name:port", "1.2.3.4:port", "[v6]:port"; no user part, no path. An empty port
// ("name:") names none, as in a URL.
std::expected<Authority, std::string> parse_authority(std::string_view text);

// "scheme://authority", exactly as browsers serialise an origin (no path, no trailing slash).
// "null" and every other text is refused.
std::expected<Origin, std::string> parse_origin(std::string_view text);

// The port an origin stands for: its own, else its scheme's default (http 80, https 443); none
// for another scheme without a port.
std::optional<std::uint16_t> effective_port(const Origin& origin);

// The canonical text of an IPv4 or IPv6 literal (no brackets, no zone); none for anything else.
std::optional<std::string> canonical_address(std::string_view literal);

// Whether a canonical address is a loopback one: 127.0.0.0/8, ::1, or IPv4 loopback mapped
// into IPv6.
bool is_loopback_address(std::string_view canonical);

}  // namespace kx_app_lib::server::host
