#include "kx-core/kx-types/recipe/recipe.h"

#include <array>
#include <utility>

namespace kx_types::recipe {
namespace {

constexpr std::array<std::pair<RecipeStatus, std::string_view>, 11> kTexts{{
    {RecipeStatus::CompilationError, "compilation error"},
    {RecipeStatus::Fresh, "fresh"},
    {RecipeStatus::Queued, "queued"},
    {RecipeStatus::Running, "running"},
    {RecipeStatus::Paused, "paused"},
    {RecipeStatus::Estopped, "estopped"},
    {RecipeStatus::CommError, "comm error"},
    {RecipeStatus::Failed, "failed"},
    {RecipeStatus::Killed, "killed"},
    {RecipeStatus::Complete, "complete"},
    {RecipeStatus::Unknown, "unknown"},
}};

using Json = nlohmann::ordered_json;

template <class T>
Json optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string_view to_text(RecipeStatus status) {
  for (const auto& [s, text] : kTexts) {
    if (s == status) return text;
  }
  return "unknown";
}

std::optional<RecipeStatus> status_from_text(std::string_view text) {
  for (const auto& [s, t] : kTexts) {
    if (t == text) return s;
  }
  return std::nullopt;
}

bool is_active(RecipeStatus status) {
  return status == RecipeStatus::Running || status == RecipeStatus::Paused ||
         status == RecipeStatus::Estopped;
}

Json to_json_value(const Recipe& recipe) {
  Json out = Json::object();
  out["status"] = to_text(recipe.status);
  out["prompt"] = recipe.prompt ? to_json_value(*recipe.prompt) : Json(nullptr);
  out["input"] = recipe.input ? to_json_value(*recipe.input) : Json(nullptr);
  out["started_at"] = recipe.started_at;
  out["finished_at"] = recipe.finished_at;
  out["last_ping"] = optional(recipe.last_ping);
  out["pid"] = optional(recipe.pid);
  out["host"] = static_cast<std::uint8_t>(recipe.host);
  out["process_kind"] = static_cast<std::uint8_t>(recipe.process_kind);
  out["code"] = optional(recipe.code);
  out["name"] = optional(recipe.name);
  out["file_data"] = common::system::settings::recipe::to_json_value(recipe.file_data);
  return out;
}

Json to_live_json(const Recipe& recipe) {
  Json out = Json::object();
  out["status"] = to_text(recipe.status);
  out["prompt"] = recipe.prompt ? to_json_value(*recipe.prompt) : Json(nullptr);
  out["input"] = recipe.input ? to_json_value(*recipe.input) : Json(nullptr);
  out["data"] = common::system::settings::recipe::to_json_value(recipe.file_data);
  return out;
}

Json to_json_value(const RecipeStatusData& data) {
  Json out = Json::object();
  out["status"] = data.status;
  out["active"] = data.active;
  return out;
}

}  // namespace kx_types::recipe
