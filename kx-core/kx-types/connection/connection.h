/*
 * Declares a tube connection between two ports, the single concrete kind behind the Connection
 * interface, the owning wrapper that lists store, and the create request a new connection is built
 * from. The kx_json specialisations at the end bind each record's fields to JSON keys;
 * ConnectionObj is written only, through its tagged form.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/enumeration.h"
#include "kx-core/kx-json/record.h"
#include "kx-core/kx-types/json/tagged.h"

namespace kx_types::connection {

// A request's type byte reaches this only through create_connection, which maps every byte other
// than 1 and 2 to User.
enum class ConnectionType : std::uint8_t { User = 0, Device = 1, Container = 2 };
enum class PortParentType : std::uint8_t { Device = 0, Container = 1 };

// One end of a tube: a port of a device or of a container.
struct Port {
  PortParentType pt = PortParentType::Device;
  std::uint64_t pk = 0;  // the parent's device id or container id
  std::uint64_t i = 0;   // the port's index on its parent
  // Optional text copied from the request; it takes part in equality.
  std::optional<std::string> pos;

  // Compares all four fields, pos included, so two ends on the same port differ when only one has
  // a position.
  friend bool operator==(const Port&, const Port&) = default;
};

// A device id → device id mapping, used when a setup moves between real and simulated devices.
using DeviceIdMapping = std::map<std::uint8_t, std::uint8_t>;

// The interface of a connection; ConnectionBase is its only kind.
class Connection {
 public:
  virtual ~Connection() = default;
  // The connection's own id; list code sets it to the key the connection is stored under.
  virtual void assign_id(std::uint64_t id) = 0;
  virtual std::uint64_t get_id() const = 0;
  virtual void swap_device_id(const DeviceIdMapping& mapping) = 0;
  // "connection", written under "type".
  virtual std::string_view registry_name() const = 0;
  virtual nlohmann::ordered_json to_tagged_json() const = 0;
};

struct ConnectionBase final : Connection {
  // Both the registry name and the tag to_tagged_json writes.
  static constexpr std::string_view kind_name = "connection";

  ConnectionType t = ConnectionType::User;
  // Tube length and inner and outer diameters; create_connection leaves all three at 0.
  float length_mm = 0;
  float id_mm = 0;
  float od_mm = 0;
  // Either end may be absent; swap_device_id then leaves it alone.
  std::optional<Port> p0;
  std::optional<Port> p1;
  std::uint64_t id = 0;

  ConnectionBase() = default;
  ConnectionBase(const ConnectionBase&) = default;
  ConnectionBase& operator=(const ConnectionBase&) = default;

  void assign_id(std::uint64_t new_id) override { id = new_id; }
  std::uint64_t get_id() const override { return id; }
  // Rewrites the device ends whose (low 8 bits of the) id the mapping names; container ends stay.
  void swap_device_id(const DeviceIdMapping& mapping) override;
  std::string_view registry_name() const override { return kind_name; }
  nlohmann::ordered_json to_tagged_json() const override;

  // Compares every field; the float fields use ==, so a NaN dimension makes a connection unequal
  // even to itself.
  friend bool operator==(const ConnectionBase& a, const ConnectionBase& b) {
    return a.t == b.t && a.length_mm == b.length_mm && a.id_mm == b.id_mm && a.od_mm == b.od_mm && a.p0 == b.p0 &&
           a.p1 == b.p1 && a.id == b.id;
  }
};

// The owner of one connection; written as {"connection": {"type": "connection", ...}}.
struct ConnectionObj {
  // May be null; swap_device_id checks for that, and both ways the connection list adds a
  // connection fill it.
  std::unique_ptr<Connection> connection;

  void swap_device_id(const DeviceIdMapping& mapping) {
    if (connection) connection->swap_device_id(mapping);
  }
  nlohmann::ordered_json to_json() const;
};

// The payload of the "create_connections" request.
struct CreateConnectionMessage {
  std::uint8_t type = 0;
  std::uint64_t port_0_parent_id = 0;
  PortParentType port_0_parent_type = PortParentType::Device;
  std::uint64_t port_0_index = 0;
  std::optional<std::string> port_0_position;
  std::uint64_t port_1_parent_id = 0;
  PortParentType port_1_parent_type = PortParentType::Device;
  std::uint64_t port_1_index = 0;
  std::optional<std::string> port_1_position;
};

// A new connection between the two ports of the request, with no tube dimensions and id 0.
ConnectionObj create_connection(const CreateConnectionMessage& message);

namespace error {

// The only error kind; generate_connection answers it when a stored record fails to read.
enum class Error : std::uint8_t { ConnectionAdditionError };

// "Connection Addition Error".
std::string_view display(Error error);
// Answers "ConnectionAdditionError", the enumerator's name as written.
std::string_view debug_name(Error error);

}  // namespace error
}  // namespace kx_types::connection

template <>
struct kx_json::Enum<kx_types::connection::ConnectionType> {
  using E = kx_types::connection::ConnectionType;
  static constexpr std::string_view name = "ConnectionType";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  // Each entry pairs a value with its text; the form is set to number here and for PortParentType.
  static constexpr std::array<kx_json::EnumEntry<E>, 3> entries{{{E::User, "User"}, {E::Device, "Device"}, {E::Container, "Container"}}};
};

template <>
struct kx_json::Enum<kx_types::connection::PortParentType> {
  using E = kx_types::connection::PortParentType;
  static constexpr std::string_view name = "PortParentType";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  static constexpr std::array<kx_json::EnumEntry<E>, 2> entries{{{E::Device, "Device"}, {E::Container, "Container"}}};
};

template <>
struct kx_json::Record<kx_types::connection::Port> {
  using T = kx_types::connection::Port;
  static constexpr std::string_view name = "Port";
  static constexpr auto fields = std::tuple{
      kx_json::field("pt", &T::pt),
      kx_json::field("pk", &T::pk),
      kx_json::field("i", &T::i),
      kx_json::field("pos", &T::pos),
  };
};
// Port's reader and writer are instantiated in connection.cpp rather than in every file that
// includes this header.
KX_JSON_COMPILED_ONCE(kx_types::connection::Port);

template <>
struct kx_json::Record<kx_types::connection::ConnectionBase> {
  using T = kx_types::connection::ConnectionBase;
  static constexpr std::string_view name = "ConnectionBase";
  // Seven fields, each under its member's name; both ends are optional Port records.
  static constexpr auto fields = std::tuple{
      kx_json::field("t", &T::t),           kx_json::field("length_mm", &T::length_mm),
      kx_json::field("id_mm", &T::id_mm),   kx_json::field("od_mm", &T::od_mm),
      kx_json::field("p0", &T::p0),         kx_json::field("p1", &T::p1),
      kx_json::field("id", &T::id),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::connection::ConnectionBase);

template <>
struct kx_json::Record<kx_types::connection::ConnectionObj> {
  static constexpr std::string_view name = "ConnectionObj";
  static constexpr auto fields = std::tuple{
      kx_json::field_with<kx_types::json::TaggedObject>("connection", &kx_types::connection::ConnectionObj::connection)};
};
// Write-only: a stored ConnectionObj is read back through a separate record in
// connection_list.cpp.
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_types::connection::ConnectionObj);

template <>
struct kx_json::Record<kx_types::connection::CreateConnectionMessage> {
  using T = kx_types::connection::CreateConnectionMessage;
  static constexpr std::string_view name = "CreateConnectionMessage";
  static constexpr auto fields = std::tuple{
      kx_json::field("type", &T::type),
      kx_json::field("port_0_parent_id", &T::port_0_parent_id),
      kx_json::field("port_0_parent_type", &T::port_0_parent_type),
      kx_json::field("port_0_index", &T::port_0_index),
      kx_json::field("port_0_position", &T::port_0_position),
      kx_json::field("port_1_parent_id", &T::port_1_parent_id),
      kx_json::field("port_1_parent_type", &T::port_1_parent_type),
      kx_json::field("port_1_index", &T::port_1_index),
      kx_json::field("port_1_position", &T::port_1_position),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::connection::CreateConnectionMessage);
