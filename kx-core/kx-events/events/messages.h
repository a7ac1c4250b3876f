#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/device/kinds.h"
#include "kx-core/common/interface/interface.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-events/response/response.h"
#include "kx-core/kx-param/param.h"

namespace kx_events::events::messages {

using common::device::CreationDefault;
using common::device::DeviceMapping;
using common::interface::Interface;
using common::types::user::UserId;

// A device to create and add to a user's device list.
struct AddDeviceMessage {
  UserId user_id;
  std::optional<std::uint8_t> device_id;  // the id it must get (a bus node id); none: first free
  DeviceMapping mapping;
  std::optional<std::string> name;  // none: the default name
  Interface interface = Interface::Sim;
  CreationDefault defaults;
  std::optional<std::uint8_t> virtual_device_id;  // the virtual device that owns it
  std::optional<nlohmann::json> json;             // the record a virtual device is read from

  friend bool operator==(const AddDeviceMessage&, const AddDeviceMessage&) = default;
};

// The payload of the "clear_device_recordables" request.
struct ClearDeviceRecordablesMessage {
  std::optional<std::vector<std::uint8_t>> ids;
  std::optional<bool> all;

  friend bool operator==(const ClearDeviceRecordablesMessage&, const ClearDeviceRecordablesMessage&) = default;
};

struct ClearDeviceRecordableMessage {
  UserId user_id;
  ClearDeviceRecordablesMessage message;

  friend bool operator==(const ClearDeviceRecordableMessage&, const ClearDeviceRecordableMessage&) = default;
};

struct ClearUserRecordableMessage {
  UserId user_id;
  std::optional<bool> all;
  std::optional<std::vector<std::string>> params;

  friend bool operator==(const ClearUserRecordableMessage&, const ClearUserRecordableMessage&) = default;
};

struct DeleteDeviceMessage {
  UserId user_id;
  std::uint8_t device_id = 0;

  friend bool operator==(const DeleteDeviceMessage&, const DeleteDeviceMessage&) = default;
};

// New recordable values of one device: one entry, the device id with its recordable stream.
struct DeviceRecordableUpdatedMessage {
  UserId user_id;
  std::uint8_t device_id = 0;
  std::map<std::uint8_t, nlohmann::json> data;

  friend bool operator==(const DeviceRecordableUpdatedMessage&, const DeviceRecordableUpdatedMessage&) = default;
};

struct EstopMessage {
  UserId user_id;
  std::optional<std::uint8_t> device_id;  // none: every device of the user

  friend bool operator==(const EstopMessage&, const EstopMessage&) = default;
};

// The address of a TCP client: its IP address as text (as the socket layer writes it) and port.
struct SocketAddress {
  std::string ip;
  std::uint16_t port = 0;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
  friend auto operator<=>(const SocketAddress&, const SocketAddress&) = default;
};

// "1.2.3.4:5" or "[::1]:5".
std::string to_string(const SocketAddress& address);

// A request text from a recipe process.
struct RxTcpSocketMessage {
  SocketAddress client_address;
  UserId user_id;  // as the client registered
  std::string data;
  // The hub's own port of that connection (0: unknown): the client's address alone may also name
  // another program's connection elsewhere, as the kernel lends one local port to several of them.
  // (Only the port: the whole address would make every event larger.)
  std::uint16_t hub_port = 0;

  friend bool operator==(const RxTcpSocketMessage&, const RxTcpSocketMessage&) = default;
};

// An answer or push for recipe processes.
struct TxTcpSocketMessage {
  std::optional<SocketAddress> client_address;  // none: every client of the user
  UserId user_id;
  std::string payload;  // wire text of a response
  std::optional<response::Response> response;  // delivered only to clients registered for it

  friend bool operator==(const TxTcpSocketMessage&, const TxTcpSocketMessage&) = default;
};

// A push for every browser session of one user.
struct TxWebSocketMessage {
  UserId user_id;
  std::string payload;  // wire text of a response

  friend bool operator==(const TxWebSocketMessage&, const TxWebSocketMessage&) = default;
};

struct UserRecordableUpdatedMessage {
  UserId user_id;
  std::vector<kx_param::Param> data;

  friend bool operator==(const UserRecordableUpdatedMessage&, const UserRecordableUpdatedMessage&) = default;
};

// The transport worker that failed, with the key its manager knows it by.
struct InterfaceErrorSource {
  enum class Kind : std::uint8_t { Ethernet, Serial, Sim, Can, Pal, Virtual };
  Kind kind = Kind::Ethernet;
  std::uint64_t key = 0;

  friend bool operator==(const InterfaceErrorSource&, const InterfaceErrorSource&) = default;
};

}  // namespace kx_events::events::messages
