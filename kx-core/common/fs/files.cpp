/*
 * Carries out file operations with POSIX calls and std::filesystem and returns IoResult, holding
 * errno codes or common::fs::Error codes made by make_error_code. Copying and listing read each
 * entry with symlink_status, so links are neither followed nor copied. copy_file_no_follow removes
 * whatever stands at the target before creating it with O_EXCL. The listers fill FileInfo and
 * DirectoryInfo, which filter_directory_info prunes by extension or whole name.
 */
#include "kx-core/common/fs/files.h"

#include "kx-core/common/fs/text.h"
#include "kx-core/kx-util/fd/file_write.h"
#include "kx-core/kx-util/fd/unique_fd.h"
#include "kx-core/kx-util/time/time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace common::fs {
namespace stdfs = std::filesystem;
namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

using kx_util::fd::UniqueFd;

using kx_util::fd::write_all;

// Adds the nanoseconds to the whole seconds: tv_sec 10 with tv_nsec 500000000 gives 10.5 s.
Timestamp to_timestamp(const struct timespec& ts) {
  return Timestamp{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}


// Recursive copy behind copy_dir. A link already at `to` is unlinked, so nothing is written where
// it points; an existing folder is reused, so same-named files are replaced and others stay.
IoResult<void> copy_tree_no_follow(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  const auto target = stdfs::symlink_status(to, ec);
  if (!ec && stdfs::is_symlink(target)) {
    if (::unlink(to.c_str()) != 0) return std::unexpected(last_error());
  }
  // The error this status call sets for a missing target is overwritten by create_directory, which
  // clears ec on success.
  if (!stdfs::is_directory(stdfs::symlink_status(to, ec))) {
    stdfs::create_directory(to, ec);
    if (ec) return std::unexpected(ec);
  }
  stdfs::directory_iterator it(from, ec), end;
  if (ec) return std::unexpected(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    const auto dest = to / it->path().filename();
    if (stdfs::is_directory(status)) {
      if (auto r = copy_tree_no_follow(it->path(), dest); !r) return r;
    } else if (stdfs::is_regular_file(status)) {
      if (auto r = copy_file_no_follow(it->path(), dest); !r) return r;
    }
    // links and special files are not copied
  }
  // An increment failure can also end the loop, so ec is checked once more here.
  if (ec) return std::unexpected(ec);
  return {};
}

// Takes the text from the last dot: "a.tar.gz" gives ".gz". No dot, or only a leading one as in
// ".bashrc", gives empty, which never matches an excluded extension.
std::string extension_with_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

// Removes `path` (a folder with its content, links inside not followed) when it is of `kind`;
// nothing there is success, anything else there is `wrong_kind`.
IoResult<void> remove_if_kind(const stdfs::path& path, stdfs::file_type kind, Error wrong_kind) {
  std::error_code ec;
  // status follows links, so a link is judged by its target's kind; remove_all then deletes the
  // link itself, not the target. A dangling link reads as nothing there and is left.
  const auto status = stdfs::status(path, ec);
  if (ec || !stdfs::exists(status)) {
    // A path through something that is not a folder names nothing either.
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return {};
    return std::unexpected(ec);
  }
  // A folder given to delete_file, or a file given to delete_dir, fails with that Error and
  // removes nothing.
  if (status.type() != kind) return std::unexpected(make_error_code(wrong_kind));
  stdfs::remove_all(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace

IoResult<void> copy_file_no_follow(const stdfs::path& from, const stdfs::path& to) {
  // O_NOFOLLOW makes this open fail when `from` is itself a link; fstat then supplies the
  // permission bits for the copy.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  // Whatever stands at the target (a file or a link) is replaced, never written through.
  std::error_code ec;
  const auto target = stdfs::symlink_status(to, ec);
  if (!ec && stdfs::exists(target)) {
    // A folder at `to` is never removed; the copy fails instead.
    if (stdfs::is_directory(target)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (::unlink(to.c_str()) != 0) return std::unexpected(last_error());
  }
  // O_EXCL with O_NOFOLLOW fails if anything appeared at `to` after the unlink rather than writing
  // into it. The mode keeps the source's bits minus group and other write, e.g. 0775 becomes 0755,
  // before the umask applies.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                st.st_mode & 0777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)));
  if (out.get() < 0) return std::unexpected(last_error());
  std::string buffer(64000, '\0');
  while (true) {
    const auto got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    if (auto r = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))); !r) return r;
  }
  return {};
}

IoResult<void> write_to_file(const stdfs::path& path, std::string_view bytes) {
  // O_TRUNC empties an existing file first, so a write that fails partway leaves only the bytes
  // written so far.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(last_error());
  return write_all(fd.get(), bytes);
}

IoResult<void> delete_file(const stdfs::path& path) {
  return remove_if_kind(path, stdfs::file_type::regular, Error::NotAFile);
}

IoResult<void> delete_dir(const stdfs::path& path) {
  return remove_if_kind(path, stdfs::file_type::directory, Error::NotADirectory);
}

// unlink refuses folders and fails on a missing path; on success the list equals the input, in the
// same order.
IoResult<std::vector<stdfs::path>> delete_files(const std::vector<stdfs::path>& paths) {
  std::vector<stdfs::path> removed;
  for (const auto& path : paths) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    removed.push_back(path);
  }
  return removed;
}

