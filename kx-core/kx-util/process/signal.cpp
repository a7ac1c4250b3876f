/*
 * Sends a signal to another process by its id, with the host's own id, its process look-up and its
 * delivery taken from a Host so that fakes can replace them. signal_process_by_pid first refuses
 * out-of-range ids and then the host's own id. Next it asks whether the id names a listed process,
 * and only then sends. The pause, resume and kill operations all use system_host, which reads
 * /proc and calls kill.
 */
#include "kx-core/kx-util/process/signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kx-core/kx-util/fd/unique_fd.h"

namespace kx_util::process {

std::string to_string(const Error& error) {
  switch (error.kind) {
    case ErrorKind::InvalidProcessId:
      return "invalid process id";
    case ErrorKind::OwnProcess:
      return "refusing to signal the hub's own process";
    case ErrorKind::SignalFailed:
      return fmt::format("signal not delivered: {}", std::strerror(error.os_error));
  }
  return "process error";
}

namespace {

// A process, as the process table lists it, is a thread-group leader: its /proc entry's Tgid
// is its own id. /proc also answers for the ids of other threads, which are not processes.
bool process_listed(pid_t pid) {
  // Opened close-on-exec (a stream would not be): a child spawned meanwhile must not inherit it.
  const std::string path = fmt::format("/proc/{}/status", pid);
  fd::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  std::string status;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried. An error or end of file stops reading with what
    // was gathered so far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    status.append(buffer, static_cast<std::size_t>(got));
  }
  std::string_view rest = status;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with("Tgid:")) {
      try {
        // stol skips the whitespace after the colon. For a thread that is not its group's leader,
        // Tgid differs from the id, so the answer is false.
        return std::stol(std::string(line.substr(5))) == pid;
      } catch (...) {
        return false;
      }
    }
  }
  return false;
}

// Turns a failed kill into its errno, for example ESRCH when the process ended after the look-up.
int send(pid_t pid, int signal) { return ::kill(pid, signal) == 0 ? 0 : errno; }

}  // namespace

Host system_host() { return Host{::getpid(), process_listed, send}; }

std::expected<bool, Error> signal_process_by_pid(const Host& host, std::uint64_t pid, int signal) {
  // The range is checked on the 64-bit value before narrowing, or 0x100000007 would become 7.
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return std::unexpected(Error{ErrorKind::InvalidProcessId});
  }
  const auto id = static_cast<pid_t>(pid);
  if (id == host.own_pid) return std::unexpected(Error{ErrorKind::OwnProcess});
  // An id that no listed process has is not an error: the answer is false and nothing is sent.
  if (!host.process_exists(id)) return false;
  if (const int os_error = host.send_signal(id, signal); os_error != 0) {
    return std::unexpected(Error{ErrorKind::SignalFailed, os_error});
  }
  return true;
}

std::expected<bool, Error> pause_process_by_pid(std::uint64_t pid) {
  return signal_process_by_pid(system_host(), pid, SIGSTOP);
}

std::expected<bool, Error> resume_process_by_pid(std::uint64_t pid) {
  return signal_process_by_pid(system_host(), pid, SIGCONT);
}

std::expected<bool, Error> kill_process_by_pid(std::uint64_t pid) {
  return signal_process_by_pid(system_host(), pid, SIGKILL);
}

}  // namespace kx_util::process
