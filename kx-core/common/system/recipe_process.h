#pragma once

#include "kx-core/common/error/error.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-util/fd/unique_fd.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::system::settings::recipe {

// A ready-to-start recipe process: program, arguments, working folder and full environment.
struct RecipeCommand {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::vector<std::pair<std::string, std::string>> env;  // the hub's environment plus the recipe's
  bool operator==(const RecipeCommand&) const = default;
};

// The value of `name` in `command.env`, if set.
const std::string* env_value(const RecipeCommand& command, std::string_view name);

// Creates local/lib and local/logs/<user>, then describes "<python_path> -c <code>" run in the
// canonical library folder with the recipe variables set. KX_LOG_PATH is absolute, so it does
// not depend on the child's working folder.
::common::error::Result<RecipeCommand> to_queue_python_recipe_cmd(const SystemSettings& settings, std::string_view user,
                                                        std::string_view code);

using OwnedFd = kx_util::fd::UniqueFd;

// temp/<user>/recipe.stdout and recipe.stderr, created or emptied, open for writing.
::common::error::Result<std::pair<OwnedFd, OwnedFd>> user_recipe_stdout_stderr(const SystemSettings& settings,
                                                                     std::string_view user);

}  // namespace common::system::settings::recipe
