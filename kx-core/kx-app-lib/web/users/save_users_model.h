#pragma once
// The body of a model save (setups, layouts, recipes). Only `force` is required.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kx-core/common/types/mode.h"

namespace kx_app_lib::web::users::models {

struct SaveUsersModelRequestPayload {
  bool force = false;  // true/false, 0 or 1
  std::optional<std::string> name;
  std::optional<std::int32_t> id;
  std::optional<bool> is_public;  // "public"
  std::optional<std::string> description;
  std::optional<nlohmann::json> layout;
  std::optional<nlohmann::json> setup;
  std::optional<nlohmann::json> sandbox_data;
  std::optional<std::string> code;
  std::optional<bool> current;  // true/false, 0 or 1; anything else reads as absent
  std::optional<std::int32_t> user_id;
  std::optional<common::types::mode::Mode> mode;

  friend bool operator==(const SaveUsersModelRequestPayload&, const SaveUsersModelRequestPayload&) = default;
};

}  // namespace kx_app_lib::web::users::models
