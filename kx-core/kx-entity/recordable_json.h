#pragma once
// The JSON form of one in-memory recordable entry: "dk" (only on a device value), "n", "t", "v",
// which is also the ascending key order an in-memory JSON object keeps.

#include <optional>
#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/recordable.h"
#include "kx-core/kx-json/json.h"

// The keys for reading; "dk" may be missing like every other key.
template <>
struct kx_json::Record<kx_entity::recordable::ModelSmallNamed> {
  using T = kx_entity::recordable::ModelSmallNamed;
  static constexpr std::string_view name = "ModelSmallNamed";
  static constexpr auto fields = std::tuple{
      kx_json::field("dk", &T::dk),
      kx_json::field("n", &T::n),
      kx_json::field("t", &T::t),
      kx_json::field("v", &T::v),
  };
};

namespace kx_entity::recordable::detail {

// "dk" is left out, not written as null, on a user value.
template <class W>
void write_entry(W& sink, const ModelSmallNamed& value) {
  sink.begin_object();
  if (value.dk) {
    sink.key("dk");
    sink.unsigned_integer(*value.dk);
  }
  sink.key("n");
  kx_json::Codec<std::optional<std::string>>::write(sink, value.n);
  sink.key("t");
  kx_json::Codec<std::optional<std::int64_t>>::write(sink, value.t);
  sink.key("v");
  kx_json::Codec<std::optional<nlohmann::json>>::write(sink, value.v);
  sink.end_object();
}

}  // namespace kx_entity::recordable::detail

// Compiled once in recordable_json.cpp, the writers by hand.
KX_JSON_COMPILED_ONCE(kx_entity::recordable::ModelSmallNamed);

template <>
struct kx_json::Codec<kx_entity::recordable::ModelSmallNamed> {
  using T = kx_entity::recordable::ModelSmallNamed;
  template <class S>
  static Status read(S& source, T& out) {
    if constexpr (use_compiled_once_v<T, S>) return CompiledOnce<T>::read(source, out);
    else return kx_json::read_record(source, out);
  }
  template <class W>
  static void write(W& sink, const T& value) {
    if constexpr (use_compiled_once_v<T, W>) CompiledOnce<T>::write(sink, value);
    else kx_entity::recordable::detail::write_entry(sink, value);
  }
};
