#include "kx-core/kx-events/response/messages.h"

#include "kx-core/kx-events/error/error.h"

namespace kx_events::response {
namespace {

using Ordered = nlohmann::ordered_json;

template <class T>
Ordered optional(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

Ordered user_id_json(const UserId& id) { return Ordered(common::types::user::to_string(id)); }

// A JSON string with the standard escapes.
std::string json_string(std::string_view text) { return compact_text(nlohmann::json(std::string(text))); }

}  // namespace

std::string compact_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_wire_text(Response response, std::string_view data_text) {
  std::string out = "[";
  out += json_string(to_text(response));
  out += ',';
  out += json_string(data_text);
  out += ']';
  return out;
}

std::expected<std::string, error::Error> to_wire_text(ResponseMessage message) {
  return to_wire_text(message.response, compact_text(message.data));
}

std::string ack(std::string_view request_name) {
  return "[" + json_string(request_name) + ",\"ack\"]";
}

std::string ack_ok() { return R"(["ok","ack"])"; }

Ordered to_json_value(const RegisteredUserPayload& payload) {
  Ordered out = Ordered::object();
  out["application_version"] = payload.application_version;
  return out;
}

Ordered to_json_value(const JoinedPayloadMessage& payload) {
  Ordered out = Ordered::object();
  out["user_id"] = user_id_json(payload.user_id);
  return out;
}

Ordered to_json_value(const GetRecipeInputMessage& payload) {
  Ordered out = Ordered::object();
  out["input"] = kx_types::recipe::to_json_value(payload.input);
  return out;
}

Ordered to_json_value(const GetRecipePromptMessage& payload) {
  Ordered out = Ordered::object();
  out["prompt"] = kx_types::recipe::to_json_value(payload.prompt);
  return out;
}

Ordered to_json_value(const GetRecipeInputValueMessage& payload) {
  Ordered out = Ordered::object();
  out["value"] = payload.value ? Ordered(*payload.value) : Ordered(nullptr);
  return out;
}

Ordered to_json_value(const DeletedDevicesPayloadMessage& payload) {
  Ordered out = Ordered::object();
  out["device_ids"] = payload.device_ids;
  out["session_timestamp"] = optional(payload.session_timestamp);
  return out;
}

Ordered to_json_value(const DeletedContainersPayloadMessage& payload) {
  Ordered out = Ordered::object();
  out["container_ids"] = payload.container_ids;
  out["session_timestamp"] = optional(payload.session_timestamp);
  return out;
}

Ordered to_json_value(const DeletedConnectionsPayloadMessage& payload) {
  Ordered out = Ordered::object();
  out["connection_ids"] = payload.connection_ids;
  out["session_timestamp"] = optional(payload.session_timestamp);
  return out;
}

Ordered to_json_value(const MissingLabDevicePayloadMessage& payload) {
  Ordered out = Ordered::object();
  out["device_id"] = payload.device_id;
  out["user_id"] = user_id_json(payload.user_id);
  return out;
}

Ordered to_json_value(const GetDeviceLivePayloadMessage& payload) {
  Ordered out = Ordered::object();
  out["device_id"] = payload.device_id;
  out["user_id"] = user_id_json(payload.user_id);
  out["live"] = Ordered(payload.live);
  return out;
}

std::expected<ResponseMessage, error::Error> to_response_message(const GetDeviceLivePayloadMessage& payload) {
  return ResponseMessage{nlohmann::json(to_json_value(payload)), Response::GetDeviceLive};
}

std::string to_text(const RecordablesUpdatedPayload& payload) {
  std::string out = R"({"u":[)";
  bool first = true;
  for (const auto& p : payload.u) {
    if (!first) out += ',';
    first = false;
    out += R"({"n":)";
    out += json_string(p.name);
    out += R"(,"d":)";
    out += json_string(p.dtype);
    out += R"(,"v":)";
    out += compact_text(p.value);
    out += R"(,"t":)";
    out += p.timestamp ? std::to_string(*p.timestamp) : std::string("null");
    out += '}';
  }
  out += R"(],"d":[)";
  first = true;
  for (const auto& map : payload.d) {
    if (!first) out += ',';
    first = false;
    out += '{';
    bool first_key = true;
    for (const auto& [key, value] : map) {
      if (!first_key) out += ',';
      first_key = false;
      out += '"';
      out += std::to_string(key);
      out += R"(":)";
      out += compact_text(value);
    }
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace kx_events::response
