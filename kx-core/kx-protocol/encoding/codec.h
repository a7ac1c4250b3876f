/*
 * Encodes values to a CobsWriter and decodes them from a Reader, with each type's wire form picked
 * at compile time by one if-constexpr chain per direction. put_value and decode_value send a type
 * either to CompiledOnce<T> or to the *_here template, which recurses into options, sequences,
 * arrays, variants and record fields in fields() order. min_wire_size and max_wire_size compute
 * byte bounds at compile time. The minimum caps untrusted sequence counts before anything is
 * allocated. The maximum lets a record whose largest form fits in the room left be written or read
 * with one bounds check instead of one per field.
 */
#pragma once
// The compact binary record encoding: fields in order, variable-length unsigned
// integers, zigzag for signed ones, little-endian floats, option tags, counted
// sequences and texts, fixed arrays without count, variant indexes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kx-core/kx-protocol/encoding/cobs_writer.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"
#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::encoding {

// Reads the decoded (un-stuffed) bytes of a payload.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept
      : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Returns the next byte and moves past it; at the end it gives UnexpectedEnd and does not move.
  std::expected<std::uint8_t, ErrorKind> byte() noexcept {
    if (at_ == end_) return std::unexpected(ErrorKind::UnexpectedEnd);
    return *at_++;
  }
  // The span points into the payload itself, not a copy; a short payload consumes nothing.
  std::expected<std::span<const std::uint8_t>, ErrorKind> take(std::size_t n) noexcept {
    if (n > remaining()) return std::unexpected(ErrorKind::UnexpectedEnd);
    std::span<const std::uint8_t> out(at_, n);
    at_ += n;
    return out;
  }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - at_); }

  // For readers of several bytes at once: the next unread byte, and moving past `n` of them
  // (at most remaining()).
  const std::uint8_t* cursor() const noexcept { return at_; }
  // There is no check here: callers keep n within remaining(), as read_varint and decode_record do
  // by skipping exactly what their unchecked reads consumed.
  void skip(std::size_t n) noexcept { at_ += n; }

 private:
  // at_ only moves forward and at_ == end_ means every byte was read.
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

// A type with a wire form of its own provides
//   Status encode_wire(CobsWriter&) const;  static Status decode_wire(Reader&, T&);
//   static constexpr std::size_t min_wire_size;
template <class T>
concept CustomWire = requires(const T& t, T& m, CobsWriter& w, Reader& r) {
  { t.encode_wire(w) } -> std::same_as<Status>;
  { T::decode_wire(r, m) } -> std::same_as<Status>;
};

namespace detail {
// These traits choose the branch in the encoder, decoder and debug writer; only the exact
// std::optional, std::vector, std::array, FixedText and std::variant specialisations match.
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_array : std::false_type {};
template <class T, std::size_t N> struct is_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_fixed_text : std::false_type {};
template <std::size_t N> struct is_fixed_text<FixedText<N>> : std::true_type {};
template <class T> struct is_variant : std::false_type {};
template <class... Ts> struct is_variant<std::variant<Ts...>> : std::true_type {};

// Enums with a positive variant_count go on the wire as a varint index, which the readers check
// against that count.
template <class T>
concept IndexEnum = std::is_enum_v<T> && (variant_count<T> > 0);

// Evaluates expr once, and on failure returns its error as std::unexpected from the enclosing
// function; it is undefined at the end of this header so includers do not see it.
#define KX_PROTOCOL_TRY(expr)                                      \
  do {                                                    \
    if (auto kx_try_status = (expr); !kx_try_status)      \
      return std::unexpected(kx_try_status.error());      \
  } while (false)
}  // namespace detail

// ---- primitive writers and readers ----

inline Status write_varint(CobsWriter& w, std::uint64_t value) noexcept {
  // status() reports the writer's first failure, which may come from a write made before this one.
  w.put_varint(value);
  return w.status();
}

