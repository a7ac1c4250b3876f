#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "kx-core/common/system/io_error.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-util/fd/unique_fd.h"

namespace common::system::toml {

// The path of the first regular file `name` in `dir` or one of its ancestors (symbolic links
// followed). Something else of that name, or a dangling link, is passed over; any failure other
// than not-found ends the search.
std::expected<std::filesystem::path, IoError> find(const std::filesystem::path& dir, std::string_view name);

// A file found by the search, open for reading.
struct FoundFile {
  std::filesystem::path path;
  kx_util::fd::UniqueFd fd;
};

struct Finder {
  // Searches from the process's working directory.
  static std::expected<FoundFile, IoError> find(std::string_view name);
  static std::expected<FoundFile, IoError> find_from(const std::filesystem::path& start_dir, std::string_view name);
};

// The settings of settings.toml found from the working directory upward.
std::expected<SystemSettings, IoError> read();
std::expected<SystemSettings, IoError> read_from(const std::filesystem::path& start_dir);
// Reads one given file (no search).
std::expected<SystemSettings, IoError> read_file(const std::filesystem::path& file);

// Parses settings text; a syntax or shape error is an error of kind Other with the reader's
// message and, where known, its line and column.
std::expected<SystemSettings, IoError> parse(std::string_view text);

}  // namespace common::system::toml
