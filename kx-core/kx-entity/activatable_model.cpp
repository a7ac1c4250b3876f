/*
 * Each accessor visits the variant and returns a copy of the same-named member of whichever row it
 * holds, recipe or setup, so callers need not check which.
 */
#include "kx-core/kx-entity/activatable_model.h"

namespace kx_entity {

std::optional<nlohmann::json> ActivatableModel::setup() const {
  return std::visit([](const auto& row) { return row.setup; }, model);
}

std::optional<nlohmann::json> ActivatableModel::sandbox_data() const {
  return std::visit([](const auto& row) { return row.sandbox_data; }, model);
}

std::optional<std::string> ActivatableModel::name() const {
  return std::visit([](const auto& row) { return row.name; }, model);
}

}  // namespace kx_entity
