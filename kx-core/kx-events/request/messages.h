/*
 * Declares the request envelope, the payload record of each request, and their JSON field layouts.
 * A received text first becomes a RequestMessage: its name is turned into a Request, and its
 * payload stays raw JSON until a handler reads it into one of the records in the messages
 * namespace with read_payload. The KX_EVENTS_RECORD block binds each record's members to JSON
 * keys, and messages.cpp compiles those codecs once for every includer.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/interface/interface_json.h"
#include "kx-core/common/types/user_json.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-events/request/request.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-param/param.h"

namespace kx_events::request {

// A request as received: its name (turned into a Request separately) and its payload.
struct RequestMessage {
  // The raw name, checked only afterwards; it is empty when the text was no readable envelope.
  std::string request;
  // Kept as untyped JSON so that the envelope can be read before it is known which record the name
  // calls for.
  nlohmann::json payload;  // null by default

  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

// Reads {"request": text, "payload": any} (further keys skipped, a repeated key refused, both
// keys required) or the array of these two values.
kx_json::Result<RequestMessage> request_message_from_text(std::string_view text);

// A received request, ready for its handler.
struct ReceivedRequest {
  // Defaults to None; receive_request sets it from the envelope's name.
  Request request = Request::None;
  // The whole envelope travels with the parsed name, so a handler still has the payload and the
  // raw name.
  RequestMessage message;

  friend bool operator==(const ReceivedRequest&, const ReceivedRequest&) = default;
};

// White space around the text is removed; a text that is no readable envelope becomes the empty
// envelope, whose empty name then fails as InvalidAction(""), so an unreadable request is
// reported, never dropped.
std::expected<ReceivedRequest, error::Error> receive_request(std::string_view text);

// Reads a handler's payload record from the envelope's payload.
template <class T>
kx_json::Result<T> read_payload(const RequestMessage& message) {
  // Reads from the already-parsed JSON value rather than from text, so the payload is not parsed
  // twice; a payload of the wrong shape fails here as a JSON error.
  return kx_json::from_value<T>(message.payload);
}

namespace messages {

using common::interface::Interface;
using common::types::user::UserId;

// The request's own form of an add-device message, distinct from the bus event of the same name;
// add_device_from_request turns one into the other.
struct AddDeviceMessage {
  // Together with size and kind it selects the device mapping; a name that matches no kind gives
  // the unknown mapping.
  std::string device_type;  // the device kind's name
  std::uint64_t size = 0;
  std::uint16_t kind = 0;
  std::optional<std::string> name;
  Interface interface = Interface::Sim;
  friend bool operator==(const AddDeviceMessage&, const AddDeviceMessage&) = default;
};

using events::messages::ClearDeviceRecordablesMessage;

// Both fields are optional, so an absent key stays distinct from false or from an empty list;
// to_text writes each absent one as null.
struct ClearStoredUserParamsMessage {
  std::optional<bool> all;
  std::optional<std::vector<std::string>> params;
  friend bool operator==(const ClearStoredUserParamsMessage&, const ClearStoredUserParamsMessage&) = default;
};

// Connection ids are 64-bit, while device ids are single bytes.
struct DeleteConnectionsMessage {
  std::vector<std::uint64_t> ids;
  friend bool operator==(const DeleteConnectionsMessage&, const DeleteConnectionsMessage&) = default;
};

// Container ids are 64-bit, like connection ids.
struct DeleteContainersMessage {
  std::vector<std::uint64_t> ids;
  friend bool operator==(const DeleteContainersMessage&, const DeleteContainersMessage&) = default;
};

// A device id is one byte, the same width as the device ids of the bus events.
struct DeleteDevicesMessage {
  std::vector<std::uint8_t> ids;
  friend bool operator==(const DeleteDevicesMessage&, const DeleteDevicesMessage&) = default;
};

// Any JSON value, passed on to the recipe without being checked here.
struct DoRecipeInputMessage {
  nlohmann::json value;
  friend bool operator==(const DoRecipeInputMessage&, const DoRecipeInputMessage&) = default;
};

// One byte, matching the device id width of the bus events.
struct GetDeviceMessage {
  std::uint8_t device_id = 0;
  friend bool operator==(const GetDeviceMessage&, const GetDeviceMessage&) = default;
};

// The same shape as GetDeviceMessage, kept as its own type so that each request has its own
// record.
struct GetDeviceLiveMessage {
  std::uint8_t device_id = 0;
  friend bool operator==(const GetDeviceLiveMessage&, const GetDeviceLiveMessage&) = default;
};

// Both ids are read with whatever UserId codec user_json.h declares.
struct JoinMessage {
  UserId user_id;
  UserId app_user_id;  // the logged-in application user
  friend bool operator==(const JoinMessage&, const JoinMessage&) = default;
};

// Optional, so an absent force stays distinct from false.
struct RefreshDevicesMessage {
  std::optional<bool> force;
  friend bool operator==(const RefreshDevicesMessage&, const RefreshDevicesMessage&) = default;
};

struct RegisterProcessMessage {
  std::uint64_t pid = 0;  // the recipe's own process id; checked before it is ever signalled
  friend bool operator==(const RegisterProcessMessage&, const RegisterProcessMessage&) = default;
};

// Both optional: absent device_ids differs from an empty map.
struct RunRecipeMessage {
  std::optional<std::map<std::uint8_t, std::vector<std::uint8_t>>> device_ids;
  std::optional<bool> force;
  friend bool operator==(const RunRecipeMessage&, const RunRecipeMessage&) = default;
};

// Kept as raw JSON; the container layout is not checked by this record.
struct AddContainerMessage {
  nlohmann::json containers;
  friend bool operator==(const AddContainerMessage&, const AddContainerMessage&) = default;
};

// Free text; this record does not restrict which statuses are allowed.
struct UpdateProcessStatusMessage {
  std::string status;
  friend bool operator==(const UpdateProcessStatusMessage&, const UpdateProcessStatusMessage&) = default;
};

// The same shape as UpdateStoredUserParamsMessage, kept as a separate type so each request reads
// into its own record.
struct UpdateUserParamsMessage {
  std::vector<kx_param::Param> params;
  friend bool operator==(const UpdateUserParamsMessage&, const UpdateUserParamsMessage&) = default;
};

struct UpdateStoredUserParamsMessage {
  std::vector<kx_param::Param> params;
  friend bool operator==(const UpdateStoredUserParamsMessage&, const UpdateStoredUserParamsMessage&) = default;
};

}  // namespace messages
}  // namespace kx_events::request

// Specialises kx_json::Record for a type with a record name and a tuple of fields, each pairing a
// JSON key with a member pointer. The fields are written against the alias T, so a list can say
// &T::member. The macro is expanded outside any namespace because a specialisation of
// kx_json::Record must be declared from a scope that encloses kx_json. KX_JSON_COMPILED_ONCE then
// declares the codecs whose single definitions messages.cpp provides.
#define KX_EVENTS_RECORD(Type, Name, ...)                    \
  template <>                                                \
  struct kx_json::Record<Type> {                             \
    using T = Type;                                          \
    static constexpr std::string_view name = Name;           \
    static constexpr auto fields = std::tuple{__VA_ARGS__};  \
  };                                                         \
  KX_JSON_COMPILED_ONCE(Type);

// The envelope's two fields: the name as text and the payload as any JSON value, null included.
KX_EVENTS_RECORD(kx_events::request::RequestMessage, "RequestMessage",
                 kx_json::field("request", &T::request), kx_json::field("payload", &T::payload))
KX_EVENTS_RECORD(kx_events::request::messages::AddDeviceMessage, "AddDeviceMessage",
                 kx_json::field("device_type", &T::device_type), kx_json::field("size", &T::size),
                 kx_json::field("kind", &T::kind), kx_json::field("name", &T::name),
                 kx_json::field("interface", &T::interface))
KX_EVENTS_RECORD(kx_events::events::messages::ClearDeviceRecordablesMessage, "ClearDeviceRecordablesMessage",
                 kx_json::field("ids", &T::ids), kx_json::field("all", &T::all))
KX_EVENTS_RECORD(kx_events::request::messages::ClearStoredUserParamsMessage, "ClearStoredUserParamsMessage",
                 kx_json::field("all", &T::all), kx_json::field("params", &T::params))
KX_EVENTS_RECORD(kx_events::request::messages::DeleteConnectionsMessage, "DeleteConnectionsMessage",
                 kx_json::field("ids", &T::ids))
KX_EVENTS_RECORD(kx_events::request::messages::DeleteContainersMessage, "DeleteContainersMessage",
                 kx_json::field("ids", &T::ids))
KX_EVENTS_RECORD(kx_events::request::messages::DeleteDevicesMessage, "DeleteDevicesMessage",
                 kx_json::field("ids", &T::ids))
KX_EVENTS_RECORD(kx_events::request::messages::DoRecipeInputMessage, "DoRecipeInputMessage",
                 kx_json::field("value", &T::value))
KX_EVENTS_RECORD(kx_events::request::messages::GetDeviceMessage, "GetDeviceMessage",
                 kx_json::field("device_id", &T::device_id))
KX_EVENTS_RECORD(kx_events::request::messages::GetDeviceLiveMessage, "GetDeviceLiveMessage",
                 kx_json::field("device_id", &T::device_id))
KX_EVENTS_RECORD(kx_events::request::messages::JoinMessage, "JoinMessage",
                 kx_json::field("user_id", &T::user_id),
                 kx_json::field("app_user_id", &T::app_user_id))
KX_EVENTS_RECORD(kx_events::request::messages::RefreshDevicesMessage, "RefreshDevicesMessage",
                 kx_json::field("force", &T::force))
KX_EVENTS_RECORD(kx_events::request::messages::RegisterProcessMessage, "RegisterProcessMessage",
                 kx_json::field("pid", &T::pid))
KX_EVENTS_RECORD(kx_events::request::messages::RunRecipeMessage, "RunRecipeMessage",
                 kx_json::field("device_ids", &T::device_ids), kx_json::field("force", &T::force))
KX_EVENTS_RECORD(kx_events::request::messages::AddContainerMessage, "AddContainerMessage",
                 kx_json::field("containers", &T::containers))
KX_EVENTS_RECORD(kx_events::request::messages::UpdateProcessStatusMessage, "UpdateProcessStatusMessage",
                 kx_json::field("status", &T::status))
KX_EVENTS_RECORD(kx_events::request::messages::UpdateUserParamsMessage, "UpdateUserParamsMessage",
                 kx_json::field("params", &T::params))
KX_EVENTS_RECORD(kx_events::request::messages::UpdateStoredUserParamsMessage, "UpdateStoredUserParamsMessage",
                 kx_json::field("params", &T::params))

#undef KX_EVENTS_RECORD

namespace kx_events::request::messages {

// {"all": ..., "params": ...}, each null when absent.
inline std::string to_text(const ClearStoredUserParamsMessage& message) { return kx_json::to_text(message); }

}  // namespace kx_events::request::messages
