#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

  friend bool operator==(const Deployment&, const Deployment&) = default;
};

}  // namespace common::system::deployment
