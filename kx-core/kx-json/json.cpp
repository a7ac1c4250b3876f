/*
 * Out-of-line helpers for parsed values: compact text of either nlohmann value type through the
 * text sink, and the flags.h readers run on one parsed value.
 */
#include "kx-core/kx-json/json.h"

namespace kx_json {

std::string compact_text(const nlohmann::json& value) {
  TextSink sink;
  sink.any(value);
  return sink.take();
}

std::string compact_text(const nlohmann::ordered_json& value) {
  TextSink sink;
  sink.any(value);
  return sink.take();
}

Result<bool> bool_from_int(const nlohmann::json& value) {
  ValueSource source(value);
  bool out = false;
  if (auto ok = BoolFromInt::read(source, out); !ok) return std::unexpected(ok.error());
  return out;
}

std::optional<bool> optional_bool_from_int(const nlohmann::json& value) {
  ValueSource source(value);
  // The result is ignored on purpose: the reader resets out before reading, so any failed read
  // returns absent.
  std::optional<bool> out;
  (void)OptionalBoolFromInt::read(source, out);
  return out;
}

}  // namespace kx_json
