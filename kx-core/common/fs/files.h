#pragma once

#include "kx-core/common/fs/error.h"
#include "kx-core/common/fs/file_info.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// Small file services shared by the settings writer, the recipe and library operations, the
// self-update and the python package upload. Failures are the operating system's error codes
// (or common::fs::Error inside one); callers that report the common error wrap them as StdIo.
namespace common::fs {

template <typename T>
using IoResult = std::expected<T, std::error_code>;

// Creates (0666 less the umask) or empties the file and writes all the bytes.
IoResult<void> write_to_file(const std::filesystem::path& path, std::string_view bytes);

// A missing path succeeds; a regular file is removed; anything else is NotAFile.
IoResult<void> delete_file(const std::filesystem::path& path);

// A missing path succeeds; a folder is removed with its content; anything else is NotADirectory.
IoResult<void> delete_dir(const std::filesystem::path& path);

// Removes each path in order (a missing one fails); the first failure ends the operation with
// the earlier removals done. Gives the removed paths.
IoResult<std::vector<std::filesystem::path>> delete_files(const std::vector<std::filesystem::path>& paths);

// Copies one regular file without following a link at either end; whatever stands at `to` (a
// file or a link) is replaced, never written through. Both ends are opened close-on-exec.
IoResult<void> copy_file_no_follow(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the top-level folder "static" of `source` into `destination` (creating it), replacing
// files that exist. Symbolic links are never followed, neither in the source nor in the
// destination: links and special files in the source are skipped.
IoResult<void> copy_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                        bool overwrite);

// The file's content from byte `offset` to its end; not valid UTF-8 is an error
// (std::errc::illegal_byte_sequence). An offset past the end gives an empty text.
IoResult<std::string> read_file_from_seek(const std::filesystem::path& path, std::uint64_t offset);

// The raw bytes from `offset` to the end (empty when the offset is past the end).
IoResult<std::string> read_bytes_from(const std::filesystem::path& path, std::uint64_t offset);

// The whole file as UTF-8 text and its file name.
IoResult<std::pair<std::string, std::string>> read_file_content_and_filename(const std::filesystem::path& path);

// The regular files directly in `folder` (links and folders skipped), with canonical paths.
IoResult<std::vector<FileInfo>> find_files_in_directory(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& user_id);

// The folder as a tree; links and special files are left out, links are never followed.
IoResult<DirectoryInfo> get_directory_hierarchy(const std::filesystem::path& folder);

// Drops children whose extension (".pyc") or whole name is excluded, recursively.
DirectoryInfo filter_directory_info(DirectoryInfo info, const std::vector<std::string>& excluded_extensions,
                                    const std::vector<std::string>& excluded_names);

struct StatusEntry {
  std::filesystem::path path;
  Timestamp modified;
};

// The entry with the strictly latest modification time; equal times keep the earlier entry.
std::optional<StatusEntry> find_newest_file(const std::vector<StatusEntry>& entries);

// The modification time of `path` (links followed when `follow_links`).
IoResult<Timestamp> modification_time(const std::filesystem::path& path, bool follow_links = true);

// `name` joined to `folder` when it stays inside it: a relative path without "..", without NUL
// and not empty, whose resolved form (links resolved as far as the path exists) lies inside the
// resolved folder. Otherwise InvalidName.
IoResult<std::filesystem::path> confined_path(const std::filesystem::path& folder, std::string_view name);

// True when `path` is a single plain file name (no folder separator, not "." or "..", no NUL).
bool is_plain_file_name(std::string_view name);

}  // namespace common::fs
