#include "kx-core/kx-app-lib/web/params/params.h"

#include "kx-core/kx-entity/recordable_json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::params::UserParamRequest);
KX_JSON_COMPILE_HERE(kx_app_lib::web::params::ParamsRequest);
KX_JSON_COMPILE_HERE(kx_app_lib::web::params::GetUserParamsFromDbRequestPayload);

namespace kx_app_lib::web::params {

namespace {

nlohmann::json entry_value(const kx_entity::recordable::ModelSmallNamed& entry) {
  nlohmann::json::object_t object;
  if (entry.dk) object.emplace("dk", *entry.dk);
  object.emplace("n", entry.n ? nlohmann::json(*entry.n) : nlohmann::json());
  object.emplace("t", entry.t ? nlohmann::json(*entry.t) : nlohmann::json());
  object.emplace("v", entry.v ? *entry.v : nlohmann::json());
  return nlohmann::json(std::move(object));
}

nlohmann::json window_value(const ParamDataRef& window) {
  nlohmann::json::array_t data;
  data.reserve(window.data.size());
  for (const auto& entry : window.data) data.push_back(entry_value(entry));
  nlohmann::json::object_t object;
  object.emplace("data", std::move(data));
  object.emplace("end", window.end);
  object.emplace("start", window.start);
  return nlohmann::json(std::move(object));
}

}  // namespace

nlohmann::json ParamsResponseRef::to_value() const {
  nlohmann::json::object_t object;
  object.emplace("device", window_value(device));
  object.emplace("request_id", request_id);
  object.emplace("user", window_value(user));
  object.emplace("user_id", common::types::user::to_string(user_id));
  return nlohmann::json(std::move(object));
}

}  // namespace kx_app_lib::web::params
