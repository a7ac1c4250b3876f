/*
 * Converts recipe statuses to and from their texts through the kx_json enum table, marks which
 * statuses are active, and builds the JSON forms of a recipe.
 */
#include "kx-core/kx-types/recipe/recipe.h"

#include "kx-core/kx-json/json.h"

namespace kx_types::recipe {

std::string_view to_text(RecipeStatus status) {
  const std::string_view text = kx_json::name_of(status);
  // An empty name from the table becomes "unknown".
  return text.empty() ? "unknown" : text;
}

std::optional<RecipeStatus> status_from_text(std::string_view text) {
  // A linear scan over all 11 entries with exact matching, so "Running" gives nullopt.
  for (const auto& entry : kx_json::Enum<RecipeStatus>::entries) {
    if (entry.name == text) return entry.value;
  }
  return std::nullopt;
}

bool is_active(RecipeStatus status) {
  return status == RecipeStatus::Running || status == RecipeStatus::Paused ||
         status == RecipeStatus::Estopped;
}

nlohmann::ordered_json to_json_value(const Recipe& recipe) { return kx_json::to_value(recipe); }

nlohmann::ordered_json to_live_json(const Recipe& recipe) {
  // Copies only status, prompt, input and file data, leaving out times, pid, code and name; the
  // file data goes out under the key "data".
  return kx_json::to_value(LiveRecipe{recipe.status, recipe.prompt, recipe.input, recipe.file_data});
}

nlohmann::ordered_json to_json_value(const RecipeStatusData& data) { return kx_json::to_value(data); }

}  // namespace kx_types::recipe

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::recipe::Recipe);
KX_JSON_COMPILE_HERE(kx_types::recipe::LiveRecipe);
KX_JSON_COMPILE_HERE(kx_types::recipe::RecipeStatusData);
