#pragma once
// The recipe processes the hub may signal, one set per user: the child it spawned for the user's
// recipe and the process that last registered itself for it (that child or one of its
// descendants). Each is held through a pidfd opened while the process was known to be the right
// one, so a signal can never reach a process that took over the id after the recipe ended; the
// process id itself is kept for display only.
//
// A spawned child is reaped by a watcher of its own, which waits for that child only: waiting for
// any child would take the children of other parts of the hub (and of a test runner).

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-util/fd/unique_fd.h"
#include "kx-core/kx-util/process/signal.h"

namespace kx_app_lib::state::recipe {

class TrackedProcess {
 public:
  // `pidfd` must refer to `pid`. A spawned child gets a watcher that reaps it when it ends.
  static std::shared_ptr<TrackedProcess> spawned_child(pid_t pid, kx_util::fd::UniqueFd pidfd);
  static std::shared_ptr<TrackedProcess> registered(pid_t pid, kx_util::fd::UniqueFd pidfd);

  pid_t pid() const { return pid_; }
  bool is_spawned_child() const { return child_; }
  // The process has ended (it may still wait to be reaped by its parent).
  bool ended() const;
  // 0 when the signal was delivered, else the errno (ESRCH once the process has ended).
  int send_signal(int signal) const;
  // Spawned children only: blocks until the watcher has reaped the child; the exit status as
  // waitid reports it (si_code, si_status).
  std::pair<int, int> wait_reaped() const;

  TrackedProcess(pid_t pid, kx_util::fd::UniqueFd pidfd, bool child)
      : pid_(pid), pidfd_(std::move(pidfd)), child_(child) {}

 private:
  void reap();

  pid_t pid_;
  kx_util::fd::UniqueFd pidfd_;
  bool child_;
  mutable std::mutex mutex_;
  mutable std::condition_variable reaped_cv_;
  bool reaped_ = false;
  std::pair<int, int> exit_{0, 0};
};

// What the hub knows of one user's recipe processes.
struct UserProcesses {
  std::shared_ptr<TrackedProcess> spawned;  // the child started for the recipe
  std::shared_ptr<TrackedProcess> target;   // where the recipe's signals go
};

class RecipeProcesses {
 public:
  // A new child replaces both: signals go to it until something else registers.
  void set_spawned(common::types::user::UserId user, std::shared_ptr<TrackedProcess> child);
  void set_target(common::types::user::UserId user, std::shared_ptr<TrackedProcess> process);
  UserProcesses get(common::types::user::UserId user) const;
  // The spawned children of every user that have not ended.
  std::vector<std::shared_ptr<TrackedProcess>> running_spawned() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<common::types::user::UserId, UserProcesses> users_;
};

// The host through which a user's recipe operations signal: only `target`, only through its
// pidfd, and only while the recipe's stored id is that process's id. Any other id, or an ended
// process, is "not found": nothing is sent.
kx_util::process::Host signal_host(std::shared_ptr<TrackedProcess> target);

}  // namespace kx_app_lib::state::recipe
