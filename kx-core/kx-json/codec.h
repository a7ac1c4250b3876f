#pragma once
// Codec<T> teaches the layer one value type: how to read it from either input (TextSource,
// ValueSource) and how to write it to either output (TextSink, ValueSink). Built in: bool,
// integers of every width, float, double, std::string, std::optional, std::vector, std::array,
// std::map keyed by integers (decimal-string keys) or by text, nlohmann::json and ordered_json.
// Records, enumerations, tagged variants, bounded texts, flags and date-times have their own
// headers. A type of another library is taught by specialising Codec for it:
//
//   template <> struct kx_json::Codec<UserId> {
//     template <class S> static kx_json::Status read(S& source, UserId& out);
//     template <class W> static void write(W& sink, const UserId& value);
//   };

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/error.h"
#include "kx-core/kx-json/source.h"

namespace kx_json {

template <class T, class Enable = void>
struct Codec;

// ---- scalar readers shared by the codecs -------------------------------------------------------

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<I>) return sizeof(I) == 8 ? "u64" : sizeof(I) == 4 ? "u32" : sizeof(I) == 2 ? "u16" : "u8";
  else return sizeof(I) == 8 ? "i64" : sizeof(I) == 4 ? "i32" : sizeof(I) == 2 ? "i16" : "i8";
}

// Takes the next value as a scalar, refusing an array or object as of the wrong type.
template <class S>
[[gnu::always_inline]] inline Result<Scalar> take_scalar(S& source, std::string_view expected) {
  auto kind = source.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Peek::array || *kind == Peek::object) return std::unexpected(source.invalid_type_here(expected));
  return source.scalar();
}

// An integer in I's range from a JSON integer; 3.0 is not an integer.
template <std::integral I>
[[gnu::always_inline]] inline Result<I> integer_from_scalar(const Scalar& found, std::string_view expected) {
  if (found.kind == Scalar::Kind::unsigned_integer) {
    if (found.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(invalid_value(found, expected));
    }
    return static_cast<I>(found.unsigned_integer);
  }
  if (found.kind == Scalar::Kind::signed_integer) {
    if constexpr (std::is_unsigned_v<I>) {
      return std::unexpected(invalid_value(found, expected));
    } else {
      if (found.signed_integer < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
        return std::unexpected(invalid_value(found, expected));
      }
      return static_cast<I>(found.signed_integer);
    }
  }
  return std::unexpected(invalid_type(found, expected));
}

// An integer type's range, width and name in errors: the integer reader is compiled once per
// input and told the type by this constant, so that a field's reader only passes it on.
struct IntegerRange {
  std::uint64_t max;
  std::int64_t min;
  bool is_signed;
  std::uint8_t width;  // bytes
  std::string_view expected;
};

template <std::integral I>
inline constexpr IntegerRange integer_range{static_cast<std::uint64_t>(std::numeric_limits<I>::max()),
                                            static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                                            std::is_signed_v<I>, sizeof(I), integer_name<I>()};

// Two's complement: the low bytes of the 64 bits are the value in any narrower type.
inline void store_integer(void* out, std::uint8_t width, std::uint64_t bits) {
  switch (width) {
    case 1: {
      const auto narrow = static_cast<std::uint8_t>(bits);
      __builtin_memcpy(out, &narrow, sizeof narrow);
      return;
    }
    case 2: {
      const auto narrow = static_cast<std::uint16_t>(bits);
      __builtin_memcpy(out, &narrow, sizeof narrow);
      return;
    }
    case 4: {
      const auto narrow = static_cast<std::uint32_t>(bits);
      __builtin_memcpy(out, &narrow, sizeof narrow);
      return;
    }
    default: __builtin_memcpy(out, &bits, sizeof bits);
  }
}

// Reads an integer of the range into the integer at `out`. A negative integer is refused by an
// unsigned type whatever its value ("-0" included).
template <class S>
inline Status read_integer_bits(S& source, const IntegerRange& range, void* out) {
  auto found = take_scalar(source, range.expected);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->kind == Scalar::Kind::unsigned_integer) {
    if (found->unsigned_integer > range.max) {
      return std::unexpected(source.positioned(invalid_value(*found, range.expected)));
    }
    store_integer(out, range.width, found->unsigned_integer);
    return {};
  }
  if (found->kind == Scalar::Kind::signed_integer) {
    if (!range.is_signed || found->signed_integer < range.min) {
      return std::unexpected(source.positioned(invalid_value(*found, range.expected)));
    }
    store_integer(out, range.width, static_cast<std::uint64_t>(found->signed_integer));
    return {};
  }
  return std::unexpected(source.positioned(invalid_type(*found, range.expected)));
}

template <std::integral I, class S>
Result<I> read_integer(S& source, std::string_view expected = integer_name<I>()) {
  IntegerRange range = integer_range<I>;
  range.expected = expected;
  I value{};
  if (auto ok = read_integer_bits(source, range, &value); !ok) return std::unexpected(std::move(ok.error()));
  return value;
}

