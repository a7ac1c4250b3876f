#pragma once
// The compact binary record encoding: fields in order, variable-length unsigned
// integers, zigzag for signed ones, little-endian floats, option tags, counted
// sequences and texts, fixed arrays without count, variant indexes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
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
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::expected<std::uint8_t, ErrorKind> byte() noexcept {
    if (pos_ >= bytes_.size()) return std::unexpected(ErrorKind::UnexpectedEnd);
    return bytes_[pos_++];
  }
  std::expected<std::span<const std::uint8_t>, ErrorKind> take(std::size_t n) noexcept {
    if (n > remaining()) return std::unexpected(ErrorKind::UnexpectedEnd);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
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

template <class T>
concept IndexEnum = std::is_enum_v<T> && (variant_count<T> > 0);

#define KX_PROTOCOL_TRY(expr)                                      \
  do {                                                    \
    if (auto kx_try_status = (expr); !kx_try_status)      \
      return std::unexpected(kx_try_status.error());      \
  } while (false)
}  // namespace detail

// ---- primitive writers and readers ----

inline Status write_varint(CobsWriter& w, std::uint64_t value) noexcept {
  while (value >= 0x80) {
    KX_PROTOCOL_TRY(w.push(static_cast<std::uint8_t>(value | 0x80)));
    value >>= 7;
  }
  return w.push(static_cast<std::uint8_t>(value));
}

