/*
 * Finds, reads, parses and writes the settings file. A read searches upward from a start folder
 * for a regular file of the settings name, opens it, reads it whole up to a size cap, checks that
 * it is UTF-8 and hands the text to parse. When that search finds nothing, the file in the
 * application folder, derived from the executable folder, is tried instead. A write renders TOML
 * and replaces or only creates the file through an atomic write with mode 0600. The start-up path
 * joins the two: a missing file makes it write the defaults into the application folder, and a
 * file that appeared there meanwhile is read instead.
 */
#include "kx-core/common/system/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "kx-core/common/system/settings_log.h"
#include "kx-core/common/system/settings_toml_writer.h"
#include "kx-core/common/fs/text.h"
#include "kx-core/kx-util/fd/file_write.h"

namespace common::system::toml {

namespace {

// The settings file is small; anything larger is not a settings file and is not loaded whole.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;

// Reads to end of file in 8 KiB chunks and retries a read interrupted by a signal. The size test
// runs before the append, so content never passes kMaxSettingsBytes. A file of exactly 16 MiB is
// accepted, and one byte more is refused as InvalidData.
std::expected<std::string, IoError> read_all(int fd, const std::filesystem::path& path) {
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno, path.string()));
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > kMaxSettingsBytes) {
      return std::unexpected(IoError{IoErrorKind::InvalidData, path.string() + ": file too large"});
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<SystemSettings, IoError> read_found(const FoundFile& file) {
  auto content = read_all(file.fd.get(), file.path);
  if (!content) return std::unexpected(content.error());
  // Text that is not UTF-8 is refused here as InvalidData before the parser sees it, and unlike
  // read errors this message carries no path.
  if (!fs::is_valid_utf8(*content)) {
    return std::unexpected(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"});
  }
  // Syntax and shape errors come back from parse as kind Other, so only NotFound drives the
  // fallback and creation steps further down.
  return parse(*content);
}

// O_CLOEXEC keeps the descriptor from being inherited across exec, and the descriptor is handed to
// UniqueFd inside the returned FoundFile.
std::expected<FoundFile, IoError> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno, path.string()));
  return FoundFile{path, kx_util::fd::UniqueFd(fd)};
}

}  // namespace


// Walks from dir through parent_path until the parent is empty or equal to itself, which is the
// case at the root. For dir "/a/b" it checks /a/b, /a and /, then ends with NotFound. A relative
// dir "a/b" checks "a/b" and "a" and then stops, because the parent of "a" is empty.
std::expected<std::filesystem::path, IoError> find(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::path current = dir;
  while (true) {
    std::filesystem::path candidate = current / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode)) return candidate;
    } else if (errno != ENOENT) {
      return std::unexpected(io_error_from_errno(errno, candidate.string()));
    }
    std::filesystem::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    current = std::move(parent);
  }
  return std::unexpected(IoError{IoErrorKind::NotFound, "path not found"});
}

// Searching and opening are separate steps, so a file removed in between yields the open's error
// rather than NotFound.
std::expected<FoundFile, IoError> Finder::find_from(const std::filesystem::path& start_dir, std::string_view name) {
  auto path = toml::find(start_dir, name);
  if (!path) return std::unexpected(path.error());
  return open_for_reading(*path);
}

std::expected<FoundFile, IoError> Finder::find(std::string_view name) {
  std::error_code ec;
  // The error_code overload does not throw, and its value is converted like an errno.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(io_error_from_errno(ec.value(), "working directory"));
  return find_from(cwd, name);
}

std::expected<SystemSettings, IoError> read_from(const std::filesystem::path& start_dir) {
  auto file = Finder::find_from(start_dir, kSettingsFileName);
  if (!file) return std::unexpected(file.error());
  return read_found(*file);
}

std::expected<SystemSettings, IoError> read() {
  auto file = Finder::find(kSettingsFileName);
  if (!file) return std::unexpected(file.error());
  return read_found(*file);
}

// Opens exactly the given path with no upward search, and then follows the same read, UTF-8 check
// and parse steps.
std::expected<SystemSettings, IoError> read_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  return read_found(*file);
}

}  // namespace common::system::toml

