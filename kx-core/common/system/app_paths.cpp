#include <system_error>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/common/fs/text.h"

namespace common::system {

namespace fs = std::filesystem;

std::expected<fs::path, IoError> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(io_error_from_errno(ec.value(), "/proc/self/exe"));
  return exe.parent_path();
}

fs::path app_root_for(const SystemSettings& settings, const fs::path& exe_dir) {
  if (settings.root) return fs::path(*settings.root);
  return exe_dir;
}

// Without a `root` setting and without a known executable the result is empty (the working
// directory); start-up checks executable_dir() first so that this never happens in service.
fs::path SystemSettings::app_root() const {
  if (root) return fs::path(*root);
  return executable_dir().value_or(fs::path());
}

fs::path SystemSettings::local_lib_path() const { return app_root() / "local" / "lib"; }
fs::path SystemSettings::local_logs_path() const { return app_root() / "local" / "logs"; }
fs::path SystemSettings::static_root() const { return app_root() / "static"; }
fs::path SystemSettings::app_update_dir() const { return app_root() / "temp" / ".update"; }
fs::path SystemSettings::app_update_extract_path() const { return app_update_dir() / "extracted"; }
fs::path SystemSettings::python_package_temp_dir() const { return app_root() / "temp" / ".python"; }
fs::path SystemSettings::database_path() const { return app_root() / "local" / "app.db"; }

fs::path SystemSettings::user_logs_path(std::string_view user) const { return local_logs_path() / user; }
fs::path SystemSettings::temp_user_path(std::string_view user) const { return app_root() / "temp" / user; }
fs::path SystemSettings::user_recipe_stdout_file(std::string_view user) const {
  return temp_user_path(user) / "recipe.stdout";
}
fs::path SystemSettings::user_recipe_stderr_file(std::string_view user) const {
  return temp_user_path(user) / "recipe.stderr";
}

std::string SystemSettings::database_url() const { return "sqlite:///" + common::fs::to_utf8_lossy(database_path().native()); }

}  // namespace common::system
