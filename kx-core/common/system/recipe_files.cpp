/*
 * Reads the recipe's log and output files piece by piece for a client that polls them. The client
 * sends the sizes it has already seen. read_offset_file stats a file and returns the text past
 * that size together with the next size to ask for. update_user_recipe_file_data does this for the
 * requested log file and for the two output files. A file that does not exist gives no info and no
 * text rather than an error. Each user-facing entry checks the user name before any path is built
 * from it.
 */
#include "kx-core/common/system/recipe_files.h"

#include "kx-core/common/fs/files.h"
#include "kx-core/common/fs/text.h"
#include "kx-core/common/system/std_io_failure.h"

#include <sys/stat.h>

namespace common::system::settings::recipe {
namespace stdfs = std::filesystem;
namespace cerr = ::common::error;

std::uint64_t system_time_to_seconds(::common::fs::Timestamp time) {
  // floor rounds toward negative infinity, so -0.5 s becomes -1; that is clamped to 0 rather than
  // cast to a huge unsigned number.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<FileInfo> file_info_from_path(const stdfs::path& path) {
  struct stat st {};
  // stat follows links, and any failure, not only a missing file, gives none.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  if (path.has_filename()) info.name = ::common::fs::file_name_text(path);
  // The exact time is built first and then floored to seconds; for example, 100 s plus 900000000
  // ns gives 100.
  info.modified = system_time_to_seconds(::common::fs::Timestamp{std::chrono::seconds{st.st_mtim.tv_sec} +
                                                                  std::chrono::nanoseconds{st.st_mtim.tv_nsec}});
  return info;
}

cerr::Result<std::pair<std::optional<FileInfo>, std::optional<std::string>>> read_offset_file(const stdfs::path& path,
                                                                                              std::uint64_t offset) {
  std::pair<std::optional<FileInfo>, std::optional<std::string>> result;
  result.first = file_info_from_path(path);
  // A missing file answers (none, none), and the caller passes that on unchanged.
  if (!result.first) return result;
  // A file shorter than the offset was emptied since (a new run of the recipe): the answer gives
  // its length, so the next read starts there instead of waiting for the old offset to be passed.
  if (offset > result.first->size) {
    result.second = std::string{};
    return result;
  }
  auto bytes = ::common::fs::read_bytes_from(path, offset);
  if (!bytes) return std_io_failure(bytes.error());
  // An incomplete character at the end waits for the next read; cutting it off can only shrink.
  bytes->erase(bytes->size() - ::common::fs::incomplete_utf8_tail(*bytes));
  // The next offset counts only the bytes that were kept. For example, offset 10 and 7 bytes read,
  // the last 2 starting an unfinished character, gives 15, so those 2 bytes are read again next
  // time.
  result.first->size = offset + bytes->size();
  result.second = ::common::fs::to_utf8_lossy(*bytes);
  return result;
}

cerr::Result<UpdatedRecipeFileData> update_user_recipe_file_data(const SystemSettings& settings, std::string_view user,
                                                                 const RecipeFileData& request) {
  // The user name becomes a path component, so a name that is not one plain file name is refused
  // before any path is built.
  if (!::common::fs::is_plain_file_name(user)) {
    return std_io_failure(::common::fs::make_error_code(::common::fs::Error::InvalidName));
  }
  UpdatedRecipeFileData answer;
  // A log is read only when the request names one. A name that resolves outside the user's log
  // folder is an error.
  if (request.log && request.log->name) {
    auto path = ::common::fs::confined_path(settings.user_logs_path(user), *request.log->name);
    if (!path) return std_io_failure(path.error());
    auto read = read_offset_file(*path, request.log->size);
    // The first failing read ends the whole call, and results already gathered are discarded.
    if (!read) return std::unexpected(read.error());
    answer.data.log = read->first;
    answer.log = read->second;
  }
  // The output files have fixed paths, so only the presence of the entry matters; its name is not
  // used.
  if (request.stdout_info) {
    auto read = read_offset_file(settings.user_recipe_stdout_file(user), request.stdout_info->size);
    if (!read) return std::unexpected(read.error());
    answer.data.stdout_info = read->first;
    answer.stdout_text = read->second;
  }
  if (request.stderr_info) {
    auto read = read_offset_file(settings.user_recipe_stderr_file(user), request.stderr_info->size);
    if (!read) return std::unexpected(read.error());
    answer.data.stderr_info = read->first;
    answer.stderr_text = read->second;
  }
  return answer;
}

cerr::Result<std::optional<std::string>> read_user_recipe_stderr(const SystemSettings& settings, std::string_view user) {
  if (!::common::fs::is_plain_file_name(user)) {
    return std_io_failure(::common::fs::make_error_code(::common::fs::Error::InvalidName));
  }
  // Reading from offset 0 returns the whole file; the file info that comes back is dropped.
  auto read = read_offset_file(settings.user_recipe_stderr_file(user), 0);
  if (!read) return std::unexpected(read.error());
  return read->second;
}

cerr::Result<std::vector<::common::fs::FileInfo>> get_user_log_files(const SystemSettings& settings,
                                                                     std::string_view user) {
  if (!::common::fs::is_plain_file_name(user)) {
    return std_io_failure(::common::fs::make_error_code(::common::fs::Error::InvalidName));
  }
  auto files = ::common::fs::find_files_in_directory(settings.user_logs_path(user), std::string(user));
  if (!files) return std_io_failure(files.error());
  return std::move(*files);
}

}  // namespace common::system::settings::recipe
