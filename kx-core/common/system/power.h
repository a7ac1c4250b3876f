#pragma once

#include "kx-core/common/error/error.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-util/host/command.h"

#include <chrono>

namespace common::system::power {

// "sudo reboot now" and "sudo shutdown now" return once the host has taken the request.
inline constexpr std::chrono::milliseconds kPowerCommandTimeout{std::chrono::seconds(30)};

// Reboots / powers off the host with "/usr/bin/sudo reboot now" / "shutdown now" when the
// deployment is the target board (`rpi`); otherwise does nothing. A command that cannot start is
// StdIo, one that ends with a non-zero status a Custom error naming it.
error::Result<void> restart_system(const SystemSettings& settings, kx_util::host::Runner& runner);
error::Result<void> shutdown_system(const SystemSettings& settings, kx_util::host::Runner& runner);

// Runs a host command and turns a start failure or a non-zero exit into an error.
error::Result<kx_util::host::CommandOutput> run_checked(kx_util::host::Runner& runner,
                                                        const kx_util::host::Command& command);

}  // namespace common::system::power
