#include "kx-core/kx-types/container/container.h"

#include <nlohmann/json.hpp>

namespace kx_types::container {

void Container::assign_id(std::uint64_t id, const std::optional<std::string>& name) {
  auto& b = base();
  b.container_id = id;
  if (name) {
    b.name = *name;
  } else {
    b.name += " " + std::to_string(id);
  }
}

nlohmann::ordered_json ContainerObj::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["container"] = container ? container->to_tagged_json() : nlohmann::ordered_json();
  return out;
}

}  // namespace kx_types::container
