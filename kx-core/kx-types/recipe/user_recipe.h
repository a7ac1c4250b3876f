#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/kx-types/recipe/recipe.h"
#include "kx-core/kx-util/process/signal.h"

namespace kx_types::recipe {

// What a process operation did: whether a signal reached the recipe process, and its id if so.
struct SignalOutcome {
  bool delivered = false;
  std::optional<std::uint64_t> pid;

  friend bool operator==(const SignalOutcome&, const SignalOutcome&) = default;
};

// The one recipe state of a user's setup, shared by every copy of the handle. Each operation holds
// the lock for its own duration only, and never across a signal. The process operations take a
// second lock of their own for the signal and the status change together, so that two of them
// from different handlers cannot leave the status of one with the process in the state of the other.
class UserRecipe {
 public:
  UserRecipe();
  explicit UserRecipe(Recipe recipe);

  // {"status", "prompt", "input", "data"}
  nlohmann::ordered_json to_live() const;
  Recipe to_recipe() const;
  RecipeStatusData to_recipe_status_data() const;
  RecipeStatus get_status() const;

  // A text that is not exactly a status text changes nothing; answers whether it was taken.
  bool update_status(std::string_view text) const;
  void update_status_and_file_data(RecipeStatus status, RecipeFileData file_data) const;
  // Whether the status or any of the three file entries differs from what is stored.
  bool should_update(RecipeStatus status, const RecipeFileData& file_data) const;

  void assign_pid(std::uint64_t pid) const;
  std::optional<std::uint64_t> get_pid() const;
  // None clears it: a stored recipe without code activates as none.
  void set_code(std::optional<std::string> code) const;
  std::optional<std::string> get_code() const;
  void set_name(std::optional<std::string> name) const;
  std::optional<std::string> get_name() const;

  void set_prompt(Prompt prompt) const;
  std::optional<Prompt> get_prompt() const;
  void clear_prompt() const;

  // A new request replaces the earlier one together with its answer.
  void set_input(Input input) const;
  std::optional<Input> get_input() const;
  // Stores the answer of the pending request; without one, nothing happens.
  void set_input_value(const nlohmann::json& value) const;
  // The pending request's answer; none without a request or an answer.
  std::optional<nlohmann::json> get_input_value() const;
  void clear_input() const;
  // The pending request's answer (none without a request or an answer), and the request removed,
  // in one step: an answer that arrives meanwhile is either taken here or refused for want of a
  // request, never lost in between.
  std::optional<nlohmann::json> take_input_value() const;

  // Removes the pending prompt, then the pending input request (two separate steps).
  void reset() const;

  // The process operations signal the stored process id (stop, stop, continue, kill) and, once a
  // live process took the signal, set Paused, Estopped, Running or Killed. Without a stored id, or
  // when no process has it any more, nothing is sent or changed. An id that was refused or a
  // signal that was not delivered is an error and leaves the status as it was: the process may
  // still be running.
  using Host = kx_util::process::Host;
  using SignalResult = std::expected<SignalOutcome, kx_util::process::Error>;
  SignalResult pause_recipe() const;
  SignalResult pause_recipe(const Host& host) const;
  SignalResult estop_recipe() const;
  SignalResult estop_recipe(const Host& host) const;
  SignalResult resume_recipe() const;
  SignalResult resume_recipe(const Host& host) const;
  SignalResult kill_recipe() const;
  SignalResult kill_recipe(const Host& host) const;
  // Stop signal; sets Estopped when asked for it and Paused for anything else.
  SignalResult modify_recipe(RecipeStatus target, const Host& host) const;

  friend bool operator==(const UserRecipe& a, const UserRecipe& b) { return a.state_ == b.state_; }

 private:
  SignalResult signal_and_set(int signal, RecipeStatus status, const Host& host) const;

  struct State {
    mutable std::shared_mutex mutex;
    std::mutex process_operation;  // held across one signal and its status change, never inside `mutex`
    Recipe recipe;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kx_types::recipe
