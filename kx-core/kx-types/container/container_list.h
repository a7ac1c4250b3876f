#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-types/concurrent/concurrent_map.h"
#include "kx-core/kx-types/container/container.h"
#include "kx-core/kx-types/json/by_id.h"

namespace kx_types::container {

// One user's containers by id. Copies of the handle share one map.
class ContainerList {
 public:
  using Map = concurrent::ConcurrentMap<std::uint64_t, ContainerObj>;

  ContainerList() : map_(std::make_shared<Map>()) {}

  // Adds under `id`, or under the lowest free id from 0 when none is given; the id choice and the
  // insertion are one step, so two concurrent additions never share an id. A container already
  // under a given id is replaced. Answers the id.
  std::uint64_t add_container(std::optional<std::uint64_t> id, const std::optional<std::string>& name,
                              ContainerObj container);

  std::optional<Map::ReadAccess> get(std::uint64_t id) const { return map_->get(id); }
  std::optional<Map::WriteAccess> get_mut(std::uint64_t id) const { return map_->get_mut(id); }

  // Removing an id that is not present is no error.
  void delete_container(std::uint64_t id) { map_->remove(id); }
  void clear() { map_->clear(); }
  std::size_t size() const { return map_->size(); }

  // Another handle to the same map.
  ContainerList clone() const { return *this; }

  // {"<id>": {"container": {...}}, ...} in ascending id order.
  nlohmann::ordered_json to_json() const;
  template <class W>
  void write(W& sink) const {
    json::write_by_id(sink, *map_, kx_json::Codec<ContainerObj>::write<W>);
  }

 private:
  std::shared_ptr<Map> map_;
};

// The data of the "updated_containers" response: {"containers": <list>}.
struct UpdatedContainersPayload {
  ContainerList containers;

  nlohmann::ordered_json to_json() const;
};

}  // namespace kx_types::container

// Written only.
template <>
struct kx_json::Codec<kx_types::container::ContainerList> {
  template <class W>
  static void write(W& sink, const kx_types::container::ContainerList& list) { list.write(sink); }
};

template <>
struct kx_json::Record<kx_types::container::UpdatedContainersPayload> {
  static constexpr std::string_view name = "UpdatedContainersPayload";
  static constexpr auto fields =
      std::tuple{kx_json::field("containers", &kx_types::container::UpdatedContainersPayload::containers)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_types::container::UpdatedContainersPayload);
