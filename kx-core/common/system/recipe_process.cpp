/*
 * Prepares what is needed to start a user's Python recipe without starting it.
 * to_queue_python_recipe_cmd makes sure the library and log folders exist and builds the command
 * from the hub's environment plus the recipe variables. user_recipe_stdout_stderr opens the two
 * output files for the child to write to. set_env keeps one entry per name, so a recipe variable
 * replaces an inherited variable of the same name.
 */
#include "kx-core/common/system/recipe_process.h"

#include "kx-core/common/fs/files.h"
#include "kx-core/common/system/std_io_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace common::system::settings::recipe {
namespace stdfs = std::filesystem;
namespace {

// The linear search keeps the environment's order, and setting an existing name overwrites its
// value in place.
void set_env(std::vector<std::pair<std::string, std::string>>& env, std::string name, std::string value) {
  for (auto& [key, existing] : env) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
}

}  // namespace

// The first match wins. The pointer refers into command.env and is valid only while that vector is
// unchanged.
const std::string* env_value(const RecipeCommand& command, std::string_view name) {
  for (const auto& [key, value] : command.env) {
    if (key == name) return &value;
  }
  return nullptr;
}

::common::error::Result<RecipeCommand> to_queue_python_recipe_cmd(const SystemSettings& settings, std::string_view user,
                                                        std::string_view code) {
  if (!fs::is_plain_file_name(user)) return std_io_failure(fs::make_error_code(fs::Error::InvalidName));
  std::error_code ec;
  const auto lib = settings.local_lib_path();
  // Each folder is created before canonical is called, because canonical fails on a path that does
  // not exist.
  stdfs::create_directories(lib, ec);
  if (ec) return std_io_failure(ec);
  const auto logs = settings.user_logs_path(user);
  stdfs::create_directories(logs, ec);
  if (ec) return std_io_failure(ec);
  // The working folder is canonical, with links resolved, while the log path is only made absolute
  // and keeps any links in it.
  const auto canonical_lib = stdfs::canonical(lib, ec);
  if (ec) return std_io_failure(ec);
  const auto absolute_logs = stdfs::absolute(logs, ec);
  if (ec) return std_io_failure(ec);

  const auto& python = settings.settings.recipe.python_path;
  // A missing interpreter is reported as a recipe queuing error, not as an I/O failure.
  if (!python) {
    return std::unexpected(::common::error::Error{
        ::common::error::RecipeError{error::RecipeErrorCode::QueuingError, "python path not set"}});
  }

  RecipeCommand command;
  command.program = *python;
  command.args = {"-c", std::string(code)};
  command.working_dir = canonical_lib;
  // Copies the hub's own environment. An entry without '=' is skipped, and only the first '='
  // splits, so "A=b=c" gives A and "b=c".
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    command.env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  set_env(command.env, "KX_USER_ID", std::string(user));
  set_env(command.env, "KX_TCP_ADDRESS", settings.servers.tcp.ip);
  set_env(command.env, "KX_TCP_PORT", std::to_string(settings.servers.tcp.port));
  // Pausing on queue is on when the setting is absent.
  set_env(command.env, "KX_PAUSE_ON_QUEUE", settings.settings.recipe.pause_on_queue.value_or(true) ? "1" : "0");
  set_env(command.env, "KX_LOG_PATH", absolute_logs.string());
  // The serial number is set only when the deployment has one; otherwise any inherited value
  // stays.
  if (settings.deployment.serial_number) {
    set_env(command.env, "KX_SERIAL_NUMBER", std::to_string(*settings.deployment.serial_number));
  }
  // Makes Python write output unbuffered, so the output files grow while the recipe runs and the
  // incremental readers see it.
  set_env(command.env, "PYTHONUNBUFFERED", "TRUE");
  return command;
}

::common::error::Result<std::pair<OwnedFd, OwnedFd>> user_recipe_stdout_stderr(const SystemSettings& settings,
                                                                     std::string_view user) {
  if (!fs::is_plain_file_name(user)) return std_io_failure(fs::make_error_code(fs::Error::InvalidName));
  std::error_code ignored;  // a missing folder shows up when the files are opened
  stdfs::create_directories(settings.temp_user_path(user), ignored);
  const auto open_output = [](const stdfs::path& path) {
    // O_TRUNC empties the files of a previous run; the offset reader notices this as a file
    // shorter than the client's offset.
    return OwnedFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  };
  OwnedFd out = open_output(settings.user_recipe_stdout_file(user));
  if (out.get() < 0) return std_io_failure({errno, std::system_category()});
  OwnedFd err = open_output(settings.user_recipe_stderr_file(user));
  // If the second open fails, `out` is closed by its destructor.
  if (err.get() < 0) return std_io_failure({errno, std::system_category()});
  return std::pair{std::move(out), std::move(err)};
}

}  // namespace common::system::settings::recipe
