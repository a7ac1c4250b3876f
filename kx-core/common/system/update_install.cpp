/*
 * Installs an unpacked update from the staging folder into the application directory and makes the
 * backup executable. make_backup_binary has to run before apply_application_update, because it
 * requires a staged update and the installation deletes the staging folder. The installation first
 * sets the staged executable's mode, then swaps the front-end folder through `.static.new` and
 * `.static.old`, then moves the new executable over `app`. Only after that does it delete the old
 * front-end and the staging folder. restore_old_static is the shared rollback for the front-end
 * swap.
 */
#include "kx-core/common/system/update_install.h"

#include "kx-core/common/fs/files.h"
#include "kx-core/common/system/update_status.h"
#include "kx-core/common/system/update_package.h"
#include "kx-core/common/system/std_io_failure.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace common::system::update {
namespace stdfs = std::filesystem;
namespace {

// Both names sit in the application root next to `static`. Leftovers from an interrupted run are
// deleted before each new swap.
constexpr std::string_view kNewStatic = ".static.new";
constexpr std::string_view kOldStatic = ".static.old";

// Wraps an update failure into the general error type returned by the Result functions.
std::unexpected<error::Error> update_error(AppUpdateError e) { return std::unexpected(error::Error{e}); }

// Compares only the file-type bits from lstat, so a symbolic link never counts as a regular file
// or a folder, whatever it points at. A missing path gives false.
bool lstat_is(const stdfs::path& path, mode_t type) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Copies a file to `to` through a temporary file beside it and a rename.
std::error_code copy_file_atomically(const stdfs::path& from, const stdfs::path& to) {
  // For `to` = root/app.bkup the temporary is root/app.bkup.tmp. A stale one from an earlier
  // failure is removed first, and any error from that removal is ignored.
  const auto temp = stdfs::path(to.string() + ".tmp");
  std::error_code ec;
  stdfs::remove(temp, ec);
  // Not stdfs::copy_file: it opens both files without close-on-exec.
  if (auto copied = fs::copy_file_no_follow(from, temp); !copied) return copied.error();
  // Mode 0755 is set on the temporary before the rename, so `to` never appears without its execute
  // bits. A failure here skips the rename.
  stdfs::permissions(temp, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                               stdfs::perms::others_read | stdfs::perms::others_exec, ec);
  if (!ec) stdfs::rename(temp, to, ec);
  // On any failure the temporary is removed and `to` keeps what it held. An empty error code means
  // success.
  if (ec) {
    std::error_code ignored;
    stdfs::remove(temp, ignored);
  }
  return ec;
}

// Puts the previous front-end back after a failed installation.
void restore_old_static(const stdfs::path& root) {
  const auto old_static = root / kOldStatic;
  // Nothing is restored unless `.static.old` is a real folder, which the swap in
  // copy_allowed_update_resources leaves behind.
  if (!lstat_is(old_static, S_IFDIR)) return;
  std::error_code ec;
  // Whatever now holds `static`, a half-installed tree or nothing at all, is removed so the rename
  // back can take the name.
  stdfs::remove_all(root / "static", ec);
  stdfs::rename(old_static, root / "static", ec);
  if (ec) spdlog::error("could not restore the previous front-end: {}", ec.message());
}

}  // namespace

stdfs::path bin_path(const SystemSettings& settings) { return settings.app_root() / "app"; }
stdfs::path backup_bin_path(const SystemSettings& settings) { return settings.app_root() / "app.bkup"; }
UpdateStaging update_staging(const SystemSettings& settings) { return UpdateStaging{settings.app_update_dir()}; }

std::string_view update_signer(const SystemSettings& settings) {
  const auto& held = settings.deployment.update_signer;
  // When the setting is present, the returned view points into `settings` and must not outlive it.
  return held ? std::string_view{*held} : kDefaultUpdateSigner;
}

error::Result<void> clear_and_create_upload_app_path(const UpdateStaging& staging) {
  if (auto removed = fs::delete_dir(staging.dir); !removed) return std_io_failure(removed.error());
  std::error_code ec;
  stdfs::create_directories(staging.dir, ec);
  if (ec) return std_io_failure(ec);
  return {};
}

// The same test extract_application_update makes before naming the package `extracted`. It turns
// false once copy_updated_binary has moved `app` out.
bool has_installable_update(const UpdateStaging& staging) {
  return lstat_is(staging.extracted() / "app", S_IFREG) && lstat_is(staging.extracted() / "static", S_IFDIR);
}

error::Result<void> make_backup_binary(const stdfs::path& running_executable, const stdfs::path& root,
                                       const UpdateStaging& staging) {
  // No backup is made unless an update is staged; otherwise the result is InstallError.
  if (!has_installable_update(staging)) return update_error(AppUpdateError::InstallError);
  // stem() drops only the last extension, so both `app` and `app.bkup` pass. Any other executable
  // name is BackupBinaryCreation.
  if (running_executable.stem() != "app") return update_error(AppUpdateError::BackupBinaryCreation);
  const auto backup = root / "app.bkup";
  std::error_code ec;
  // A run from app.bkup itself has nothing to copy: the backup is already there.
  if (!stdfs::equivalent(running_executable, backup, ec)) {
    if (auto copied = copy_file_atomically(running_executable, backup); copied) return std_io_failure(copied);
  }
  spdlog::default_logger()->clone("common::system::power")->info("Creating backup binary: \"{}\"", backup.string());
  return {};
}

