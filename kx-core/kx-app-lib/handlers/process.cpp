/*
 * Handles what a recipe process reports about itself: registration ties a process id to the user,
 * and status updates set the recipe's status. Registration first has the recipe state authorise
 * the client's socket and the claimed pid. It then holds the process, either through an entry
 * already tracked or through a fresh pidfd, and may kill a different stored recipe. Only after
 * that does it store the process as the user's target and reset the recipe. Every refusal returns
 * before any of this state changes.
 */
#include "kx-core/kx-app-lib/handlers/process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/state/recipe/client_check.h"
#include "kx-core/kx-app-lib/state/recipe/process.h"

namespace kx_app_lib::handlers::process {

using kx_events::request::Request;
using state::recipe::TrackedProcess;

namespace {

// Every refusal in `hold_registered` uses this one code, so the client cannot tell which check
// failed.
error::Error unauthorized() { return error::ResponseCode::Unauthorized; }

// The process behind the registered id, held through a pidfd. The id was checked against the
// process tree before; it is checked again once the pidfd is open, so that the pidfd is known to
// hold that process and not one that took its id meanwhile.
error::Result<std::shared_ptr<TrackedProcess>> hold_registered(const state::recipe::UserProcesses& known, pid_t pid) {
  // A pid already tracked as the target or the spawned process, and still running, reuses that
  // entry without opening a pidfd.
  if (known.target && known.target->pid() == pid && !known.target->ended()) return known.target;
  if (known.spawned && known.spawned->pid() == pid && !known.spawned->ended()) return known.spawned;
  // The raw syscall returns -1 on failure. The validity check below refuses that case, as it does
  // a user with no spawned process.
  kx_util::fd::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid() || !known.spawned) return std::unexpected(unauthorized());
  auto process = TrackedProcess::registered(pid, std::move(pidfd));
  // If spawned pid 100 has a child 105 that registers, the descendant check passes. An unrelated
  // pid 200 is refused even with a valid pidfd.
  if (!state::recipe::is_same_or_descendant(known.spawned->pid(), pid) || process->ended() || known.spawned->ended()) {
    return std::unexpected(unauthorized());
  }
  return process;
}

}  // namespace

error::Result<HandlerResponse> handle_register_process(const HandlerMessage& message) {
  auto payload =
      kx_events::request::read_payload<kx_events::request::messages::RegisterProcessMessage>(message.request_message);
  if (!payload) return std::unexpected(payload.error());
  const auto& state = message.state;
  // A request carries only the hub's port of its connection: any of the hub's addresses with it.
  std::optional<kx_events::events::messages::SocketAddress> hub_end;
  // Port 0 means the port is unknown, so no hub end is passed to the check.
  if (message.hub_port != 0) hub_end = kx_events::events::messages::SocketAddress{"", message.hub_port};
  if (auto allowed =
          state::recipe::authorize_recipe_client(state, message.user_id, payload->pid, message.client_address, hub_end);
      !allowed) {
    spdlog::default_logger()
        ->clone("kx_app_lib::handlers::process")
        ->warn("Refused process registration of pid {} for user {}", payload->pid,
               common::types::user::to_string(message.user_id));
    return std::unexpected(allowed.error());
  }
  const auto pid = static_cast<pid_t>(payload->pid);
  auto held = hold_registered(state.recipe_processes().get(message.user_id), pid);
  if (!held) return std::unexpected(held.error());

  const auto setup = state.setup(message.user_id);
  const auto recipe = setup.recipe();
  // The kill runs only when no pid is stored or the stored pid differs, so a process that
  // registers again is not killed by its own registration.
  if (common::system::settings::force_kill_on_queue(state.settings()->settings)) {
    const auto stored = recipe.get_pid();
    if (!stored || *stored != payload->pid) {
      const auto host = state::recipe::signal_host(state.recipe_processes().get(message.user_id).target);
      // A failed kill is only logged, and registration still goes on.
      if (auto killed = recipe.kill_recipe(host); !killed) {
        spdlog::default_logger()
            ->clone("kx_app_lib::handlers::process")
            ->error("Error killing the earlier recipe process: {}", kx_util::process::to_string(killed.error()));
      }
    }
  }
  // The target, the stored pid and the recipe reset are set only after every check above has
  // passed.
  state.recipe_processes().set_target(message.user_id, std::move(*held));
  recipe.assign_pid(payload->pid);
  setup.reset_recipe();
  HandlerResponse response;
  response.ack(Request::RegisterProcess);
  return response;
}

error::Result<HandlerResponse> handle_update_process_status(const HandlerMessage& message) {
  auto payload = kx_events::request::read_payload<kx_events::request::messages::UpdateProcessStatusMessage>(
      message.request_message);
  if (!payload) return std::unexpected(payload.error());
  (void)message.state.setup(message.user_id).recipe().update_status(payload->status);
  HandlerResponse response;
  response.ack(Request::UpdateProcess);
  return response;
}

}  // namespace kx_app_lib::handlers::process
