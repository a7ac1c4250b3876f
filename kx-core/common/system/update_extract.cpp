/*
 * Turns an uploaded update archive into an unpacked, checked package ready for the next start.
 * extract_application_update requires a regular file as the archive, reads its comment, and checks
 * the signer and target triple. It then unpacks beside the final folder and renames the result
 * into place, recording progress in an optional status. run_update_extraction wraps it with a
 * fresh status and, on any failure, removes the whole staging folder.
 */
#include "kx-core/common/system/update_extract.h"

#include "kx-core/common/fs/files.h"
#include "kx-core/common/system/update_status.h"

#include <spdlog/spdlog.h>

#include <sys/stat.h>

namespace common::system::update {
namespace stdfs = std::filesystem;
namespace {

// lstat looks at the entry itself, so a symbolic link named like the archive or the folder gives
// false instead of being followed. A missing path also gives false.
bool is_regular_no_follow(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_no_follow(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<void, AppUpdateError> extract_application_update(const UpdateStaging& staging,
                                                               std::string_view signer, std::string_view triple,
                                                               AppUpdateStatus* status,
                                                               const ExtractLimits& limits) {
  // The error step keeps the current percentage, or 0 when no status is given, and the failure is
  // ArchiveNotFound.
  if (!is_regular_no_follow(staging.archive())) {
    record_step(status, "Error: update package not found", status ? status->pct_done : 0.0F);
    return fail_update(status, AppUpdateError::ArchiveNotFound);
  }
  record_step(status, "Extracting update files...", 0.35F);

  // The result has two layers: an outer error means the archive could not be opened, and an empty
  // inner optional means it has no comment. An archive that cannot be opened is also reported as
  // ArchiveNotFound, with the reason only in the log.
  const auto comment = read_archive_comment(staging.archive());
  if (!comment) {
    spdlog::warn("update package unreadable: {}", comment.error().text);
    return fail_update(status, AppUpdateError::ArchiveNotFound);
  }
  // A missing comment is passed on as nullopt, which check_update_comment answers with
  // InvalidSignature. Only a comment naming this signer and this triple gets past here.
  if (auto valid = check_update_comment(*comment ? std::optional<std::string_view>(**comment) : std::nullopt,
                                        signer, triple);
      !valid) {
    return fail_update(status, valid.error());
  }
  record_step(status, "Verified update contents...", 0.65F);

  // A leftover unpacked tree from an earlier attempt is replaced, never merged. The package is
  // unpacked beside `extracted` and renamed into place whole: the process may end part-way (a
  // restart during the extraction, a power cut), and the next start installs whatever
  // `extracted` holds.
  if (!fs::delete_dir(staging.extracted()) || !fs::delete_dir(staging.unpacking())) {
    // Both must be gone: unpack_archive creates `unpacking` itself and fails if it exists. With
    // the old `extracted` deleted, any later failure leaves nothing for the next start to install.
    return fail_update(status, AppUpdateError::InstallError);
  }
  // Every refusal after unpacking has begun removes the partly written `unpacking` tree, so the
  // next attempt starts clean.
  auto refuse = [&](std::string_view why) {
    spdlog::warn("update package refused: {}", why);
    std::error_code ignored;
    stdfs::remove_all(staging.unpacking(), ignored);
    return fail_update(status, AppUpdateError::InstallError);
  };
  if (auto unpacked = unpack_archive(staging.archive(), staging.unpacking(), limits); !unpacked) {
    return refuse(unpacked.error().text);
  }
  // The same test as has_installable_update, made before the rename so that a package the
  // installer would reject never gets the name `extracted`.
  if (!is_regular_no_follow(staging.unpacking() / "app") || !is_folder_no_follow(staging.unpacking() / "static")) {
    return refuse("it lacks the executable app or the folder static");
  }
  std::error_code renamed;
  // Renaming the whole folder makes the package appear under `extracted` in one step.
  stdfs::rename(staging.unpacking(), staging.extracted(), renamed);
  if (renamed) return refuse("cannot move the unpacked package into place: " + renamed.message());
  record_step(status, "Extracted new resources...application will update on restart.", 1.0F);
  return {};
}

std::expected<void, AppUpdateError> run_update_extraction(const UpdateStaging& staging, std::string_view signer,
                                                          std::string_view triple, AppUpdateStatus& status,
                                                          const ExtractLimits& limits) {
  // Resetting first drops messages, percentage and error left by an earlier run.
  status = AppUpdateStatus{};
  auto outcome = extract_application_update(staging, signer, triple, &status, limits);
  if (!outcome) {
    std::error_code ignored;
    // Removing the whole staging folder also deletes the uploaded archive, so a failed package has
    // to be uploaded again.
    stdfs::remove_all(staging.dir, ignored);
    // For example, an InvalidArchitecture failure ends the messages with "Error: " plus to_string
    // of that variant, and the same value is stored in status.error.
    status.messages.push_back("Error: " + std::string(to_string(outcome.error())));
    status.error = outcome.error();
  }
  return outcome;
}

}  // namespace common::system::update
