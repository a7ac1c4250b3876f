#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kx-core/common/system/recipe_file_data.h"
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

// The live view: {"status", "prompt", "input", "data"}.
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

template <>
struct fmt::formatter<kx_types::recipe::RecipeStatus> : fmt::formatter<std::string_view> {
  auto format(kx_types::recipe::RecipeStatus status, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_types::recipe::to_text(status), ctx);
  }
};
