#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-types/concurrent/concurrent_map.h"
#include "kx-core/kx-types/connection/connection.h"

namespace kx_types::connection {

// One user's tubing connections by id. Copies of the handle share one map.
class ConnectionList {
 public:
  using Map = concurrent::ConcurrentMap<std::uint64_t, ConnectionObj>;

  ConnectionList() : map_(std::make_shared<Map>()) {}

  // Creates the connection and inserts it under the lowest free id from 0, in one step, so two
  // concurrent additions never share an id. Answers the id.
  std::uint64_t add_connection(const CreateConnectionMessage& message);

  // Restores a stored connection (the bare record or {"connection": record}) under its own id,
  // replacing one that had it. A record that does not read changes nothing.
  std::expected<void, error::Error> generate_connection(const nlohmann::json& value);

  std::optional<Map::ReadAccess> get(std::uint64_t id) const { return map_->get(id); }
  // Removing an id that is not present is no error.
  void delete_connection(std::uint64_t id) { map_->remove(id); }
  void clear() { map_->clear(); }
  std::size_t size() const { return map_->size(); }
  void swap_device_id(const DeviceIdMapping& mapping) {
    map_->for_each_mut([&](std::uint64_t, ConnectionObj& obj) { obj.swap_device_id(mapping); });
  }

  ConnectionList clone() const { return *this; }

  // {"<id>": {"connection": {...}}, ...} in ascending id order.
  nlohmann::ordered_json to_json() const;

 private:
  std::shared_ptr<Map> map_;
};

// The data of the "created_connections" response.
struct CreatedConnectionPayloadMessage {
  std::map<std::uint64_t, nlohmann::ordered_json> connections;  // each a written ConnectionObj
  std::optional<std::int64_t> session_timestamp;

  nlohmann::ordered_json to_json() const;
};

}  // namespace kx_types::connection
