#include "kx-core/common/system/recipe_file_data.h"

#include <nlohmann/json.hpp>

namespace common::system::settings::recipe {
namespace {

using Json = nlohmann::ordered_json;

Json optional_json(const std::optional<FileInfo>& info) {
  return info ? to_json_value(*info) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string type_name(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean `" + value.dump() + "`";
  if (value.is_number_float()) return "floating point `" + value.dump() + "`";
  if (value.is_number_unsigned()) return "integer `" + value.dump() + "`";
  if (value.is_number_integer()) return "integer `" + value.dump() + "`";
  if (value.is_string()) return "string " + value.dump();
  if (value.is_array()) return "sequence";
  return "map";
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: integer `" + value.dump() + "`, expected u64");
  }
  return std::unexpected("invalid type: " + type_name(value) + ", expected u64");
}

}  // namespace

Json to_json_value(const FileInfo& info) {
  Json out = Json::object();
  out["size"] = info.size;
  out["name"] = optional_text(info.name);
  out["modified"] = info.modified;
  return out;
}

Json to_json_value(const RecipeFileData& data) {
  Json out = Json::object();
  out["log"] = optional_json(data.log);
  out["stdout"] = optional_json(data.stdout_info);
  out["stderr"] = optional_json(data.stderr_info);
  return out;
}

Json to_json_value(const UpdatedRecipeFileData& data) {
  Json out = Json::object();
  out["data"] = to_json_value(data.data);
  out["log"] = optional_text(data.log);
  out["stdout"] = optional_text(data.stdout_text);
  out["stderr"] = optional_text(data.stderr_text);
  return out;
}

std::expected<FileInfo, std::string> file_info_from_json(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + type_name(value) + ", expected struct FileInfo");
  }
  FileInfo info;
  std::optional<std::uint64_t> size, modified;
  for (const auto& [key, item] : value.items()) {
    if (key == "size") {
      auto v = read_u64(item);
      if (!v) return std::unexpected(v.error());
      size = *v;
    } else if (key == "modified") {
      auto v = read_u64(item);
      if (!v) return std::unexpected(v.error());
      modified = *v;
    } else if (key == "name") {
      if (item.is_null()) info.name.reset();
      else if (item.is_string()) info.name = item.get<std::string>();
      else return std::unexpected("invalid type: " + type_name(item) + ", expected a string");
    }
  }
  if (!size) return std::unexpected(std::string("missing field `size`"));
  if (!modified) return std::unexpected(std::string("missing field `modified`"));
  info.size = *size;
  info.modified = *modified;
  return info;
}

std::expected<RecipeFileData, std::string> recipe_file_data_from_json(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + type_name(value) + ", expected struct RecipeFileData");
  }
  RecipeFileData data;
  for (const auto& [key, item] : value.items()) {
    std::optional<FileInfo>* slot = key == "log"      ? &data.log
                                    : key == "stdout" ? &data.stdout_info
                                    : key == "stderr" ? &data.stderr_info
                                                      : nullptr;
    if (slot == nullptr || item.is_null()) continue;
    auto info = file_info_from_json(item);
    if (!info) return std::unexpected(info.error());
    *slot = *info;
  }
  return data;
}

}  // namespace common::system::settings::recipe
