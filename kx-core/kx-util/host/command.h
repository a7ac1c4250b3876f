#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace kx_util::host {

// How long a command may run when whoever builds it names no time of its own. Each kind of
// command has its own default beside the code that builds it (power, Wi-Fi tools, pip).
inline constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(60)};

// One host command: a program and its arguments, executed directly (never through a shell), so
// no part of an argument can change what runs.
struct Command {
  std::string program;  // absolute path, or a name looked up on the search path
  std::vector<std::string> args;
  std::optional<std::string> stdin_text;  // fed to the child, then closed; none: empty input
  // A child that hangs, or a grandchild that keeps its output open, must not hold the caller for
  // ever: when this runs out, the child's whole process group is killed and the child reaped,
  // and the run fails with RunError::timed_out.
  std::chrono::milliseconds timeout = kDefaultTimeout;
  bool operator==(const Command&) const = default;
};

// Failures of a run that are not the operating system's own.
enum class RunError { timed_out = 1 };

// "host command": timed_out reads "host command timed out" and compares equal to
// std::errc::timed_out.
const std::error_category& run_error_category() noexcept;
std::error_code make_error_code(RunError error) noexcept;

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
  // Runs the command to its end and reaps it. Fails when it cannot be started or watched, or
  // when it outlives its time-out (RunError::timed_out; the child is killed and reaped then).
  virtual std::expected<CommandOutput, std::error_code> run(const Command& command) = 0;
};

// Text form for logs: the program and its arguments, separated by blanks. Standard input is
// never shown (it may hold a secret).
std::string describe(const Command& command);

}  // namespace kx_util::host

template <>
struct std::is_error_code_enum<kx_util::host::RunError> : std::true_type {};
