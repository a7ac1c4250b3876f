#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace common::system::deployment {

// Facts of this installation.
struct Deployment {
  // Host commands (reboot, date, Wi-Fi, sudo pip) run only when this is true.
  bool rpi = false;
  std::optional<std::uint32_t> serial_number;
  // Cookie-session key; never shown in the JSON rendering.
  std::optional<std::string> secret_key;
  std::optional<std::string> systemctl_unit_name;
  // The signer text an update package's comment must name; absent means the built-in one. Only
  // the table form of the section holds it: the positional form keeps its four values.
  std::optional<std::string> update_signer;
  // The code a new database's settings row starts with; absent means the built-in one. Written
  // only when held, never shown in the JSON rendering.
  std::optional<std::string> registration_code;
  // The password the reserved accounts ("admin", "guest") get when start-up creates them; absent
  // means the built-in one. Written only when held, never shown in the JSON rendering.
  std::optional<std::string> reserved_users_password;
  // Further names under which users reach the hub (a DNS name, a reverse proxy): a host name or
  // address, or a whole origin ("https://lab.example") when something in front of the hub serves
  // it under another scheme or port. The hub knows its loopback names, its interfaces' addresses
  // and its host name by itself; a request addressed to any other name is refused. Written only
  // when it holds names.
  std::vector<std::string> hub_names;

  friend bool operator==(const Deployment&, const Deployment&) = default;
};

}  // namespace common::system::deployment
