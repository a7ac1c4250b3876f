#include "kx-core/kx-types/connection/connection_list.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"

namespace kx_types::connection {

std::uint64_t ConnectionList::add_connection(const CreateConnectionMessage& message) {
  auto id = map_->insert_with(
      [](const auto& entries) {
        return concurrent::lowest_free_key(entries, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max());
      },
      [&](std::uint64_t key) {
        auto obj = create_connection(message);
        obj.connection->assign_id(key);
        return obj;
      });
  return id.value_or(0);
}

std::expected<void, error::Error> ConnectionList::generate_connection(const nlohmann::json& value) {
  const nlohmann::json* record = &value;
  if (value.is_object()) {
    if (auto inner = value.find("connection"); inner != value.end() && inner->is_object()) record = &*inner;
  }
  auto connection = kx_json::from_value<ConnectionBase>(*record);
  if (!connection) return std::unexpected(error::Error::ConnectionAdditionError);
  const std::uint64_t id = connection->id;
  map_->insert(id, ConnectionObj{std::make_unique<ConnectionBase>(std::move(*connection))});
  return {};
}

nlohmann::ordered_json ConnectionList::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  map_->for_each([&](std::uint64_t id, const ConnectionObj& obj) { out[std::to_string(id)] = obj.to_json(); });
  return out;
}

nlohmann::ordered_json CreatedConnectionPayloadMessage::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  for (const auto& [id, obj] : connections) list[std::to_string(id)] = obj;
  out["connections"] = std::move(list);
  out["session_timestamp"] = session_timestamp ? nlohmann::ordered_json(*session_timestamp) : nlohmann::ordered_json();
  return out;
}

}  // namespace kx_types::connection
