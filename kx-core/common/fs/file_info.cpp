/*
 * Turns folder listings into JSON only after checking that every path is valid UTF-8, because the
 * record writers of file_info_json.h cannot refuse a path. The DirectoryInfo check walks the whole
 * tree, so one bad name deep inside fails the top node.
 */
#include "kx-core/common/fs/file_info.h"

#include "kx-core/common/fs/file_info_json.h"
#include "kx-core/common/fs/text.h"

namespace common::fs {
namespace {

bool paths_are_utf8(const FileInfo& info) { return is_valid_utf8(info.path.native()); }

bool paths_are_utf8(const DirectoryInfo& info) {
  if (!is_valid_utf8(info.path.native())) return false;
  // A file node has no children, so its own path alone decides.
  if (!info.children) return true;
  for (const auto& child : *info.children) {
    if (!paths_are_utf8(child)) return false;
  }
  return true;
}

}  // namespace

std::string_view to_string(JsonError) { return "path contains invalid UTF-8 characters"; }

std::string to_rfc3339(Timestamp time) { return kx_json::format_date_time(time); }

std::expected<nlohmann::ordered_json, JsonError> to_json_value(const FileInfo& info) {
  if (!paths_are_utf8(info)) return std::unexpected(JsonError::InvalidUtf8Path);
  return kx_json::to_value(info);
}

// Every element is checked before any is written; an empty vector passes and goes straight to the
// writer.
std::expected<nlohmann::ordered_json, JsonError> to_json_value(const std::vector<FileInfo>& infos) {
  for (const auto& info : infos) {
    if (!paths_are_utf8(info)) return std::unexpected(JsonError::InvalidUtf8Path);
  }
  return kx_json::to_value(infos);
}

std::expected<nlohmann::ordered_json, JsonError> to_json_value(const DirectoryInfo& info) {
  if (!paths_are_utf8(info)) return std::unexpected(JsonError::InvalidUtf8Path);
  return kx_json::to_value(info);
}

}  // namespace common::fs
