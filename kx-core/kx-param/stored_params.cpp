/*
 * Writes stored user and device values as JSON, either as an ordered value or as compact text, and
 * removes single names from the stored user values. The private write_stored overloads nest as
 * device id, then name, then time, each level an object. ordered_value and compact run the same
 * writer into a value sink or a text sink.
 */
#include "kx-core/kx-param/stored_params.h"

#include <fmt/format.h>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-param/param.h"

namespace kx_param {
namespace {

// TimeSeries is an integer-keyed map, which the layer writes with decimal-text keys in ascending
// time order.
template <class W>
void write_stored(W& sink, const StoredParams& params) {
  // Each TimeSeries goes through the layer's codec for integer-keyed maps.
  write_name_keyed(sink, params);
}

template <class W>
void write_stored(W& sink, const StoredDeviceParams& params) {
  sink.begin_object();
  for (const auto& [device_id, stored] : params) {
    // The id is a uint8_t that fmt formats as a number, so 12 is written as the key "12" rather
    // than as a character.
    sink.key(fmt::format("{}", device_id));
    write_stored(sink, stored);
  }
  sink.end_object();
}

template <class T>
nlohmann::ordered_json ordered_value(const T& value) {
  kx_json::ValueSink sink;
  write_stored(sink, value);
  return sink.take();
}

template <class T>
std::string compact(const T& value) {
  kx_json::TextSink sink;
  write_stored(sink, value);
  return sink.take();
}

}  // namespace

nlohmann::ordered_json to_json_value(const TimeSeries& series) { return kx_json::to_value(series); }
nlohmann::ordered_json to_json_value(const StoredParams& params) { return ordered_value(params); }
nlohmann::ordered_json to_json_value(const StoredDeviceParams& params) { return ordered_value(params); }

void StoredParamsList::clear_by_key(std::string_view name) const {
  auto map = write();
  // The find and the erase run under one write guard.
  if (auto it = map->find(name); it != map->end()) map->erase(it);
}

void to_json(nlohmann::ordered_json& out, const StoredParamsList& list) { out = to_json_value(*list.read()); }
void to_json(nlohmann::ordered_json& out, const StoredDeviceParamsList& list) {
  out = to_json_value(*list.read());
}

std::string to_json_text(const StoredParamsList& list) { return compact(*list.read()); }
std::string to_json_text(const StoredDeviceParamsList& list) { return compact(*list.read()); }

}  // namespace kx_param
