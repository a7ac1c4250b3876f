#include "kx-core/kx-param/param.h"

#include <fmt/format.h>

namespace kx_param {

Param Param::make(const std::optional<std::string>& name, std::optional<nlohmann::json> value,
                  std::optional<std::string> dtype) {
  return Param{
      .name = name.value_or(std::string{}),
      .dtype = std::move(dtype).value_or(std::string{}),
      .value = std::move(value).value_or(nlohmann::json{}),
      .timestamp = std::nullopt,
  };
}

namespace {

template <class Json>
void write(Json& out, const Param& param) {
  out = Json::object();
  out["n"] = param.name;
  out["d"] = param.dtype;
  out["v"] = param.value;
  out["t"] = param.timestamp ? Json(*param.timestamp) : Json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json_value(const Param& param) {
  nlohmann::ordered_json out;
  write(out, param);
  return out;
}

void to_json(nlohmann::ordered_json& out, const Param& param) { write(out, param); }
void to_json(nlohmann::json& out, const Param& param) { write(out, param); }

nlohmann::json to_json_value(const Params& params) {
  auto out = nlohmann::json::object();
  for (const auto& [name, param] : params) out[name] = param;
  return out;
}

std::string debug_string(const Param& param) {
  return fmt::format("Param {{ name: {:?}, dtype: {:?}, value: {}, timestamp: {} }}", param.name,
                     param.dtype, param.value.dump(),
                     param.timestamp ? fmt::format("Some({})", *param.timestamp) : "None");
}

kx_json::Result<Param> param_from_text(std::string_view text) { return kx_json::from_text<Param>(text); }
kx_json::Result<Param> param_from_value(const nlohmann::json& value) { return kx_json::from_value<Param>(value); }

}  // namespace kx_param
