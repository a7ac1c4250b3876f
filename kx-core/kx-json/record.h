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
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/known_key.h"
#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/text_bytes.h"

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

template <class T, std::size_t I>
inline constexpr auto member_of = std::get<I>(Record<T>::fields).member;

template <class T, std::size_t I, class S>
Status read_field(S& source, T& out) {
  constexpr const auto& f = std::get<I>(Record<T>::fields);
  using FieldCodec = typename std::remove_cvref_t<decltype(f)>::CodecType;
  return FieldCodec::read(source, out.*(f.member));
}

// Reading is table driven: a record contributes a constant table of its fields (key, presence,
// reader) and the addresses of its members, and one reader per input, compiled once in
// record.cpp, walks the object or array form. Each field's reader is instantiated once per codec
// and member type, not once per record, and no error text is built in code instantiated per
// record: that code was most of what the build compiled.
template <class S>
struct FieldReader {
  std::string_view key;
  Status (*read)(S& source, void* member);
  bool required;
  bool absent_at_array_end;
  // Every byte of the key stands for itself in JSON text: the text reader can match it in place.
  bool plain_key = text_bytes::all_plain(key);
};

template <class S>
[[gnu::always_inline]] inline bool is_key_of(const FieldReader<S>& field, std::string_view given) {
  return field.key.size() == given.size() && text_bytes::same(field.key.data(), given.data(), given.size());
}

template <class S>
struct RecordReader {
  std::string_view name;
  bool tuple;
  // No two fields share a key, so the field after the one read last can be tried first.
  bool unique_keys;
  std::size_t count;
  // Bit i set: field i is required. A record has at most 64 fields (checked where it is read).
  std::uint64_t required_fields;
  const FieldReader<S>* fields;
};

template <class FieldCodec, class M, class S>
Status read_member(S& source, void* member) {
  return FieldCodec::read(source, *static_cast<M*>(member));
}

// Most fields are numbers, booleans and strings, possibly optional: their field readers are
// compiled once per type and input (record.cpp), not in every file that declares a record.
template <class M>
inline constexpr bool is_plain_member_v =
    std::is_same_v<M, bool> || std::is_same_v<M, std::int8_t> || std::is_same_v<M, std::uint8_t> ||
    std::is_same_v<M, std::int16_t> || std::is_same_v<M, std::uint16_t> || std::is_same_v<M, std::int32_t> ||
    std::is_same_v<M, std::uint32_t> || std::is_same_v<M, std::int64_t> || std::is_same_v<M, std::uint64_t> ||
    std::is_same_v<M, float> || std::is_same_v<M, double> || std::is_same_v<M, std::string>;
template <class M>
inline constexpr bool is_plain_member_v<std::optional<M>> = is_plain_member_v<M>;

template <class M, class S>
Status read_plain_member(S& source, void* member) {
  M& out = *static_cast<M*>(member);
  if constexpr (is_optional_v<M>) {
    // The null test in place: most optional fields hold a value.
    auto kind = source.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == Peek::null) {
      if (auto taken = take_null_value(source); !taken) return taken;
      out.reset();
      return {};
    }
    typename M::value_type value{};
    if (auto ok = Codec<typename M::value_type>::read(source, value); !ok) return ok;
    out = std::move(value);
    return {};
  } else {
    return Codec<M>::read(source, out);
  }
}

template <class FieldCodec, class M, class S>
constexpr auto member_reader() {
  if constexpr (std::is_same_v<FieldCodec, Codec<M>> && is_plain_member_v<M>) return &read_plain_member<M, S>;
  else return &read_member<FieldCodec, M, S>;
}

