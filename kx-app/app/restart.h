#pragma once
// Replacing this process by a new one: the executable is started with at most the relaunch
// argument, inheriting environment, working folder and standard streams, and not waited for.

#include <expected>
#include <filesystem>
#include <system_error>

#include "kx-core/kx-app-lib/lib/on_launch.h"

namespace app {

// Starts the executable; the spawn's error when it cannot be started.
std::expected<void, std::error_code> spawn_detached(const std::filesystem::path& executable,
                                                    kx_app_lib::launch::RelaunchArg arg);

// Starts the executable and ends this process with status 0, or writes "Failed to restart
// application: <error>" to standard error and ends it with status 1. Log lines are flushed first.
[[noreturn]] void restart(const std::filesystem::path& executable, kx_app_lib::launch::RelaunchArg arg);

// Flushes the log and ends the process at once with `status`: the service threads are neither
// stopped nor joined, and no destructor races them.
[[noreturn]] void exit_now(int status);

}  // namespace app
