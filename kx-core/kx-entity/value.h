#pragma once
// A value for one column as the database layer binds it: one alternative per column kind, each
// possibly NULL (the NULL of that kind). Change sets hand out their slots as Values, and every
// statement parameter is one, so nothing from outside ever becomes SQL text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-entity/column.h"

namespace kx_entity {

// A JSON value in its stored form: compact, the members of every object in ascending byte order
// of their keys. Values carry JSON as this text, so only the records with JSON columns need the
// JSON library's header.
struct JsonText {
  std::string text;
  friend bool operator==(const JsonText&, const JsonText&) = default;
};

// Compact JSON, members of every object in ascending byte order of their keys.
std::string stored_json_text(const nlohmann::json& value);

// The field types that hold each kind (optional or not).
template <class T>
struct KindOf;
template <>
struct KindOf<std::int32_t> : std::integral_constant<ColumnKind, ColumnKind::Integer> {};
template <>
struct KindOf<std::uint8_t> : std::integral_constant<ColumnKind, ColumnKind::Byte> {};
template <>
struct KindOf<std::int64_t> : std::integral_constant<ColumnKind, ColumnKind::Long> {};
template <>
struct KindOf<std::string> : std::integral_constant<ColumnKind, ColumnKind::Text> {};
template <>
struct KindOf<bool> : std::integral_constant<ColumnKind, ColumnKind::Flag> {};
template <>
struct KindOf<Time> : std::integral_constant<ColumnKind, ColumnKind::Time> {};
template <>
struct KindOf<nlohmann::json> : std::integral_constant<ColumnKind, ColumnKind::Json> {};
template <class T>
struct KindOf<std::optional<T>> : KindOf<T> {};

template <class T>
inline constexpr ColumnKind kind_of = KindOf<T>::value;

// The index of a kind's alternative in Value::Data.
template <class T>
inline constexpr std::size_t kind_index = static_cast<std::size_t>(kind_of<T>);

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

class Value {
 public:
  // Alternatives in the order of ColumnKind.
  using Data = std::variant<std::optional<std::int32_t>, std::optional<std::uint8_t>, std::optional<std::int64_t>,
                            std::optional<std::string>, std::optional<bool>, std::optional<Time>,
                            std::optional<JsonText>>;

  Value() = default;  // an integer NULL

  // Exact types only, so an integer of another width never picks a kind by accident.
  template <class T>
    requires std::same_as<T, std::int32_t> || std::same_as<T, std::uint8_t> || std::same_as<T, std::int64_t> ||
             std::same_as<T, bool> || std::same_as<T, Time> || std::same_as<T, std::string>
  Value(T value) : data_(std::in_place_index<kind_index<T>>, std::move(value)) {}  // NOLINT: reads naturally
  Value(std::string_view text) : data_(std::in_place_index<kind_index<std::string>>, std::string(text)) {}  // NOLINT
  Value(const char* text) : data_(std::in_place_index<kind_index<std::string>>, std::string(text)) {}       // NOLINT
  Value(std::nullptr_t) = delete;  // a NULL has a kind: Value::null(kind)

  // A value of a field type (optional or not), NULL when the optional is empty.
  template <class T>
  static Value of(const T& value) {
    Value out;
    if constexpr (is_optional_v<T>) {
      using Inner = typename T::value_type;
      if (value) out.data_.template emplace<kind_index<Inner>>(std::in_place, stored(*value));
      else out.data_.template emplace<kind_index<Inner>>();
    } else {
      out.data_.template emplace<kind_index<T>>(std::in_place, stored(value));
    }
    return out;
  }
  static Value json(const nlohmann::json& value);
  static Value null(ColumnKind kind);

  ColumnKind kind() const { return static_cast<ColumnKind>(data_.index()); }
  bool is_null() const;
  const Data& data() const { return data_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  template <class T>
  static const T& stored(const T& value) {
    return value;
  }
  template <class J>
    requires std::same_as<J, nlohmann::json>
  static JsonText stored(const J& value) {
    return JsonText{stored_json_text(value)};
  }

  Data data_;
};

// ---- stored forms ----------------------------------------------------------------------------

// RFC 3339 in UTC: seconds, then a fraction of 3, 6 or 9 digits when it is not zero (the fewest
// that hold it exactly), then "+00:00".
std::string stored_time_text(Time time);

// Any RFC 3339 date-time (any offset, converted to UTC), or SQLite's own "YYYY-MM-DD HH:MM:SS"
// form without an offset, read as UTC. On failure, the reason.
std::expected<Time, std::string> parse_stored_time(std::string_view text);

}  // namespace kx_entity
