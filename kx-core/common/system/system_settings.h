#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/common/error/error.h"
#include "kx-core/common/system/deployment.h"
#include "kx-core/common/system/io_error.h"
#include "kx-core/common/system/operating_settings.h"
#include "kx-core/common/system/pal_settings.h"
#include "kx-core/common/system/servers.h"

namespace common::system {

inline constexpr std::string_view kSettingsFileName = "settings.toml";

// The in-memory model of settings.toml; fields in the order they are written.
struct SystemSettings {
  // The application directory; when absent, the directory of the running executable.
  std::optional<std::string> root;
  servers::Servers servers;
  settings::Settings settings;
  deployment::Deployment deployment;
  std::optional<pal::Pal> pal;

  friend bool operator==(const SystemSettings&, const SystemSettings&) = default;

  // The built-in settings: the content of the file created at first start and the settings
  // used whenever the file cannot be used.
  static SystemSettings defaults();

  // Reads the settings.toml that start-up reads: the nearest from the working directory upward,
  // else the one in the application directory. Never fails: any failure is logged and the
  // built-in defaults are returned.
  static SystemSettings read();

  // The start-up read. A missing file is created with the defaults in the application
  // directory; an invalid one is left alone and the defaults are used in memory. Only a failed
  // write of the default file is an error.
  static common::error::Result<SystemSettings> read_or_create_default();

  // Replaces settings.toml in the application directory atomically, with mode 0600 (the file
  // holds the session key). Fails with TomlSer (a value TOML cannot hold; nothing is touched) or
  // StdIo.
  common::error::Result<void> write() const;
  common::error::Result<void> write_to(const std::filesystem::path& file) const;

  // Bind addresses "ip:port", nothing added or checked.
  std::string http_bind_to() const;
  std::string ws_bind_to() const;
  std::string tcp_bind_to() const;

  std::optional<std::string> secret_key() const { return deployment.secret_key; }
  std::string can_interface() const { return settings.can.interface; }

  // Serial settings for one port name: the first `ports` entry naming the port decides alone;
  // otherwise `common`; otherwise the built-in value.
  std::uint32_t serial_baud_rate(std::string_view port) const;
  std::uint64_t serial_initialization_delay_ms(std::string_view port) const;
  std::uint64_t serial_rediscovery_duration_ms(std::string_view port) const;
  std::optional<std::uint64_t> serial_rediscovery_interval_ms(std::string_view port) const;
  std::uint64_t serial_transmit_interval_ms(std::string_view port) const;
  std::optional<bool> serial_shared_bus(std::string_view port) const;
  bool serial_port_is_blocked(std::string_view port) const;

  // Paths under the application directory. They build path values only: nothing is created,
  // normalised or resolved.
  std::filesystem::path app_root() const;
  std::filesystem::path local_lib_path() const;
  std::filesystem::path local_logs_path() const;
  std::filesystem::path static_root() const;
  std::filesystem::path app_update_dir() const;
  std::filesystem::path app_update_extract_path() const;
  std::filesystem::path python_package_temp_dir() const;
  std::filesystem::path database_path() const;
  std::filesystem::path user_logs_path(std::string_view user) const;
  std::filesystem::path temp_user_path(std::string_view user) const;
  std::filesystem::path user_recipe_stdout_file(std::string_view user) const;
  std::filesystem::path user_recipe_stderr_file(std::string_view user) const;
  // "sqlite:///" and the database path.
  std::string database_url() const;
};

// The folder of the running executable. Start-up calls this before any path is used when the
// settings hold no `root`: without it the application directory is unknown.
std::expected<std::filesystem::path, IoError> executable_dir();

// The application directory with an explicit executable folder; app_root() uses the real one.
std::filesystem::path app_root_for(const SystemSettings& settings, const std::filesystem::path& exe_dir);

// read_or_create_default with its search start and the folder of the running executable given.
// The folder is needed only when the default file has to be written.
common::error::Result<SystemSettings> read_or_create_default_from(
    const std::filesystem::path& start_dir, const std::expected<std::filesystem::path, IoError>& exe_dir);

// The file start-up and every later read use, searched from a given start folder: the nearest
// settings.toml from there upward; when there is none, the one in the application folder
// (`exe_dir`), where start-up creates the file it did not find.
std::expected<SystemSettings, IoError> read_settings_file(const std::filesystem::path& start_dir,
                                                          const std::expected<std::filesystem::path, IoError>& exe_dir);

// read() from a given start folder and executable folder.
SystemSettings read_or_defaults_from(const std::filesystem::path& start_dir,
                                     const std::expected<std::filesystem::path, IoError>& exe_dir);

}  // namespace common::system
