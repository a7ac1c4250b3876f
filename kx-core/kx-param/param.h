#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"

namespace kx_param {

// One user parameter. The member order is the JSON key order ("n", "d", "v", "t").
struct Param {
  std::string name;                      // "n"; also its key in the list
  std::string dtype;                     // "d"; a Dtype text as the system writes them
  nlohmann::json value;                  // "v"; any JSON
  std::optional<std::int64_t> timestamp; // "t"; UTC milliseconds, null when absent

  // Missing parts become the empty text or JSON null; the time stamp is always absent.
  static Param make(const std::optional<std::string>& name = std::nullopt,
                    std::optional<nlohmann::json> value = std::nullopt,
                    std::optional<std::string> dtype = std::nullopt);

  friend bool operator==(const Param&, const Param&) = default;
};

// Parameter name -> parameter.
using Params = std::map<std::string, Param, std::less<>>;

// Writes a map keyed by name with lookup by any text (std::less<>), which the layer's own map
// codec does not take: an object of the values in name order.
template <class W, class Map>
void write_name_keyed(W& sink, const Map& map);

// The object {"n", "d", "v", "t"}, "t" null when absent.
nlohmann::ordered_json to_json_value(const Param& param);

// An object keyed by name whose values are the parameter objects.
nlohmann::json to_json_value(const Params& params);

// For logs: every field by name.
std::string debug_string(const Param& param);

// Reads {"n", "d", "v", "t"} ("v" may be null, "t" may be missing or null; other keys are skipped)
// or the array of the four values. Errors name the key, the record is "struct Param".
kx_json::Result<Param> param_from_text(std::string_view text);
kx_json::Result<Param> param_from_value(const nlohmann::json& value);

}  // namespace kx_param

template <>
struct kx_json::Record<kx_param::Param> {
  static constexpr std::string_view name = "Param";
  static constexpr auto fields = std::tuple{
      kx_json::field("n", &kx_param::Param::name),
      kx_json::field("d", &kx_param::Param::dtype),
      kx_json::field("v", &kx_param::Param::value),
      kx_json::field("t", &kx_param::Param::timestamp),
  };
};
KX_JSON_COMPILED_ONCE(kx_param::Param);

template <class W, class Map>
void kx_param::write_name_keyed(W& sink, const Map& map) {
  sink.begin_object();
  for (const auto& [name, value] : map) {
    sink.key(name);
    kx_json::Codec<typename Map::mapped_type>::write(sink, value);
  }
  sink.end_object();
}
