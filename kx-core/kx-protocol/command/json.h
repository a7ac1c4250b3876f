#pragma once
// JSON forms of the command records, as device actions carry them:
//  - a per-channel list is an array with one element per channel, null for "leave alone";
//  - a tuple record (start, change speed, rotary valve) is an array of exactly its values,
//    named "tuple struct CommandT" in errors;
//  - a record with named fields is an object with those keys (unknown keys skipped) or an
//    array of exactly its values, named "struct Command" in errors;
//  - a single value is the bare value.
// Kept apart from the record headers because the JSON layer's headers are heavy.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/peristaltic_stat.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/sensor/ph.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/pump/syringe_stat.h"
#include "kx-core/kx-protocol/command/sensor/temperature.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/kx-protocol/command/types/pump/syringe/tricontinent.h"
#include "kx-core/kx-protocol/command/types/test_device.h"
#include "kx-core/kx-protocol/command/valve/valve.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::json {

// An array of exactly the record's values, in wire order, read and written with
// the field list the record declares for the wire.
template <class T>
struct TupleCodec {
  static constexpr std::string_view expected = "tuple struct CommandT";

  template <class S>
  static kx_json::Status read(S& source, T& out) {
    constexpr auto fields = T::fields();
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != kx_json::Peek::array) return std::unexpected(source.invalid_type_here(expected));
    if (auto ok = source.begin_array(); !ok) return ok;
    kx_json::Status result;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if (!result) return;
            auto more = source.next_element();
            if (!more) {
              result = std::unexpected(more.error());
              return;
            }
            if (!*more) {
              result = std::unexpected(kx_json::invalid_length(
                  index, fmt::format("{} with {} elements", expected, count)));
              return;
            }
            using M = std::remove_cvref_t<decltype(out.*(field.member))>;
            result = kx_json::Codec<M>::read(source, out.*(field.member));
            ++index;
          };
          (one(f), ...);
        },
        fields);
    if (!result) return std::unexpected(source.close_array(result.error()));
    if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(ok.error()));
    return {};
  }

  template <class W>
  static void write(W& sink, const T& value) {
    sink.begin_array();
    std::apply(
        [&](const auto&... f) {
          (kx_json::Codec<std::remove_cvref_t<decltype(value.*(f.member))>>::write(sink, value.*(f.member)),
           ...);
        },
        T::fields());
    sink.end_array();
  }
};

}  // namespace kx_protocol::command::json

namespace kx_json {

// Fixed-capacity texts: a longer text is "invalid length 33, expected a string no more than 32 bytes long".
template <std::size_t N>
struct Codec<kx_protocol::encoding::FixedText<N>> {
  static std::string expecting() { return fmt::format("a string no more than {} bytes long", N); }