// Only the top-level entry named "static" is copied; every other entry of source is ignored.
IoResult<void> copy_dir(const stdfs::path& source, const stdfs::path& destination, bool overwrite) {
  std::error_code ec;
  const auto status = stdfs::status(source, ec);
  // The status error for a missing source is not passed on; it is reported as DoesNotExist.
  if (!stdfs::exists(status)) return std::unexpected(make_error_code(Error::DoesNotExist));
  if (!stdfs::is_directory(status)) return std::unexpected(make_error_code(Error::NotADirectory));
  // symlink_status counts a link at destination as present, even a dangling one.
  if (stdfs::exists(stdfs::symlink_status(destination, ec)) && !overwrite) {
    return std::unexpected(std::make_error_code(std::errc::file_exists));
  }
  // Only the file-system root has no parent; a relative name's parent is the working folder.
  if (destination.has_root_path() && destination == destination.root_path()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Succeeds when destination is already a folder, which the overwrite case needs.
  stdfs::create_directories(destination, ec);
  if (ec) return std::unexpected(ec);

  stdfs::directory_iterator it(source, ec), end;
  if (ec) return std::unexpected(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    // Scanning the entries instead of testing source/"static" lets a link named static be seen and
    // then skipped by its own status.
    if (it->path().filename() != "static") continue;
    const auto entry_status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (!stdfs::is_directory(entry_status)) continue;
    if (auto r = copy_tree_no_follow(it->path(), destination / "static"); !r) return r;
  }
  if (ec) return std::unexpected(ec);
  return {};
}

IoResult<std::string> read_bytes_from(const stdfs::path& path, std::uint64_t offset) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::string bytes;
  std::string buffer(65536, '\0');
  // off_t is signed, so the offset is capped at INT64_MAX; a larger offset still reads from past
  // the end and gives empty bytes.
  auto position = static_cast<off_t>(std::min<std::uint64_t>(offset, static_cast<std::uint64_t>(INT64_MAX)));
  while (true) {
    // pread at an explicit position leaves the descriptor offset alone; the loop reads on until
    // pread returns 0, taking in growth that happens during the read.
    const auto got = ::pread(fd.get(), buffer.data(), buffer.size(), position);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    position += got;
  }
  return bytes;
}

IoResult<std::string> read_file_from_seek(const stdfs::path& path, std::uint64_t offset) {
  auto bytes = read_bytes_from(path, offset);
  if (!bytes) return bytes;
  // The whole read is checked, so an offset landing inside a multibyte sequence fails with
  // illegal_byte_sequence.
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return bytes;
}

IoResult<std::pair<std::string, std::string>> read_file_content_and_filename(const stdfs::path& path) {
  auto content = read_file_from_seek(path, 0);
  if (!content) return std::unexpected(content.error());
  return std::pair{std::move(*content), file_name_text(path)};
}

IoResult<Timestamp> modification_time(const stdfs::path& path, bool follow_links) {
  struct stat st {};
  // lstat reports a link's own time rather than its target's.
  const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::unexpected(last_error());
  return to_timestamp(st.st_mtim);
}

