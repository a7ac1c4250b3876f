#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace kx_util::process {

enum class ErrorKind : std::uint8_t {
  InvalidProcessId,  // not positive, or too large for a process id
  OwnProcess,        // the hub itself
  SignalFailed,      // the process was found but the signal was not delivered
};

struct Error {
  ErrorKind kind = ErrorKind::SignalFailed;
  int os_error = 0;  // errno of a failed delivery, 0 otherwise

  friend bool operator==(const Error&, const Error&) = default;
};

std::string to_string(const Error& error);

// The process ids reach here from outside (recipes report their own). Each operation refuses an
// id that could not name one other process before anything is sent: kill(2) reads 0 as the
// hub's own process group and -1 as every process it may signal. It then looks the process up
// and signals it. The answer is false when no process has that id, true when the signal was
// delivered, and an error when the id was refused or the delivery failed.
std::expected<bool, Error> pause_process_by_pid(std::uint64_t pid);   // SIGSTOP
std::expected<bool, Error> resume_process_by_pid(std::uint64_t pid);  // SIGCONT
std::expected<bool, Error> kill_process_by_pid(std::uint64_t pid);    // SIGKILL

// What the operations need of the host, so that their refusals and failures can be tested
// without signalling real processes.
struct Host {
  pid_t own_pid = 0;
  std::function<bool(pid_t)> process_exists;
  std::function<int(pid_t, int)> send_signal;  // 0 or an errno value
};

// The running system: its process directory and kill(2).
Host system_host();

std::expected<bool, Error> signal_process_by_pid(const Host& host, std::uint64_t pid, int signal);

}  // namespace kx_util::process

template <>
struct fmt::formatter<kx_util::process::Error> : fmt::formatter<std::string_view> {
  auto format(const kx_util::process::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_util::process::to_string(error), ctx);
  }
};
