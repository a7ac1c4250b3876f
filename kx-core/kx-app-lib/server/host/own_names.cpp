/*
 * Builds the hub's own names at start and answers whether a Host or Origin header names the hub.
 * machine_names gathers loopback, the host name's forms, a snapshot of the interface addresses and
 * the configured entries, and stores interface_addresses so that unknown address literals are
 * checked again later. host_is_own and origin_is_own parse the header, then accept either an own
 * host on the server's port or a match with a configured origin. is_own_host judges the host part
 * alone.
 */
#include "kx-core/kx-app-lib/server/host/own_names.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include <boost/asio/ip/address.hpp>
#include <spdlog/spdlog.h>

namespace kx_app_lib::server::host {

namespace {

namespace ip = boost::asio::ip;

void add_once(std::vector<std::string>& list, std::string item) {
  if (std::ranges::find(list, item) == list.end()) list.push_back(std::move(item));
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

// The port a Host without one stands for behind an origin of `scheme`.
std::optional<std::uint16_t> default_port(std::string_view scheme) { return effective_port(Origin{std::string(scheme), {}}); }

// The host name and, when it is a dotted name, its first label; each also with ".local", the
// name mDNS announces.
void add_host_names(OwnNames& own) {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  // Passing one byte less than the zeroed buffer leaves a final zero even if the name is cut
  // short.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return;
  const auto read = parse_authority(buffer.data());
  // A host name that reads as an address literal or carries a port is not added.
  if (!read || read->is_address || read->port) return;
  const std::string& name = read->host;
  add_once(own.names, name);
  // For "hub.lan" this adds "hub" and "hub.local". For "hub" the label repeats the name, so only
  // "hub.local" is new.
  const std::string label = name.substr(0, name.find('.'));
  add_once(own.names, label);
  add_once(own.names, label + ".local");
}

}  // namespace

OwnNames loopback_names() {
  OwnNames own;
  own.names.emplace_back("localhost");
  return own;
}

std::expected<void, std::string> add_configured(OwnNames& own, std::string_view entry) {
  if (entry.find("://") != std::string_view::npos) {
    auto origin = parse_origin(entry);
    if (!origin) return std::unexpected(origin.error());
    // Without a port, an origin of an unknown scheme could never be matched, so it is refused
    // here.
    if (!effective_port(*origin)) return std::unexpected(std::string("an origin of this scheme needs a port"));
    own.origins.push_back(std::move(*origin));
    return {};
  }
  // A bracketed "[::1]" fails here and is read by parse_authority below.
  if (auto address = canonical_address(entry)) {  // an IPv6 address may come without brackets
    add_once(own.addresses, std::move(*address));
    return {};
  }
  auto authority = parse_authority(entry);
  if (!authority) return std::unexpected(authority.error());
  if (authority->port) {
    return std::unexpected(std::string("a name with a port is an origin: write it as http://name:port"));
  }
  add_once(authority->is_address ? own.addresses : own.names, std::move(authority->host));
  return {};
}

std::vector<std::string> interface_addresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  // From here on the list is freed on every return path.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in v4{};
      // Each family's struct is copied out of the generic sockaddr and read from the copy.
      std::memcpy(&v4, entry->ifa_addr, sizeof v4);
      // ntohl turns the network-order address into the host-order integer that address_v4 takes.
      add_once(addresses, ip::address_v4(ntohl(v4.sin_addr.s_addr)).to_string());
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 v6{};
      std::memcpy(&v6, entry->ifa_addr, sizeof v6);
      ip::address_v6::bytes_type bytes{};
      std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
      add_once(addresses, ip::address_v6(bytes).to_string());  // without the link's zone
    }
  }
  return addresses;
}

OwnNames machine_names(std::span<const std::string> configured) {
  OwnNames own = loopback_names();
  add_host_names(own);
  // The snapshot answers most checks, and the stored function re-reads the interfaces only for an
  // address not found in it.
  own.addresses = interface_addresses();
  own.current_addresses = interface_addresses;
  for (const auto& entry : configured) {
    if (auto added = add_configured(own, entry); !added) {
      // A bad entry is only logged, so the other entries and the built-in names still count.
      spdlog::default_logger()->clone("kx_app_lib::server::host")
          ->warn("Ignoring hub name \"{}\" in the settings: {}", entry, added.error());
    }
  }
  return own;
}

bool is_own_host(const OwnNames& own, const Authority& authority) {
  if (!authority.is_address) return holds(own.names, authority.host);
  // Loopback addresses count as the hub's own whatever the lists hold. An unknown address costs a
  // fresh interface read on each check.
  if (is_loopback_address(authority.host) || holds(own.addresses, authority.host)) return true;
  return own.current_addresses && holds(own.current_addresses(), authority.host);
}

bool host_is_own(const OwnNames& own, std::string_view host_header, std::uint16_t port) {
  const auto authority = parse_authority(host_header);
  if (!authority) return false;
  // Port 0 (not yet bound) skips this test. A Host without a port counts as 80, so "hub" matches
  // only a server on port 80 unless an origin is configured.
  if (port != 0 && authority->port.value_or(80) == port && is_own_host(own, *authority)) return true;
  return std::ranges::any_of(own.origins, [&](const Origin& origin) {
    const auto given = authority->port ? authority->port : default_port(origin.scheme);
    return origin.authority.host == authority->host && given == effective_port(origin);
  });
}

bool origin_is_own(const OwnNames& own, std::string_view origin_header, std::uint16_t http_port) {
  const auto origin = parse_origin(origin_header);
  if (!origin) return false;
  const auto port = effective_port(*origin);
  if (http_port != 0 && origin->scheme == "http" && port == http_port && is_own_host(own, origin->authority)) {
    return true;
  }
  return std::ranges::any_of(own.origins, [&](const Origin& configured) {
    return configured.scheme == origin->scheme && configured.authority.host == origin->authority.host &&
           effective_port(configured) == port;
  });
}

}  // namespace kx_app_lib::server::host
