/*
 * Gives the recipe file records their JSON form and reads them back, handing both directions to
 * the kx_json record layer and turning its error into plain text.
 */
#include "kx-core/common/system/recipe_file_data.h"

#include "kx-core/common/system/recipe_file_data_json.h"

namespace common::system::settings::recipe {
namespace {

// Keeps a successful read as it is and replaces a failed one with the error's text, so callers
// never see the JSON layer's own error type.
template <class T>
std::expected<T, std::string> with_text_error(kx_json::Result<T> read) {
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

}  // namespace

nlohmann::ordered_json to_json_value(const FileInfo& info) { return kx_json::to_value(info); }
nlohmann::ordered_json to_json_value(const RecipeFileData& data) { return kx_json::to_value(data); }
nlohmann::ordered_json to_json_value(const UpdatedRecipeFileData& data) { return kx_json::to_value(data); }

std::expected<FileInfo, std::string> file_info_from_json(const nlohmann::ordered_json& value) {
  return with_text_error(kx_json::from_value<FileInfo>(value));
}

std::expected<RecipeFileData, std::string> recipe_file_data_from_json(const nlohmann::ordered_json& value) {
  return with_text_error(kx_json::from_value<RecipeFileData>(value));
}

std::expected<RecipeFileData, std::string> recipe_file_data_from_text(std::string_view text) {
  return with_text_error(kx_json::from_text<RecipeFileData>(text));
}

}  // namespace common::system::settings::recipe
