#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kx_util::host {

// One host command: a program and its arguments, executed directly (never through a shell), so
// no part of an argument can change what runs.
struct Command {
  std::string program;  // absolute path, or a name looked up on the search path
  std::vector<std::string> args;
  std::optional<std::string> stdin_text;  // fed to the child, then closed; none: empty input
  bool operator==(const Command&) const = default;
};

struct ExitStatus {
  bool exited = true;  // false: ended by a signal
  int code = 0;        // exit code when `exited`, else the signal number
  bool operator==(const ExitStatus&) const = default;
};

inline bool succeeded(const ExitStatus& status) { return status.exited && status.code == 0; }

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  ExitStatus status;
  bool operator==(const CommandOutput&) const = default;
};

// Each captured stream keeps at most this many bytes; the rest is read and dropped so the child
// never blocks on a full pipe.
inline constexpr std::size_t kMaxCapturedBytes = 16 * 1024 * 1024;

// Runs host commands. The system form starts real processes; tests use the recording fake.
class Runner {
 public:
  virtual ~Runner() = default;
  // Runs the command to its end and reaps it. Fails only when it cannot be started or watched.
  virtual std::expected<CommandOutput, std::error_code> run(const Command& command) = 0;
};

// Text form for logs: the program and its arguments, separated by blanks. Standard input is
// never shown (it may hold a secret).
std::string describe(const Command& command);

}  // namespace kx_util::host
