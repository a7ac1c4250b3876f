/*
 * Shared members of Channelled<Traits>, all working on the one state record `inner`. Both JSON
 * writers hand the whole record to write_record_fields, and debug_text wraps that text with the
 * kind's name. Recording walks the recorded and live lists side by side. start resets every list
 * to a channel count. read_channelled builds a default device and then replaces its whole state
 * with the state read from JSON.
 */
#pragma once
// The member definitions of Channelled<Traits>, for the one source file of each kind that
// instantiates them.

#include <algorithm>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices {

template <class Traits>
nlohmann::ordered_json Channelled<Traits>::into_live() const {
  return kx_json::to_value(inner.live);
}

template <class Traits>
void Channelled<Traits>::write_fields(kx_json::TextSink& sink) const {
  kx_json::write_record_fields(sink, inner);
}

template <class Traits>
void Channelled<Traits>::write_fields(kx_json::ValueSink& sink) const {
  kx_json::write_record_fields(sink, inner);
}

template <class Traits>
std::string Channelled<Traits>::debug_text() const {
  kx_json::TextSink sink;
  sink.begin_object();
  write_fields(sink);
  sink.end_object();
  // The doubled braces are fmt's escape for literal braces, giving "<debug_name> { inner: <object
  // text> }".
  return fmt::format("{} {{ inner: {} }}", Traits::debug_name, sink.take());
}

template <class Traits>
kx_types::recordable::RecordableStream Channelled<Traits>::to_recordable_stream(std::int64_t now) {
  typename Traits::Stream stream;
  // The lists have one entry per channel; a state read from JSON may still differ in length.
  const std::size_t channels = std::min(inner.live.size(), inner.recorded.size());
  stream.reserve(channels);
  // Traits::record takes the recorded entry by non-const reference, so building the stream may
  // also update each channel's recording state. For example, 4 live and 3 recorded entries give 3
  // stream entries.
  for (std::size_t i = 0; i < channels; ++i) stream.push_back(Traits::record(inner.recorded[i], inner.live[i], now));
  return kx_types::recordable::RecordableStream{std::move(stream)};
}

template <class Traits>
bool Channelled<Traits>::update_recordable(bool record) {
  // Every value the kind's recordable record lists, on every channel.
  for (auto& recorded : inner.recorded) {
    // Folds over every field declared for Recordable and sets that member's `record` flag, so each
    // declared field must have a `record` member.
    std::apply([&](const auto&... field) { (((recorded.*(field.member)).record = record), ...); },
               kx_json::Record<Recordable>::fields);
  }
  // Returns the flag it was given, unchanged.
  return record;
}

template <class Traits>
void Channelled<Traits>::start(std::size_t channels, Config config) {
  // Replaces the whole base, so anything set on it before start is lost.
  inner.base = DeviceBase::from_type(Traits::type);
  // assign drops any earlier entries, so after a repeated start each list has exactly `channels`
  // entries.
  inner.live.assign(channels, Live{});
  inner.stat.assign(channels, Static{});
  inner.recorded.assign(channels, Recordable{});
  inner.emulated.assign(channels, Emulated{});
  inner.config = std::move(config);
  inner.cached.reset();
}

template <class K>
kx_json::Result<std::unique_ptr<Device>> read_channelled(const nlohmann::json& value, std::string_view name) {
  // A non-object is refused here so that the error names the kind's record.
  if (!value.is_object()) {
    kx_json::ValueSource source(value);
    return std::unexpected(source.invalid_type_here(fmt::format("struct {}", name)));
  }
  auto state = kx_json::from_value<typename K::State>(value);
  if (!state) return std::unexpected(state.error());
  // K must be default-constructible. Whatever its constructor sets up is overwritten by the state
  // that was read.
  auto device = std::make_unique<K>();
  device->inner = std::move(*state);
  return std::unique_ptr<Device>(std::move(device));
}

}  // namespace kx_devices