// At most 3 bytes for 16 bits, 5 for 32, 10 for 64; the last allowed byte may
// only carry the bits that are left (3, 15 or 1 at most).
namespace detail {
// This is ceil(digits / 7): uint16_t gives 3, uint32_t gives 5, uint64_t gives 10.
template <class U>
inline constexpr int varint_max_bytes = (std::numeric_limits<U>::digits + 6) / 7;

// Reads a varint of U from `p` on, which holds at least varint_max_bytes<U> bytes, and moves `p`
// past it.
template <class U>
[[gnu::always_inline]] inline std::expected<U, ErrorKind> read_varint_unchecked(const std::uint8_t*& p) noexcept {
  constexpr int bits = std::numeric_limits<U>::digits;
  constexpr int max_bytes = varint_max_bytes<U>;
  // These are the bits the final byte may carry. For uint32_t, 32 - 7*4 = 4 bits remain, so the
  // limit is 15 and a fifth byte of 0x10 (or any byte with 0x80 set) is BadVarint.
  constexpr unsigned last_limit = (1u << (bits - 7 * (max_bytes - 1))) - 1;
  std::uint64_t value = 0;
  // Each of the first max_bytes-1 bytes adds 7 bits, low first, and a byte without 0x80 ends the
  // value. Example: 0xAC 0x02 gives 0x2C | 2<<7 = 300, and p moves by 2.
  for (int i = 0; i < max_bytes - 1; ++i) {
    const std::uint8_t b = p[i];
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      p += i + 1;
      return static_cast<U>(value);
    }
  }
  // The last byte is taken whole rather than masked, so no varint can run longer than max_bytes;
  // on BadVarint p has not moved.
  const std::uint8_t last = p[max_bytes - 1];
  if (last > last_limit) return std::unexpected(ErrorKind::BadVarint);
  p += max_bytes;
  return static_cast<U>(value | static_cast<std::uint64_t>(last) << (7 * (max_bytes - 1)));
}

template <class U>
inline std::expected<U, ErrorKind> read_varint_near_end(Reader& r) noexcept;
}  // namespace detail

template <class U>
[[gnu::always_inline]] inline std::expected<U, ErrorKind> read_varint(Reader& r) noexcept {
  // 8-bit integers never take a varint: both directions write and read them as one raw byte.
  static_assert(std::is_unsigned_v<U> && sizeof(U) >= 2);
  // Most values are whole in the bytes left: read them without a bounds check per byte.
  if (r.remaining() >= static_cast<std::size_t>(detail::varint_max_bytes<U>)) [[likely]] {
    const std::uint8_t* p = r.cursor();
    auto value = detail::read_varint_unchecked<U>(p);
    // The reader moves by exactly the bytes the unchecked read consumed, which is none when it
    // failed.
    r.skip(static_cast<std::size_t>(p - r.cursor()));
    return value;
  }
  // Near the end, each byte is checked, so a varint cut off by the payload's end gives
  // UnexpectedEnd instead of a read past end_.
  return detail::read_varint_near_end<U>(r);
}

template <class U>
inline std::expected<U, ErrorKind> detail::read_varint_near_end(Reader& r) noexcept {
  constexpr int bits = std::numeric_limits<U>::digits;
  constexpr int max_bytes = (bits + 6) / 7;
  constexpr unsigned last_limit = (1u << (bits - 7 * (max_bytes - 1))) - 1;
  std::uint64_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    auto b = r.byte();
    if (!b) return std::unexpected(b.error());
    if (i == max_bytes - 1) {
      if (*b > last_limit) return std::unexpected(ErrorKind::BadVarint);
      value |= static_cast<std::uint64_t>(*b) << (7 * i);
      return static_cast<U>(value);
    }
    value |= static_cast<std::uint64_t>(*b & 0x7F) << (7 * i);
    if ((*b & 0x80) == 0) return static_cast<U>(value);
  }
  return std::unexpected(ErrorKind::BadVarint);  // not reached
}

// Small magnitudes map to small codes: 0→0, -1→1, 1→2. For -3 in 32 bits, 0xFFFFFFFA ^ 0xFFFFFFFF
// = 5. The signed right shift fills with the sign, giving all ones for negatives.
template <class S>
constexpr std::make_unsigned_t<S> zigzag(S value) noexcept {
  using U = std::make_unsigned_t<S>;
  return static_cast<U>(static_cast<U>(value) << 1) ^
         static_cast<U>(value >> (std::numeric_limits<U>::digits - 1));
}

