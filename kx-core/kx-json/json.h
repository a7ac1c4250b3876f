#pragma once
// The JSON record layer: every record of the system is declared once and read and written by
// the same rules.
//
//   #include "kx-core/kx-json/json.h"
//
//   struct DeviceBase {
//     kx_json::BoundedText<32> name;
//     std::uint8_t device_id = 0;
//     Interface interface = Interface::Sim;        // declared with kx_json::Enum<Interface>
//     std::optional<std::uint8_t> virtual_device_id;
//   };
//   template <> struct kx_json::Record<DeviceBase> {
//     static constexpr std::string_view name = "DeviceBase";
//     static constexpr auto fields = std::tuple{
//         kx_json::field("name", &DeviceBase::name),
//         kx_json::field("device_id", &DeviceBase::device_id),
//         kx_json::field("interface", &DeviceBase::interface),
//         kx_json::field("virtual_device_id", &DeviceBase::virtual_device_id),  // optional
//     };
//   };
//
//   auto base = kx_json::from_text<DeviceBase>(body);     // Result<DeviceBase>
//   if (!base) log(base.error().text());                  // "missing field `name` at line 1 column 2"
//   auto again = kx_json::from_value<DeviceBase>(parsed); // from an nlohmann::json, no positions
//   std::string text = kx_json::to_text(*base);           // compact, declared key order
//   nlohmann::ordered_json tree = kx_json::to_value(*base);
//   nlohmann::json sorted = kx_json::to_sorted_value(*base);   // keys in ascending byte order
//
// Other declarations: kx_json::Enum<E> (enumerations by number or by name, enumeration.h),
// kx_json::Variant<std::variant<...>> (adjacently / externally tagged, variant.h),
// kx_json::BoundedText<N> (bounded_text.h), BoolFromInt / OptionalBoolFromInt (flags.h),
// kx_json::DateTime (date_time.h), TypeRegistry for "type"-tagged kinds (type_registry.h), and
// Codec<T> for any other value type (codec.h).
//
// Two reading paths share the declarations: from text (a repeated known key is "duplicate field
// `x`", positions " at line L column C", "trailing characters" after the value) and from an
// already parsed value (keys in ascending byte order, last repeated key wins, no positions).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/bounded_text.h"
#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/date_time.h"
#include "kx-core/kx-json/enumeration.h"
#include "kx-core/kx-json/error.h"
#include "kx-core/kx-json/flags.h"
#include "kx-core/kx-json/record.h"
#include "kx-core/kx-json/sink.h"
#include "kx-core/kx-json/text_source.h"
#include "kx-core/kx-json/type_registry.h"
#include "kx-core/kx-json/value_source.h"
#include "kx-core/kx-json/variant.h"

namespace kx_json {

namespace detail {

// What KX_JSON_COMPILE_HERE instantiates: the reader and writer of a record or variant in place.
template <class T, class S>
Status read_in_place(S& source, T& out) {
  if constexpr (DeclaredRecord<T>) return read_record(source, out);
  else return read_variant(source, out);
}

template <class T, class W>
void write_in_place(W& sink, const T& value) {
  if constexpr (DeclaredRecord<T>) write_record(sink, value);
  else write_variant(sink, value);
}

}  // namespace detail

// Reads a whole JSON text as T: nothing but white space may follow the value.
template <class T>
Result<T> from_text(std::string_view text) {
  TextSource source(text);
  T out{};
  if (auto ok = Codec<T>::read(source, out); !ok) return std::unexpected(source.positioned(ok.error()));
  if (auto ok = source.finish(); !ok) return std::unexpected(ok.error());
  return out;
}

// Reads T from an already parsed value.
template <class T>
Result<T> from_value(const nlohmann::json& value) {
  ValueSource source(value);
  T out{};
  if (auto ok = Codec<T>::read(source, out); !ok) return std::unexpected(ok.error());
  return out;
}

// An ordered value is read as the parsed value it stands for: keys in ascending byte order.
template <class T>
Result<T> from_value(const nlohmann::ordered_json& value) {
  return from_value<T>(nlohmann::json(value));
}

// Compact JSON text (no white space), object keys in declared order.
template <class T>
std::string to_text(const T& value) {
  TextSink sink;
  Codec<T>::write(sink, value);
  return sink.take();
}

// An in-memory value keeping the declared key order.
template <class T>
nlohmann::ordered_json to_value(const T& value) {
  ValueSink sink;
  Codec<T>::write(sink, value);
  return sink.take();
}

// An in-memory value whose objects list their keys in ascending byte order ("10" before "2").
template <class T>
nlohmann::json to_sorted_value(const T& value) {
  SortedValueSink sink;
  Codec<T>::write(sink, value);
  return sink.take();
}

// Compact text of a JSON value in its own key order; floats as shortest round-trip text with
// ".0" for integral values, non-finite numbers as null.
std::string compact_text(const nlohmann::json& value);
std::string compact_text(const nlohmann::ordered_json& value);

}  // namespace kx_json
