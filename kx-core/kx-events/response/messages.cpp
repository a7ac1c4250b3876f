/*
 * Turns hub responses into wire text. Each kx_json::Record specialization pairs a payload struct
 * with its name and a tuple of JSON keys and members, and the to_json_value overloads turn
 * payloads into ordered JSON through them. to_wire_text puts a response name and the data, as
 * compact JSON text, into a two-string JSON array. ack and ack_ok build fixed acknowledgement
 * arrays, and RecordablesUpdatedPayload is written as text directly.
 */
#include "kx-core/kx-events/response/messages.h"

#include "kx-core/kx-events/error/error.h"

#include "kx-core/common/types/user_json.h"
#include "kx-core/kx-json/json.h"

// The fields tuple is what pairs each JSON key with the member it is read from; a new payload
// member is only written once it is listed here.
template <>
struct kx_json::Record<kx_events::response::RegisteredUserPayload> {
  using T = kx_events::response::RegisteredUserPayload;
  static constexpr std::string_view name = "RegisteredUserPayload";
  static constexpr auto fields = std::tuple{kx_json::field("application_version", &T::application_version)};
};

template <>
struct kx_json::Record<kx_events::response::JoinedPayloadMessage> {
  using T = kx_events::response::JoinedPayloadMessage;
  static constexpr std::string_view name = "JoinedPayloadMessage";
  static constexpr auto fields = std::tuple{kx_json::field("user_id", &T::user_id)};
};

template <>
struct kx_json::Record<kx_events::response::GetRecipeInputMessage> {
  using T = kx_events::response::GetRecipeInputMessage;
  static constexpr std::string_view name = "GetRecipeInputMessage";
  static constexpr auto fields = std::tuple{kx_json::field("input", &T::input)};
};

template <>
struct kx_json::Record<kx_events::response::GetRecipePromptMessage> {
  using T = kx_events::response::GetRecipePromptMessage;
  static constexpr std::string_view name = "GetRecipePromptMessage";
  static constexpr auto fields = std::tuple{kx_json::field("prompt", &T::prompt)};
};

template <>
struct kx_json::Record<kx_events::response::GetRecipeInputValueMessage> {
  using T = kx_events::response::GetRecipeInputValueMessage;
  static constexpr std::string_view name = "GetRecipeInputValueMessage";
  static constexpr auto fields = std::tuple{kx_json::field("value", &T::value)};
};

// Device ids are one byte each, while container and connection ids below are 64-bit; all three
// deletion payloads carry the same optional session_timestamp key.
template <>
struct kx_json::Record<kx_events::response::DeletedDevicesPayloadMessage> {
  using T = kx_events::response::DeletedDevicesPayloadMessage;
  static constexpr std::string_view name = "DeletedDevicesPayloadMessage";
  static constexpr auto fields =
      std::tuple{kx_json::field("device_ids", &T::device_ids), kx_json::field("session_timestamp", &T::session_timestamp)};
};

template <>
struct kx_json::Record<kx_events::response::DeletedContainersPayloadMessage> {
  using T = kx_events::response::DeletedContainersPayloadMessage;
  static constexpr std::string_view name = "DeletedContainersPayloadMessage";
  static constexpr auto fields = std::tuple{kx_json::field("container_ids", &T::container_ids),
                                            kx_json::field("session_timestamp", &T::session_timestamp)};
};

template <>
struct kx_json::Record<kx_events::response::DeletedConnectionsPayloadMessage> {
  using T = kx_events::response::DeletedConnectionsPayloadMessage;
  static constexpr std::string_view name = "DeletedConnectionsPayloadMessage";
  static constexpr auto fields = std::tuple{kx_json::field("connection_ids", &T::connection_ids),
                                            kx_json::field("session_timestamp", &T::session_timestamp)};
};

