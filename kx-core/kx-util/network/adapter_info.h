#pragma once

#include <map>
#include <optional>
#include <string>

namespace kx_util::network {

// One network interface as the host tools report it.
struct AdapterInfo {
  std::optional<std::string> mac;
  std::optional<std::string> ip;
  std::optional<std::string> essid;
  bool operator==(const AdapterInfo&) const = default;
};

// Interface name to its information.
using AdapterMap = std::map<std::string, AdapterInfo>;

}  // namespace kx_util::network
