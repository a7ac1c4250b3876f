#pragma once

#include "kx-core/common/system/update_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common::system::update {

// The maker's signer text that an update package's comment must name. It is a setting
// (`deployment.update_signer`); this is its default.
inline constexpr std::string_view kDefaultUpdateSigner = "kestrix-update-signer1";

// The target triple of this build, architecture-vendor-system-environment.
std::string_view build_target_triple();

// Bounds for unpacking an update package: untrusted archives never fill the disk.
struct ExtractLimits {
  std::size_t max_entries = 20000;
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;  // 1 GiB unpacked
};

// The archive comment {"signer", "triple"}: a missing or unreadable comment or another signer is
// InvalidSignature, another triple InvalidArchitecture. Other keys are ignored; a repeated key
// makes the comment unreadable.
std::expected<void, AppUpdateError> check_update_comment(std::optional<std::string_view> comment,
                                                         std::string_view signer, std::string_view triple);

// Why an archive could not be opened or unpacked (for logs).
struct ArchiveProblem {
  std::string text;
};

// Reads the archive comment of a ZIP file; none when the archive has no comment.
std::expected<std::optional<std::string>, ArchiveProblem> read_archive_comment(const std::filesystem::path& zip_path);

// Unpacks every entry of the ZIP file into `destination`, which must not exist yet. The whole
// archive is checked before anything is written: entry names must be relative paths without
// ".." or "." components or empty components; symbolic links, special files, encrypted entries,
// unknown compression methods and repeated names are refused; the entry count and the total
// unpacked size are capped. File modes keep only the owner bits and the group/world read and
// execute bits. Stored, deflate, bzip2 and Zstandard (method 93) entries are read; every entry's
// size and CRC-32 are verified.
std::expected<void, ArchiveProblem> unpack_archive(const std::filesystem::path& zip_path,
                                                   const std::filesystem::path& destination,
                                                   const ExtractLimits& limits = {});

}  // namespace common::system::update
