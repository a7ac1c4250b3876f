#pragma once
// The lists of a setup are written as one object keyed by the entry's id in decimal text.

#include <fmt/format.h>

namespace kx_types::json {

// Writes {"<id>": value, ...} for every entry of a concurrent map, in the map's ascending id
// order (a sorted sink reorders the keys as it always does); `write_value(sink, value)` writes one
// value. Each entry is read under its own read lock.
template <class Sink, class Map, class WriteValue>
void write_by_id(Sink& sink, const Map& map, WriteValue&& write_value) {
  sink.begin_object();
  map.for_each([&](const auto& id, const auto& value) {
    sink.key(fmt::format("{}", id));
    write_value(sink, value);
  });
  sink.end_object();
}

}  // namespace kx_types::json
