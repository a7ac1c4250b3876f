#pragma once
// Reading a URL query string into a declared record (kx_json::Record<T>), the way the list and
// parameter routes take their options: "?page=2&per_page=50&sort_key=name".
//
// Keys are percent-decoded ("+" stays a plus sign, so "+5" is a number); a key the record does not
// declare is ignored; a declared key given twice refuses the query ("duplicate field `page`"); a
// required field that is missing refuses it ("missing field `uuid`"). Values are read by the
// member's type: text as it is; integers strictly (decimal digits with an optional leading "+",
// and "-" for signed types; nothing else, not even an empty value, and within the type's range);
// booleans as "true" or "false". A refused query never reaches the handler: the server answers
// 400 with "Query deserialize error: " and the message.

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kx-core/kx-json/error.h"
#include "kx-core/kx-json/record.h"

namespace kx_app_lib::web::request::query {

struct QueryPair {
  std::string key;
  std::string value;
};

// The decoded pairs of a query string (without its "?"), in order; malformed percent escapes
// refuse it.
kx_json::Result<std::vector<QueryPair>> pairs(std::string_view query);

// Strict decimal readers of one value.
kx_json::Result<std::uint64_t> parse_unsigned(std::string_view text);
kx_json::Result<std::int64_t> parse_signed(std::string_view text);

namespace detail {

template <class M>
struct QueryValue;

template <>
struct QueryValue<std::string> {
  static kx_json::Status parse(std::string_view text, std::string& out) {
    out.assign(text);
    return {};
  }
};

template <>
struct QueryValue<bool> {
  static kx_json::Status parse(std::string_view text, bool& out) {
    if (text == "true") out = true;
    else if (text == "false") out = false;
    else return std::unexpected(kx_json::custom_error("provided string was not `true` or `false`"));
    return {};
  }
};

template <std::integral I>
  requires(!std::is_same_v<I, bool>)
struct QueryValue<I> {
  static kx_json::Status parse(std::string_view text, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      auto value = parse_unsigned(text);
      if (!value) return std::unexpected(value.error());
      if (*value > std::numeric_limits<I>::max()) {
        return std::unexpected(kx_json::custom_error("number too large to fit in target type"));
      }
      out = static_cast<I>(*value);
    } else {
      auto value = parse_signed(text);
      if (!value) return std::unexpected(value.error());
      if (*value > std::numeric_limits<I>::max()) {
        return std::unexpected(kx_json::custom_error("number too large to fit in target type"));
      }
      if (*value < std::numeric_limits<I>::min()) {
        return std::unexpected(kx_json::custom_error("number too small to fit in target type"));
      }
      out = static_cast<I>(*value);
    }
    return {};
  }
};

template <class M>
struct QueryValue<std::optional<M>> {
  static kx_json::Status parse(std::string_view text, std::optional<M>& out) {
    M value{};
    if (auto ok = QueryValue<M>::parse(text, value); !ok) return ok;
    out = std::move(value);
    return {};
  }
};

}  // namespace detail

template <kx_json::DeclaredRecord T>
kx_json::Result<T> read(std::string_view query) {
  auto found = pairs(query);
  if (!found) return std::unexpected(found.error());
  T out{};
  std::array<bool, kx_json::detail::field_count<T>> seen{};
  for (const QueryPair& pair : *found) {
    kx_json::Status result;
    kx_json::detail::for_each_field<T>([&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      constexpr const auto& f = std::get<I>(kx_json::Record<T>::fields);
      if (!result || pair.key != f.key) return;
      if (seen[I]) {
        result = std::unexpected(kx_json::duplicate_field(f.key));
        return;
      }
      seen[I] = true;
      using Member = typename std::remove_cvref_t<decltype(f)>::Member;
      result = detail::QueryValue<Member>::parse(pair.value, out.*(f.member));
    });
    if (!result) return std::unexpected(result.error());
  }
  std::optional<kx_json::Error> missing;
  kx_json::detail::for_each_field<T>([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    constexpr const auto& f = std::get<I>(kx_json::Record<T>::fields);
    if (!missing && !seen[I] && f.presence == kx_json::Presence::required) missing = kx_json::missing_field(f.key);
  });
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

// The body of the 400 answer to a refused query.
std::string refusal_text(const kx_json::Error& error);

}  // namespace kx_app_lib::web::request::query
