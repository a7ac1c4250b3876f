#pragma once
// Who the hub is, decided on the hub. A request is the hub's own business only when its Host
// names the hub, and a page is the hub's own front-end only when its Origin is the hub's origin.
// Both come from the client, so neither may be compared with the other: a page on another
// domain whose DNS name is re-pointed at the hub (DNS rebinding) sends a Host and an Origin that
// agree with each other and name that domain. They are compared with these names instead:
//
// - the loopback names and addresses ("localhost", 127.0.0.0/8, ::1);
// - the addresses of the machine's interfaces; an address literal not seen at start is checked
//   against the interfaces again, since addresses change while the hub runs (DHCP, a new Wi-Fi);
// - the machine's host name, its first label, and that label with ".local" (mDNS);
// - the settings' `deployment.hub_names`: further names or addresses, or whole origins for what
//   stands in front of the hub under another scheme or port (a TLS proxy, a forwarded port).
//
// A Host names the hub when its host is one of the names and its port is the server's own port
// (no port: 80), or when it matches a configured origin's host and port. The port is checked too
// so that the Host and the Origin checks agree on who the hub is: a forwarder that changes the
// port must be named as an origin, and then both checks know it.
// The hub's own origin is "http://", one of the names and the HTTP server's port (the front-end
// is served by the HTTP server, and the WebSocket page is that front-end), or a configured
// origin.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx-core/kx-app-lib/server/host/authority.h"

namespace kx_app_lib::server::host {

struct OwnNames {
  std::vector<std::string> names;      // lower case
  std::vector<std::string> addresses;  // canonical address literals
  std::vector<Origin> origins;         // configured origins in front of the hub
  // The interfaces' addresses now (canonical), for an address not in `addresses`; none: the
  // lists alone decide.
  std::function<std::vector<std::string>()> current_addresses;
};

// "localhost" alone; loopback addresses are the hub's own whatever the lists hold.
OwnNames loopback_names();

// Adds one entry of `deployment.hub_names`: a name, an address literal (IPv6 with or without
// brackets) or an origin ("https://lab.example"); why the entry is none of them.
std::expected<void, std::string> add_configured(OwnNames& own, std::string_view entry);

// The machine's names: loopback, host name, the interfaces' addresses now (and again later for an
// unknown address), and the configured entries; an entry that cannot be read is logged and left
// out.
OwnNames machine_names(std::span<const std::string> configured);

// The canonical addresses of the machine's interfaces now; empty when they cannot be read.
std::vector<std::string> interface_addresses();

// Whether a host (a parsed Host or origin host) is one of the hub's names.
bool is_own_host(const OwnNames& own, const Authority& authority);

// Whether a Host header names the hub on a server listening on `port`.
bool host_is_own(const OwnNames& own, std::string_view host_header, std::uint16_t port);

// Whether an Origin header is the hub's own origin, the HTTP server being on `http_port`.
bool origin_is_own(const OwnNames& own, std::string_view origin, std::uint16_t http_port);

// What both servers hold: the names, and the HTTP server's port. A server on an ephemeral port
// (tests) learns its port only once bound and sets it then, before the port is handed to any
// client; until then (0) no Host and no Origin is the hub's.
struct OwnOrigin {
  OwnNames names;
  std::atomic<std::uint16_t> http_port{0};

  OwnOrigin(OwnNames own_names, std::uint16_t port) : names(std::move(own_names)), http_port(port) {}
  std::uint16_t port() const { return http_port.load(); }
};

}  // namespace kx_app_lib::server::host