template <class S>
constexpr S unzigzag(std::make_unsigned_t<S> value) noexcept {
  using U = std::make_unsigned_t<S>;
  // U{0} - (value & 1) is all ones for odd codes. For 5: 5>>1 = 2, and 2 ^ all ones = ~2 = -3.
  return static_cast<S>(static_cast<U>(value >> 1) ^ static_cast<U>(U{0} - (value & 1)));
}

// ---- the smallest encoding of a type, so untrusted counts can be checked before use ----

template <class T>
constexpr std::size_t min_wire_size();

// Adds each field's minimum; each field's type comes from applying its .member pointer to a T.
template <class T, class Tuple, std::size_t... I>
constexpr std::size_t min_fields_size(std::index_sequence<I...>) {
  return (std::size_t{0} + ... +
          min_wire_size<std::remove_cvref_t<
              decltype(std::declval<T&>().*(std::get<I>(std::declval<Tuple>()).member))>>());
}

// Every varint, bool, byte, option tag, sequence count, text length and variant index takes at
// least one byte, so all such types fall to 1. Example: a record of a bool, a double and
// std::array<float, 3> needs at least 1 + 8 + 12 = 21 bytes.
template <class T>
constexpr std::size_t min_wire_size() {
  if constexpr (CustomWire<T>) {
    return T::min_wire_size;
  } else if constexpr (std::is_same_v<T, float>) {
    return 4;
  } else if constexpr (std::is_same_v<T, double>) {
    return 8;
  } else if constexpr (detail::is_array<T>::value) {
    // Arrays carry no count, so N elements each take at least their own minimum.
    return std::tuple_size_v<T> * min_wire_size<typename T::value_type>();
  } else if constexpr (Record<T>) {
    using Tuple = decltype(T::fields());
    return min_fields_size<T, Tuple>(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  } else {
    return 1;  // integers, booleans, tags, counts, indexes
  }
}

// ---- the largest encoding of a type: 0 when it has no bound (sequences, texts, variants) ----

template <class T>
constexpr std::size_t max_wire_size();

template <class T, class Tuple, std::size_t... I>
constexpr std::size_t max_fields_size(std::index_sequence<I...>) {
  // The leading 1 keeps a field-less record's array valid. The loop skips it, so such a record has
  // maximum 0 and takes the per-field path, which then has nothing to do.
  constexpr std::size_t sizes[] = {
      std::size_t{1},  // keeps the array non-empty
      max_wire_size<std::remove_cvref_t<
          decltype(std::declval<T&>().*(std::get<I>(std::declval<Tuple>()).member))>>()...};
  std::size_t sum = 0;
  for (std::size_t i = 1; i < std::size(sizes); ++i) {
    // One unbounded field makes the whole record unbounded.
    if (sizes[i] == 0) return 0;
    sum += sizes[i];
  }
  return sum;
}

// Examples: uint32_t gives (32+6)/7 = 5; int64_t gives 10, since zigzag uses the unsigned width;
// std::optional<std::uint16_t> gives 1 + 3 = 4. Custom wire types give 0 because their encode_wire
// may write anything.
template <class T>
constexpr std::size_t max_wire_size() {
  if constexpr (CustomWire<T>) {
    return 0;
  } else if constexpr (std::is_same_v<T, bool> || (std::is_integral_v<T> && sizeof(T) == 1)) {
    return 1;
  } else if constexpr (std::is_integral_v<T>) {
    return (std::numeric_limits<std::make_unsigned_t<T>>::digits + 6) / 7;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return sizeof(T);
  } else if constexpr (detail::IndexEnum<T>) {
    // This matches the uint32_t varint that both readers use for index enums.
    return 5;
  } else if constexpr (detail::is_optional<T>::value) {
    constexpr std::size_t inner = max_wire_size<typename T::value_type>();
    // A tag byte plus the inner maximum; an unbounded inner keeps the option unbounded.
    return inner == 0 ? 0 : 1 + inner;
  } else if constexpr (detail::is_array<T>::value) {
    return std::tuple_size_v<T> * max_wire_size<typename T::value_type>();
  } else if constexpr (Record<T>) {
    using Tuple = decltype(T::fields());
    return max_fields_size<T, Tuple>(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  } else {
    return 0;
  }
}

// ---- encoder ----
// The writers below report nothing; the writer keeps the first failure and encode_value returns it.

namespace detail {

// Declared ahead so put_record and the containers can recurse into fields of any type.
template <class T>
void put_value(CobsWriter& w, const T& value);

// Writes a value of a type with a bound at `at`, which has room for max_wire_size<T>() bytes.
template <class T>
[[gnu::always_inline]] inline std::uint8_t* put_bounded(std::uint8_t* at, const T& value) noexcept {
  // This follows put_value_here branch by branch but writes through a raw pointer with no checks.
  // Sequences, texts, variants and custom types have no branch: their maximum is 0, so put_record
  // never sends them here.
  if constexpr (std::is_same_v<T, bool>) {
    *at++ = value ? 1 : 0;
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    *at++ = static_cast<std::uint8_t>(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    at = CobsWriter::put_varint_unchecked(at, value);
  } else if constexpr (std::is_integral_v<T>) {
    at = CobsWriter::put_varint_unchecked(at, zigzag(value));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    // bit_cast keeps the exact bits, including NaN payloads and -0.0. The wire is little-endian,
    // so 1.0f (0x3F800000) becomes 00 00 80 3F.
    const U bits = std::bit_cast<U>(value);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, &bits, sizeof bits);
    } else {
      for (std::size_t i = 0; i < sizeof(U); ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    at += sizeof(U);
  } else if constexpr (IndexEnum<T>) {
    at = CobsWriter::put_varint_unchecked(at, static_cast<std::uint64_t>(value));
  } else if constexpr (is_optional<T>::value) {
    *at++ = value ? 1 : 0;
    // An absent option writes only the 0 tag; the bound counted the larger present case.
    if (value) at = put_bounded(at, *value);
  } else if constexpr (is_array<T>::value) {
    for (const auto& element : value) at = put_bounded(at, element);
  } else {
    static_assert(Record<T>);
    // Fields go in fields() order with no names or tags, so that order is the format.
    std::apply([&](const auto&... f) { ((at = put_bounded(at, value.*(f.member))), ...); }, T::fields());
  }
  return at;
}

template <class T>
void put_record(CobsWriter& w, const T& value) {
  // A record whose largest form fits in the room left is written without a check per field.
  if constexpr (constexpr std::size_t max = max_wire_size<T>(); max > 0) {
    // Only when the worst case fits does it skip the checks. Otherwise each field is checked, so a
    // record of two uint64_t (maximum 20) still encodes into 15 bytes when its values are small.
    if (w.room_left() >= max) {
      w.advance_to(put_bounded(w.cursor(), value));
      return;
    }
  }
  std::apply([&](const auto&... f) { (put_value(w, value.*(f.member)), ...); }, T::fields());
}

template <class T>
void put_value_here(CobsWriter& w, const T& value);

template <class T>
[[gnu::always_inline]] inline void put_value(CobsWriter& w, const T& value) {
  // Types accepted by IsCompiledOnce are written through CompiledOnce<T>::put; all others through
  // put_value_here below.
  if constexpr (IsCompiledOnce<T>) {
    CompiledOnce<T>::put(w, value);
  } else {
    put_value_here(w, value);
  }
}

// The writer of T itself, instantiated here.
template <class T>
void put_value_here(CobsWriter& w, const T& value) {
  if constexpr (CustomWire<T>) {
    // The custom writer's error is folded into the writer, which keeps only the first failure.
    if (auto status = value.encode_wire(w); !status) w.fail(status.error());
  } else if constexpr (std::is_same_v<T, bool>) {
    w.put(value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    w.put(static_cast<std::uint8_t>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.put_varint(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.put_varint(zigzag(value));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    const U bits = std::bit_cast<U>(value);
    std::uint8_t bytes[sizeof(U)];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes, &bits, sizeof bits);
    } else {
      for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    w.put_bytes(bytes, sizeof bytes);
  } else if constexpr (IndexEnum<T>) {
    w.put_varint(static_cast<std::uint64_t>(value));
  } else if constexpr (is_optional<T>::value) {
    w.put(value ? 1 : 0);
    // None is a single 0 byte; Some is 1 followed by the value.
    if (value) put_value(w, *value);
  } else if constexpr (is_vector<T>::value) {
    // The count comes first so the decoder can weigh it against the bytes left before reserving.
    w.put_varint(value.size());
    for (const auto& element : value) put_value(w, element);
  } else if constexpr (is_array<T>::value) {
    // Arrays carry no count: both sides take the length from the type.
    for (const auto& element : value) put_value(w, element);
  } else if constexpr (is_fixed_text<T>::value || std::is_same_v<T, std::string>) {
    std::string_view view;
    if constexpr (std::is_same_v<T, std::string>) view = value;
    else view = value.view();
    // A text is its byte length, then its raw bytes with no terminator; UTF-8 is checked only when
    // reading.
    w.put_varint(view.size());
    w.put_bytes(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
  } else if constexpr (is_variant<T>::value) {
    // The index is the alternative's position in the variant type, so reordering alternatives
    // changes the wire form.
    w.put_varint(value.index());
    std::visit([&](const auto& alt) { put_value(w, alt); }, value);
  } else if constexpr (Record<T>) {
    put_record(w, value);
  } else {
    // sizeof(T) == 0 depends on T, so this assertion fires only for a type that reaches this
    // branch.
    static_assert(sizeof(T) == 0, "type has no wire form");
  }
}

}  // namespace detail

// The result is the writer's status, which may hold a failure from an earlier write.
template <class T>
Status encode_value(CobsWriter& w, const T& value) {
  detail::put_value(w, value);
  return w.status();
}

template <class T>
Status encode_variant(CobsWriter& w, const T& value) {
  return encode_value(w, value);
}

// Writes the fields directly, without the CompiledOnce or custom-wire dispatch of put_value.
template <class T>
Status encode_record(CobsWriter& w, const T& value) {
  detail::put_record(w, value);
  return w.status();
}

// Uses the same framing as a text but has no UTF-8 rule, so reading it back as a string fails
// unless the bytes are UTF-8.
inline Status encode_bytes(CobsWriter& w, std::span<const std::uint8_t> bytes) {
  w.put_varint(bytes.size());
  w.put_bytes(bytes.data(), bytes.size());
  return w.status();
}

// ---- decoder ----

template <class T>
Status decode_value(Reader& r, T& out);

template <class T, std::size_t I = 0>
Status decode_variant_at(Reader& r, std::uint64_t index, T& out) {
  if constexpr (I == std::variant_size_v<T>) {
    return std::unexpected(ErrorKind::BadVariant);
  } else {
    if (index != I) return decode_variant_at<T, I + 1>(r, index, out);
    std::variant_alternative_t<I, T> alt{};
    KX_PROTOCOL_TRY(decode_value(r, alt));
    out.template emplace<I>(std::move(alt));
    return {};
  }
}

namespace detail {

// Reads a value of a type with a bound from `p` on, which holds at least max_wire_size<T>() bytes:
// the checks of the values themselves stay, the checks for the end go.
template <class T>
[[gnu::always_inline]] inline Status read_bounded(const std::uint8_t*& p, T& out) noexcept {
  if constexpr (std::is_same_v<T, bool>) {
    // Only 0 and 1 are booleans; any other byte gives BadBool and p stays put.
    if (*p > 1) return std::unexpected(ErrorKind::BadBool);
    out = *p++ == 1;
    return {};
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    out = static_cast<T>(*p++);
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    // Signed values were zigzagged, so the varint is read at the unsigned width and mapped back.
    auto v = read_varint_unchecked<std::conditional_t<sizeof(U) < 2, std::uint16_t, U>>(p);
    if (!v) return std::unexpected(v.error());
    if constexpr (std::is_unsigned_v<T>) out = static_cast<T>(*v);
    else out = unzigzag<T>(static_cast<U>(*v));
    return {};
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    U bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&bits, p, sizeof bits);
    } else {
      for (std::size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>(p[i]) << (8 * i);
    }
    p += sizeof(U);
    out = std::bit_cast<T>(bits);
    return {};
  } else if constexpr (IndexEnum<T>) {
    auto v = read_varint_unchecked<std::uint32_t>(p);
    if (!v) return std::unexpected(v.error());
    // Values at or above variant_count are refused, so out only ever holds 0 .. count-1.
    if (*v >= variant_count<T>) return std::unexpected(ErrorKind::BadVariant);
    out = static_cast<T>(*v);
    return {};
  } else if constexpr (is_optional<T>::value) {
    // The tag is read without a check: the bound already counted the tag plus the inner maximum.
    const std::uint8_t tag = *p++;
    if (tag == 0) {
      out.reset();
      return {};
    }
    if (tag != 1) return std::unexpected(ErrorKind::BadOption);
    // Decoding into a local leaves out unchanged when the inner value fails.
    typename T::value_type value{};
    KX_PROTOCOL_TRY(read_bounded(p, value));
    out = std::move(value);
    return {};
  } else if constexpr (is_array<T>::value) {
    for (auto& element : out) KX_PROTOCOL_TRY(read_bounded(p, element));
    return {};
  } else {
    static_assert(Record<T>);
    ErrorKind error{};
    // The && fold yields only bool, so the lambda records the failing field's error. Fields before
    // that one have already been written into out.
    auto read_field = [&](auto& field) {
      auto status = read_bounded(p, field);
      if (!status) error = status.error();
      return status.has_value();
    };
    const bool ok = std::apply([&](const auto&... f) { return (read_field(out.*(f.member)) && ...); }, T::fields());
    if (!ok) return std::unexpected(error);
    return {};
  }
}

}  // namespace detail

// Inlined into the reader of the record itself, its one caller, so a list of records reads each in
// its loop.
template <class T>
[[gnu::always_inline]] inline Status decode_record(Reader& r, T& out) {
  // A record whose largest form fits in what is left is read without a check for the end per field.
  if constexpr (constexpr std::size_t max = max_wire_size<T>(); max > 0) {
    // This is the same test as in put_record. Otherwise the fields are read with end checks, so a
    // uint64_t record (maximum 10) with 3 bytes left still decodes a short varint.
    if (r.remaining() >= max) {
      const std::uint8_t* p = r.cursor();
      auto status = detail::read_bounded(p, out);
      // Skips what was consumed, even on failure; an option with a bad tag has already used its
      // tag byte.
      r.skip(static_cast<std::size_t>(p - r.cursor()));
      return status;
    }
  }
  ErrorKind error{};
  auto read_field = [&](auto& field) {
    auto status = decode_value(r, field);
    if (!status) error = status.error();
    return status.has_value();
  };
  const bool ok = std::apply([&](const auto&... f) { return (read_field(out.*(f.member)) && ...); }, T::fields());
  if (!ok) return std::unexpected(error);
  return {};
}

// The length may be any uint64_t, but take() refuses one beyond remaining(). UTF-8 is checked over
// the whole run, and the span points into the payload.
inline std::expected<std::span<const std::uint8_t>, ErrorKind> read_text_bytes(Reader& r) {
  auto len = read_varint<std::uint64_t>(r);
  if (!len) return std::unexpected(len.error());
  auto bytes = r.take(*len);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_utf8(*bytes)) return std::unexpected(ErrorKind::BadUtf8);
  return *bytes;
}

namespace detail {
template <class T>
Status decode_value_here(Reader& r, T& out);
}  // namespace detail

template <class T>
[[gnu::always_inline]] inline Status decode_value(Reader& r, T& out) {
  if constexpr (IsCompiledOnce<T>) {
    return CompiledOnce<T>::read(r, out);
  } else {
    return detail::decode_value_here(r, out);
  }
}

// The reader of T itself, instantiated here.
template <class T>
Status detail::decode_value_here(Reader& r, T& out) {
  if constexpr (CustomWire<T>) {
    // The custom reader works on r directly and applies its own checks.
    return T::decode_wire(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    auto b = r.byte();
    if (!b) return std::unexpected(b.error());
    if (*b > 1) return std::unexpected(ErrorKind::BadBool);
    out = *b == 1;
    return {};
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    auto b = r.byte();
    if (!b) return std::unexpected(b.error());
    out = static_cast<T>(*b);
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    auto v = read_varint<T>(r);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    auto v = read_varint<std::make_unsigned_t<T>>(r);
    if (!v) return std::unexpected(v.error());
    out = unzigzag<T>(*v);
    return {};
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    // One check covers all four or eight bytes.
    if (r.remaining() < sizeof(U)) return std::unexpected(ErrorKind::UnexpectedEnd);
    const std::uint8_t* const bytes = r.cursor();
    U bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&bits, bytes, sizeof bits);
    } else {
      for (std::size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>(bytes[i]) << (8 * i);
    }
    r.skip(sizeof(U));
    out = std::bit_cast<T>(bits);
    return {};
  } else if constexpr (detail::IndexEnum<T>) {
    auto v = read_varint<std::uint32_t>(r);
    if (!v) return std::unexpected(v.error());
    if (*v >= variant_count<T>) return std::unexpected(ErrorKind::BadVariant);
    out = static_cast<T>(*v);
    return {};
  } else if constexpr (detail::is_optional<T>::value) {
    auto tag = r.byte();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) {
      out.reset();
      return {};
    }
    if (*tag != 1) return std::unexpected(ErrorKind::BadOption);
    typename T::value_type value{};
    KX_PROTOCOL_TRY(decode_value(r, value));
    out = std::move(value);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    using E = typename T::value_type;
    constexpr std::size_t element_min = min_wire_size<E>();
    // A positive minimum makes the division below well defined and bounds the count.
    static_assert(element_min > 0, "a sequence of elements that take no bytes has no bound");
    auto count = read_varint<std::uint64_t>(r);
    if (!count) return std::unexpected(count.error());
    // An untrusted count cannot ask for more elements than the bytes left could hold.
    if (*count > r.remaining() / element_min) return std::unexpected(ErrorKind::UnexpectedEnd);
    // Old contents are dropped even if a later element fails.
    out.clear();
    out.reserve(static_cast<std::size_t>(*count));
    // Each element is read in its place; on failure the list is left as far as it was read.
    for (std::uint64_t i = 0; i < *count; ++i) {
      // Elements of vector<bool> are proxies, so decode_value cannot bind a bool& to one.
      if constexpr (std::is_same_v<E, bool>) {  // no reference to an element of vector<bool>
        E element{};
        KX_PROTOCOL_TRY(decode_value(r, element));
        out.push_back(element);
      } else {
        // Plain records go to decode_record, which is forced inline; CompiledOnce and custom
        // records keep their own readers.
        if constexpr (Record<E> && !IsCompiledOnce<E> && !CustomWire<E>) {
          KX_PROTOCOL_TRY(decode_record(r, out.emplace_back()));  // inlined: read in the loop
        } else {
          KX_PROTOCOL_TRY(decode_value(r, out.emplace_back()));
        }
      }
    }
    return {};
  } else if constexpr (detail::is_array<T>::value) {
    for (auto& element : out) KX_PROTOCOL_TRY(decode_value(r, element));
    return {};
  } else if constexpr (detail::is_fixed_text<T>::value) {
    auto bytes = read_text_bytes(r);
    if (!bytes) return std::unexpected(bytes.error());
    // Capacity is checked on the bytes first; T::from may still refuse the text, and its error is
    // passed on.
    if (bytes->size() > T::capacity) return std::unexpected(ErrorKind::RecordCheck);
    auto text = T::from(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!text) return std::unexpected(text.error());
    out = *text;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto bytes = read_text_bytes(r);
    if (!bytes) return std::unexpected(bytes.error());
    // The bytes are copied out of the payload into out's own storage.
    out.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return {};
  } else if constexpr (detail::is_variant<T>::value) {
    // The index is read as a uint32_t varint of up to 5 bytes and then matched by
    // decode_variant_at.
    auto index = read_varint<std::uint32_t>(r);
    if (!index) return std::unexpected(index.error());
    return decode_variant_at(r, *index, out);
  } else if constexpr (Record<T>) {
    return decode_record(r, out);
  } else {
    static_assert(sizeof(T) == 0, "type has no wire form");
  }
}

}  // namespace kx_protocol::encoding

#undef KX_PROTOCOL_TRY
