#pragma once

// The recipe monitor: once a second, every user's recipe status is derived from its process and
// its error output, stored with the output and log file records when either changed, and a
// "recipe completed" or "recipe failed" event queued for the system log.

#include <filesystem>

#include "kx-core/common/system/recipe_file_data.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-types/recipe/recipe.h"
#include "kx-bg/src/bg/process_state.h"

namespace kx_bg::bg {

// The newest entry of the folder by modification time; none when it cannot be listed or is empty.
std::optional<common::system::settings::recipe::FileInfo> newest_log_file(const std::filesystem::path& folder);

// The status a recipe has by what the monitor sees. `process` is none when no process id is
// stored.
kx_types::recipe::RecipeStatus derive_status(kx_types::recipe::RecipeStatus current,
                                             std::optional<ProcessState> process,
                                             const std::optional<common::system::settings::recipe::FileInfo>& stderr_info);

// One pass over every user. The events it queues are for the caller to write. A user whose
// error output cannot be read is logged and skipped (nothing stored for it, so the next pass
// tries again); the other users are still looked at.
kx_app_lib::handlers::HandlerResponse monitor_recipes(const kx_app_lib::state::AppState& state);

}  // namespace kx_bg::bg