IoResult<std::vector<FileInfo>> find_files_in_directory(const stdfs::path& folder,
                                                        const std::optional<std::string>& user_id) {
  std::vector<FileInfo> files;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec), end;
  if (ec) return std::unexpected(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (!stdfs::is_regular_file(status)) continue;
    auto modified = modification_time(it->path(), false);
    if (!modified) return std::unexpected(modified.error());
    // canonical fails if the entry vanished after it was listed, and that failure ends the whole
    // listing.
    auto canonical = stdfs::canonical(it->path(), ec);
    if (ec) return std::unexpected(ec);
    files.push_back({file_name_text(it->path()), *modified, std::move(canonical), user_id});
  }
  if (ec) return std::unexpected(ec);
  return files;
}

// The first failure anywhere in the tree ends the call. File children keep the path as iterated,
// not canonical, and no user_id; each folder's timestamp is taken after its children are read.
IoResult<DirectoryInfo> get_directory_hierarchy(const stdfs::path& folder) {
  std::vector<DirectoryInfo> children;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec), end;
  if (ec) return std::unexpected(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (stdfs::is_directory(status)) {
      auto child = get_directory_hierarchy(it->path());
      if (!child) return child;
      children.push_back(std::move(*child));
    } else if (stdfs::is_regular_file(status)) {
      auto modified = modification_time(it->path(), false);
      if (!modified) return std::unexpected(modified.error());
      children.push_back({file_name_text(it->path()), *modified, it->path(), std::nullopt, std::nullopt});
    }
  }
  if (ec) return std::unexpected(ec);
  return DirectoryInfo{file_name_text(folder), kx_util::time::now(), folder, std::nullopt, std::move(children)};
}

// Takes info by value and moves the children out, so the caller's tree is untouched. A file node
// comes back unchanged, and the root's own name is never tested.
DirectoryInfo filter_directory_info(DirectoryInfo info, const std::vector<std::string>& excluded_extensions,
                                    const std::vector<std::string>& excluded_names) {
  if (!info.children) return info;
  std::vector<DirectoryInfo> kept;
  for (auto& child : *info.children) {
    const auto extension = extension_with_dot(child.name);
    // Matching is exact with the dot and case: ".pyc" drops "a.pyc" but keeps "a.PYC".
    if (!extension.empty() &&
        std::find(excluded_extensions.begin(), excluded_extensions.end(), extension) != excluded_extensions.end()) {
      continue;
    }
    if (std::find(excluded_names.begin(), excluded_names.end(), child.name) != excluded_names.end()) continue;
    kept.push_back(filter_directory_info(std::move(child), excluded_extensions, excluded_names));
  }
  info.children = std::move(kept);
  return info;
}

// Strict > keeps the first of equal times: for times 5, 7, 7 the entry at index 1 wins.
std::optional<StatusEntry> find_newest_file(const std::vector<StatusEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  const StatusEntry* best = &entries.front();
  for (const auto& entry : entries) {
    if (entry.modified > best->modified) best = &entry;
  }
  return *best;
}

bool is_plain_file_name(std::string_view name) {
  // A check of the string only: "a/b" fails, while "..." and ".hidden" pass.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

IoResult<stdfs::path> confined_path(const stdfs::path& folder, std::string_view name) {
  const auto invalid = std::unexpected(make_error_code(Error::InvalidName));
  if (name.empty() || name.find('\0') != std::string_view::npos) return invalid;
  const stdfs::path relative{std::string(name)};
  // Lexical checks come first, so absolute names and any ".." part are refused before the file
  // system is consulted.
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return invalid;
  for (const auto& part : relative) {
    if (part == "..") return invalid;
  }
  const auto joined = folder / relative;
  std::error_code ec;
  // weakly_canonical resolves links as far as the path exists, so a link inside folder that points
  // outside resolves to a place outside base.
  const auto base = stdfs::weakly_canonical(folder, ec);
  if (ec) return std::unexpected(ec);
  const auto resolved = stdfs::weakly_canonical(joined, ec);
  if (ec) return std::unexpected(ec);
  const auto inside = resolved.lexically_relative(base);
  // Name "." resolves to folder itself and gives "."; a link to a place outside gives a path
  // starting with "..". Both are refused.
  if (inside.empty() || inside == "." || *inside.begin() == "..") return invalid;
  // The joined path, not the resolved one, is returned, so later use resolves its links again.
  return joined;
}

}  // namespace common::fs
