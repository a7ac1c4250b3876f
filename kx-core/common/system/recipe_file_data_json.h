/*
 * Registers the three recipe file records with the kx_json record layer. Each specialisation gives
 * a type name and binds each JSON key to a member. The compiled-once marker after each one pairs
 * with KX_JSON_COMPILE_HERE in the matching source file.
 */
#pragma once

// How the recipe file states are read and written by the JSON record layer.

#include <tuple>

#include "kx-core/common/system/recipe_file_data.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<common::system::settings::recipe::FileInfo> {
  using T = common::system::settings::recipe::FileInfo;
  static constexpr std::string_view name = "FileInfo";
  static constexpr auto fields = std::tuple{
      kx_json::field("size", &T::size),
      kx_json::field("name", &T::name),
      kx_json::field("modified", &T::modified),
  };
};
KX_JSON_COMPILED_ONCE(common::system::settings::recipe::FileInfo);

template <>
struct kx_json::Record<common::system::settings::recipe::RecipeFileData> {
  using T = common::system::settings::recipe::RecipeFileData;
  static constexpr std::string_view name = "RecipeFileData";
  // The keys "stdout" and "stderr" map onto members with other names, so the JSON keys stay as the
  // header describes them.
  static constexpr auto fields = std::tuple{
      kx_json::field("log", &T::log),
      kx_json::field("stdout", &T::stdout_info),
      kx_json::field("stderr", &T::stderr_info),
  };
};
KX_JSON_COMPILED_ONCE(common::system::settings::recipe::RecipeFileData);

template <>
struct kx_json::Record<common::system::settings::recipe::UpdatedRecipeFileData> {
  using T = common::system::settings::recipe::UpdatedRecipeFileData;
  static constexpr std::string_view name = "UpdatedRecipeFileData";
  // "data" holds the RecipeFileData record registered above. The read texts reuse the "log",
  // "stdout" and "stderr" keys at this outer level.
  static constexpr auto fields = std::tuple{
      kx_json::field("data", &T::data),
      kx_json::field("log", &T::log),
      kx_json::field("stdout", &T::stdout_text),
      kx_json::field("stderr", &T::stderr_text),
  };
};
KX_JSON_COMPILED_ONCE(common::system::settings::recipe::UpdatedRecipeFileData);