#define KX_JSON_PLAIN_MEMBER_READERS(prefix, S)                                                      \
  prefix template Status read_plain_member<bool, S>(S&, void*);                                      \
  prefix template Status read_plain_member<std::int8_t, S>(S&, void*);                               \
  prefix template Status read_plain_member<std::uint8_t, S>(S&, void*);                              \
  prefix template Status read_plain_member<std::int16_t, S>(S&, void*);                              \
  prefix template Status read_plain_member<std::uint16_t, S>(S&, void*);                             \
  prefix template Status read_plain_member<std::int32_t, S>(S&, void*);                              \
  prefix template Status read_plain_member<std::uint32_t, S>(S&, void*);                             \
  prefix template Status read_plain_member<std::int64_t, S>(S&, void*);                              \
  prefix template Status read_plain_member<std::uint64_t, S>(S&, void*);                             \
  prefix template Status read_plain_member<float, S>(S&, void*);                                     \
  prefix template Status read_plain_member<double, S>(S&, void*);                                    \
  prefix template Status read_plain_member<std::string, S>(S&, void*);                               \
  prefix template Status read_plain_member<std::optional<bool>, S>(S&, void*);                       \
  prefix template Status read_plain_member<std::optional<std::int8_t>, S>(S&, void*);                \
  prefix template Status read_plain_member<std::optional<std::uint8_t>, S>(S&, void*);               \
  prefix template Status read_plain_member<std::optional<std::int16_t>, S>(S&, void*);               \
  prefix template Status read_plain_member<std::optional<std::uint16_t>, S>(S&, void*);              \
  prefix template Status read_plain_member<std::optional<std::int32_t>, S>(S&, void*);               \
  prefix template Status read_plain_member<std::optional<std::uint32_t>, S>(S&, void*);              \
  prefix template Status read_plain_member<std::optional<std::int64_t>, S>(S&, void*);               \
  prefix template Status read_plain_member<std::optional<std::uint64_t>, S>(S&, void*);              \
  prefix template Status read_plain_member<std::optional<float>, S>(S&, void*);                      \
  prefix template Status read_plain_member<std::optional<double>, S>(S&, void*);                     \
  prefix template Status read_plain_member<std::optional<std::string>, S>(S&, void*)
KX_JSON_PLAIN_MEMBER_READERS(extern, TextSource);
KX_JSON_PLAIN_MEMBER_READERS(extern, ValueSource);

template <class T, class S>
constexpr auto make_field_readers() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldReader<S>, sizeof...(I)>{FieldReader<S>{
        std::get<I>(Record<T>::fields).key,
        member_reader<typename std::remove_cvref_t<decltype(std::get<I>(Record<T>::fields))>::CodecType,
                      typename std::remove_cvref_t<decltype(std::get<I>(Record<T>::fields))>::Member, S>(),
        std::get<I>(Record<T>::fields).presence == Presence::required,
        std::get<I>(Record<T>::fields).absent_at_array_end}...};
  }(std::make_index_sequence<field_count<T>>{});
}

template <class T, class S>
inline constexpr auto field_readers = make_field_readers<T, S>();

template <class T, class S>
constexpr bool has_unique_keys() {
  const auto& fields = field_readers<T, S>;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = i + 1; j < fields.size(); ++j) {
      if (fields[i].key == fields[j].key) return false;
    }
  }
  return true;
}

template <class T, class S>
constexpr std::uint64_t required_bits() {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < field_readers<T, S>.size(); ++i) {
    if (field_readers<T, S>[i].required) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

template <class T, class S>
inline constexpr RecordReader<S> record_reader{Record<T>::name,           is_tuple_record<T>(),
                                               has_unique_keys<T, S>(),   field_count<T>,
                                               required_bits<T, S>(),     field_readers<T, S>.data()};

// The error texts of the record readers, out of line.
[[gnu::cold]] Error record_too_short(std::string_view name, std::size_t index, std::size_t count, bool tuple);
[[gnu::cold]] std::string record_expecting(std::string_view name, bool tuple);

// The field named `given`, searched in declared order (so with a shared key the first is the
// one read); `record.count` when the record does not declare it.
template <class S>
std::size_t find_field(const RecordReader<S>& record, std::string_view given) {
  for (std::size_t j = 0; j < record.count; ++j) {
    if (is_key_of(record.fields[j], given)) return j;
  }
  return record.count;
}

extern template std::size_t find_field<TextSource>(const RecordReader<TextSource>&, std::string_view);
extern template std::size_t find_field<ValueSource>(const RecordReader<ValueSource>&, std::string_view);

// Keys are compared in place, nothing allocated; a key the record does not declare is skipped
// with its value. Keys mostly come in declared order: where no two fields share a key, the field
// after the one read last is tried before the search.
template <class S>
[[gnu::always_inline]] inline Status read_record_object(S& source, const RecordReader<S>& record,
                                                        void* const* members) {
  if (auto ok = source.begin_object(); !ok) return ok;
  // Copied out of the table: the field readers are opaque calls, after which the compiler would
  // read the table again.
  const FieldReader<S>* const fields = record.fields;
  const std::size_t count = record.count;
  const bool unique_keys = record.unique_keys;
  std::size_t next = 0;
  std::uint64_t seen = 0;  // bit i: field i was read
  while (true) {
    std::size_t j = next;
    const bool guess = unique_keys && next < count;
    bool taken = false;
    if constexpr (requires { source.take_key(std::string_view{}); }) {
      // The text reader can match the expected key in place, without reading it apart first.
      taken = guess && fields[next].plain_key && source.take_key(fields[next].key);
    }
    if (!taken) {
      auto key = source.next_key();
      if (!key) return std::unexpected(source.close_object(std::move(key.error())));
      if (!*key) break;
      const std::string_view given = **key;
      j = guess && is_key_of(fields[next], given) ? next : find_field(record, given);
      if (j == count) {
        if (auto ok = source.skip(); !ok) return std::unexpected(source.close_object(std::move(ok.error())));
        continue;
      }
    }
    const std::uint64_t bit = std::uint64_t{1} << j;
    if (seen & bit) return std::unexpected(source.close_object(duplicate_field(fields[j].key)));
    seen |= bit;
    next = j + 1;
    if (auto ok = fields[j].read(source, members[j]); !ok) {
      return std::unexpected(source.close_object(std::move(ok.error())));
    }
  }
  if ((seen & record.required_fields) != record.required_fields) [[unlikely]] {
    for (std::size_t i = 0; i < count; ++i) {
      if (!(seen >> i & 1) && fields[i].required) return std::unexpected(source.close_object(missing_field(fields[i].key)));
    }
  }
  if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(std::move(ok.error())));
  return {};
}

