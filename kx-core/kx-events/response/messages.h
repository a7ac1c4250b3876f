#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-events/response/response.h"
#include "kx-core/kx-param/param.h"
#include "kx-core/kx-types/recipe/input.h"
#include "kx-core/kx-types/recipe/prompt.h"

namespace kx_events::error {
struct Error;
}

namespace kx_events::response {

using common::types::user::UserId;

// One message to a browser session or a recipe process: the kind and its data.
struct ResponseMessage {
  nlohmann::json data;
  Response response = Response::Error;

  friend bool operator==(const ResponseMessage&, const ResponseMessage&) = default;
};

// The wire text: a JSON array of two strings, the response name and the data as compact JSON
// text (object keys in ascending byte order, non-finite numbers as null).
std::expected<std::string, error::Error> to_wire_text(ResponseMessage message);

// Wraps data that is already JSON text, unchanged, as the second string.
std::string to_wire_text(Response response, std::string_view data_text);

// ["<request name>","ack"]
std::string ack(std::string_view request_name);
// ["ok","ack"]
std::string ack_ok();

// Compact JSON text of a value, never failing: invalid UTF-8 in a text is replaced rather than
// thrown on, and non-finite numbers are written as null.
std::string compact_text(const nlohmann::json& value);
std::string compact_text(const nlohmann::ordered_json& value);

// The payload records. Each is written with its keys in the order declared here.

struct RegisteredUserPayload {
  std::string application_version;
  friend bool operator==(const RegisteredUserPayload&, const RegisteredUserPayload&) = default;
};

struct JoinedPayloadMessage {
  UserId user_id;
  friend bool operator==(const JoinedPayloadMessage&, const JoinedPayloadMessage&) = default;
};

struct GetRecipeInputMessage {
  kx_types::recipe::Input input;
  friend bool operator==(const GetRecipeInputMessage&, const GetRecipeInputMessage&) = default;
};

struct GetRecipePromptMessage {
  kx_types::recipe::Prompt prompt;
  friend bool operator==(const GetRecipePromptMessage&, const GetRecipePromptMessage&) = default;
};

struct GetRecipeInputValueMessage {
  std::optional<nlohmann::json> value;
  friend bool operator==(const GetRecipeInputValueMessage&, const GetRecipeInputValueMessage&) = default;
};

struct DeletedDevicesPayloadMessage {
  std::vector<std::uint8_t> device_ids;
  std::optional<std::int64_t> session_timestamp;
  friend bool operator==(const DeletedDevicesPayloadMessage&, const DeletedDevicesPayloadMessage&) = default;
};

struct DeletedContainersPayloadMessage {
  std::vector<std::uint64_t> container_ids;
  std::optional<std::int64_t> session_timestamp;
  friend bool operator==(const DeletedContainersPayloadMessage&, const DeletedContainersPayloadMessage&) = default;
};

struct DeletedConnectionsPayloadMessage {
  std::vector<std::uint64_t> connection_ids;
  std::optional<std::int64_t> session_timestamp;
  friend bool operator==(const DeletedConnectionsPayloadMessage&, const DeletedConnectionsPayloadMessage&) = default;
};

// Written as {"device_id", "user_id"}.
struct MissingLabDevicePayloadMessage {
  UserId user_id;
  std::uint8_t device_id = 0;
  friend bool operator==(const MissingLabDevicePayloadMessage&, const MissingLabDevicePayloadMessage&) = default;
};

struct GetDeviceLivePayloadMessage {
  std::uint8_t device_id = 0;
  UserId user_id;
  nlohmann::json live;  // the device's live record
  friend bool operator==(const GetDeviceLivePayloadMessage&, const GetDeviceLivePayloadMessage&) = default;
};

nlohmann::ordered_json to_json_value(const RegisteredUserPayload& payload);
nlohmann::ordered_json to_json_value(const JoinedPayloadMessage& payload);
nlohmann::ordered_json to_json_value(const GetRecipeInputMessage& payload);
nlohmann::ordered_json to_json_value(const GetRecipePromptMessage& payload);
nlohmann::ordered_json to_json_value(const GetRecipeInputValueMessage& payload);
nlohmann::ordered_json to_json_value(const DeletedDevicesPayloadMessage& payload);
nlohmann::ordered_json to_json_value(const DeletedContainersPayloadMessage& payload);
nlohmann::ordered_json to_json_value(const DeletedConnectionsPayloadMessage& payload);
nlohmann::ordered_json to_json_value(const MissingLabDevicePayloadMessage& payload);
nlohmann::ordered_json to_json_value(const GetDeviceLivePayloadMessage& payload);

// The payload as a "get_device_live" message (its data a JSON value, keys in byte order).
std::expected<ResponseMessage, error::Error> to_response_message(const GetDeviceLivePayloadMessage& payload);

// What reached one user between two recordables pushes: the parameter records of the user
// recordable events and the data maps of the device recordable events.
struct RecordablesUpdatedPayload {
  std::vector<kx_param::Param> u;
  std::vector<std::map<std::uint8_t, nlohmann::json>> d;

  bool empty() const { return u.empty() && d.empty(); }
  // Empties both lists and keeps their storage for the next push.
  void clear() {
    u.clear();
    d.clear();
  }

  friend bool operator==(const RecordablesUpdatedPayload&, const RecordablesUpdatedPayload&) = default;
};

// {"u":[{"n","d","v","t"}...],"d":[{"<id>":value}...]}, compact.
std::string to_text(const RecordablesUpdatedPayload& payload);

}  // namespace kx_events::response
