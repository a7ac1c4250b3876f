#include "kx-core/kx-types/container/container.h"

#include "kx-core/kx-json/json.h"

namespace kx_types::container {

void Container::assign_id(std::uint64_t id, const std::optional<std::string>& name) {
  auto& b = base();
  b.container_id = id;
  if (name) {
    b.name = *name;
  } else {
    b.name += ' ';
    b.name += std::to_string(id);
  }
}

nlohmann::ordered_json ContainerObj::to_json() const { return kx_json::to_value(*this); }

}  // namespace kx_types::container

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::container::ContainerBase);
KX_JSON_COMPILE_WRITE_HERE(kx_types::container::ContainerObj);