// At most 3 bytes for 16 bits, 5 for 32, 10 for 64; the last allowed byte may
// only carry the bits that are left (3, 15 or 1 at most).
template <class U>
std::expected<U, ErrorKind> read_varint(Reader& r) noexcept {
  static_assert(std::is_unsigned_v<U> && sizeof(U) >= 2);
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

template <class S>
constexpr std::make_unsigned_t<S> zigzag(S value) noexcept {
  using U = std::make_unsigned_t<S>;
  return static_cast<U>(static_cast<U>(value) << 1) ^
         static_cast<U>(value >> (std::numeric_limits<U>::digits - 1));
}

template <class S>
constexpr S unzigzag(std::make_unsigned_t<S> value) noexcept {
  using U = std::make_unsigned_t<S>;
  return static_cast<S>(static_cast<U>(value >> 1) ^ static_cast<U>(U{0} - (value & 1)));
}

// ---- the smallest encoding of a type, so untrusted counts can be checked before use ----

template <class T>
constexpr std::size_t min_wire_size();

template <class T, class Tuple, std::size_t... I>
constexpr std::size_t min_fields_size(std::index_sequence<I...>) {
  return (std::size_t{0} + ... +
          min_wire_size<std::remove_cvref_t<
              decltype(std::declval<T&>().*(std::get<I>(std::declval<Tuple>()).member))>>());
}

template <class T>
constexpr std::size_t min_wire_size() {
  if constexpr (CustomWire<T>) {
    return T::min_wire_size;
  } else if constexpr (std::is_same_v<T, float>) {
    return 4;
  } else if constexpr (std::is_same_v<T, double>) {
    return 8;
  } else if constexpr (detail::is_array<T>::value) {
    return std::tuple_size_v<T> * min_wire_size<typename T::value_type>();
  } else if constexpr (Record<T>) {
    using Tuple = decltype(T::fields());
    return min_fields_size<T, Tuple>(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  } else {
    return 1;  // integers, booleans, tags, counts, indexes
  }
}

// ---- encoder ----

template <class T>
Status encode_value(CobsWriter& w, const T& value);

template <class T>
Status encode_variant(CobsWriter& w, const T& value) {
  KX_PROTOCOL_TRY(write_varint(w, value.index()));
  return std::visit([&](const auto& alt) { return encode_value(w, alt); }, value);
}

template <class T>
Status encode_record(CobsWriter& w, const T& value) {
  Status status{};
  std::apply(
      [&](const auto&... f) { (void)((status = encode_value(w, value.*(f.member))) && ...); },
      T::fields());
  return status;
}

inline Status encode_bytes(CobsWriter& w, std::span<const std::uint8_t> bytes) {
  KX_PROTOCOL_TRY(write_varint(w, bytes.size()));
  for (auto b : bytes) KX_PROTOCOL_TRY(w.push(b));
  return {};
}

template <class T>
Status encode_value(CobsWriter& w, const T& value) {
  if constexpr (CustomWire<T>) {
    return value.encode_wire(w);
  } else if constexpr (std::is_same_v<T, bool>) {
    return w.push(value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    return w.push(static_cast<std::uint8_t>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return write_varint(w, value);
  } else if constexpr (std::is_integral_v<T>) {
    return write_varint(w, zigzag(value));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    const U bits = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(U); ++i) KX_PROTOCOL_TRY(w.push(static_cast<std::uint8_t>(bits >> (8 * i))));
    return {};
  } else if constexpr (detail::IndexEnum<T>) {
    return write_varint(w, static_cast<std::uint64_t>(value));
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) return w.push(0);
    KX_PROTOCOL_TRY(w.push(1));
    return encode_value(w, *value);
  } else if constexpr (detail::is_vector<T>::value) {
    KX_PROTOCOL_TRY(write_varint(w, value.size()));
    for (const auto& element : value) KX_PROTOCOL_TRY(encode_value(w, element));
    return {};
  } else if constexpr (detail::is_array<T>::value) {
    for (const auto& element : value) KX_PROTOCOL_TRY(encode_value(w, element));
    return {};
  } else if constexpr (detail::is_fixed_text<T>::value || std::is_same_v<T, std::string>) {
    const std::string_view view = [&] {
      if constexpr (std::is_same_v<T, std::string>) return std::string_view(value);
      else return value.view();
    }();
    return encode_bytes(w, std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
  } else if constexpr (detail::is_variant<T>::value) {
    return encode_variant(w, value);
  } else if constexpr (Record<T>) {
    return encode_record(w, value);
  } else {
    static_assert(sizeof(T) == 0, "type has no wire form");
  }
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

template <class T>
Status decode_record(Reader& r, T& out) {
  Status status{};
  std::apply([&](const auto&... f) { (void)((status = decode_value(r, out.*(f.member))) && ...); },
             T::fields());
  return status;
}

inline std::expected<std::span<const std::uint8_t>, ErrorKind> read_text_bytes(Reader& r) {
  auto len = read_varint<std::uint64_t>(r);
  if (!len) return std::unexpected(len.error());
  auto bytes = r.take(*len);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_utf8(*bytes)) return std::unexpected(ErrorKind::BadUtf8);
  return *bytes;
}

template <class T>
Status decode_value(Reader& r, T& out) {
  if constexpr (CustomWire<T>) {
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
    auto bytes = r.take(sizeof(U));
    if (!bytes) return std::unexpected(bytes.error());
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>((*bytes)[i]) << (8 * i);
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
    static_assert(element_min > 0, "a sequence of elements that take no bytes has no bound");
    auto count = read_varint<std::uint64_t>(r);
    if (!count) return std::unexpected(count.error());
    // An untrusted count cannot ask for more elements than the bytes left could hold.
    if (*count > r.remaining() / element_min) return std::unexpected(ErrorKind::UnexpectedEnd);
    out.clear();
    out.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
      E element{};
      KX_PROTOCOL_TRY(decode_value(r, element));
      out.push_back(std::move(element));
    }
    return {};
  } else if constexpr (detail::is_array<T>::value) {
    for (auto& element : out) KX_PROTOCOL_TRY(decode_value(r, element));
    return {};
  } else if constexpr (detail::is_fixed_text<T>::value) {
    auto bytes = read_text_bytes(r);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > T::capacity) return std::unexpected(ErrorKind::RecordCheck);
    auto text = T::from(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!text) return std::unexpected(text.error());
    out = *text;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto bytes = read_text_bytes(r);
    if (!bytes) return std::unexpected(bytes.error());
    out.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return {};
  } else if constexpr (detail::is_variant<T>::value) {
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