template <class S>
inline Result<bool> read_bool(S& source, std::string_view expected = "a boolean") {
  auto found = take_scalar(source, expected);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->kind != Scalar::Kind::boolean) return std::unexpected(source.positioned(invalid_type(*found, expected)));
  return found->boolean;
}

// Any JSON number, integers included.
template <class S>
inline Result<double> read_number(S& source, std::string_view expected) {
  auto found = take_scalar(source, expected);
  if (!found) return std::unexpected(std::move(found.error()));
  switch (found->kind) {
    case Scalar::Kind::unsigned_integer: return static_cast<double>(found->unsigned_integer);
    case Scalar::Kind::signed_integer: return static_cast<double>(found->signed_integer);
    case Scalar::Kind::floating: return found->floating;
    default: return std::unexpected(source.positioned(invalid_type(*found, expected)));
  }
}

// The text stays valid until the next operation on the source.
template <class S>
inline Result<std::string_view> read_string(S& source, std::string_view expected = "a string") {
  auto found = take_scalar(source, expected);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->kind != Scalar::Kind::string) return std::unexpected(source.positioned(invalid_type(*found, expected)));
  return found->string;
}

template <class S>
Status take_null_value(S& source) {
  if (auto found = source.scalar(); !found) return std::unexpected(std::move(found.error()));
  return {};
}

// Takes a null and says true, or says false and takes nothing when another value comes next.
// Small enough to inline: taking the null itself is a call.
template <class S>
inline Result<bool> take_null(S& source) {
  auto kind = source.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Peek::null) return false;
  if (auto taken = take_null_value(source); !taken) return std::unexpected(std::move(taken.error()));
  return true;
}

// The nearest 32-bit float; magnitudes beyond its range become infinite as IEEE rounding has it.
float narrow_to_float(double value);

// The nearest 32-bit float, or nothing when `value` is not finite or lies so far beyond the
// largest float that it would round to infinity.
std::optional<float> finite_float(double value);

// A number past the f32 range is refused rather than read as an infinity: the writers write an
// infinity as null, which this reader refuses, so a record holding one could never be read back.
template <class S>
[[gnu::always_inline]] inline Status read_f32(S& source, float& out) {
  auto value = read_number(source, "f32");
  if (!value) return std::unexpected(std::move(value.error()));
  const auto narrowed = finite_float(*value);
  if (!narrowed) return std::unexpected(source.positioned(invalid_value(Unexpected::floating_point(*value), "f32")));
  out = *narrowed;
  return {};
}

// Reads the elements of an array one by one with `element(source)`; the caller has checked
// that an array comes next. Errors are closed and positioned as the array's own.
template <class S, class F>
Status read_elements(S& source, F&& element) {
  if (auto ok = source.begin_array(); !ok) return ok;
  while (true) {
    auto more = source.next_element();
    if (!more) return std::unexpected(source.close_array(more.error()));
    if (!*more) break;
    if (auto ok = element(source); !ok) return std::unexpected(source.close_array(ok.error()));
  }
  if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(ok.error()));
  return {};
}

// ---- built-in codecs ---------------------------------------------------------------------------

template <>
struct Codec<bool> {
  template <class S>
  static Status read(S& source, bool& out) {
    auto value = read_bool(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
  }
  template <class W>
  static void write(W& sink, bool value) { sink.boolean(value); }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  template <class S>
  static Status read(S& source, I& out) {
    return read_integer_bits(source, integer_range<I>, &out);
  }
  template <class W>
  static void write(W& sink, I value) {
    if constexpr (std::is_signed_v<I>) sink.signed_integer(value);
    else sink.unsigned_integer(value);
  }
};

template <>
struct Codec<float> {
  template <class S>
  static Status read(S& source, float& out) {
    return read_f32(source, out);
  }
  template <class W>
  static void write(W& sink, float value) { sink.f32(value); }
};

template <>
struct Codec<double> {
  template <class S>
  static Status read(S& source, double& out) {
    auto value = read_number(source, "f64");
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
  }
  template <class W>
  static void write(W& sink, double value) { sink.f64(value); }
};

template <>
struct Codec<std::string> {
  template <class S>
  static Status read(S& source, std::string& out) {
    auto value = read_string(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out.assign(*value);
    return {};
  }
  template <class W>
  static void write(W& sink, const std::string& value) { sink.string(value); }
};

// Missing or null both mean absent.
template <class T>
struct Codec<std::optional<T>> {
  template <class S>
  static Status read(S& source, std::optional<T>& out) {
    auto null = take_null(source);
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto ok = Codec<T>::read(source, value); !ok) return ok;
    out = std::move(value);
    return {};
  }
  template <class W>
  static void write(W& sink, const std::optional<T>& value) {
    if (value) Codec<T>::write(sink, *value);
    else sink.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class S>
  static Status read(S& source, std::vector<T>& out) {
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Peek::array) return std::unexpected(source.invalid_type_here("a sequence"));
    out.clear();
    return read_elements(source, [&](S& s) { return Codec<T>::read(s, out.emplace_back()); });
  }
  template <class W>
  static void write(W& sink, const std::vector<T>& value) {
    sink.begin_array();
    for (const T& element : value) Codec<T>::write(sink, element);
    sink.end_array();
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  template <class S>
  static Status read(S& source, std::array<T, N>& out) {
    static const std::string expected = fmt::format("an array of length {}", N);
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Peek::array) return std::unexpected(source.invalid_type_here(expected));
    if (auto ok = source.begin_array(); !ok) return ok;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = source.next_element();
      if (!more) return std::unexpected(source.close_array(more.error()));
      if (!*more) return std::unexpected(source.close_array(invalid_length(i, expected)));
      if (auto ok = Codec<T>::read(source, out[i]); !ok) return std::unexpected(source.close_array(ok.error()));
    }
    if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(ok.error()));
    return {};
  }
  template <class W>
  static void write(W& sink, const std::array<T, N>& value) {
    sink.begin_array();
    for (const T& element : value) Codec<T>::write(sink, element);
    sink.end_array();
  }
};