// The tuple lists device_id before user_id although the struct declares user_id first, so the key
// order comes from this tuple and not from the member order.
template <>
struct kx_json::Record<kx_events::response::MissingLabDevicePayloadMessage> {
  using T = kx_events::response::MissingLabDevicePayloadMessage;
  static constexpr std::string_view name = "MissingLabDevicePayloadMessage";
  static constexpr auto fields =
      std::tuple{kx_json::field("device_id", &T::device_id), kx_json::field("user_id", &T::user_id)};
};

template <>
struct kx_json::Record<kx_events::response::GetDeviceLivePayloadMessage> {
  using T = kx_events::response::GetDeviceLivePayloadMessage;
  static constexpr std::string_view name = "GetDeviceLivePayloadMessage";
  static constexpr auto fields = std::tuple{kx_json::field("device_id", &T::device_id),
                                            kx_json::field("user_id", &T::user_id), kx_json::field("live", &T::live)};
};

// The single-letter keys must stay in step with the readers of this push: u carries the user
// parameter records and d the device data maps.
template <>
struct kx_json::Record<kx_events::response::RecordablesUpdatedPayload> {
  using T = kx_events::response::RecordablesUpdatedPayload;
  static constexpr std::string_view name = "RecordablesUpdatedPayload";
  static constexpr auto fields = std::tuple{kx_json::field("u", &T::u), kx_json::field("d", &T::d)};
};

namespace kx_events::response {
namespace {

using Ordered = nlohmann::ordered_json;

// A JSON string with the standard escapes.
std::string json_string(std::string_view text) { return kx_json::to_text(std::string(text)); }

}  // namespace

// Two overloads because nlohmann::json and nlohmann::ordered_json are distinct types; both defer
// to kx_json::compact_text.
std::string compact_text(const nlohmann::json& value) { return kx_json::compact_text(value); }

std::string compact_text(const nlohmann::ordered_json& value) { return kx_json::compact_text(value); }

// The data is escaped into a string, not embedded as a JSON value. For example, get_setup with
// data text {"a":1} gives ["get_setup","{\"a\":1}"], so a receiver parses the outer array and then
// the inner text.
std::string to_wire_text(Response response, std::string_view data_text) {
  std::string out = "[";
  out += json_string(to_text(response));
  out += ',';
  out += json_string(data_text);
  out += ']';
  return out;
}

// The message is taken by value; its data becomes compact text first and is then quoted by the
// overload above, so the data ends up as a string inside the array.
std::expected<std::string, error::Error> to_wire_text(ResponseMessage message) {
  return to_wire_text(message.response, compact_text(message.data));
}

// The name goes through json_string, so quotes or control characters in it still give a valid
// array; ack("join") gives ["join","ack"].
std::string ack(std::string_view request_name) {
  std::string out = "[";
  out += json_string(request_name);
  out += ",\"ack\"]";
  return out;
}

std::string ack_ok() { return R"(["ok","ack"])"; }

// Each overload forwards to kx_json::to_value with the matching Record above; ordered_json keeps
// keys in insertion order instead of sorting them.
Ordered to_json_value(const RegisteredUserPayload& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const JoinedPayloadMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const GetRecipeInputMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const GetRecipePromptMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const GetRecipeInputValueMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const DeletedDevicesPayloadMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const DeletedContainersPayloadMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const DeletedConnectionsPayloadMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const MissingLabDevicePayloadMessage& payload) { return kx_json::to_value(payload); }
Ordered to_json_value(const GetDeviceLivePayloadMessage& payload) { return kx_json::to_value(payload); }

// Uses to_sorted_value instead of to_value, because ResponseMessage holds a plain nlohmann::json,
// whose objects keep keys sorted; the shown code always returns a message, never an error.
std::expected<ResponseMessage, error::Error> to_response_message(const GetDeviceLivePayloadMessage& payload) {
  return ResponseMessage{kx_json::to_sorted_value(payload), Response::GetDeviceLive};
}

std::string to_text(const RecordablesUpdatedPayload& payload) { return kx_json::to_text(payload); }

}  // namespace kx_events::response
