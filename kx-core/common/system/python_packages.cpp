/*
 * Handles Python wheel uploads and the pip calls that install and list packages for recipes. Wheel
 * names are checked before being joined under python_package_temp_dir. Uploads arrive in chunks
 * through write_upload_chunk, which is given a step that clears the target file and makes its
 * folder. Install and listing build a pip command from recipe.python_path, wrapped in sudo on the
 * board, and fail with "Python path not set." when no path is configured.
 */
#include "kx-core/common/system/python_packages.h"

#include "kx-core/common/fs/files.h"
#include "kx-core/common/fs/text.h"

namespace common::system::python {
namespace {

std::unexpected<error::Error> custom(std::string text) { return std::unexpected(error::Error{error::Custom{std::move(text)}}); }

std::optional<kx_util::host::Command> pip_command(const SystemSettings& settings, std::vector<std::string> pip_args,
                                                  std::chrono::milliseconds timeout) {
  const auto& python = settings.settings.recipe.python_path;
  if (!python) return std::nullopt;
  kx_util::host::Command command;
  command.timeout = timeout;
  // On the board the interpreter becomes sudo's first argument, as in "sudo <python> -m pip …", so
  // pip runs as root.
  if (settings.deployment.rpi) {
    command.program = "/usr/bin/sudo";
    command.args.push_back(*python);
  } else {
    command.program = *python;
  }
  // The pip arguments follow the interpreter in both cases.
  command.args.insert(command.args.end(), pip_args.begin(), pip_args.end());
  return command;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_package_line(std::string_view line) {
  // Splits at the first "==": "numpy==1.26.4" gives ("numpy", "1.26.4"). A line without "==" gives
  // nullopt, and either side may come out empty.
  const auto at = line.find("==");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(line.substr(0, at)), std::string(line.substr(at + 2))};
}

error::Result<std::filesystem::path> python_package_path(const SystemSettings& settings, std::string_view file_name) {
  // size() > 4 refuses a bare ".whl" with nothing before the suffix. A name that passes is joined
  // directly under the temp folder.
  if (!fs::is_plain_file_name(file_name) || !file_name.ends_with(".whl") || file_name.size() <= 4) {
    return custom("Invalid python package file name");
  }
  return settings.python_package_temp_dir() / std::string(file_name);
}

error::Result<void> clear_and_create_python_package_install_archive(const SystemSettings& settings,
                                                                    std::string_view file_name) {
  auto path = python_package_path(settings, file_name);
  if (!path) return std::unexpected(path.error());
  // A failed deletion ends the reset as StdIo before any folder is made.
  if (auto deleted = fs::delete_file(*path); !deleted) return std::unexpected(error::Error{error::StdIo{deleted.error()}});
  std::error_code ignored;  // a folder that cannot be made shows up when the chunk is written
  std::filesystem::create_directories(path->parent_path(), ignored);
  return {};
}

std::expected<update::ChunkOutcome, update::ChunkError> write_python_package_chunk(
    const SystemSettings& settings, update::UploadState& state, const update::ApplicationUpdateUpload& form) {
  auto path = python_package_path(settings, form.file_name);
  // The name is checked before any write, so a bad name fails the chunk as a ChunkError.
  if (!path) return std::unexpected(update::ChunkError{path.error()});
  // The lambda is the reset step write_upload_chunk may call, and it checks the name again on its
  // own.
  return update::write_upload_chunk(state, *path, form, [&] {
    return clear_and_create_python_package_install_archive(settings, form.file_name);
  });
}

error::Result<std::filesystem::path> install_python_package_from_whl(const SystemSettings& settings,
                                                                     kx_util::host::Runner& runner,
                                                                     std::string_view file_name,
                                                                     std::chrono::milliseconds timeout) {
  auto path = python_package_path(settings, file_name);
  if (!path) return std::unexpected(path.error());
  // pip receives the wheel's full path, so it installs that file; --upgrade replaces an installed
  // version of the same package.
  auto command = pip_command(settings, {"-m", "pip", "install", "--upgrade", path->string()}, timeout);
  if (!command) return custom("Python path not set.");
  const auto output = runner.run(*command);
  // Here a runner failure becomes a Custom error carrying the error's message text.
  if (!output) return custom(output.error().message());
  // On success the wheel's path is returned and the file stays in place.
  if (kx_util::host::succeeded(output->status)) return *path;
  return custom("Failed to install Python package " + std::string(file_name) + ": " +
                fs::to_utf8_lossy(output->stderr_text));
}

error::Result<std::vector<std::pair<std::string, std::string>>> get_installed_python_packages(
    const SystemSettings& settings, kx_util::host::Runner& runner, std::chrono::milliseconds timeout) {
  // --format=freeze prints one "name==version" line per package, the form parse_package_line
  // reads.
  auto command = pip_command(settings, {"-m", "pip", "list", "--format=freeze"}, timeout);
  if (!command) return custom("Python path not set.");
  const auto output = runner.run(*command);  // waits for pip and reaps it
  if (!output) return std::unexpected(error::Error{error::StdIo{output.error()}});
  if (!kx_util::host::succeeded(output->status)) {
    return custom("Could not read installed Python packages: " + fs::to_utf8_lossy(output->stderr_text));
  }
  std::vector<std::pair<std::string, std::string>> packages;
  std::string_view rest = output->stdout_text;
  // Splits on '\n' by hand, so a last line without a newline is still read, and a trailing '\r' is
  // removed so CRLF output parses too.
  while (!rest.empty()) {
    const auto at = rest.find('\n');
    auto line = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines that are not valid UTF-8 are skipped without failing the listing.
    if (!fs::is_valid_utf8(line)) continue;
    if (auto pair = parse_package_line(line)) packages.push_back(std::move(*pair));
  }
  return packages;
}

}  // namespace common::system::python
