#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-types/concurrent/concurrent_map.h"
#include "kx-core/kx-types/connection/connection.h"
#include "kx-core/kx-types/json/by_id.h"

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
  template <class W>
  void write(W& sink) const {
    json::write_by_id(sink, *map_, kx_json::Codec<ConnectionObj>::write<W>);
  }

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

// Written only: a stored list is restored one connection at a time (generate_connection).
template <>
struct kx_json::Codec<kx_types::connection::ConnectionList> {
  template <class W>
  static void write(W& sink, const kx_types::connection::ConnectionList& list) { list.write(sink); }
};

template <>
struct kx_json::Record<kx_types::connection::CreatedConnectionPayloadMessage> {
  using T = kx_types::connection::CreatedConnectionPayloadMessage;
  static constexpr std::string_view name = "CreatedConnectionPayloadMessage";
  static constexpr auto fields =
      std::tuple{kx_json::field("connections", &T::connections), kx_json::field("session_timestamp", &T::session_timestamp)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_types::connection::CreatedConnectionPayloadMessage);
