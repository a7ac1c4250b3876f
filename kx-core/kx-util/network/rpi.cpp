/*
 * Runs the Wi-Fi and interface tools through a host::Runner and turns their output into names, an
 * adapter map or an Error, leaving the parsing to tool_output. Any input that reaches a command
 * line is checked by the validation helpers first. connect_to_network chains three steps, and a
 * failure in any one ends the chain: derive the network block, replace the configuration file,
 * then ask wpa_cli to reconfigure.
 */
#include "kx-core/kx-util/network/rpi.h"

#include "kx-core/kx-util/network/tool_output.h"
#include "kx-core/kx-util/network/validation.h"
#include "kx-core/kx-util/fd/file_write.h"
#include "kx-core/kx-json/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kx_util::network::rpi {

std::vector<std::string> find_available_networks(host::Runner& runner, std::string_view interface) {
  // A name that fails validation never reaches the command line and gives the same empty list as a
  // scan that cannot run.
  if (!is_valid_interface_name(interface)) return {};
  const auto output = runner.run(
      {"/usr/bin/sudo", {"/sbin/iw", "dev", std::string(interface), "scan"}, std::nullopt, kScanTimeout});
  // Only a runner error gives an empty list here; output from a non-zero exit status is still
  // parsed.
  if (!output) return {};
  return parse_scan_output(output->stdout_text);
}

std::optional<std::string> get_essid(host::Runner& runner, std::string_view interface) {
  if (!is_valid_interface_name(interface)) return std::nullopt;
  const auto output = runner.run({"/sbin/iwgetid", {std::string(interface)}, std::nullopt, kToolTimeout});
  if (!output) return std::nullopt;
  // Output that is not UTF-8 counts as empty: no network name is made up from it.
  if (!kx_json::utf8::is_valid(output->stdout_text)) return std::nullopt;
  return parse_iwgetid_output(output->stdout_text);
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content) {
  auto written = fd::write_file_atomically(path, content, 0600);
  if (written) return {};
  // Only a failure while creating the temporary file maps to CreateFile; a failure in any later
  // stage maps to WriteFile, and both keep the system error code.
  const auto kind = written.error().stage == fd::AtomicWriteStage::CreateTemporary ? ErrorKind::CreateFile
                                                                                   : ErrorKind::WriteFile;
  return std::unexpected(Error{kind, written.error().code});
}

std::expected<void, Error> connect_to_network(host::Runner& runner, std::string_view network_name,
                                              std::string_view pass_phrase,
                                              const std::filesystem::path& config_path) {
  // Both checks run before any tool, so invalid input starts nothing and leaves the file
  // untouched.
  if (!is_valid_network_name(network_name)) return std::unexpected(Error{ErrorKind::InvalidNetworkName});
  if (!is_valid_pass_phrase(pass_phrase)) return std::unexpected(Error{ErrorKind::InvalidPassPhrase});

  // The pass phrase goes on standard input so it never shows in a process listing.
  const auto derived = runner.run({"/usr/bin/sudo",
                                   {"wpa_passphrase", std::string(network_name)},
                                   std::string(pass_phrase) + "\n",
                                   kToolTimeout});
  if (!derived) return std::unexpected(Error{ErrorKind::CommandNotStarted, derived.error()});
  // A non-zero exit and output without a usable block both report PassPhraseRefused, with no error
  // code.
  if (!host::succeeded(derived->status)) return std::unexpected(Error{ErrorKind::PassPhraseRefused});
  const auto block = parse_wpa_passphrase_output(kx_json::utf8::to_lossy(derived->stdout_text));
  if (!block) return std::unexpected(Error{ErrorKind::PassPhraseRefused});

  // The new file holds only the fixed header and this one block, so any other network block in the
  // old file is dropped.
  std::string content(kWifiConfigHeader);
  content.append(*block);
  // A failed write returns before wpa_cli runs, so wpa_supplicant is never asked to reload.
  if (auto written = write_file_atomically(config_path, content); !written) return written;

  const auto reconfigured = runner.run(
      {"/usr/bin/sudo", {"/sbin/wpa_cli", "-i", std::string(kWifiInterface), "reconfigure"}, std::nullopt, kToolTimeout});
  if (!reconfigured) return std::unexpected(Error{ErrorKind::CommandNotStarted, reconfigured.error()});
  // By this point the new file is already in place, and a ReconfigureFailed result leaves it
  // there.
  if (!host::succeeded(reconfigured->status)) return std::unexpected(Error{ErrorKind::ReconfigureFailed});
  return {};
}

std::expected<AdapterMap, Error> adapter_info(host::Runner& runner) {
  const auto output = runner.run({"/sbin/ifconfig", {}, std::nullopt, kToolTimeout});
  if (!output) return std::unexpected(Error{ErrorKind::CommandNotStarted, output.error()});
  auto adapters = parse_ifconfig_output(kx_json::utf8::to_lossy(output->stdout_text));
  // Each valid name costs one more iwgetid run; an entry whose name fails the check keeps no
  // essid.
  for (auto& [name, info] : adapters) {
    // Names come from tool output; only well-formed ones are passed on to another tool.
    if (is_valid_interface_name(name)) info.essid = get_essid(runner, name);
  }
  return adapters;
}

}  // namespace kx_util::network::rpi
