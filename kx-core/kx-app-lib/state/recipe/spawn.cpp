/*
 * Starts a recipe child with posix_spawn and turns it into a watched TrackedProcess. SpawnSetup
 * owns the file actions and attributes. The actions put /dev/null on standard input, point output
 * and error at the given descriptors, close every higher descriptor and change folder when one is
 * set. The attributes reset the signal mask and SIGPIPE. Once the child exists a pidfd is opened
 * for it; if that fails, the child is killed and reaped so no stray process or zombie remains.
 */
#include "kx-core/kx-app-lib/state/recipe/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kx_app_lib::state::recipe {

namespace {

// posix_spawn's two objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::error_code os_error(int code) { return {code, std::system_category()}; }

}  // namespace

std::expected<std::shared_ptr<TrackedProcess>, std::error_code> spawn_recipe(
    const common::system::settings::recipe::RecipeCommand& command, int stdout_fd, int stderr_fd) {
  SpawnSetup setup;
  // failed keeps the first nonzero error number, and each later step runs only while it is still
  // zero.
  int failed = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, STDOUT_FILENO);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, STDERR_FILENO);
  // Whatever a library left open without close-on-exec stays with the hub.
  if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (failed == 0 && !command.working_dir.empty()) {
    failed = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir.c_str());
  }
  if (failed != 0) return std::unexpected(os_error(failed));

  // The spawning thread's blocked signals and an ignored SIGPIPE are the hub's, not the recipe's.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attr, &default_signals);
  // Without these flags, the spawn ignores the mask and the default set above.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // env_text owns the NAME=value strings, so the pointers in envp stay valid through the spawn
  // call.
  std::vector<std::string> env_text;
  env_text.reserve(command.env.size());
  for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A bare name such as python3 is searched for on the path. A name with a slash, like ./run or
  // /usr/bin/python3, is used as given.
  const bool search = command.program.find('/') == std::string::npos;
  failed = search ? posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
                  : posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // posix_spawn reports its error as the return value, not through errno.
  if (failed != 0) return std::unexpected(os_error(failed));

  // The child cannot be reaped before this: nothing in the hub waits for any child but its own.
  kx_util::fd::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    // errno is saved here because kill and waitpid can overwrite it.
    const int error = errno;
    // Still unreaped, so the id is still this child's.
    ::kill(pid, SIGKILL);
    // waitpid is retried on EINTR so that the killed child is reaped rather than left as a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error(error));
  }
  return TrackedProcess::spawned_child(pid, std::move(pidfd));
}

}  // namespace kx_app_lib::state::recipe
