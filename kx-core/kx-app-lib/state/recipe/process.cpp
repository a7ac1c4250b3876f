#include "kx-core/kx-app-lib/state/recipe/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kx_app_lib::state::recipe {

std::shared_ptr<TrackedProcess> TrackedProcess::spawned_child(pid_t pid, kx_util::fd::UniqueFd pidfd) {
  auto process = std::make_shared<TrackedProcess>(pid, std::move(pidfd), true);
  // The watcher holds the record (and so the pidfd) until the child is reaped; it blocks in the
  // kernel, costs nothing while the recipe runs, and ends with the child.
  std::thread([process] { process->reap(); }).detach();
  return process;
}

std::shared_ptr<TrackedProcess> TrackedProcess::registered(pid_t pid, kx_util::fd::UniqueFd pidfd) {
  return std::make_shared<TrackedProcess>(pid, std::move(pidfd), false);
}

void TrackedProcess::reap() {
  siginfo_t info{};
  int result = 0;
  do {
    result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED);
  } while (result < 0 && errno == EINTR);
  std::lock_guard lock(mutex_);
  reaped_ = true;
  if (result == 0) exit_ = {info.si_code, info.si_status};
  reaped_cv_.notify_all();
}

std::pair<int, int> TrackedProcess::wait_reaped() const {
  std::unique_lock lock(mutex_);
  reaped_cv_.wait(lock, [this] { return reaped_; });
  return exit_;
}

bool TrackedProcess::ended() const {
  // A pidfd turns readable when its process ends, reaped or not.
  pollfd entry{pidfd_.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

int TrackedProcess::send_signal(int signal) const {
  // Through syscall(): the C library's own declaration lacks C linkage in this release.
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0) return 0;
  return errno;
}

void RecipeProcesses::set_spawned(common::types::user::UserId user, std::shared_ptr<TrackedProcess> child) {
  std::lock_guard lock(mutex_);
  users_[user] = UserProcesses{child, child};
}

void RecipeProcesses::set_target(common::types::user::UserId user, std::shared_ptr<TrackedProcess> process) {
  std::lock_guard lock(mutex_);
  users_[user].target = std::move(process);
}

UserProcesses RecipeProcesses::get(common::types::user::UserId user) const {
  std::lock_guard lock(mutex_);
  const auto found = users_.find(user);
  return found == users_.end() ? UserProcesses{} : found->second;
}

std::vector<std::shared_ptr<TrackedProcess>> RecipeProcesses::running_spawned() const {
  std::vector<std::shared_ptr<TrackedProcess>> running;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [user, processes] : users_) {
      if (processes.spawned) running.push_back(processes.spawned);
    }
  }
  // Asked outside the lock: each is a poll of a pidfd.
  std::erase_if(running, [](const auto& process) { return process->ended(); });
  return running;
}

kx_util::process::Host signal_host(std::shared_ptr<TrackedProcess> target) {
  kx_util::process::Host host;
  host.own_pid = ::getpid();
  host.process_exists = [target](pid_t pid) { return target && target->pid() == pid && !target->ended(); };
  host.send_signal = [target](pid_t pid, int signal) {
    if (!target || target->pid() != pid) return ESRCH;
    return target->send_signal(signal);
  };
  return host;
}

}  // namespace kx_app_lib::state::recipe
