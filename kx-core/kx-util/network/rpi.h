#pragma once

#include "kx-core/kx-util/host/command.h"
#include "kx-core/kx-util/network/adapter_info.h"
#include "kx-core/kx-util/network/error.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Wi-Fi and interface information through the host's own tools. Callers use these only on the
// target board; every tool runs as an argument vector through `runner`, never through a shell.
namespace kx_util::network::rpi {

inline constexpr std::string_view kWifiInterface = "wlan1";
inline constexpr std::string_view kWifiConfigPath = "/etc/wpa_supplicant/wpa_supplicant-wlan1.conf";
inline constexpr std::string_view kWifiConfigHeader =
    "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nupdate_config=1\ncountry=US\n\n";

// How long the tools may run: a scan waits for the radio to sweep every channel; the others
// answer from what the host already knows.
inline constexpr std::chrono::milliseconds kScanTimeout{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kToolTimeout{std::chrono::seconds(10)};

// Names of the networks in range of `interface`; empty when the scan cannot run.
std::vector<std::string> find_available_networks(host::Runner& runner, std::string_view interface);

// The network `interface` is joined to; none when not joined or the tool cannot run.
std::optional<std::string> get_essid(host::Runner& runner, std::string_view interface);

// Joins the network: derives the network block with wpa_passphrase (pass phrase on standard
// input), replaces the configuration file atomically (mode 0600) and asks wpa_supplicant to
// reload it. On any failure before the replacement the old file stays as it was.
std::expected<void, Error> connect_to_network(
    host::Runner& runner, std::string_view network_name, std::string_view pass_phrase,
    const std::filesystem::path& config_path = std::filesystem::path(kWifiConfigPath));

// Every interface that ifconfig lists, with its addresses and joined network.
std::expected<AdapterMap, Error> adapter_info(host::Runner& runner);

// Replaces `path` with `content`: written to a temporary file beside it with mode 0600, flushed,
// then renamed over it, so a failure never leaves a half-written file.
std::expected<void, Error> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content);

}  // namespace kx_util::network::rpi