error::Result<void> make_backup_binary(const SystemSettings& settings) {
  std::error_code ec;
  // On Linux /proc/self/exe links to the running executable, which may be app or app.bkup.
  const auto exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return std_io_failure(ec);
  return make_backup_binary(exe, settings.app_root(), update_staging(settings));
}

error::Result<void> copy_allowed_update_resources(const stdfs::path& extracted, const stdfs::path& root) {
  // The whole extracted tree is copied to `.static.new`, but only its `static` folder is moved
  // into place, and the rest is deleted at the end.
  const auto staged = root / kNewStatic;
  if (auto cleared = fs::delete_dir(staged); !cleared) return std_io_failure(cleared.error());
  if (auto cleared = fs::delete_dir(root / kOldStatic); !cleared) return std_io_failure(cleared.error());
  // Copy first: until the swap below the installed front-end is untouched.
  if (auto copied = fs::copy_dir(extracted, staged, true); !copied) return std_io_failure(copied.error());
  // Checked after the copy, so a link or plain file named static is refused before the installed
  // tree is touched.
  if (!lstat_is(staged / "static", S_IFDIR)) return update_error(AppUpdateError::InstallError);
  std::error_code ec;
  // symlink_status lets a link named static count as present, so it is moved aside instead of
  // blocking the rename.
  const bool had_static = stdfs::exists(stdfs::symlink_status(root / "static", ec));
  if (had_static) {
    stdfs::rename(root / "static", root / kOldStatic, ec);
    if (ec) return std_io_failure(ec);
  }
  // The swap is static to .static.old, then .static.new/static to static. If this second rename
  // fails, restore_old_static undoes the first.
  stdfs::rename(staged / "static", root / "static", ec);
  if (ec) {
    restore_old_static(root);
    return std_io_failure(ec);
  }
  // Removing what is left of the copy is best effort, and its error does not fail the call.
  stdfs::remove_all(staged, ec);
  return {};
}

error::Result<void> copy_updated_binary(const stdfs::path& extracted, const stdfs::path& root) {
  const auto source = extracted / "app";
  const auto target = root / "app";
  // extracted/app must be a regular file; a link or a missing file gives MainBinaryReplacement.
  if (!lstat_is(source, S_IFREG)) return update_error(AppUpdateError::MainBinaryReplacement);
  std::error_code ec;
  // A rename, not a copy: root/app is replaced in one step and extracted/app is gone afterwards,
  // so has_installable_update turns false. A running process keeps the file it was started from.
  stdfs::rename(source, target, ec);
  if (ec) return std_io_failure(ec);
  spdlog::default_logger()->clone("common::system::power")
      ->info("Updated main binary: copied \"{}\" to \"{}\"", source.string(), target.string());
  return {};
}

std::expected<void, AppUpdateError> apply_application_update(const stdfs::path& root, const UpdateStaging& staging,
                                                             AppUpdateStatus* status) {
  record_step(status, "Applying application update...", 0.12F);
  // Checked before anything is touched, so with no staged package nothing in the root changes.
  if (!has_installable_update(staging)) return fail_update(status, AppUpdateError::InstallError);
  // The mode is set on the staged executable, before anything installed is touched: a new `app`
  // that could not be made executable would leave nothing to relaunch.
  std::error_code ec;
  // 0755 gives the owner read, write and execute, and gives group and others read and execute.
  stdfs::permissions(staging.extracted() / "app", static_cast<stdfs::perms>(0755), ec);
  if (ec) {
    spdlog::error("update: making the new executable executable failed: {}", ec.message());
    record_step(status, "Error: error applying permissions", status ? status->pct_done : 0.0F);
    return fail_update(status, AppUpdateError::PermissionsError);
  }

  // A front-end failure leaves the installed executable untouched. copy_allowed_update_resources
  // itself puts the old front-end back if its final rename fails.
  if (auto copied = copy_allowed_update_resources(staging.extracted(), root); !copied) {
    spdlog::error("update: installing the front-end failed: {}", error::to_string(copied.error()));
    return fail_update(status, AppUpdateError::InstallError);
  }
  if (auto replaced = copy_updated_binary(staging.extracted(), root); !replaced) {
    spdlog::error("update: replacing the executable failed: {}", error::to_string(replaced.error()));
    // The executable was not replaced, so the previous front-end is put back next to it before
    // failing.
    restore_old_static(root);
    return fail_update(status, AppUpdateError::MainBinaryReplacement);
  }
  // Deleting `.static.old` commits the new front-end. Its error is ignored, and a copy left here
  // is removed at the start of the next swap.
  stdfs::remove_all(root / kOldStatic, ec);
  record_step(status, "Applied application permissions.", 0.68F);
  record_step(status, "Cleaning up temp files...", 0.65F);
  // Failing to remove the staging folder is reported as CleanUpError, even though the new files
  // are already in place.
  stdfs::remove_all(staging.dir, ec);
  if (ec) return fail_update(status, AppUpdateError::CleanUpError);
  record_step(status, "Application update complete!", 1.0F);
  return {};
}

// The same installation, with the root and staging folder taken from the settings.
std::expected<void, AppUpdateError> apply_application_update(const SystemSettings& settings, AppUpdateStatus* status) {
  return apply_application_update(settings.app_root(), update_staging(settings), status);
}

}  // namespace common::system::update
