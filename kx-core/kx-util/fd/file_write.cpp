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

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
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
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return std::unexpected(AtomicWriteError{AtomicWriteStage::CreateTemporary, last_error()});
  auto fail = [&](std::error_code code) {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(AtomicWriteError{AtomicWriteStage::Write, code});
  };
  if (::fchmod(file.get(), mode) != 0) return fail(last_error());
  if (auto written = write_all(file.get(), content); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(last_error());
  if (::close(file.release()) != 0) return fail(last_error());
  if (placement == Placement::Replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error());
    return {};
  }
  // Both refuse an existing target, so a file that appears meanwhile is never replaced. link()
  // works on every Linux file system with hard links; renameat2 covers those without.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return fail(last_error());
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return fail(last_error());
  return {};
}

}  // namespace kx_util::fd
