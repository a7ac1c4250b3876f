#pragma once
// Starting a recipe: the interpreter with the code as one argument (never shell text), in the
// command's working folder, with exactly the command's environment, output and error into the two
// given files and standard input from /dev/null. No other descriptor of the hub reaches the child.

#include <expected>
#include <memory>
#include <system_error>

#include "kx-core/common/system/recipe_process.h"
#include "kx-core/kx-app-lib/state/recipe/process.h"

namespace kx_app_lib::state::recipe {

// The started child, watched and reaped once it ends; the spawn's error otherwise.
std::expected<std::shared_ptr<TrackedProcess>, std::error_code> spawn_recipe(
    const common::system::settings::recipe::RecipeCommand& command, int stdout_fd, int stderr_fd);

}  // namespace kx_app_lib::state::recipe
