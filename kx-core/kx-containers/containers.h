#pragma once
// Making and changing the containers of a setup.

#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-types/container/container_list.h"
#include "kx-core/kx-types/container/error.h"
#include "kx-core/kx-json/error.h"
#include "kx-core/kx-json/type_registry.h"

namespace kx_containers {

using kx_types::container::ContainerList;
using kx_types::container::ContainerObj;
using ContainerError = kx_types::container::error::Error;
using UpdateResult = std::expected<void, ContainerError>;

// A new container for one of the thirteen kind texts (matched exactly), or none.
std::optional<ContainerObj> create_container(std::string_view kind);

// Applies an edited container record from the front-end to the matching container of `list`.
// A record without a usable "type" fails with ContainerAdditionError, one naming a container of
// another kind with InvalidContainerUpdateData. A record that does not read as its kind, or that
// names an id not in the list, fails with InvalidContainerUpdateData too: answering success there
// would tell the front-end its edit was saved when nothing was.
UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list);

namespace glassware {
UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list);
}
namespace filters {
UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list);
}
namespace unions {
UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list);
}

using ContainerRegistry = kx_json::TypeRegistry<kx_types::container::Container>;

// Registers the three kinds under "Glassware", "Filter" and "Union".
kx_json::Status register_container_kinds(ContainerRegistry& registry);

// Reads a tagged container {"type": "Glassware" | "Filter" | "Union", ...} through the registry
// of container kinds.
kx_json::Result<ContainerObj> read_container(const ContainerRegistry& registry, const nlohmann::json& value);

}  // namespace kx_containers
