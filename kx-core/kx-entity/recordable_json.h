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

// Written by hand: "dk" is left out, not written as null, when the entry is a user value.
template <>
struct kx_json::Codec<kx_entity::recordable::ModelSmallNamed> {
  using T = kx_entity::recordable::ModelSmallNamed;
  template <class S>
  static Status read(S& source, T& out) {
    return kx_json::read_record(source, out);
  }
  template <class W>
  static void write(W& sink, const T& value) {
    sink.begin_object();
    if (value.dk) {
      sink.key("dk");
      sink.unsigned_integer(*value.dk);
    }
    sink.key("n");
    Codec<std::optional<std::string>>::write(sink, value.n);
    sink.key("t");
    Codec<std::optional<std::int64_t>>::write(sink, value.t);
    sink.key("v");
    Codec<std::optional<nlohmann::json>>::write(sink, value.v);
    sink.end_object();
  }
};
