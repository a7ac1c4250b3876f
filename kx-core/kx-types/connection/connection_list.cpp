/*
 * Fills a connection list either from create requests, under freshly chosen ids, or from stored
 * records, under their own ids, and writes the list and the created-connections response.
 */
#include "kx-core/kx-types/connection/connection_list.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"

namespace kx_types::connection {
namespace {

// The stored object {"connection": record}; its "type" is the only kind there is.
struct StoredConnectionObj {
  // Empty tells generate_connection to read the value again as a bare record.
  std::optional<ConnectionBase> connection;
};

}  // namespace
}  // namespace kx_types::connection

template <>
struct kx_json::Record<kx_types::connection::StoredConnectionObj> {
  static constexpr std::string_view name = "ConnectionObj";
  static constexpr auto fields = std::tuple{kx_json::field("connection", &kx_types::connection::StoredConnectionObj::connection)};
};

namespace kx_types::connection {

std::uint64_t ConnectionList::add_connection(const CreateConnectionMessage& message) {
  auto id = map_->insert_with(
      [](const auto& entries) {
        // Searches the full 64-bit range from 0, so freed ids are reused: with 0, 1 and 3 held,
        // the new id is 2.
        return concurrent::lowest_free_key(entries, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max());
      },
      [&](std::uint64_t key) {
        auto obj = create_connection(message);
        // Set before insertion, so a reader never finds the entry with an id other than its key.
        obj.connection->assign_id(key);
        return obj;
      });
  // Zero only if every id were taken, the one case in which insert_with answers nothing.
  return id.value_or(0);
}

std::expected<void, error::Error> ConnectionList::generate_connection(const nlohmann::json& value) {
  auto wrapped = kx_json::from_value<StoredConnectionObj>(value);
  kx_json::Result<ConnectionBase> connection = wrapped && wrapped->connection
                                                   ? kx_json::Result<ConnectionBase>(std::move(*wrapped->connection))
                                                   : kx_json::from_value<ConnectionBase>(value);
  if (!connection) return std::unexpected(error::Error::ConnectionAdditionError);
  // Read before the record is moved into the new object.
  const std::uint64_t id = connection->id;
  // An entry already under this id is replaced; its value is dropped once every access to it is
  // released.
  map_->insert(id, ConnectionObj{std::make_unique<ConnectionBase>(std::move(*connection))});
  return {};
}

nlohmann::ordered_json ConnectionList::to_json() const { return kx_json::to_value(*this); }

nlohmann::ordered_json CreatedConnectionPayloadMessage::to_json() const { return kx_json::to_value(*this); }

}  // namespace kx_types::connection

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_WRITE_HERE(kx_types::connection::CreatedConnectionPayloadMessage);