// An array that ends early leaves the fields from there on absent where their codec allows it
// (and only then).
template <class S>
inline Status read_record_array(S& source, const RecordReader<S>& record, void* const* members) {
  if (auto ok = source.begin_array(); !ok) return ok;
  for (std::size_t i = 0; i < record.count; ++i) {
    auto more = source.next_element();
    if (!more) return std::unexpected(source.close_array(std::move(more.error())));
    if (!*more) {
      if (record.fields[i].absent_at_array_end) continue;
      return std::unexpected(source.close_array(record_too_short(record.name, i, record.count, record.tuple)));
    }
    if (auto ok = record.fields[i].read(source, members[i]); !ok) {
      return std::unexpected(source.close_array(std::move(ok.error())));
    }
  }
  if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(std::move(ok.error())));
  return {};
}

template <class S>
inline Status read_record_value(S& source, const RecordReader<S>& record, void* const* members) {
  auto kind = source.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == Peek::array) return read_record_array(source, record, members);
  if (!record.tuple && *kind == Peek::object) return read_record_object(source, record, members);
  return std::unexpected(source.invalid_type_here(record_expecting(record.name, record.tuple)));
}

extern template Status read_record_value<TextSource>(TextSource&, const RecordReader<TextSource>&, void* const*);
extern template Status read_record_value<ValueSource>(ValueSource&, const RecordReader<ValueSource>&, void* const*);

template <class T>
std::array<void*, field_count<T>> member_addresses(T& out) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<void*, sizeof...(I)>{static_cast<void*>(&(out.*member_of<T, I>))...};
  }(std::make_index_sequence<field_count<T>>{});
}

}  // namespace detail

template <class T, class S>
Status read_record(S& source, T& out) {
  const auto members = detail::member_addresses(out);
  static_assert(detail::field_count<T> <= 64, "a record has at most 64 fields");
  return detail::read_record_value(source, detail::record_reader<T, S>, members.data());
}

namespace detail {

template <class T, std::size_t I>
inline constexpr KeyText<std::get<I>(Record<T>::fields).key.size()> key_text{std::get<I>(Record<T>::fields).key};

template <class T, std::size_t I>
inline constexpr KnownKey known_key{std::get<I>(Record<T>::fields).key, key_text<T, I>.view()};

template <class T, std::size_t I>
using FieldCodecOf = typename std::remove_cvref_t<decltype(std::get<I>(Record<T>::fields))>::CodecType;

// The fields are written by one fold in one function per record and output: no function (nor
// lambda) per field, and every constant of a field taken from a constant variable rather than
// looked up in the tuple at run time.
template <class T, class W, std::size_t... I>
void write_fields_folded(W& sink, const T& value, std::index_sequence<I...>) {
  ((sink.key(known_key<T, I>), FieldCodecOf<T, I>::write(sink, value.*member_of<T, I>)), ...);
}

template <class T, class W, std::size_t... I>
void write_values_folded(W& sink, const T& value, std::index_sequence<I...>) {
  (FieldCodecOf<T, I>::write(sink, value.*member_of<T, I>), ...);
}

}  // namespace detail

template <class T, class W>
void write_record_fields(W& sink, const T& value) {
  detail::write_fields_folded(sink, value, std::make_index_sequence<detail::field_count<T>>{});
}

template <class T, class W>
void write_record(W& sink, const T& value) {
  if constexpr (detail::is_tuple_record<T>()) {
    sink.begin_array();
    detail::write_values_folded(sink, value, std::make_index_sequence<detail::field_count<T>>{});
    sink.end_array();
  } else {
    sink.begin_object();
    detail::write_fields_folded(sink, value, std::make_index_sequence<detail::field_count<T>>{});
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
