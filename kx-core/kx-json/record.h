#pragma once
// Records: a struct declared once with its name and its fields in declared order gets its reader
// and writer from that declaration.
//
//   template <> struct kx_json::Record<Action> {
//     static constexpr std::string_view name = "Action";
//     static constexpr auto fields = std::tuple{
//         kx_json::field("device_id", &Action::device_id),   // required
//         kx_json::field("record", &Action::record),         // std::optional: missing or null
//         kx_json::field_with<kx_json::BoolFromInt>("force", &Action::force),
//     };
//   };
//
// A record declared with `static constexpr bool tuple = true;` is a tuple struct: read only from
// the array form ("invalid length 2, expected tuple struct CommandT with 6 elements") and written
// as an array.
//
// Reading: an object with the fields' keys in any order (unknown keys skipped with their value,
// a repeated known key refused on the text path), or an array of the values in declared order.
// The first value that fails ends reading; only then is the first missing required field, in
// declared order, reported. Writing: every key in declared order, an absent optional as null.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/known_key.h"
#include "kx-core/kx-json/compiled_once.h"

namespace kx_json {

template <class T>
struct Record;  // specialise: `name` and `fields`

template <class T>
concept DeclaredRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

enum class Presence : std::uint8_t { required, optional };

template <class C, class M, class FieldCodec>
struct Field {
  using Class = C;
  using Member = M;
  using CodecType = FieldCodec;
  std::string_view key;
  M C::*member;
  Presence presence;
  // In the array form, an array that ends just before this field leaves it absent.
  bool absent_at_array_end;
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Required, unless the member is a std::optional (then it may be missing or null).
template <class C, class M>
constexpr auto field(std::string_view key, M C::*member) {
  return Field<C, M, Codec<M>>{key, member, is_optional_v<M> ? Presence::optional : Presence::required, false};
}

// May be missing; the member then keeps its default value.
template <class C, class M>
constexpr auto field_or_default(std::string_view key, M C::*member) {
  return Field<C, M, Codec<M>>{key, member, Presence::optional, false};
}

// Read and written by another codec than the member type's own (e.g. BoolFromInt).
template <class FieldCodec, class C, class M>
constexpr auto field_with(std::string_view key, M C::*member) {
  constexpr bool lenient = requires { FieldCodec::absent_at_array_end; };
  return Field<C, M, FieldCodec>{key, member, (is_optional_v<M> || lenient) ? Presence::optional : Presence::required,
                                 lenient};
}

namespace detail {

template <class T>
constexpr bool is_tuple_record() {
  if constexpr (requires { Record<T>::tuple; }) return Record<T>::tuple;
  else return false;
}

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(Record<T>::fields)>;

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<FieldsOf<T>>;

template <class T, class F>
constexpr void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<field_count<T>>{});
}

template <class T, std::size_t I, class S>
Status read_field(S& source, T& out) {
  constexpr const auto& f = std::get<I>(Record<T>::fields);
  using FieldCodec = typename std::remove_cvref_t<decltype(f)>::CodecType;
  return FieldCodec::read(source, out.*(f.member));
}

// Reads the value of the declared field named `key` (compared in place, nothing allocated), or
// skips the value of a key the record does not declare.
template <class T, std::size_t I = 0, class S>
[[gnu::always_inline]] inline Status read_named_field(S& source, T& out, std::string_view key,
                                                     std::array<bool, field_count<T>>& seen) {
  if constexpr (I == field_count<T>) {
    return source.skip();
  } else {
    constexpr std::string_view name = std::get<I>(Record<T>::fields).key;
    if (key.size() == name.size() && __builtin_memcmp(key.data(), name.data(), name.size()) == 0) {
      if (seen[I]) return std::unexpected(duplicate_field(name));
      seen[I] = true;
      return read_field<T, I>(source, out);
    }
    return read_named_field<T, I + 1>(source, out, key, seen);
  }
}

template <class T, class S>
Status read_object(S& source, T& out) {
  if (auto ok = source.begin_object(); !ok) return ok;
  std::array<bool, field_count<T>> seen{};
  while (true) {
    auto key = source.next_key();
    if (!key) return std::unexpected(source.close_object(key.error()));
    if (!*key) break;
    if (auto result = read_named_field<T>(source, out, **key, seen); !result) {
      return std::unexpected(source.close_object(result.error()));
    }
  }
  std::optional<Error> missing;
  for_each_field<T>([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    const auto& f = std::get<I>(Record<T>::fields);
    if (!missing && !seen[I] && f.presence == Presence::required) missing = missing_field(f.key);
  });
  if (missing) return std::unexpected(source.close_object(std::move(*missing)));
  if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
  return {};
}

template <class T, class S>
Status read_array(S& source, T& out) {
  constexpr std::size_t count = field_count<T>;
  if (auto ok = source.begin_array(); !ok) return ok;
  Status result;
  for_each_field<T>([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    if (!result) return;
    auto more = source.next_element();
    if (!more) {
      result = std::unexpected(more.error());
      return;
    }
    if (!*more) {
      if (!std::get<I>(Record<T>::fields).absent_at_array_end) {
        const std::string expected = struct_with_elements(Record<T>::name, count);
        result = std::unexpected(invalid_length(I, is_tuple_record<T>() ? "tuple " + expected : expected));
      }
      return;
    }
    result = read_field<T, I>(source, out);
  });
  if (!result) return std::unexpected(source.close_array(result.error()));
  if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(ok.error()));
  return {};
}

}  // namespace detail

template <class T, class S>
Status read_record(S& source, T& out) {
  auto kind = source.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Peek::array) return detail::read_array(source, out);
  if constexpr (!detail::is_tuple_record<T>()) {
    if (*kind == Peek::object) return detail::read_object(source, out);
    return std::unexpected(source.invalid_type_here(fmt::format("struct {}", Record<T>::name)));
  } else {
    return std::unexpected(source.invalid_type_here(fmt::format("tuple struct {}", Record<T>::name)));
  }
}

namespace detail {

template <class T, std::size_t I>
inline constexpr KeyText<std::get<I>(Record<T>::fields).key.size()> key_text{std::get<I>(Record<T>::fields).key};

}  // namespace detail

template <class T, class W>
void write_record_fields(W& sink, const T& value) {
  detail::for_each_field<T>([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    constexpr const auto& f = std::get<I>(Record<T>::fields);
    using FieldCodec = typename std::remove_cvref_t<decltype(f)>::CodecType;
    sink.key(KnownKey{f.key, detail::key_text<T, I>.view()});
    FieldCodec::write(sink, value.*(f.member));
  });
}

template <class T, class W>
void write_record(W& sink, const T& value) {
  if constexpr (detail::is_tuple_record<T>()) {
    sink.begin_array();
    detail::for_each_field<T>([&](auto index) {
      constexpr const auto& f = std::get<decltype(index)::value>(Record<T>::fields);
      using FieldCodec = typename std::remove_cvref_t<decltype(f)>::CodecType;
      FieldCodec::write(sink, value.*(f.member));
    });
    sink.end_array();
  } else {
    sink.begin_object();
    write_record_fields(sink, value);
    sink.end_object();
  }
}

template <DeclaredRecord T>
struct Codec<T> {
  template <class S>
  static Status read(S& source, T& out) {
    if constexpr (use_compiled_once_v<T, S>) return CompiledOnce<T>::read(source, out);
    else return read_record(source, out);
  }
  template <class W>
  static void write(W& sink, const T& value) {
    if constexpr (use_compiled_once_v<T, W>) CompiledOnce<T>::write(sink, value);
    else write_record(sink, value);
  }
};

}  // namespace kx_json
