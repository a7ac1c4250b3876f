/*
 * Keeps one user's Recipe in a State reached through a shared pointer, so the const methods can
 * change it; every read and write goes through the state's mutex, shared for reads that return
 * copies and unique for writes. Pause, emergency stop, resume and kill all go through
 * signal_and_set, which holds a second mutex, process_operation, for the whole call, so two
 * signals to the same recipe never interleave. It sends the signal without holding the state mutex
 * and keeps the new status only when a live process took the signal. A resume sets its status
 * before signalling and takes it back if the signal fails.
 */
#include "kx-core/kx-types/recipe/user_recipe.h"

#include <cerrno>
#include <csignal>
#include <mutex>

namespace kx_types::recipe {

// Starts from a default Recipe: status Fresh, with no prompt, input or pid.
UserRecipe::UserRecipe() : UserRecipe(Recipe{}) {}

UserRecipe::UserRecipe(Recipe recipe) : state_(std::make_shared<State>()) {
  state_->recipe = std::move(recipe);
}

nlohmann::ordered_json UserRecipe::to_live() const {
  std::shared_lock lock(state_->mutex);
  return to_live_json(state_->recipe);
}

Recipe UserRecipe::to_recipe() const {
  std::shared_lock lock(state_->mutex);
  return state_->recipe;
}

RecipeStatusData UserRecipe::to_recipe_status_data() const {
  std::shared_lock lock(state_->mutex);
  // Paused gives {"paused", true}; Complete gives {"complete", false}.
  return {std::string(to_text(state_->recipe.status)), is_active(state_->recipe.status)};
}

RecipeStatus UserRecipe::get_status() const {
  std::shared_lock lock(state_->mutex);
  return state_->recipe.status;
}

// Unknown text returns false without taking the lock and leaves the status as it was.
bool UserRecipe::update_status(std::string_view text) const {
  const auto status = status_from_text(text);
  if (!status) return false;
  std::unique_lock lock(state_->mutex);
  state_->recipe.status = *status;
  return true;
}

void UserRecipe::update_status_and_file_data(RecipeStatus status, RecipeFileData file_data) const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.status = status;
  state_->recipe.file_data = std::move(file_data);
}

// True when either the status or the file data differs from what is stored.
bool UserRecipe::should_update(RecipeStatus status, const RecipeFileData& file_data) const {
  std::shared_lock lock(state_->mutex);
  return status != state_->recipe.status || file_data != state_->recipe.file_data;
}

void UserRecipe::assign_pid(std::uint64_t pid) const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.pid = pid;
}

std::optional<std::uint64_t> UserRecipe::get_pid() const {
  std::shared_lock lock(state_->mutex);
  return state_->recipe.pid;
}

void UserRecipe::set_code(std::optional<std::string> code) const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.code = std::move(code);
}

std::optional<std::string> UserRecipe::get_code() const {
  std::shared_lock lock(state_->mutex);
  return state_->recipe.code;
}

void UserRecipe::set_name(std::optional<std::string> name) const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.name = std::move(name);
}

std::optional<std::string> UserRecipe::get_name() const {
  std::shared_lock lock(state_->mutex);
  return state_->recipe.name;
}

void UserRecipe::set_prompt(Prompt prompt) const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.prompt = std::move(prompt);
}

std::optional<Prompt> UserRecipe::get_prompt() const {
  std::shared_lock lock(state_->mutex);
  return state_->recipe.prompt;
}

void UserRecipe::clear_prompt() const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.prompt.reset();
}

void UserRecipe::set_input(Input input) const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.input = std::move(input);
}

std::optional<Input> UserRecipe::get_input() const {
  std::shared_lock lock(state_->mutex);
  return state_->recipe.input;
}

void UserRecipe::set_input_value(const nlohmann::json& value) const {
  std::unique_lock lock(state_->mutex);
  // With no pending input, the answer is dropped.
  if (state_->recipe.input) state_->recipe.input->set_value(value);
}

std::optional<nlohmann::json> UserRecipe::get_input_value() const {
  std::shared_lock lock(state_->mutex);
  if (!state_->recipe.input) return std::nullopt;
  return state_->recipe.input->value;
}

