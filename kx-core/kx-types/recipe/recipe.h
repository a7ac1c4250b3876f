#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kx-core/common/system/recipe_file_data.h"
#include "kx-core/common/system/recipe_file_data_json.h"
#include "kx-core/kx-json/enumeration.h"
#include "kx-core/kx-json/record.h"
#include "kx-core/kx-types/recipe/input.h"
#include "kx-core/kx-types/recipe/prompt.h"

namespace kx_types::recipe {

using common::system::settings::recipe::FileInfo;
using common::system::settings::recipe::RecipeFileData;

enum class RecipeStatus : std::uint8_t {
  CompilationError = 0,
  Fresh = 1,
  Queued = 2,
  Running = 3,
  Paused = 4,
  Estopped = 5,
  CommError = 6,
  Failed = 7,
  Killed = 8,
  Complete = 9,
  Unknown = 10,
};

// The status text, which is also its JSON form: "compilation error", "fresh", ...
std::string_view to_text(RecipeStatus status);

// Exact match against the status texts; nullopt for any other text.
std::optional<RecipeStatus> status_from_text(std::string_view text);

// Running, paused or emergency-stopped: the recipe process still exists.
bool is_active(RecipeStatus status);

// Where the recipe runs and how its process came to be. Both are 0 in every record the hub makes
// so far; they are kept so that records written elsewhere read and write back unchanged.
enum class RecipeHost : std::uint8_t { Local = 0, Remote = 1 };
enum class ProcessKind : std::uint8_t { Child = 0, External = 1 };

// One user's recipe. Member order is the JSON key order; absent members are written as null.
struct Recipe {
  RecipeStatus status = RecipeStatus::Fresh;
  std::optional<Prompt> prompt;
  std::optional<Input> input;
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::optional<std::int64_t> last_ping;
  std::optional<std::uint64_t> pid;
  RecipeHost host = RecipeHost::Local;
  ProcessKind process_kind = ProcessKind::Child;
  std::optional<std::string> code;
  std::optional<std::string> name;
  RecipeFileData file_data;

  friend bool operator==(const Recipe&, const Recipe&) = default;
};

nlohmann::ordered_json to_json_value(const Recipe& recipe);

// The live view of a recipe.
struct LiveRecipe {
  RecipeStatus status = RecipeStatus::Fresh;
  std::optional<Prompt> prompt;
  std::optional<Input> input;
  RecipeFileData data;
};

// {"status", "prompt", "input", "data"}
nlohmann::ordered_json to_live_json(const Recipe& recipe);

// The short status answer.
struct RecipeStatusData {
  std::string status;  // the status text
  bool active = false;

  friend bool operator==(const RecipeStatusData&, const RecipeStatusData&) = default;
};

// {"status": text, "active": flag}
nlohmann::ordered_json to_json_value(const RecipeStatusData& data);

}  // namespace kx_types::recipe

// By its status text.
template <>
struct kx_json::Enum<kx_types::recipe::RecipeStatus> {
  using E = kx_types::recipe::RecipeStatus;
  static constexpr std::string_view name = "RecipeStatus";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::name;
  static constexpr std::array<kx_json::EnumEntry<E>, 11> entries{{
      {E::CompilationError, "compilation error"},
      {E::Fresh, "fresh"},
      {E::Queued, "queued"},
      {E::Running, "running"},
      {E::Paused, "paused"},
      {E::Estopped, "estopped"},
      {E::CommError, "comm error"},
      {E::Failed, "failed"},
      {E::Killed, "killed"},
      {E::Complete, "complete"},
      {E::Unknown, "unknown"},
  }};
};

template <>
struct kx_json::Enum<kx_types::recipe::RecipeHost> {
  using E = kx_types::recipe::RecipeHost;
  static constexpr std::string_view name = "RecipeHost";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  static constexpr std::array<kx_json::EnumEntry<E>, 2> entries{{{E::Local, "Local"}, {E::Remote, "Remote"}}};
};

template <>
struct kx_json::Enum<kx_types::recipe::ProcessKind> {
  using E = kx_types::recipe::ProcessKind;
  static constexpr std::string_view name = "ProcessKind";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  static constexpr std::array<kx_json::EnumEntry<E>, 2> entries{{{E::Child, "Child"}, {E::External, "External"}}};
};

template <>
struct kx_json::Record<kx_types::recipe::Recipe> {
  using T = kx_types::recipe::Recipe;
  static constexpr std::string_view name = "Recipe";
  static constexpr auto fields = std::tuple{
      kx_json::field("status", &T::status),
      kx_json::field("prompt", &T::prompt),
      kx_json::field("input", &T::input),
      kx_json::field("started_at", &T::started_at),
      kx_json::field("finished_at", &T::finished_at),
      kx_json::field("last_ping", &T::last_ping),
      kx_json::field("pid", &T::pid),
      kx_json::field("host", &T::host),
      kx_json::field("process_kind", &T::process_kind),
      kx_json::field("code", &T::code),
      kx_json::field("name", &T::name),
      kx_json::field("file_data", &T::file_data),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::Recipe);

template <>
struct kx_json::Record<kx_types::recipe::LiveRecipe> {
  using T = kx_types::recipe::LiveRecipe;
  static constexpr std::string_view name = "LiveRecipe";
  static constexpr auto fields = std::tuple{
      kx_json::field("status", &T::status),
      kx_json::field("prompt", &T::prompt),
      kx_json::field("input", &T::input),
      kx_json::field("data", &T::data),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::LiveRecipe);

template <>
struct kx_json::Record<kx_types::recipe::RecipeStatusData> {
  using T = kx_types::recipe::RecipeStatusData;
  static constexpr std::string_view name = "RecipeStatusData";
  static constexpr auto fields = std::tuple{kx_json::field("status", &T::status), kx_json::field("active", &T::active)};
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::RecipeStatusData);

template <>
struct fmt::formatter<kx_types::recipe::RecipeStatus> : fmt::formatter<std::string_view> {
  auto format(kx_types::recipe::RecipeStatus status, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_types::recipe::to_text(status), ctx);
  }
};
