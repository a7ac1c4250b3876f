/*
 * Controls a user's recipe process: storing its code, name and pid, signalling it to pause,
 * e-stop, resume or die, queueing and spawning a new one, feeding it CSV input, and ending all
 * children at shutdown. Signals go through `signal_recipe`, which asks the user's recipe to act on
 * a host built from the user's registered target process. `signal_with_event` adds a user log
 * event only when a signal was delivered and the acting app user has a valid id. `queue_recipe`
 * kills any running recipe before spawning. It then registers the new child with
 * `recipe_processes` and records its pid in the recipe state.
 */
#include "kx-core/kx-app-lib/state/recipe/control.h"

#include <chrono>
#include <csignal>
#include <limits>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/system/recipe_process.h"
#include "kx-core/kx-app-lib/state/recipe/csv.h"
#include "kx-core/kx-app-lib/state/recipe/spawn.h"

namespace kx_app_lib::state {

using db::log_event::UserLogEvent;
using db::log_event::UserLogEventType;
using handlers::HandlerResponse;
using kx_types::recipe::UserRecipe;

namespace recipe {

// For example, ("paused recipe", the lab user, 42) gives "paused recipe in lab mode with PID 42";
// every non-lab user is described as sim.
std::string signal_detail(std::string_view kind_text, common::types::user::UserId user, std::uint64_t pid) {
  return fmt::format("{} in {} mode with PID {}", kind_text, user.is_lab() ? "lab" : "sim", pid);
}

// None means the action is performed but no log event is written for it.
std::optional<std::int32_t> audited_app_user(std::optional<common::types::user::UserId> app_user) {
  if (!app_user) return std::nullopt;
  // A user without a number audits as nobody, just like one whose number exceeds the `int32_t`
  // range.
  const auto number = app_user->number();
  // Application users are rows of the user table: a number beyond its ids names nobody.
  if (!number || *number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(*number);
}

}  // namespace recipe

namespace {

auto logger() {
  // Cloned once, on the first call, under its own name; later calls return the same logger.
  static const auto log = spdlog::default_logger()->clone("kx_app_lib::state::recipe");
  return log;
}

using SignalOp = UserRecipe::SignalResult (UserRecipe::*)(const UserRecipe::Host&) const;

// The id of the live recipe process that took the signal; none when none did. A refused id or a
// failed delivery is only logged: the status stays, and no event is made.
std::optional<std::uint64_t> signal_recipe(const AppState& state, UserId user, SignalOp op, std::string_view what) {
  const auto recipe = state.setup(user).recipe();
  // The host is built from the registered target, which need not be the spawned child.
  const auto host = recipe::signal_host(state.recipe_processes().get(user).target);
  // The member pointer lets this one function serve pause, e-stop, resume and kill.
  const auto result = (recipe.*op)(host);
  if (!result) {
    logger()->error("Error trying to {} recipe of user {}: {}", what, common::types::user::to_string(user),
                    kx_util::process::to_string(result.error()));
    return std::nullopt;
  }
  // A call that succeeded but reached no live process gives none, as a failure does, so callers
  // write no event.
  if (!result->delivered) return std::nullopt;
  return result->pid;
}

HandlerResponse signal_with_event(const AppState& state, std::optional<UserId> app_user, UserId user, SignalOp op,
                                  std::string_view what, UserLogEventType kind) {
  HandlerResponse response;
  // The signal is sent before the app user is checked: an unknown app user still gets the action,
  // and only the event is skipped.
  const auto pid = signal_recipe(state, user, op, what);
  const auto audited = recipe::audited_app_user(app_user);
  if (pid && audited) {
    response.push_user_log_event(
        UserLogEvent{*audited, kind, recipe::signal_detail(db::log_event::user::display_text(kind), user, *pid)});
  }
  return response;
}

}  // namespace

void AppState::set_recipe_code(UserId user, std::optional<std::string> code) const {
  setup(user).recipe().set_code(std::move(code));
}

void AppState::set_recipe_name(UserId user, std::optional<std::string> name) const {
  setup(user).recipe().set_name(std::move(name));
}

void AppState::set_recipe_pid(UserId user, std::uint64_t pid) const { setup(user).recipe().assign_pid(pid); }

HandlerResponse AppState::pause_recipe(std::optional<UserId> app_user, UserId user) const {
  return signal_with_event(*this, app_user, user, &UserRecipe::pause_recipe, "pause", UserLogEventType::PausedRecipe);
}

HandlerResponse AppState::estop_recipe(std::optional<UserId> app_user, UserId user) const {
  return signal_with_event(*this, app_user, user, &UserRecipe::estop_recipe, "estop", UserLogEventType::EstoppedRecipe);
}

HandlerResponse AppState::resume_recipe(std::optional<UserId> app_user, UserId user,
                                        std::optional<kx_types::recipe::RecipeStatus> previous) const {
  HandlerResponse response;
  const auto pid = signal_recipe(*this, user, &UserRecipe::resume_recipe, "resume");
  const auto audited = recipe::audited_app_user(app_user);
  if (pid && audited) {
    auto detail = recipe::signal_detail("resumed recipe", user, *pid);
    // A known previous status is appended after the PID part of the detail.
    if (previous) detail += fmt::format(" from the {} state", kx_types::recipe::to_text(*previous));
    response.push_user_log_event(UserLogEvent{*audited, UserLogEventType::ResumedRecipe, std::move(detail)});
  }
  return response;
}

HandlerResponse AppState::kill_recipe(std::optional<UserId> app_user, UserId user) const {
  auto response =
      signal_with_event(*this, app_user, user, &UserRecipe::kill_recipe, "kill", UserLogEventType::KilledRecipe);
  // The recipe state is reset whether or not the kill reached a process.
  setup(user).reset_recipe();
  return response;
}

std::expected<HandlerResponse, recipe::QueueFailure> AppState::queue_recipe(std::optional<UserId> app_user, UserId user,
                                                                            std::optional<std::string> code) const {
  // Any running recipe is killed first, so its kill event, if any, precedes the queued event in
  // the response.
  auto response = kill_recipe(app_user, user);
  const auto recipe = setup(user).recipe();
  // Without new code, the previously stored code is reused.
  if (code) recipe.set_code(std::move(*code));
  const auto name = recipe.get_name().value_or("unknown");
  const auto mode = user.is_lab() ? "lab" : "sim";
  const auto audited = recipe::audited_app_user(app_user);
  if (audited) {
    response.push_user_log_event(UserLogEvent{*audited, UserLogEventType::QueuedRecipe,
                                              fmt::format("queued recipe '{}' in {} mode", name, mode)});
  }
  const auto stored = recipe.get_code();
  // With no code stored at all, the response returns after the queued event and nothing is
  // spawned.
  if (!stored) return response;

  // The failure carries the response built so far, so the kill and queued events are not lost when
  // spawning fails.
  const auto fail = [&response](error::Error error) {
    return std::unexpected(recipe::QueueFailure{std::move(error), std::move(response)});
  };
  const auto user_text = common::types::user::to_string(user);
  const auto& settings = *inner_->settings;
  auto command = common::system::settings::recipe::to_queue_python_recipe_cmd(settings, user_text, *stored);
  if (!command) return fail(command.error());
  auto files = common::system::settings::recipe::user_recipe_stdout_stderr(settings, user_text);
  if (!files) return fail(files.error());
  // The child's stdout and stderr go to the user's recipe files opened just above.
  auto child = recipe::spawn_recipe(*command, files->first.get(), files->second.get());
  if (!child) return fail(error::StdIO{child.error()});

  const auto pid = static_cast<std::uint64_t>((*child)->pid());
  // Registering the child makes it the process that shutdown kills and waits for; `assign_pid`
  // then records the same id in the recipe state.
  inner_->recipe_processes.set_spawned(user, *child);
  recipe.assign_pid(pid);
  if (audited) {
    response.push_user_log_event(
        UserLogEvent{*audited, UserLogEventType::StartedRecipe,
                     fmt::format("started recipe from queued state in {} mode with PID {}", mode, pid)});
  }
  return response;
}

error::Result<void> AppState::set_recipe_csv_input(UserId user, std::string_view bytes) const {
  // Parsed first, so a malformed file leaves both the stored input and the recipe untouched.
  auto rows = recipe::csv::parse_csv_bytes_to_json(bytes);
  if (!rows) return std::unexpected(error::Csv{std::move(rows.error())});
  const auto recipe = setup(user).recipe();
  const auto input = recipe.get_input();
  // Read before the input is replaced: a recipe that had asked to pause for input is resumed once
  // the new rows are stored.
  const bool resumes = input && input->pause_recipe.value_or(false);
  recipe.set_input_value(nlohmann::json(std::move(*rows)));
  // A failed resume is only logged; the new input stays set and the call still succeeds.
  if (resumes) (void)signal_recipe(*this, user, &UserRecipe::resume_recipe, "resume");
  return {};
}

void AppState::shutdown() const {
  for (const auto& [user, state] : this->user()) {
    (void)signal_recipe(*this, user, &UserRecipe::kill_recipe, "kill");
  }
  // The process may end as soon as this returns. A child still running would outlive it and one
  // not yet reaped would be left a zombie, so each spawned child is killed itself (the kill above
  // reaches only the process that registered last, which need not be the child) and waited for.
  // The wait is bounded: a child that cannot end is logged and left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  // The deadline is shared by all users, 1.5 s in total rather than per child. Once it has passed,
  // each remaining child is sent SIGKILL and checked only once before being logged and skipped.
  for (const auto& [user, state] : this->user()) {
    const auto child = inner_->recipe_processes.get(user).spawned;
    if (!child) continue;
    (void)child->send_signal(SIGKILL);
    while (!child->ended() && std::chrono::steady_clock::now() < until) {
      // Polls every millisecond until the child has ended or the deadline passes.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!child->ended()) {
      logger()->warn("Recipe process {} did not end at shutdown", child->pid());
      continue;
    }
    // Ended: its watcher is already returning from the wait, so this is short.
    (void)child->wait_reaped();
  }
}

}  // namespace kx_app_lib::state
