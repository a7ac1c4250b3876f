#pragma once

#include "kx-core/kx-util/network/adapter_info.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of what the host's network tools print. They never fail: unreadable lines are skipped.
namespace kx_util::network {

// Network names from the output of "iw dev <if> scan", in the order printed, repeats kept.
std::vector<std::string> parse_scan_output(std::string_view output);

// The joined network's name from the output of "iwgetid <if>"; none when not joined.
std::optional<std::string> parse_iwgetid_output(std::string_view output);

// Interfaces with their hardware and IPv4 addresses from the output of "ifconfig"; the essid is
// left absent.
AdapterMap parse_ifconfig_output(std::string_view output);

// The network block printed by wpa_passphrase, without the clear-text pass phrase comment and
// without anything printed around it; none when the output holds no complete block with a psk.
std::optional<std::string> parse_wpa_passphrase_output(std::string_view output);

}  // namespace kx_util::network
