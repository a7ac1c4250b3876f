/*
 * Derives each user's recipe status on every pass and records what changed. newest_log_file picks
 * the latest file in a user's log folder, and derive_status combines the stored status with the
 * process table's state and the size of the error output. monitor_recipes ties these together per
 * user and stores the new status and file records only when the recipe reports an update is due. A
 * failed or completed outcome adds a system log event to the returned response.
 */
#include "kx-bg/src/bg/monitor.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "kx-bg/src/log/log.h"
#include "kx-core/common/system/recipe_files.h"

namespace kx_bg::bg {

namespace {

using common::system::settings::recipe::FileInfo;
using common::system::settings::recipe::RecipeFileData;
using kx_app_lib::db::log_event::SystemLogEvent;
using kx_app_lib::db::log_event::SystemLogEventType;
using kx_types::recipe::RecipeStatus;

// A modification time before the epoch is clamped to zero, so the cast to an unsigned count cannot
// wrap.
std::uint64_t whole_seconds(const struct timespec& time) {
  return time.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(time.tv_sec);
}

}  // namespace

std::optional<FileInfo> newest_log_file(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable folder through ec instead of throwing.
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return std::nullopt;
  std::optional<FileInfo> newest;
  struct timespec newest_time {};
  for (const auto& entry : entries) {
    struct stat status {};
    // An entry that vanished or cannot be stat'ed after the listing is skipped, and the scan goes
    // on.
    if (::stat(entry.path().c_str(), &status) != 0) continue;
    const auto& time = status.st_mtim;
    // Strictly later only: on equal times the entry listed first stays.
    if (newest && (time.tv_sec < newest_time.tv_sec ||
                   (time.tv_sec == newest_time.tv_sec && time.tv_nsec <= newest_time.tv_nsec))) {
      continue;
    }
    newest_time = time;
    // The record keeps only whole seconds, but the choice above used nanoseconds, so of two files
    // in the same second the later one wins.
    newest = FileInfo{static_cast<std::uint64_t>(status.st_size), entry.path().filename().string(),
                      whole_seconds(time)};
  }
  return newest;
}

RecipeStatus derive_status(RecipeStatus current, std::optional<ProcessState> process,
                           const std::optional<FileInfo>& stderr_info) {
  if (!process) return current;
  if (is_alive(*process)) {
    // A live process stopped by a signal turns Running into Paused. Every other live combination
    // keeps the stored status: current Paused with process Other stays Paused.
    return current == RecipeStatus::Running && *process == ProcessState::Stopped ? RecipeStatus::Paused : current;
  }
  // An ended process with non-empty error output is Failed whatever the stored status, even
  // Killed. Otherwise Killed stays Killed and anything else becomes Complete: Running with a
  // zero-size error file gives Complete.
  if (stderr_info && stderr_info->size != 0) return RecipeStatus::Failed;
  return current == RecipeStatus::Killed ? RecipeStatus::Killed : RecipeStatus::Complete;
}

kx_app_lib::handlers::HandlerResponse monitor_recipes(const kx_app_lib::state::AppState& state) {
  kx_app_lib::handlers::HandlerResponse events;
  const auto settings = state.settings();
  for (const auto& [user, user_state] : state.user()) {
    const auto recipe = user_state.setup.recipe();
    const std::string user_text = common::types::user::to_string(user);
    RecipeFileData files{newest_log_file(settings->user_logs_path(user_text)),
                         common::system::settings::recipe::file_info_from_path(
                             settings->user_recipe_stdout_file(user_text)),
                         common::system::settings::recipe::file_info_from_path(
                             settings->user_recipe_stderr_file(user_text))};
    const auto pid = recipe.get_pid();
    std::optional<ProcessState> process;
    if (pid) {
      // A stored id larger than pid_t can hold cannot name a process, so it counts as Missing
      // instead of being narrowed into another id.
      process = *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())
                    ? ProcessState::Missing
                    : read_process_state(static_cast<pid_t>(*pid));
    }
    const auto status = derive_status(recipe.get_status(), process, files.stderr_info);
    // When should_update rejects the derived status and file records, nothing is queued or stored
    // for this user on this pass.
    if (!recipe.should_update(status, files)) continue;

    const std::string pid_text = pid ? std::to_string(*pid) : "?";
    const std::string_view mode = user.is_lab() ? "lab" : "sim";
    if (status == RecipeStatus::Failed) {
      auto error_output = common::system::settings::recipe::read_user_recipe_stderr(*settings, user_text);
      if (!error_output) {
        log::error(log::target::bg, "Error monitor_recipe: {}", common::error::debug_string(error_output.error()));
        continue;
      }
      std::optional<std::string> detail;
      // A successful read with no text still queues the failure event, only without a detail
      // message.
      if (*error_output) detail = fmt::format("recipe with PID {} failed in {} mode: {}", pid_text, mode, **error_output);
      events.push_system_log_event(SystemLogEvent{SystemLogEventType::RecipeFailed, std::move(detail)});
    } else if (status == RecipeStatus::Complete) {
      events.push_system_log_event(SystemLogEvent{
          SystemLogEventType::RecipeCompleted, fmt::format("recipe with PID {} completed in {} mode", pid_text, mode)});
    }
    // The status is stored after its event is queued, so the next pass derives from the new
    // status.
    recipe.update_status_and_file_data(status, std::move(files));
  }
  return events;
}

}  // namespace kx_bg::bg