namespace common::system {

namespace {

// The settings file holds the session key: it is written with mode 0600, never in pieces, and
// with `replace` false only where no file exists yet.
std::expected<void, IoError> write_atomically(const std::filesystem::path& target, std::string_view content,
                                              bool replace) {
  // Placement::OnlyIfAbsent fails when the target exists, which the start-up path sees as an
  // AlreadyExists IoError.
  auto written = kx_util::fd::write_file_atomically(
      target, content, 0600, replace ? kx_util::fd::Placement::Replace : kx_util::fd::Placement::OnlyIfAbsent);
  if (written) return {};
  // A failure to create the temporary file names the target's folder, which is "." for a bare file
  // name such as "settings.toml". Every later stage names the target itself.
  const bool no_temporary = written.error().stage == kx_util::fd::AtomicWriteStage::CreateTemporary;
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  return std::unexpected(io_error_from_errno(written.error().code.value(), (no_temporary ? dir : target).string()));
}

// A failed write inside this file: the TOML writer refused a value (nothing was touched), or the
// file system refused the write (the I/O error tells whether the file already existed).
enum class SettingsErrorKind { TomlSer, StdIo };

struct SettingsError {
  SettingsErrorKind kind = SettingsErrorKind::StdIo;
  std::string message;
  IoError io;

  static SettingsError toml_ser(std::string message) { return {SettingsErrorKind::TomlSer, std::move(message), {}}; }
  static SettingsError std_io(IoError error) {
    std::string text = error.message;
    return {SettingsErrorKind::StdIo, std::move(text), std::move(error)};
  }
};

// An IoError without an OS code becomes ENOENT for NotFound and EIO for any other kind, so callers
// always get a std::error_code. For example, a NotFound with os_error 0 maps to ENOENT.
common::error::Error to_common(const SettingsError& error) {
  if (error.kind == SettingsErrorKind::TomlSer) return common::error::TomlSer{error.message};
  const int code = error.io.os_error != 0 ? error.io.os_error
                   : error.io.kind == IoErrorKind::NotFound ? ENOENT
                                                            : EIO;
  return common::error::StdIo{std::error_code(code, std::generic_category())};
}

std::expected<void, SettingsError> write_settings(const SystemSettings& settings, const std::filesystem::path& file,
                                                  bool replace) {
  // The text is rendered before anything on disk is touched, so a TomlSer failure leaves any
  // existing file as it was.
  auto text = render_toml(settings);
  if (!text) return std::unexpected(SettingsError::toml_ser(text.error()));
  auto written = write_atomically(file, *text, replace);
  if (!written) return std::unexpected(SettingsError::std_io(written.error()));
  return {};
}

}  // namespace

// Always replaces an existing file at that path.
common::error::Result<void> SystemSettings::write_to(const std::filesystem::path& file) const {
  auto written = write_settings(*this, file, true);
  if (!written) return std::unexpected(to_common(written.error()));
  return {};
}

// The target is derived from app_root(), which need not be the file that a search from the working
// folder found.
common::error::Result<void> SystemSettings::write() const {
  return write_to(app_root() / kSettingsFileName);
}

namespace {

// The application folder's settings.toml, looked at when the search from the working folder
// found nothing: start-up reads (or creates) that file then, so later reads must find it too.
std::expected<SystemSettings, IoError> read_in_app_dir(IoError not_found,
                                                       const std::expected<std::filesystem::path, IoError>& exe_dir) {
  // Without an executable folder there is nowhere else to look, so the caller gets the original
  // not-found error.
  if (!exe_dir) return std::unexpected(std::move(not_found));
  // The folder comes from the defaults, because no settings file was found to supply one.
  const std::filesystem::path file = app_root_for(SystemSettings::defaults(), *exe_dir) / kSettingsFileName;
  // Only a regular file counts, as in the search.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::unexpected(std::move(not_found));
    return std::unexpected(io_error_from_errno(errno, file.string()));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::move(not_found));
  // read_file opens the path again, so a file changed after the stat surfaces as the open's or the
  // parser's error.
  return toml::read_file(file);
}

std::expected<SystemSettings, IoError> read_from_working_dir(const std::expected<std::filesystem::path, IoError>& exe_dir) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // A working directory that no longer exists is a search that found nothing.
  if (ec) return read_in_app_dir(io_error_from_errno(ec.value(), "working directory"), exe_dir);
  return read_settings_file(cwd, exe_dir);
}

}  // namespace

