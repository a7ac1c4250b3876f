#include "kx-core/common/system/update_extract.h"

#include "kx-core/common/fs/files.h"

#include <spdlog/spdlog.h>

#include <sys/stat.h>

namespace common::system::update {
namespace stdfs = std::filesystem;
namespace {

void record(AppUpdateStatus* status, std::string message, float pct_done) {
  if (status == nullptr) return;
  status->messages.push_back(std::move(message));
  status->pct_done = pct_done;
}

std::unexpected<AppUpdateError> fail(AppUpdateStatus* status, AppUpdateError error) {
  if (status != nullptr) status->error = error;
  return std::unexpected(error);
}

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
  if (!is_regular_no_follow(staging.archive())) {
    record(status, "Error: update package not found", status ? status->pct_done : 0.0F);
    return fail(status, AppUpdateError::ArchiveNotFound);
  }
  record(status, "Extracting update files...", 0.35F);

  const auto comment = read_archive_comment(staging.archive());
  if (!comment) {
    spdlog::warn("update package unreadable: {}", comment.error().text);
    return fail(status, AppUpdateError::ArchiveNotFound);
  }
  if (auto valid = check_update_comment(*comment ? std::optional<std::string_view>(**comment) : std::nullopt,
                                        signer, triple);
      !valid) {
    return fail(status, valid.error());
  }
  record(status, "Verified update contents...", 0.65F);

  // A leftover unpacked tree from an earlier attempt is replaced, never merged.
  if (!fs::delete_dir(staging.extracted())) return fail(status, AppUpdateError::InstallError);
  if (auto unpacked = unpack_archive(staging.archive(), staging.extracted(), limits); !unpacked) {
    spdlog::warn("update package refused: {}", unpacked.error().text);
    return fail(status, AppUpdateError::InstallError);
  }
  if (!is_regular_no_follow(staging.extracted() / "app") || !is_folder_no_follow(staging.extracted() / "static")) {
    spdlog::warn("update package refused: it lacks the executable app or the folder static");
    return fail(status, AppUpdateError::InstallError);
  }
  record(status, "Extracted new resources...application will update on restart.", 1.0F);
  return {};
}

std::expected<void, AppUpdateError> run_update_extraction(const UpdateStaging& staging, std::string_view signer,
                                                          std::string_view triple, AppUpdateStatus& status,
                                                          const ExtractLimits& limits) {
  status = AppUpdateStatus{};
  auto outcome = extract_application_update(staging, signer, triple, &status, limits);
  if (!outcome) {
    std::error_code ignored;
    stdfs::remove_all(staging.dir, ignored);
    status.messages.push_back("Error: " + std::string(to_string(outcome.error())));
    status.error = outcome.error();
  }
  return outcome;
}

}  // namespace common::system::update
