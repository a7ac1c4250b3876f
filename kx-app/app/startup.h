#pragma once
// The process entry's body: everything between exec and the manager loop.

#include <string>
#include <vector>

namespace app {

inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kGitVersion = "v0.0.8";
inline constexpr std::size_t kBusCapacity = 4096;

// The logger: time-stamped lines on standard error with level and target; the level comes from
// SPDLOG_LEVEL (info when unset).
void start_logger();

// Runs the hub; returns the process's exit status, or does not return (relaunch, fatal start).
int main(std::vector<std::string> arguments);

}  // namespace app