  template <class S>
  static Status read(S& source, kx_protocol::encoding::FixedText<N>& out) {
    auto text = read_string(source, expecting());
    if (!text) return std::unexpected(text.error());
    if (text->size() > N) return std::unexpected(source.positioned(invalid_length(text->size(), expecting())));
    auto value = kx_protocol::encoding::FixedText<N>::from(*text);
    if (!value) return std::unexpected(source.positioned(invalid_value(Scalar::text(*text), expecting())));
    out = *value;
    return {};
  }
  template <class W>
  static void write(W& sink, const kx_protocol::encoding::FixedText<N>& value) {
    sink.string(value.view());
  }
};

// Per-channel lists: an array, null for an absent entry.
template <class T>
struct Codec<kx_protocol::command::ChannelList<T>> {
  template <class S>
  static Status read(S& source, kx_protocol::command::ChannelList<T>& out) {
    return Codec<std::vector<std::optional<T>>>::read(source, out.entries);
  }
  template <class W>
  static void write(W& sink, const kx_protocol::command::ChannelList<T>& value) {
    Codec<std::vector<std::optional<T>>>::write(sink, value.entries);
  }
};

template <>
struct Codec<kx_protocol::command::pump::start::Command>
    : kx_protocol::command::json::TupleCodec<kx_protocol::command::pump::start::Command> {};
template <>
struct Codec<kx_protocol::command::pump::change_speed::Command>
    : kx_protocol::command::json::TupleCodec<kx_protocol::command::pump::change_speed::Command> {};
template <>
struct Codec<kx_protocol::command::valve::rotary::set_position::Command>
    : kx_protocol::command::json::TupleCodec<kx_protocol::command::valve::rotary::set_position::Command> {};

// Sixteen options, each a boolean or null (off).
template <>
struct Codec<kx_protocol::command::types::pump::syringe::tricontinent::initialize::Commands> {
  using Commands = kx_protocol::command::types::pump::syringe::tricontinent::initialize::Commands;
  template <class S>
  static Status read(S& source, Commands& out) {
    std::array<std::optional<bool>, 16> options{};
    if (auto ok = Codec<std::array<std::optional<bool>, 16>>::read(source, options); !ok) return ok;
    for (std::size_t i = 0; i < options.size(); ++i) out.options[i] = options[i].value_or(false);
    return {};
  }
  template <class W>
  static void write(W& sink, const Commands& value) {
    Codec<std::array<bool, 16>>::write(sink, value.options);
  }
};

// Records with named fields: the JSON keys are the wire field names.
namespace protocol_json_detail {
template <class T, std::size_t... I>
constexpr auto json_fields(std::index_sequence<I...>) {
  constexpr auto wire = T::fields();
  return std::tuple{kx_json::field(std::get<I>(wire).name, std::get<I>(wire).member)...};
}
template <class T>
constexpr auto json_fields() {
  return json_fields<T>(std::make_index_sequence<std::tuple_size_v<decltype(T::fields())>>{});
}
}  // namespace protocol_json_detail

#define KX_PROTOCOL_NAMED_JSON_RECORD(Type, Name)                                  \
  template <>                                                                     \
  struct Record<Type> {                                                           \
    static constexpr std::string_view name = Name;                                \
    static constexpr auto fields = protocol_json_detail::json_fields<Type>();     \
  }

KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::pump::peristaltic::stat::Command, "Command");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::pump::syringe::stat::Command, "Command");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::temperature::stat::Change, "Command");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::types::pump::peristaltic::kestrix::scaling::Command, "Command");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Command, "Command");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::types::pump::peristaltic::masterflex::set_calibration::Command, "Command");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::types::pump::syringe::tricontinent::config::Command, "Command");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::types::optical_density::kestrix::CalibrationPoint, "CalibrationPoint");
KX_PROTOCOL_NAMED_JSON_RECORD(kx_protocol::command::types::optical_density::kestrix::OptionalCalibrationPoint, "OptionalCalibrationPoint");

#undef KX_PROTOCOL_NAMED_JSON_RECORD

// A channel's whole static settings: every key must be given, the temperatures possibly as null.
template <>
struct Record<kx_protocol::command::temperature::stat::Command> {
  using T = kx_protocol::command::temperature::stat::Command;
  using Temperature = Field<T, std::optional<float>, Codec<std::optional<float>>>;
  static constexpr std::string_view name = "Command";
  static constexpr auto fields = std::tuple{
      kx_json::field("icon", &T::icon),
      Temperature{"min_temp", &T::min_temp, Presence::required, false},
      Temperature{"max_temp", &T::max_temp, Presence::required, false},
  };
};

}  // namespace kx_json

KX_JSON_COMPILED_ONCE(kx_protocol::command::temperature::stat::Command);

namespace kx_json {

// Read as the record above, except that a missing key is "value is missing", naming none: the
// answer the front-end has always had for these settings.
template <>
struct Codec<kx_protocol::command::temperature::stat::Command> {
  using T = kx_protocol::command::temperature::stat::Command;

  template <class S>
  static Status read(S& source, T& out) {
    Status read;
    if constexpr (use_compiled_once_v<T, S>) read = CompiledOnce<T>::read(source, out);
    else read = read_record(source, out);
    // No field is a record of its own, so a missing field can only be one of these keys.
    if (!read && read.error().kind == ErrorKind::missing_field) read.error().message = "value is missing";
    return read;
  }
  template <class W>
  static void write(W& sink, const T& value) {
    if constexpr (use_compiled_once_v<T, W>) CompiledOnce<T>::write(sink, value);
    else write_record(sink, value);
  }
};

}  // namespace kx_json

KX_JSON_COMPILED_ONCE(kx_protocol::command::pump::peristaltic::stat::Command);
KX_JSON_COMPILED_ONCE(kx_protocol::command::pump::syringe::stat::Command);
KX_JSON_COMPILED_ONCE(kx_protocol::command::temperature::stat::Change);
KX_JSON_COMPILED_ONCE(kx_protocol::command::types::pump::peristaltic::kestrix::scaling::Command);
KX_JSON_COMPILED_ONCE(kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Command);
KX_JSON_COMPILED_ONCE(kx_protocol::command::types::pump::peristaltic::masterflex::set_calibration::Command);
KX_JSON_COMPILED_ONCE(kx_protocol::command::types::pump::syringe::tricontinent::config::Command);
KX_JSON_COMPILED_ONCE(kx_protocol::command::types::optical_density::kestrix::CalibrationPoint);
KX_JSON_COMPILED_ONCE(kx_protocol::command::types::optical_density::kestrix::OptionalCalibrationPoint);
