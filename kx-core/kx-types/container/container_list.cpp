#include "kx-core/kx-types/container/container_list.h"

#include "kx-core/kx-json/json.h"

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

nlohmann::ordered_json ContainerList::to_json() const { return kx_json::to_value(*this); }

nlohmann::ordered_json UpdatedContainersPayload::to_json() const { return kx_json::to_value(*this); }

}  // namespace kx_types::container

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_WRITE_HERE(kx_types::container::UpdatedContainersPayload);
