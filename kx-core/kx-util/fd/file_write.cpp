/*
 * Writes a file so that readers see either the old content or the complete new content.
 * write_file_atomically follows any chain of links to the real destination and writes a hidden
 * temporary file beside it. It then flushes and closes the temporary and moves it into place, by
 * rename for Replace or by link, falling back to renameat2, otherwise. The folder is flushed last.
 */
#include "kx-core/kx-util/fd/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "kx-core/kx-util/fd/unique_fd.h"

namespace kx_util::fd {
namespace {

// Reads errno at the moment of the call, so it must run straight after the failing system call.
std::error_code last_error() { return {errno, std::system_category()}; }

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// The file a write to `target` must replace: `target` itself, or where its links lead.
std::expected<std::filesystem::path, std::error_code> follow_links(const std::filesystem::path& target) {
  std::filesystem::path current = target;
  // A relative link target is resolved against the link's own folder, so /etc/a -> b leads to
  // /etc/b.
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;  // nothing there yet: the write creates it
      return std::unexpected(last_error());
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (links == kMaxLinks) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

std::error_code sync_folder(const std::filesystem::path& dir) {
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || ::fsync(folder.get()) != 0) return last_error();
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked for, so the loop resumes where it stopped. EINTR
    // retries without advancing.
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view content, mode_t mode,
                                                            Placement placement) {
  const auto resolved = follow_links(target);
  if (!resolved) return std::unexpected(AtomicWriteError{AtomicWriteStage::CreateTemporary, resolved.error()});
  const std::filesystem::path& destination = *resolved;
  std::filesystem::path dir = destination.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary sits in the destination's folder, which keeps the rename within one file system.
  // mkostemp fills in the six X characters.
  std::string temp_name = ".";
  temp_name.append(destination.filename().string()).append(".XXXXXX");
  std::string temp = (dir / temp_name).string();
  UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return std::unexpected(AtomicWriteError{AtomicWriteStage::CreateTemporary, last_error()});
  // Closes and removes the temporary, so a failure at any later step leaves the target as it was.
  auto fail = [&](std::error_code code) {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(AtomicWriteError{AtomicWriteStage::Write, code});
  };
  // mkostemp creates the file with mode 0600, so the requested mode is applied before any content
  // is written.
  if (::fchmod(file.get(), mode) != 0) return fail(last_error());
  if (auto written = write_all(file.get(), content); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(last_error());
  // Releasing the descriptor lets this call check close's result without a second close later.
  if (::close(file.release()) != 0) return fail(last_error());
  const auto placed = [&]() -> std::expected<void, AtomicWriteError> {
    if (auto synced = sync_folder(dir)) return std::unexpected(AtomicWriteError{AtomicWriteStage::SyncFolder, synced});
    return {};
  };
  if (placement == Placement::Replace) {
    if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(last_error());
    return placed();
  }
  // Both refuse an existing target, so a file that appears meanwhile is never replaced. link()
  // works on every Linux file system with hard links; renameat2 covers those without.
  if (::link(temp.c_str(), destination.c_str()) == 0) {
    ::unlink(temp.c_str());
    return placed();
  }
  // Only a file system that refuses hard links moves on to renameat2; EEXIST and every other error
  // end the write.
  if (errno != EPERM && errno != EOPNOTSUPP) return fail(last_error());
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) return fail(last_error());
  return placed();
}

}  // namespace kx_util::fd
