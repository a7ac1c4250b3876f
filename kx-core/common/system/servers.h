#pragma once

#include <cstdint>
#include <string>

namespace common::system::servers {

// One bind address: the host part is used as written, nothing is checked.
struct ServerSettings {
  std::string ip;
  std::uint16_t port = 0;

  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

struct Servers {
  ServerSettings http;
  ServerSettings ws;
  ServerSettings tcp;

  // Loopback on 5000 (HTTP), 8080 (WebSocket) and 59000 (recipe processes).
  static Servers default_servers();

  friend bool operator==(const Servers&, const Servers&) = default;
};

}  // namespace common::system::servers
