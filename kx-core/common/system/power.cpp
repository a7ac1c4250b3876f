/*
 * Runs host power commands through a Runner the caller supplies and maps failures onto the common
 * error type. run_checked is the shared path: a runner failure becomes StdIo, and a finished
 * command with a failing status becomes Custom, naming the command, the exit code or signal, and
 * its stderr. Reboot and shutdown go through run_power_command, which skips the command off the
 * target board.
 */
#include "kx-core/common/system/power.h"

#include "kx-core/common/fs/text.h"

#include <fmt/format.h>

namespace common::system::power {
namespace {

error::Result<void> run_power_command(const SystemSettings& settings, kx_util::host::Runner& runner,
                                      std::string verb) {
  // Off the board nothing runs and success is still returned, so callers cannot tell the request
  // was skipped.
  if (!settings.deployment.rpi) return {};
  auto done = run_checked(runner, {"/usr/bin/sudo", {std::move(verb), "now"}, std::nullopt, kPowerCommandTimeout});
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

error::Result<kx_util::host::CommandOutput> run_checked(kx_util::host::Runner& runner,
                                                        const kx_util::host::Command& command) {
  auto output = runner.run(command);
  if (!output) return std::unexpected(error::Error{error::StdIo{output.error()}});
  if (!kx_util::host::succeeded(output->status)) {
    // For example "… failed (exit status 1): <stderr>", or "(signal 9)" when the command did not
    // exit normally.
    const auto how = output->status.exited ? fmt::format("exit status {}", output->status.code)
                                           : fmt::format("signal {}", output->status.code);
    return std::unexpected(error::Error{error::Custom{
        fmt::format("{} failed ({}): {}", kx_util::host::describe(command), how, fs::to_utf8_lossy(output->stderr_text))}});
  }
  return std::move(*output);
}

error::Result<void> restart_system(const SystemSettings& settings, kx_util::host::Runner& runner) {
  return run_power_command(settings, runner, "reboot");
}

error::Result<void> shutdown_system(const SystemSettings& settings, kx_util::host::Runner& runner) {
  return run_power_command(settings, runner, "shutdown");
}

}  // namespace common::system::power
