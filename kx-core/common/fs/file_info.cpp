#include "kx-core/common/fs/file_info.h"

#include "kx-core/common/fs/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace common::fs {
namespace {

std::expected<std::string, JsonError> path_text(const std::filesystem::path& path) {
  const auto& text = path.native();
  if (!is_valid_utf8(text)) return std::unexpected(JsonError::InvalidUtf8Path);
  return text;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view to_string(JsonError) { return "path contains invalid UTF-8 characters"; }

std::string to_rfc3339(Timestamp time) {
  using namespace std::chrono;
  const auto days = floor<std::chrono::days>(time);
  const year_month_day ymd{days};
  const hh_mm_ss hms{floor<seconds>(time - days)};
  auto fraction = (time - floor<seconds>(time)).count();  // nanoseconds, 0..999999999
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction != 0) {
    // Shortest of 3, 6 or 9 digits that shows the fraction exactly.
    if (fraction % 1'000'000 == 0) text += fmt::format(".{:03}", fraction / 1'000'000);
    else if (fraction % 1'000 == 0) text += fmt::format(".{:06}", fraction / 1'000);
    else text += fmt::format(".{:09}", fraction);
  }
  text.push_back('Z');
  return text;
}

std::expected<nlohmann::ordered_json, JsonError> to_json_value(const FileInfo& info) {
  auto path = path_text(info.path);
  if (!path) return std::unexpected(path.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["timestamp"] = to_rfc3339(info.timestamp);
  out["path"] = *path;
  out["user_id"] = optional_text(info.user_id);
  return out;
}

std::expected<nlohmann::ordered_json, JsonError> to_json_value(const std::vector<FileInfo>& infos) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& info : infos) {
    auto value = to_json_value(info);
    if (!value) return value;
    out.push_back(std::move(*value));
  }
  return out;
}

std::expected<nlohmann::ordered_json, JsonError> to_json_value(const DirectoryInfo& info) {
  auto path = path_text(info.path);
  if (!path) return std::unexpected(path.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["timestamp"] = to_rfc3339(info.timestamp);
  out["path"] = *path;
  out["user_id"] = optional_text(info.user_id);
  if (info.children) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const auto& child : *info.children) {
      auto value = to_json_value(child);
      if (!value) return value;
      children.push_back(std::move(*value));
    }
    out["children"] = std::move(children);
  } else {
    out["children"] = nullptr;
  }
  return out;
}

}  // namespace common::fs