// An integer map key from its decimal text ("3", "-1"): it must start with a digit or a minus
// sign, fit the key type and fill the whole text.
template <std::integral K>
Result<K> integer_key(std::string_view key) {
  const Error not_a_number{ErrorKind::invalid_value, "invalid value: expected key to be a number in quotes"};
  if (key.empty() || !(key.front() == '-' || (key.front() >= '0' && key.front() <= '9'))) {
    return std::unexpected(not_a_number);
  }
  Scalar found;
  const char* first = key.data();
  const char* last = key.data() + key.size();
  std::from_chars_result parsed;
  if (key.front() == '-') {
    found.kind = Scalar::Kind::signed_integer;
    parsed = std::from_chars(first, last, found.signed_integer);
  } else {
    found.kind = Scalar::Kind::unsigned_integer;
    parsed = std::from_chars(first, last, found.unsigned_integer);
  }
  if (parsed.ec == std::errc::result_out_of_range ||
      (parsed.ec == std::errc{} && parsed.ptr != last && (*parsed.ptr == '.' || *parsed.ptr == 'e' || *parsed.ptr == 'E'))) {
    double value = 0;
    auto as_float = std::from_chars(first, last, value);
    if (as_float.ptr != last) return std::unexpected(not_a_number);
    return std::unexpected(invalid_type(Scalar::floating_point(value), integer_name<K>()));
  }
  if (parsed.ec != std::errc{} || parsed.ptr != last) return std::unexpected(not_a_number);
  return integer_from_scalar<K>(found, integer_name<K>());
}

// JSON objects keyed by decimal integers written as strings, or by any text; a repeated key
// keeps its later value.
template <class K, class V>
  requires(std::is_integral_v<K> || std::is_same_v<K, std::string>)
struct Codec<std::map<K, V>> {
  template <class S>
  static Status read(S& source, std::map<K, V>& out) {
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Peek::object) return std::unexpected(source.invalid_type_here("a map"));
    if (auto ok = source.begin_object(); !ok) return ok;
    out.clear();
    while (true) {
      auto key = source.next_key();
      if (!key) return std::unexpected(source.close_object(key.error()));
      if (!*key) break;
      K map_key{};
      if constexpr (std::is_integral_v<K>) {
        auto parsed = integer_key<K>(**key);
        if (!parsed) return std::unexpected(source.close_object(source.positioned(parsed.error())));
        map_key = *parsed;
      } else {
        map_key.assign(**key);
      }
      V value{};
      if (auto ok = Codec<V>::read(source, value); !ok) return std::unexpected(source.close_object(ok.error()));
      out.insert_or_assign(std::move(map_key), std::move(value));
    }
    if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
    return {};
  }
  template <class W>
  static void write(W& sink, const std::map<K, V>& value) {
    sink.begin_object();
    for (const auto& [key, element] : value) {
      if constexpr (std::is_integral_v<K>) sink.key(fmt::format("{}", key));
      else sink.key(key);
      Codec<V>::write(sink, element);
    }
    sink.end_object();
  }
};

// Any JSON value, kept as a value tree; null is a value like any other.
template <class J>
  requires(std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>)
struct Codec<J> {
  template <class S>
  static Status read(S& source, J& out) {
    auto value = source.template any<J>();
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
  }
  template <class W>
  static void write(W& sink, const J& value) { sink.any(value); }
};

// The scalar readers are compiled once for the layer's own inputs (codec.cpp).
#define KX_JSON_SCALAR_READERS(S, prefix)                                                                      \
  prefix template Status read_integer_bits<S>(S&, const IntegerRange&, void*);                              \
  prefix template Result<bool> read_bool<S>(S&, std::string_view);                                           \
  prefix template Result<double> read_number<S>(S&, std::string_view);                                       \
  prefix template Result<std::string_view> read_string<S>(S&, std::string_view);                             \
  prefix template Result<bool> take_null<S>(S&);                                                             \
  prefix template Status take_null_value<S>(S&);                                                             \
  prefix template Status read_f32<S>(S&, float&)
KX_JSON_SCALAR_READERS(TextSource, extern);
KX_JSON_SCALAR_READERS(ValueSource, extern);
#undef KX_JSON_SCALAR_READERS

}  // namespace kx_json
