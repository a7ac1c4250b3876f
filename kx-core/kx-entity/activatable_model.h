#pragma once
// A stored recipe row or setup row that can become a user's live setup.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/kx-entity/recipe.h"
#include "kx-core/kx-entity/setup.h"

namespace kx_entity {

struct ActivatableModel {
  std::variant<recipe::Model, setup::Model> model;

  // Copies of the row's "setup" and "sandbox_data" JSON and of its name; absent when the row
  // has none.
  std::optional<nlohmann::json> setup() const;
  std::optional<nlohmann::json> sandbox_data() const;
  std::optional<std::string> name() const;

  friend bool operator==(const ActivatableModel&, const ActivatableModel&) = default;
};

}  // namespace kx_entity
