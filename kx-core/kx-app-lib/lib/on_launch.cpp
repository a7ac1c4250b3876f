/*
 * Decides what the process does at start. If an update is staged, it relaunches with "-bu". With
 * "-bu" it makes a backup binary and relaunches that backup with "-up". With "-up" it applies the
 * update and relaunches the main binary with no argument. Otherwise it deletes any leftover backup
 * binary. Every failure is logged and falls back to go_on, which creates the database when needed
 * and turns a creation error into Fatal.
 */
#include "kx-core/kx-app-lib/lib/on_launch.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "kx-core/common/fs/files.h"
#include "kx-core/common/system/update_install.h"
#include "kx-core/kx-db/create.h"

namespace kx_app_lib::launch {

namespace fs = std::filesystem;
namespace update = common::system::update;

namespace {

std::shared_ptr<spdlog::logger> log() { return spdlog::default_logger()->clone("kx_app_lib"); }

bool has_argument(std::span<const std::string> arguments, std::string_view text) {
  return std::ranges::any_of(arguments, [&](const std::string& a) { return a == text; });
}

// An error, such as either file being missing, counts as not the same file.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// The database creation every start that goes on runs.
Decision go_on(const common::system::SystemSettings& settings) {
  if (auto created = kx_db::maybe_create_database(settings); !created) return Fatal{kx_db::to_string(created.error())};
  return GoOn{};
}

}  // namespace

// Gives the text that on_launch recognises for each argument; None adds nothing.
std::optional<std::string_view> argument_text(RelaunchArg arg) {
  switch (arg) {
    case RelaunchArg::BeginBackup: return "-bu";
    case RelaunchArg::ApplyUpdate: return "-up";
    case RelaunchArg::None: return std::nullopt;
  }
  // Reached only for a value outside the enumerators.
  return std::nullopt;
}

std::expected<fs::path, std::error_code> current_executable() {
  std::error_code error;
  // Reads the Linux procfs link, so this fails where /proc is not mounted.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

Decision on_launch(const common::system::SystemSettings& settings, std::span<const std::string> arguments,
                   const std::expected<fs::path, std::error_code>& running_executable) {
  // The flags match whole arguments at any position in the list.
  const bool backup = has_argument(arguments, "-bu");
  const bool apply = has_argument(arguments, "-up");
  std::error_code error;
  // With the error_code overload, an error leaves `staged` false, so the launch goes on without
  // updating.
  const bool staged = fs::exists(settings.app_update_dir(), error);

  // The relaunched process carries a flag, so it skips this branch even though the staging
  // directory still exists.
  if (staged && !backup && !apply) {
    log()->info("Relaunching to begin backup binary...");
    if (running_executable) return Relaunch{*running_executable, RelaunchArg::BeginBackup};
    log()->error("Error determining current exe during relaunch: {}", running_executable.error().message());
    return go_on(settings);
  }
  // Checked before "-up", so when both flags are given the backup branch wins.
  if (backup) {
    log()->info("Making a backup binary to perform application update...");
    if (!running_executable) {
      log()->error("Error making backup binary: {}", running_executable.error().message());
      return go_on(settings);
    }
    auto made = update::make_backup_binary(*running_executable, settings.app_root(), update::update_staging(settings));
    if (made) {
      log()->info("Relaunching from backup binary...");
      // The backup process starts with "-up" and so takes the apply branch below.
      return Relaunch{update::backup_bin_path(settings), RelaunchArg::ApplyUpdate};
    }
    log()->error("Error making backup binary: {}", common::error::to_string(made.error()));
    return go_on(settings);
  }
  if (apply) {
    log()->info("Applying application update...");
    common::system::update::AppUpdateStatus status;
    auto applied = update::apply_application_update(settings, &status);
    if (applied) {
      log()->info("Relaunching from main binary...");
      // With no argument, the next start runs through the staged check again.
      return Relaunch{update::bin_path(settings), RelaunchArg::None};
    }
    log()->error("Error applying application update: {}", update::to_string(applied.error()));
    return go_on(settings);
  }

  log()->info("Maybe deleting outdated backup binary...");
  const fs::path backup_path = update::backup_bin_path(settings);
  // A hub started as its own backup (say, by hand after a failed install) keeps the file it runs.
  if (!(running_executable && same_file(*running_executable, backup_path))) {
    // A failed deletion is only logged; the launch still goes on.
    if (auto deleted = common::fs::delete_file(backup_path); !deleted) {
      log()->error("Error deleting outdated backup binary: {}", deleted.error().message());
    }
  }
  return go_on(settings);
}

Decision on_launch(const common::system::SystemSettings& settings, std::span<const std::string> arguments) {
  return on_launch(settings, arguments, current_executable());
}

}  // namespace kx_app_lib::launch
