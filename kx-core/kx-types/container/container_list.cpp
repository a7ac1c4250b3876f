#include "kx-core/kx-types/container/container_list.h"

#include <nlohmann/json.hpp>

namespace kx_types::container {

std::uint64_t ContainerList::add_container(std::optional<std::uint64_t> id, const std::optional<std::string>& name,
                                           ContainerObj container) {
  auto chosen = map_->insert_with(
      [&](const auto& entries) -> std::optional<std::uint64_t> {
        if (id) return id;
        return concurrent::lowest_free_key(entries, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max());
      },
      [&](std::uint64_t key) {
        if (container.container) container.container->assign_id(key, name);
        return std::move(container);
      });
  // Every id from 0 to 2^64-1 taken cannot happen in memory; the lowest free id always exists.
  return chosen.value_or(0);
}

nlohmann::ordered_json ContainerList::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  map_->for_each([&](std::uint64_t id, const ContainerObj& obj) { out[std::to_string(id)] = obj.to_json(); });
  return out;
}

nlohmann::ordered_json UpdatedContainersPayload::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["containers"] = containers.to_json();
  return out;
}

}  // namespace kx_types::container
