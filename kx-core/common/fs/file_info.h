#pragma once

#include "kx-core/kx-util/time/time.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace common::fs {

using Timestamp = kx_util::time::UtcTime;

// One file of a flat listing, such as a user's recipe log files.
struct FileInfo {
  std::string name;
  Timestamp timestamp;          // last modification
  std::filesystem::path path;   // canonical
  std::optional<std::string> user_id;
  bool operator==(const FileInfo&) const = default;
};

// One node of a folder tree; `children` is present for a folder, absent for a file.
struct DirectoryInfo {
  std::string name;
  Timestamp timestamp;  // a file's modification time; for a folder the time it was listed
  std::filesystem::path path;
  std::optional<std::string> user_id;
  std::optional<std::vector<DirectoryInfo>> children;
  bool operator==(const DirectoryInfo&) const = default;
};

enum class JsonError : std::uint8_t { InvalidUtf8Path };

// "path contains invalid UTF-8 characters"
std::string_view to_string(JsonError error);

// RFC 3339 in UTC with "Z"; fractional seconds only when not zero.
std::string to_rfc3339(Timestamp time);

// Keys "name", "timestamp", "path", "user_id"; fails when a path is not valid UTF-8.
std::expected<nlohmann::ordered_json, JsonError> to_json_value(const FileInfo& info);
std::expected<nlohmann::ordered_json, JsonError> to_json_value(const std::vector<FileInfo>& infos);

// Keys "name", "timestamp", "path", "user_id", "children".
std::expected<nlohmann::ordered_json, JsonError> to_json_value(const DirectoryInfo& info);

}  // namespace common::fs
