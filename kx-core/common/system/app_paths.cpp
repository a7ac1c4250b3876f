/*
 * Finds the application's root folder and builds every path the program uses beneath it. The root
 * is the `root` setting when one is held; otherwise it is the folder of the running executable,
 * found through the /proc/self/exe link. Each accessor recomputes its path from app_root on every
 * call. A changed `root` therefore takes effect at once, and with no `root` each call reads the
 * link again.
 */
#include <system_error>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/common/fs/text.h"

namespace common::system {

std::expected<std::filesystem::path, IoError> executable_dir() {
  std::error_code ec;
  // The error_code overload reports failure through `ec` instead of throwing.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The errno in `ec` goes through io_error_from_errno. ENOENT, for example, becomes NotFound with
  // "/proc/self/exe: " before the text.
  if (ec) return std::unexpected(io_error_from_errno(ec.value(), "/proc/self/exe"));
  return exe.parent_path();
}

std::filesystem::path app_root_for(const SystemSettings& settings, const std::filesystem::path& exe_dir) {
  // Same order of choice as app_root, but the caller passes the executable folder in, so no link
  // is read here.
  if (settings.root) return std::filesystem::path(*settings.root);
  return exe_dir;
}

// Without a `root` setting and without a known executable the result is empty (the working
// directory); start-up checks executable_dir() first so that this never happens in service.
std::filesystem::path SystemSettings::app_root() const {
  if (root) return std::filesystem::path(*root);
  return executable_dir().value_or(std::filesystem::path());
}

std::filesystem::path SystemSettings::local_lib_path() const { return app_root() / "local" / "lib"; }
std::filesystem::path SystemSettings::local_logs_path() const { return app_root() / "local" / "logs"; }
std::filesystem::path SystemSettings::static_root() const { return app_root() / "static"; }
std::filesystem::path SystemSettings::app_update_dir() const { return app_root() / "temp" / ".update"; }
std::filesystem::path SystemSettings::app_update_extract_path() const { return app_update_dir() / "extracted"; }
std::filesystem::path SystemSettings::python_package_temp_dir() const { return app_root() / "temp" / ".python"; }
std::filesystem::path SystemSettings::database_path() const { return app_root() / "local" / "app.db"; }

std::filesystem::path SystemSettings::user_logs_path(std::string_view user) const { return local_logs_path() / user; }
std::filesystem::path SystemSettings::temp_user_path(std::string_view user) const { return app_root() / "temp" / user; }
std::filesystem::path SystemSettings::user_recipe_stdout_file(std::string_view user) const {
  return temp_user_path(user) / "recipe.stdout";
}
std::filesystem::path SystemSettings::user_recipe_stderr_file(std::string_view user) const {
  return temp_user_path(user) / "recipe.stderr";
}

std::string SystemSettings::database_url() const { return "sqlite:///" + common::fs::to_utf8_lossy(database_path().native()); }

}  // namespace common::system
