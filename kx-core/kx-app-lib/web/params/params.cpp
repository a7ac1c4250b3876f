#include "kx-core/kx-app-lib/web/params/params.h"

#include <utility>

#include "kx-core/kx-entity/recordable_json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::params::UserParamRequest);
KX_JSON_COMPILE_HERE(kx_app_lib::web::params::ParamsRequest);
KX_JSON_COMPILE_HERE(kx_app_lib::web::params::GetUserParamsFromDbRequestPayload);

namespace kx_app_lib::web::params {

namespace {

// Built in place, keys appended in their ascending order at the end of the object: an answer
// holds up to 100,000 entries, and every allocation and key comparison saved counts.
// The entry is one rebuilt from the buffer for this answer, so its name and value move in.
nlohmann::json entry_value(kx_entity::recordable::ModelSmallNamed entry) {
  nlohmann::json value(nlohmann::json::value_t::object);
  auto& object = value.get_ref<nlohmann::json::object_t&>();
  if (entry.dk) object.emplace_hint(object.end(), "dk", *entry.dk);
  object.emplace_hint(object.end(), "n", entry.n ? nlohmann::json(std::move(*entry.n)) : nlohmann::json());
  object.emplace_hint(object.end(), "t", entry.t ? nlohmann::json(*entry.t) : nlohmann::json());
  object.emplace_hint(object.end(), "v", entry.v ? std::move(*entry.v) : nlohmann::json());
  return value;
}

nlohmann::json window_value(const ParamDataRef& window) {
  nlohmann::json::array_t data;
  data.reserve(window.end - window.start);
  for (auto i = window.start; i < window.end; ++i) data.push_back(entry_value(window.entries[i]));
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