std::expected<SystemSettings, IoError> read_settings_file(const std::filesystem::path& start_dir,
                                                          const std::expected<std::filesystem::path, IoError>& exe_dir) {
  // Only NotFound falls through to the application folder. A found file that fails to parse is
  // returned as an error even when a valid file sits in the application folder.
  auto found = toml::read_from(start_dir);
  if (found || found.error().kind != IoErrorKind::NotFound) return found;
  return read_in_app_dir(std::move(found.error()), exe_dir);
}

// Never fails. Any error, including not-found, is logged and the defaults are returned, and no
// file is created.
SystemSettings read_or_defaults_from(const std::filesystem::path& start_dir,
                                     const std::expected<std::filesystem::path, IoError>& exe_dir) {
  auto settings = read_settings_file(start_dir, exe_dir);
  if (settings) return std::move(*settings);
  log_settings_error("Invalid settings.toml file: ", settings.error());
  return SystemSettings::defaults();
}

// Searches from the working folder, falling back to the application folder, and logs and returns
// the defaults on any error without writing a file.
SystemSettings SystemSettings::read() {
  auto settings = read_from_working_dir(executable_dir());
  if (settings) return std::move(*settings);
  log_settings_error("Invalid settings.toml file: ", settings.error());
  return defaults();
}

namespace {

// The start-up outcome of a search: the settings found, the defaults after any failure other than
// not-found, and after not-found the defaults written to the application directory (or, when a
// file appeared there meanwhile, that file).
common::error::Result<SystemSettings> settle_start_up_read(std::expected<SystemSettings, IoError> found,
                                                           const std::expected<std::filesystem::path, IoError>& exe_dir) {
  // For example, a parse error leads to logging and the defaults with no write. Not-found leads to
  // the defaults being written with OnlyIfAbsent and then returned.
  if (found) return std::move(*found);
  if (found.error().kind != IoErrorKind::NotFound) {
    log_settings_error("Invalid settings.toml file: ", found.error());
    return SystemSettings::defaults();
  }
  log_settings_error("Missing settings.toml file: ", found.error());

  SystemSettings defaults = SystemSettings::defaults();
  // Without an executable folder the defaults cannot be written, and the folder error reaches the
  // caller as StdIo.
  if (!exe_dir) return std::unexpected(to_common(SettingsError::std_io(exe_dir.error())));
  const std::filesystem::path target = app_root_for(defaults, *exe_dir) / kSettingsFileName;
  // The search may not pass through the application directory: a file there is never replaced
  // by the defaults, it is read instead.
  auto created = write_settings(defaults, target, false);
  if (created) return defaults;
  // Only the file system's AlreadyExists leads to reading the existing file. A refused value, a
  // permission error or any other failure is returned to the caller.
  if (created.error().kind != SettingsErrorKind::StdIo || created.error().io.kind != IoErrorKind::AlreadyExists) {
    return std::unexpected(to_common(created.error()));
  }
  // An invalid existing file is logged and the defaults are returned, but the file is left as it
  // is.
  auto existing = toml::read_file(target);
  if (existing) return std::move(*existing);
  log_settings_error("Invalid settings.toml file: ", existing.error());
  return defaults;
}

}  // namespace

// The caller's exe_dir is used both for the fallback search and for the creation target, so both
// name the same folder.
common::error::Result<SystemSettings> read_or_create_default_from(
    const std::filesystem::path& start_dir, const std::expected<std::filesystem::path, IoError>& exe_dir) {
  return settle_start_up_read(read_settings_file(start_dir, exe_dir), exe_dir);
}

common::error::Result<SystemSettings> SystemSettings::read_or_create_default() {
  // The executable folder is resolved once, so the search and the write cannot disagree about the
  // application folder.
  const auto exe_dir = executable_dir();
  return settle_start_up_read(read_from_working_dir(exe_dir), exe_dir);
}

}  // namespace common::system
