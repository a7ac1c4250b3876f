#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace common::system::settings::recipe {

// The state of one recipe output or log file as last seen.
struct FileInfo {
  std::uint64_t size = 0;             // bytes
  std::optional<std::string> name;    // last path component
  std::uint64_t modified = 0;         // whole seconds since the Unix epoch, 0 before it
  bool operator==(const FileInfo&) const = default;
};

// The recipe's log file and its two output files. In JSON the keys are "log", "stdout" and
// "stderr" (stdout and stderr are macros in C, hence the member names).
struct RecipeFileData {
  std::optional<FileInfo> log;
  std::optional<FileInfo> stdout_info;
  std::optional<FileInfo> stderr_info;
  bool operator==(const RecipeFileData&) const = default;
};

// The answer to an incremental read: the fresh file states and what was read from each file.
struct UpdatedRecipeFileData {
  RecipeFileData data;
  std::optional<std::string> log;
  std::optional<std::string> stdout_text;
  std::optional<std::string> stderr_text;
  bool operator==(const UpdatedRecipeFileData&) const = default;
};

nlohmann::ordered_json to_json_value(const FileInfo& info);
nlohmann::ordered_json to_json_value(const RecipeFileData& data);
nlohmann::ordered_json to_json_value(const UpdatedRecipeFileData& data);

// Reading: "size" and "modified" required, "name" optional; other keys ignored; each of "log",
// "stdout", "stderr" missing or null when absent. The error is the JSON reader's text ("missing
// field `size`"); only the text reader can see, and refuses, a repeated key.
std::expected<FileInfo, std::string> file_info_from_json(const nlohmann::ordered_json& value);
std::expected<RecipeFileData, std::string> recipe_file_data_from_json(const nlohmann::ordered_json& value);
std::expected<RecipeFileData, std::string> recipe_file_data_from_text(std::string_view text);

}  // namespace common::system::settings::recipe
