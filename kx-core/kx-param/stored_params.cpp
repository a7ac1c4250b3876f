#include "kx-core/kx-param/stored_params.h"

namespace kx_param {

nlohmann::ordered_json to_json_value(const TimeSeries& series) {
  auto out = nlohmann::ordered_json::object();
  for (const auto& [time, value] : series) out[std::to_string(time)] = value;
  return out;
}

nlohmann::ordered_json to_json_value(const StoredParams& params) {
  auto out = nlohmann::ordered_json::object();
  for (const auto& [name, series] : params) out[name] = to_json_value(series);
  return out;
}

nlohmann::ordered_json to_json_value(const StoredDeviceParams& params) {
  auto out = nlohmann::ordered_json::object();
  for (const auto& [device_id, stored] : params) out[std::to_string(device_id)] = to_json_value(stored);
  return out;
}

void StoredParamsList::clear_by_key(std::string_view name) const {
  auto map = write();
  if (auto it = map->find(name); it != map->end()) map->erase(it);
}

void to_json(nlohmann::ordered_json& out, const StoredParamsList& list) { out = to_json_value(*list.read()); }
void to_json(nlohmann::ordered_json& out, const StoredDeviceParamsList& list) {
  out = to_json_value(*list.read());
}

std::string to_json_text(const StoredParamsList& list) { return to_json_value(*list.read()).dump(); }
std::string to_json_text(const StoredDeviceParamsList& list) { return to_json_value(*list.read()).dump(); }

}  // namespace kx_param
