/*
 * Gives connections their behaviour beyond plain data: remapping device ids at tube ends, tagged
 * and wrapped JSON output, building a new connection from a create request, and the error's two
 * texts; the JSON readers and writers of the header's records are instantiated once, at the end.
 */
#include "kx-core/kx-types/connection/connection.h"

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-json/type_registry.h"

namespace kx_types::connection {
namespace {

// Touches an end only when it is present and sits on a device; the lookup uses the low 8 bits of
// pk and a match replaces the whole pk, so pk 0x105 with mapping {5→9} becomes 9, while an
// unmapped end keeps its pk.
void swap_end(std::optional<Port>& end, const DeviceIdMapping& mapping) {
  if (!end || end->pt != PortParentType::Device) return;
  auto found = mapping.find(static_cast<std::uint8_t>(end->pk & 0xFF));
  if (found != mapping.end()) end->pk = found->second;
}

}  // namespace

void ConnectionBase::swap_device_id(const DeviceIdMapping& mapping) {
  swap_end(p0, mapping);
  swap_end(p1, mapping);
}

nlohmann::ordered_json ConnectionBase::to_tagged_json() const {
  return kx_json::to_tagged_value(kind_name, *this);
}

nlohmann::ordered_json ConnectionObj::to_json() const { return kx_json::to_value(*this); }

ConnectionObj create_connection(const CreateConnectionMessage& message) {
  auto connection = std::make_unique<ConnectionBase>();
  // Byte 1 gives Device, 2 Container, and every other byte, 0 included, User.
  switch (message.type) {
    case 1: connection->t = ConnectionType::Device; break;
    case 2: connection->t = ConnectionType::Container; break;
    default: connection->t = ConnectionType::User; break;
  }
  connection->p0 = Port{message.port_0_parent_type, message.port_0_parent_id, message.port_0_index, message.port_0_position};
  connection->p1 = Port{message.port_1_parent_type, message.port_1_parent_id, message.port_1_index, message.port_1_position};
  return ConnectionObj{std::move(connection)};
}

namespace error {

std::string_view display(Error) { return "Connection Addition Error"; }
std::string_view debug_name(Error) { return "ConnectionAdditionError"; }

}  // namespace error
}  // namespace kx_types::connection

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::connection::Port);
KX_JSON_COMPILE_HERE(kx_types::connection::ConnectionBase);
KX_JSON_COMPILE_WRITE_HERE(kx_types::connection::ConnectionObj);
KX_JSON_COMPILE_HERE(kx_types::connection::CreateConnectionMessage);
