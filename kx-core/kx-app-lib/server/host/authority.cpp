/*
 * Reads Host and Origin header text into Authority and Origin values that the own-name checks can
 * compare as plain strings: names in lower case, address literals in Boost.Asio's canonical text.
 * parse_origin splits the scheme at "://" and hands the rest to parse_authority, which reads a
 * bracketed IPv6 literal or a name or IPv4 literal, then the port suffix.
 */
#include "kx-core/kx-app-lib/server/host/authority.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

namespace kx_app_lib::server::host {

namespace {

namespace ip = boost::asio::ip;

std::string lower_case(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Letters, digits, '-', '.' and '_': what a host name or an IPv4 literal is made of. Anything
// else (percent escapes, user parts, paths, spaces) names no host of this hub.
bool is_name_text(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
}

// ":5000" after the host, or nothing, or a bare ":" (no port, as in a URL).
std::expected<std::optional<std::uint16_t>, std::string> parse_port_suffix(std::string_view rest) {
  // "hub" and "hub:" both leave the port unset.
  if (rest.empty() || rest == ":") return std::nullopt;
  if (rest.front() != ':') return std::unexpected(std::string("text after the host"));
  const auto digits = rest.substr(1);
  // At most five digits keeps the sum below 100000, so the loop cannot overflow; "0" and "70000"
  // are then refused by the range check.
  if (digits.size() > 5 || !std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c); })) {
    return std::unexpected(std::string("invalid port"));
  }
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 65535) return std::unexpected(std::string("invalid port"));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::string> canonical_address(std::string_view literal) {
  // A zone ("fe80::1%eth0") names a link of this machine, not an address a browser can send.
  if (literal.empty() || literal.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code unreadable;
  const auto address = ip::make_address(std::string(literal), unreadable);
  if (unreadable) return std::nullopt;
  return address.to_string();
}

bool is_loopback_address(std::string_view canonical) {
  boost::system::error_code unreadable;
  const auto address = ip::make_address(std::string(canonical), unreadable);
  if (unreadable) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

std::expected<Authority, std::string> parse_authority(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("no host"));
  Authority authority;
  std::string_view rest;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("unclosed IPv6 literal"));
    // The text between the first '[' and the first ']': "[::1]:5000" gives "::1", and rest becomes
    // ":5000".
    const auto inside = text.substr(1, close - 1);
    boost::system::error_code unreadable;
    if (inside.find('%') != std::string_view::npos) return std::unexpected(std::string("invalid IPv6 literal"));
    const auto address = ip::make_address_v6(std::string(inside), unreadable);
    if (unreadable) return std::unexpected(std::string("invalid IPv6 literal"));
    authority.host = address.to_string();
    authority.is_address = true;
    rest = text.substr(close + 1);
  } else {
    // The first colon ends the name, so an unbracketed IPv6 such as "::1" leaves an empty name and
    // is refused as an invalid host.
    const auto colon = text.find(':');
    const auto name = text.substr(0, colon);
    if (!is_name_text(name)) return std::unexpected(std::string("invalid host"));
    if (auto address = canonical_address(name)) {
      authority.host = std::move(*address);
      authority.is_address = true;
    } else {
      authority.host = lower_case(name);
    }
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  auto port = parse_port_suffix(rest);
  if (!port) return std::unexpected(port.error());
  authority.port = *port;
  return authority;
}

std::expected<Origin, std::string> parse_origin(std::string_view text) {
  const auto separator = text.find("://");
  // Refusing separator 0 leaves the scheme at least one character long for front(); "null" has no
  // "://" and is refused here.
  if (separator == std::string_view::npos || separator == 0) return std::unexpected(std::string("not an origin"));
  const auto scheme = text.substr(0, separator);
  const bool scheme_ok = std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                         std::ranges::all_of(scheme, [](unsigned char c) {
                           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                         });
  if (!scheme_ok) return std::unexpected(std::string("invalid scheme"));
  auto authority = parse_authority(text.substr(separator + 3));
  if (!authority) return std::unexpected(authority.error());
  // The scheme goes to lower case so that "HTTP" meets the "http" comparisons in effective_port.
  return Origin{lower_case(scheme), std::move(*authority)};
}

std::optional<std::uint16_t> effective_port(const Origin& origin) {
  if (origin.authority.port) return origin.authority.port;
  if (origin.scheme == "http") return 80;
  if (origin.scheme == "https") return 443;
  return std::nullopt;
}

}  // namespace kx_app_lib::server::host
