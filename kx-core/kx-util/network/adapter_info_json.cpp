#include "kx-core/kx-util/network/adapter_info_json.h"

#include <nlohmann/json.hpp>

namespace kx_util::network {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json_value(const AdapterInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mac"] = optional_text(info.mac);
  out["ip"] = optional_text(info.ip);
  out["essid"] = optional_text(info.essid);
  return out;
}

nlohmann::ordered_json to_json_value(const AdapterMap& adapters) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, info] : adapters) out[name] = to_json_value(info);
  return out;
}

}  // namespace kx_util::network
