/*
 * Manages the recipe library folder local/lib. It lists the folder's tree without Python bytecode,
 * appends uploaded bytes to files inside it, and deletes either all of it or listed entries. Each
 * name that comes from outside passes through confined_path before it is used. Deletion first
 * turns a path written inside the library into a relative one with relative_inside.
 */
#include "kx-core/common/system/recipe_library.h"

#include "kx-core/common/fs/files.h"
#include "kx-core/common/system/std_io_failure.h"
#include "kx-core/kx-util/fd/file_write.h"
#include "kx-core/kx-util/fd/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace common::system::settings::recipe {
namespace stdfs = std::filesystem;
namespace cerr = ::common::error;
namespace {

// The part of `path` below `lib` when `path` is written as a path inside it; none otherwise.
std::optional<std::string> relative_inside(const stdfs::path& lib, const stdfs::path& path) {
  // Each component of lib must equal the component of path at the same position. What follows in
  // path becomes the relative part, and a path equal to lib gives none.
  auto l = lib.begin();
  auto p = path.begin();
  for (; l != lib.end(); ++l, ++p) {
    if (l->empty()) continue;
    if (p == path.end() || *p != *l) return std::nullopt;
  }
  stdfs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  if (rest.empty()) return std::nullopt;
  return rest.string();
}

}  // namespace

cerr::Result<::common::fs::DirectoryInfo> get_local_lib_hierarchy(const SystemSettings& settings) {
  auto tree = ::common::fs::get_directory_hierarchy(settings.local_lib_path());
  if (!tree) return std_io_failure(tree.error());
  return ::common::fs::filter_directory_info(std::move(*tree), {".pyc"}, {"__pycache__"});
}

cerr::Result<void> write_file_to_local_lib(const SystemSettings& settings, std::string_view relative,
                                           std::string_view bytes) {
  // A relative name that leaves the library folder is refused here, before any folder is created.
  auto target = ::common::fs::confined_path(settings.local_lib_path(), relative);
  if (!target) return std_io_failure(target.error());
  std::error_code ec;
  if (target->has_parent_path()) {
    stdfs::create_directories(target->parent_path(), ec);
    if (ec) return std_io_failure(ec);
  }
  // O_APPEND lets an upload arrive over several calls, each one adding to the end. O_NOFOLLOW
  // refuses a link in the final component rather than writing through it. O_CLOEXEC keeps the
  // descriptor out of child processes.
  kx_util::fd::UniqueFd file(::open(target->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return std_io_failure({errno, std::system_category()});
  if (auto written = kx_util::fd::write_all(file.get(), bytes); !written) return std_io_failure(written.error());
  // Closing is checked because a write error can first show up on close. release hands the
  // descriptor over so UniqueFd does not close it a second time.
  if (::close(file.release()) != 0) return std_io_failure({errno, std::system_category()});
  return {};
}

cerr::Result<void> delete_from_local_lib(const SystemSettings& settings, bool all,
                                         const std::optional<std::vector<std::string>>& paths) {
  const auto lib = settings.local_lib_path();
  if (all) {
    std::error_code ec;
    // remove_all on a missing folder is not an error, so deleting everything twice succeeds.
    stdfs::remove_all(lib, ec);
    if (ec) return std_io_failure(ec);
    return {};
  }
  // With neither `all` nor a list there is nothing to do.
  if (!paths) return {};
  for (const auto& text : *paths) {
    const auto relative = relative_inside(lib, stdfs::path(text));
    if (!relative) continue;
    // Names climbing out with ".." or through a link are outside and skipped like any other.
    auto target = ::common::fs::confined_path(lib, *relative);
    if (!target) continue;
    struct stat st {};
    // lstat, not stat, so a link is seen as a link and removed itself rather than its target. An
    // entry that is already gone is skipped.
    if (::lstat(target->c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std_io_failure({errno, std::system_category()});
    }
    const auto removed = S_ISDIR(st.st_mode) ? ::common::fs::delete_dir(*target)
                         : S_ISLNK(st.st_mode)
                             ? (::unlink(target->c_str()) == 0
                                    ? ::common::fs::IoResult<void>{}
                                    : ::common::fs::IoResult<void>{std::unexpected(std::error_code(errno, std::system_category()))})
                             : ::common::fs::delete_file(*target);
    // The first failed removal stops the loop, and entries removed before it stay removed.
    if (!removed) return std_io_failure(removed.error());
  }
  return {};
}

}  // namespace common::system::settings::recipe
