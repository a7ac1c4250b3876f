#include "kx-core/kx-util/host/system_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>

#include "kx-core/kx-util/fd/unique_fd.h"

extern char** environ;

namespace kx_util::host {
namespace {

using fd::UniqueFd;

std::error_code last_error() { return {errno, std::system_category()}; }

// Writes to the child's input with SIGPIPE blocked in this thread, so a child that closed its
// input gives EPIPE instead of killing the hub; a SIGPIPE raised by this write is consumed.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const auto put = ::write(fd, data, size);
  const int saved = errno;
  if (put < 0 && saved == EPIPE && !already_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return put;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<void, std::error_code> make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return {};
}

void append_capped(std::string& text, const char* data, std::size_t size) {
  if (text.size() >= kMaxCapturedBytes) return;
  text.append(data, std::min(size, kMaxCapturedBytes - text.size()));
}

// Kills the child's whole process group and reaps the child, when watching it cannot go on.
void kill_and_reap(pid_t pid, bool reaped) {
  ::kill(-pid, SIGKILL);
  if (reaped) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Milliseconds until `deadline` for poll(), rounded up so the wait never ends early; 0 once due.
int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

}  // namespace

std::expected<CommandOutput, std::error_code> SystemRunner::run(const Command& command) {
  Pipe in, out, err;
  if (auto r = make_pipe(in); !r) return std::unexpected(r.error());
  if (auto r = make_pipe(out); !r) return std::unexpected(r.error());
  if (auto r = make_pipe(err); !r) return std::unexpected(r.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  // Nothing of the hub but the three standard streams reaches the child, whatever a library left
  // without close-on-exec: a child that outlives the hub must not hold its sockets or files.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The child must not inherit an ignored SIGPIPE or blocked signals from the hub. It leads a
  // process group of its own, so a time-out can kill it with everything it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto deadline = std::chrono::steady_clock::now() + command.timeout;
  pid_t pid = -1;
  const bool search = command.program.find('/') == std::string::npos;
  const int spawn_error =
      search ? posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ)
             : posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_error != 0) return std::unexpected(std::error_code(spawn_error, std::system_category()));

  in.read.reset();
  out.write.reset();
  err.write.reset();

  // The child's end is watched alongside its streams: it may close them and run on.
  // (Through syscall(): the C library's own declaration lacks C linkage in this release.)
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!child.valid()) {
    const auto error = last_error();
    kill_and_reap(pid, false);
    return std::unexpected(error);
  }

  ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  const std::string input = command.stdin_text.value_or(std::string{});
  std::size_t written = 0;
  if (input.empty()) in.write.reset();

  CommandOutput result;
  int status = 0;
  bool reaped = false;
  std::array<char, 8192> buffer{};
  while (out.read.valid() || err.read.valid() || in.write.valid() || !reaped) {
    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    int out_i = -1, err_i = -1, in_i = -1, child_i = -1;
    if (out.read.valid()) { out_i = static_cast<int>(n); fds[n++] = {out.read.get(), POLLIN, 0}; }
    if (err.read.valid()) { err_i = static_cast<int>(n); fds[n++] = {err.read.get(), POLLIN, 0}; }
    if (in.write.valid()) { in_i = static_cast<int>(n); fds[n++] = {in.write.get(), POLLOUT, 0}; }
    if (!reaped) { child_i = static_cast<int>(n); fds[n++] = {child.get(), POLLIN, 0}; }
    const int wait_ms = poll_timeout(deadline);
    if (wait_ms == 0) {
      // The time is up: the child and whatever it started in its group go, and the child is reaped.
      kill_and_reap(pid, reaped);
      return std::unexpected(make_error_code(RunError::timed_out));
    }
    const int ready = ::poll(fds.data(), n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      kill_and_reap(pid, reaped);
      return std::unexpected(error);
    }
    if (ready == 0) continue;
    auto drain = [&](int index, UniqueFd& fd, std::string& text) {
      if (index < 0 || fds[index].revents == 0) return;
      const auto got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got > 0) append_capped(text, buffer.data(), static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) fd.reset();
    };
    drain(out_i, out.read, result.stdout_text);
    drain(err_i, err.read, result.stderr_text);
    if (in_i >= 0 && fds[in_i].revents != 0) {
      const auto put = write_without_sigpipe(in.write.get(), input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      else if (put < 0 && errno != EAGAIN && errno != EINTR) in.write.reset();
      if (written == input.size()) in.write.reset();
    }
    if (child_i >= 0 && fds[child_i].revents != 0) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        reaped = true;
      } else if (done < 0 && errno != EINTR) {
        const auto error = last_error();
        kill_and_reap(pid, false);
        return std::unexpected(error);
      }
    }
  }

  if (WIFEXITED(status)) result.status = {true, WEXITSTATUS(status)};
  else result.status = {false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  return result;
}

}  // namespace kx_util::host
