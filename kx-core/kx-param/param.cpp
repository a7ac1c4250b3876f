/*
 * Builds parameters from optional parts, writes them as JSON through the kx_json record layer,
 * formats them for logs, and reads them back from text or from a parsed value.
 */
#include "kx-core/kx-param/param.h"

#include <fmt/format.h>

namespace kx_param {

Param Param::make(const std::optional<std::string>& name, std::optional<nlohmann::json> value,
                  std::optional<std::string> dtype) {
  // Param::make() with no arguments yields {"n":"","d":"","v":null,"t":null}, because no time
  // stamp is ever set here.
  return Param{
      .name = name.value_or(std::string{}),
      .dtype = std::move(dtype).value_or(std::string{}),
      .value = std::move(value).value_or(nlohmann::json{}),
      .timestamp = std::nullopt,
  };
}

nlohmann::ordered_json to_json_value(const Param& param) { return kx_json::to_value(param); }

// The map uses std::less<>, which the layer's own map codec does not take, so it goes through
// write_name_keyed into a sorted sink.
nlohmann::json to_json_value(const Params& params) {
  kx_json::SortedValueSink sink;
  write_name_keyed(sink, params);
  return sink.take();
}

std::string debug_string(const Param& param) {
  // An absent time stamp prints None and a present one Some(n), e.g. Some(7).
  return fmt::format("Param {{ name: {:?}, dtype: {:?}, value: {}, timestamp: {} }}", param.name,
                     param.dtype, param.value.dump(),
                     param.timestamp ? fmt::format("Some({})", *param.timestamp) : "None");
}

kx_json::Result<Param> param_from_text(std::string_view text) { return kx_json::from_text<Param>(text); }
kx_json::Result<Param> param_from_value(const nlohmann::json& value) { return kx_json::from_value<Param>(value); }

}  // namespace kx_param

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_param::Param);