// Takes out the answer and drops the whole input under one lock, so two callers can never both
// take the same answer. An input that has no answer yet is dropped too, and the call then returns
// nullopt.
std::optional<nlohmann::json> UserRecipe::take_input_value() const {
  std::unique_lock lock(state_->mutex);
  if (!state_->recipe.input) return std::nullopt;
  auto value = std::move(state_->recipe.input->value);
  state_->recipe.input.reset();
  return value;
}

void UserRecipe::clear_input() const {
  std::unique_lock lock(state_->mutex);
  state_->recipe.input.reset();
}

// Takes two separate locks, so another thread can see the prompt already cleared while the input
// is still there.
void UserRecipe::reset() const {
  clear_prompt();
  clear_input();
}

UserRecipe::SignalResult UserRecipe::signal_and_set(int signal, RecipeStatus status,
                                                    const Host& host) const {
  // The state mutex is separate and is taken only for short steps, such as inside get_pid.
  std::lock_guard operation(state_->process_operation);
  const auto pid = get_pid();
  // With no pid the result is a default outcome, and the status is left unchanged.
  if (!pid) return SignalOutcome{};
  // A continued process may report its next status (even "complete") before this thread runs
  // again, so the status it continues with is set before the signal and its own report wins.
  // It is taken back if the signal reached no process and nothing reported since.
  std::optional<RecipeStatus> before_continue;
  if (signal == SIGCONT) {
    std::unique_lock lock(state_->mutex);
    before_continue = state_->recipe.status;
    state_->recipe.status = status;
  }
  const auto take_back = [&] {
    if (!before_continue) return;
    std::unique_lock lock(state_->mutex);
    // Restores only if the status is still the one set here, so any report from the process since
    // then is kept.
    if (state_->recipe.status == status) state_->recipe.status = *before_continue;
  };
  // No lock is held while signalling: the target may be slow to stop, and other readers go on.
  auto found = kx_util::process::signal_process_by_pid(host, *pid, signal);
  if (!found) {
    // A process that ended between the look-up and the signal is simply not found.
    const auto& error = found.error();
    // Any failure other than a signal that ended in ESRCH undoes the resume status and returns the
    // error.
    if (error.kind != kx_util::process::ErrorKind::SignalFailed || error.os_error != ESRCH) {
      take_back();
      return std::unexpected(error);
    }
    // ESRCH is treated the same as a process that was not found.
    found = false;
  }
  // The status says what the process is doing: without a live process that took the signal
  // (it ended, or the id names nothing any more) there is nothing to say, and a finished recipe
  // that is "run" must not show as running.
  if (!*found) {
    take_back();
    return SignalOutcome{};
  }
  // For stop and kill, the status changes only after the signal has reached a live process.
  if (!before_continue) {
    std::unique_lock lock(state_->mutex);
    state_->recipe.status = status;
  }
  // Reports that the signal was delivered, together with the pid it went to.
  return SignalOutcome{true, *pid};
}

UserRecipe::SignalResult UserRecipe::modify_recipe(RecipeStatus target, const Host& host) const {
  // Any target other than Estopped becomes Paused, so Running as a target still pauses with
  // SIGSTOP.
  return signal_and_set(SIGSTOP,
                        target == RecipeStatus::Estopped ? RecipeStatus::Estopped : RecipeStatus::Paused,
                        host);
}

UserRecipe::SignalResult UserRecipe::pause_recipe(const Host& host) const {
  return modify_recipe(RecipeStatus::Paused, host);
}
UserRecipe::SignalResult UserRecipe::estop_recipe(const Host& host) const {
  return modify_recipe(RecipeStatus::Estopped, host);
}
UserRecipe::SignalResult UserRecipe::resume_recipe(const Host& host) const {
  return signal_and_set(SIGCONT, RecipeStatus::Running, host);
}
UserRecipe::SignalResult UserRecipe::kill_recipe(const Host& host) const {
  return signal_and_set(SIGKILL, RecipeStatus::Killed, host);
}

// The overloads without a host signal through the system host.
UserRecipe::SignalResult UserRecipe::pause_recipe() const { return pause_recipe(kx_util::process::system_host()); }
UserRecipe::SignalResult UserRecipe::estop_recipe() const { return estop_recipe(kx_util::process::system_host()); }
UserRecipe::SignalResult UserRecipe::resume_recipe() const { return resume_recipe(kx_util::process::system_host()); }
UserRecipe::SignalResult UserRecipe::kill_recipe() const { return kill_recipe(kx_util::process::system_host()); }

}  // namespace kx_types::recipe
