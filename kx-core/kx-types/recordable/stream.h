#pragma once
// The values one update of a device let through its recording rules, per kind and channel, and
// their compact JSON form: one flat object keyed by field prefix and channel index ("g0", "md1").

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-types/recordable/error.h"
#include "kx-core/kx-types/recordable/recordable.h"

namespace kx_types::recordable {

template <class C, class T>
struct StreamField {
  std::string_view prefix;
  Entry<T> C::*member;
};

template <class C, class T>
constexpr StreamField<C, T> stream_field(std::string_view prefix, Entry<T> C::*member) {
  return {prefix, member};
}

// A key prefix as a template argument.
template <std::size_t N>
struct Prefix {
  char text[N]{};
  constexpr Prefix(const char (&given)[N]) { std::copy_n(given, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The channel of a kind that streams one value. Each kind derives its own Channel from it, so
// that kinds streaming the same value type under the same prefix stay distinct stream types.
template <Prefix P, class T>
struct OneValue {
  Entry<T> value;
  static constexpr auto fields = std::tuple{stream_field(P.view(), &OneValue::value)};
};

}  // namespace kx_types::recordable

namespace kx_types::recordable::types {

namespace balance {
struct Channel : OneValue<"g", float> {};
using Stream = std::vector<Channel>;
}  // namespace balance

namespace mass_flow::meter {
struct Channel : OneValue<"v", float> {};
using Stream = std::vector<Channel>;
}  // namespace mass_flow::meter

namespace optical_density {
struct Channel {
  Entry<float> od;
  Entry<float> t;
  Entry<float> n;
  Entry<float> m;
  static constexpr auto fields = std::tuple{stream_field("od", &Channel::od), stream_field("t", &Channel::t),
                                            stream_field("n", &Channel::n), stream_field("m", &Channel::m)};
};
using Stream = std::vector<Channel>;
}  // namespace optical_density

namespace pump::peristaltic {
struct Channel {
  Entry<double> ml_done;
  Entry<float> ml_min;
  Entry<std::uint8_t> status;
  Entry<std::uint8_t> mode;
  static constexpr auto fields = std::tuple{stream_field("md", &Channel::ml_done), stream_field("mm", &Channel::ml_min),
                                            stream_field("d", &Channel::status), stream_field("m", &Channel::mode)};
};
using Stream = std::vector<Channel>;
}  // namespace pump::peristaltic

namespace ph {
struct Channel : OneValue<"v", float> {};
using Stream = std::vector<Channel>;
}  // namespace ph

namespace valve::pinch {
struct Channel : OneValue<"p", float> {};
using Stream = std::vector<Channel>;
}  // namespace valve::pinch

namespace pressure::transducer {
struct Channel : OneValue<"v", float> {};
using Stream = std::vector<Channel>;
}  // namespace pressure::transducer

namespace valve::solenoid {
struct Channel : OneValue<"p", std::uint8_t> {};
using Stream = std::vector<Channel>;
}  // namespace valve::solenoid

namespace pump::syringe {
struct Channel {
  Entry<std::uint8_t> status;
  Entry<std::uint8_t> mode;
  Entry<float> ul_min;
  Entry<float> finite_value;
  Entry<float> finite_ul_target;
  Entry<float> finite_ul_infused;
  Entry<float> finite_ul_withdrawn;
  Entry<float> position;
  Entry<std::uint8_t> valve_position;
  Entry<std::uint8_t> plunger_mode;
  static constexpr auto fields = std::tuple{
      stream_field("s", &Channel::status),          stream_field("m", &Channel::mode),
      stream_field("um", &Channel::ul_min),         stream_field("fv", &Channel::finite_value),
      stream_field("ft", &Channel::finite_ul_target), stream_field("fi", &Channel::finite_ul_infused),
      stream_field("fw", &Channel::finite_ul_withdrawn), stream_field("p", &Channel::position),
      stream_field("v", &Channel::valve_position),  stream_field("pm", &Channel::plunger_mode)};
};
using Stream = std::vector<Channel>;
}  // namespace pump::syringe

namespace temperature {
struct Channel : OneValue<"c", float> {};
using Stream = std::vector<Channel>;
}  // namespace temperature

namespace test_device {
struct Channel {
  Entry<std::uint32_t> v;
  Entry<std::uint16_t> r;
  static constexpr auto fields = std::tuple{stream_field("v", &Channel::v), stream_field("r", &Channel::r)};
};
using Stream = std::vector<Channel>;
}  // namespace test_device

}  // namespace kx_types::recordable::types

namespace kx_types::recordable {

// The stream of a kind without recordables.
struct NoStream {
  friend bool operator==(const NoStream&, const NoStream&) = default;
};

// One case per recording kind, in tag order, then the empty case.
struct RecordableStream {
  std::variant<types::balance::Stream, types::mass_flow::meter::Stream, types::optical_density::Stream,
               types::pump::peristaltic::Stream, types::ph::Stream, types::valve::pinch::Stream,
               types::pressure::transducer::Stream, types::valve::solenoid::Stream, types::pump::syringe::Stream,
               types::temperature::Stream, types::test_device::Stream, NoStream>
      value = NoStream{};

  // Any channel holds a recorded entry in any field.
  bool has_data() const;
  // The flat object of recorded entries, keys sorted; the empty case is null.
  std::expected<nlohmann::json, error::Error> to_json() const;
};

// Calls visit(prefix, entry) for every field of the channel, in field order.
template <class Channel, class Visit>
void for_each_entry(const Channel& channel, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.prefix, channel.*(field.member)), ...); }, Channel::fields);
}

}  // namespace kx_types::recordable
