#pragma once
// Enumerations with content, kept as a std::variant whose alternatives are the variants in index
// order; a variant without content is the alternative kx_json::Unit.
//
//   using Config = std::variant<kx_json::Unit, MasterFlex, Kestrix>;
//   template <> struct kx_json::Variant<Config> {
//     static constexpr std::string_view name = "Config";
//     static constexpr kx_json::Tagging tagging = kx_json::Tagging::adjacent;
//     static constexpr std::array<std::string_view, 3> names{"Sim", "MasterFlex", "Kestrix"};
//   };
//
// Adjacently tagged: {"type": name, "config": content}, the two keys in either order, a variant
// without content written {"type": name}; also read from the array [name, content].
// Externally tagged: a variant without content as its bare name ("Sim"); one with content as an
// object whose single key is the name ({"SciLog": content}).
//
// Two readings a declaration may opt into (both off unless declared):
//   static constexpr bool index_tags = true;         // adjacent: the tag may also be the variant's
//                                                     // position number ({"type": 1, ...}, [1, ...])
//   static constexpr bool empty_object_unit = true;  // external: {"Sim": {}} reads like {"Sim": null}

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/enumeration.h"
#include "kx-core/kx-json/value_source.h"

namespace kx_json {

// The content of a variant that has none. A record group whose variants would otherwise share one
// std::variant type names its own unit by deriving from it (struct Sim : kx_json::Unit {}).
struct Unit {
  bool operator==(const Unit&) const = default;
};

enum class Tagging : std::uint8_t { external, adjacent };

template <class V>
struct Variant;  // specialise: `name`, `tagging`, `names`; optional `tag` and `content` keys

template <class V>
concept DeclaredVariant = requires {
  Variant<V>::tagging;
  Variant<V>::names;
  std::variant_size<V>::value;
};

namespace detail {

template <class A>
inline constexpr bool is_unit_v = std::is_base_of_v<Unit, A> || std::is_same_v<A, std::monostate>;

template <class V>
constexpr std::string_view tag_key() {
  if constexpr (requires { Variant<V>::tag; }) return Variant<V>::tag;
  else return "type";
}

template <class V>
constexpr std::string_view content_key() {
  if constexpr (requires { Variant<V>::content; }) return Variant<V>::content;
  else return "config";
}

// Calls f(std::integral_constant<size_t, I>) for the alternative with the given index.
template <class V, class F>
auto visit_index(std::size_t index, F&& f) {
  using R = decltype(f(std::integral_constant<std::size_t, 0>{}));
  std::optional<R> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (result.emplace(f(std::integral_constant<std::size_t, I>{})), true) : false) || ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  return std::move(*result);
}

template <class V>
bool alternative_is_unit(std::size_t index) {
  return visit_index<V>(index, [](auto i) { return is_unit_v<std::variant_alternative_t<decltype(i)::value, V>>; });
}

template <class V>
Result<std::size_t> variant_index(std::string_view given) {
  for (std::size_t i = 0; i < Variant<V>::names.size(); ++i) {
    if (Variant<V>::names[i] == given) return i;
  }
  return std::unexpected(unknown_variant(given, Variant<V>::names));
}

template <class V>
constexpr bool takes_index_tags() {
  if constexpr (requires { Variant<V>::index_tags; }) return Variant<V>::index_tags;
  else return false;
}

template <class V>
constexpr bool takes_empty_object_unit() {
  if constexpr (requires { Variant<V>::empty_object_unit; }) return Variant<V>::empty_object_unit;
  else return false;
}

// The tag of an adjacently tagged variant: its name, or where declared its position number.
template <class V, class S>
Result<std::size_t> read_tag(S& source) {
  if constexpr (takes_index_tags<V>()) {
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Peek::number) {
      auto found = source.scalar();
      if (!found) return std::unexpected(found.error());
      const std::size_t count = Variant<V>::names.size();
      const std::string expected = fmt::format("variant index 0 <= i < {}", count);
      if (found->kind == Scalar::Kind::unsigned_integer) {
        if (found->unsigned_integer < count) return static_cast<std::size_t>(found->unsigned_integer);
        return std::unexpected(source.positioned(invalid_value(*found, expected)));
      }
      if (found->kind == Scalar::Kind::signed_integer) {
        return std::unexpected(source.positioned(invalid_value(*found, expected)));
      }
      return std::unexpected(source.positioned(invalid_type(*found, "variant identifier")));
    }
  }
  auto name = read_string(source, "variant identifier");
  if (!name) return std::unexpected(name.error());
  auto found = variant_index<V>(*name);
  if (!found) return std::unexpected(source.positioned(found.error()));
  return found;
}

// Reads the content of alternative `index` into `out`; a variant without content takes only null
// (or, where `empty_object` is set, an object without keys).
template <class V, class S>
Status read_content(S& source, std::size_t index, V& out, bool empty_object = false) {
  return visit_index<V>(index, [&](auto i) -> Status {
    using A = std::variant_alternative_t<decltype(i)::value, V>;
    if constexpr (is_unit_v<A>) {
      if (empty_object) {
        auto kind = source.peek();
        if (!kind) return std::unexpected(kind.error());
        if (*kind == Peek::object) {
          if (auto ok = source.begin_object(); !ok) return ok;
          auto key = source.next_key();
          if (!key) return std::unexpected(source.close_object(key.error()));
          if (*key) return std::unexpected(source.close_object(source.positioned(invalid_type(Scalar::map(), "unit"))));
          if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
          out.template emplace<decltype(i)::value>();
          return {};
        }
      }
      auto found = take_scalar(source, "unit");
      if (!found) return std::unexpected(found.error());
      if (found->kind != Scalar::Kind::null) return std::unexpected(source.positioned(invalid_type(*found, "unit")));
      out.template emplace<decltype(i)::value>();
      return {};
    } else {
      A content{};
      if (auto ok = Codec<A>::read(source, content); !ok) return ok;
      out.template emplace<decltype(i)::value>(std::move(content));
      return {};
    }
  });
}

template <class V>
void emplace_unit(V& out, std::size_t index) {
  visit_index<V>(index, [&](auto i) {
    using A = std::variant_alternative_t<decltype(i)::value, V>;
    if constexpr (is_unit_v<A>) out.template emplace<decltype(i)::value>();
    return 0;
  });
}

inline Error single_key_error() { return invalid_value(Scalar::map(), "map with a single key"); }

template <class V, class S>
Status read_external(S& source, V& out) {
  auto kind = source.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Peek::string) {
    auto name = source.scalar();
    if (!name) return std::unexpected(name.error());
    auto index = variant_index<V>(name->string);
    if (!index) return std::unexpected(source.positioned(index.error()));
    if (!alternative_is_unit<V>(*index)) {
      return std::unexpected(source.positioned(invalid_type(Scalar::unit_variant(), "newtype variant")));
    }
    emplace_unit(out, *index);
    return {};
  }
  if (*kind != Peek::object) return std::unexpected(source.not_an_enum());
  if (auto ok = source.begin_object(); !ok) return ok;
  auto key = source.next_key();
  if (!key) return std::unexpected(source.close_object(key.error()));
  if (!*key) return std::unexpected(source.close_object(single_key_error()));
  auto index = variant_index<V>(**key);
  if (!index) return std::unexpected(source.close_object(source.positioned(index.error())));
  if (auto ok = read_content(source, *index, out, takes_empty_object_unit<V>()); !ok) {
    return std::unexpected(source.close_object(ok.error()));
  }
  auto more = source.next_key();
  if (!more) return std::unexpected(source.close_object(more.error()));
  if (*more) return std::unexpected(source.close_object(single_key_error()));
  if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
  return {};
}

template <class V>
std::string adjacent_expecting() {
  return fmt::format("adjacently tagged enum {}", Variant<V>::name);
}

template <class V, class S>
Status read_adjacent_object(S& source, V& out) {
  constexpr std::string_view tag = tag_key<V>();
  constexpr std::string_view content = content_key<V>();
  if (auto ok = source.begin_object(); !ok) return ok;
  std::optional<std::size_t> index;
  bool content_seen = false;
  std::optional<nlohmann::json> held;  // content that came before the tag
  while (true) {
    auto key = source.next_key();
    if (!key) return std::unexpected(source.close_object(key.error()));
    if (!*key) break;
    Status result;
    if (**key == tag) {
      if (index) return std::unexpected(source.close_object(duplicate_field(tag)));
      auto found = read_tag<V>(source);
      if (!found) return std::unexpected(source.close_object(found.error()));
      index = *found;
      if (held) {
        ValueSource kept(*held);
        result = read_content(kept, *index, out);
      }
    } else if (**key == content) {
      if (content_seen) return std::unexpected(source.close_object(duplicate_field(content)));
      content_seen = true;
      if (index) {
        result = read_content(source, *index, out);
      } else {
        auto value = source.template any<nlohmann::json>();
        if (!value) result = std::unexpected(value.error());
        else held = std::move(*value);
      }
    } else {
      result = source.skip();
    }
    if (!result) return std::unexpected(source.close_object(result.error()));
  }
  if (!index) return std::unexpected(source.close_object(missing_field(tag)));
  if (!content_seen) {
    if (!alternative_is_unit<V>(*index)) return std::unexpected(source.close_object(missing_field(content)));
    emplace_unit(out, *index);
  }
  if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
  return {};
}

template <class V, class S>
Status read_adjacent_array(S& source, V& out) {
  if (auto ok = source.begin_array(); !ok) return ok;
  auto fail = [&](Error error) -> Status { return std::unexpected(source.close_array(std::move(error))); };
  auto more = source.next_element();
  if (!more) return fail(more.error());
  if (!*more) return fail(invalid_length(0, adjacent_expecting<V>()));
  auto index = read_tag<V>(source);
  if (!index) return fail(index.error());
  more = source.next_element();
  if (!more) return fail(more.error());
  if (!*more) return fail(invalid_length(1, adjacent_expecting<V>()));
  if (auto ok = read_content(source, *index, out); !ok) return fail(ok.error());
  if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(ok.error()));
  return {};
}

template <class V, class S>
Status read_adjacent(S& source, V& out) {
  auto kind = source.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Peek::object) return read_adjacent_object(source, out);
  if (*kind == Peek::array) return read_adjacent_array(source, out);
  return std::unexpected(source.invalid_type_here(adjacent_expecting<V>()));
}

template <class V, class S>
Status read_variant(S& source, V& out) {
  if constexpr (Variant<V>::tagging == Tagging::adjacent) return read_adjacent(source, out);
  else return read_external(source, out);
}

template <class V, class W>
void write_variant(W& sink, const V& value) {
  const std::string_view name = Variant<V>::names[value.index()];
  std::visit(
      [&](const auto& content) {
        using A = std::remove_cvref_t<decltype(content)>;
        if constexpr (Variant<V>::tagging == Tagging::adjacent) {
          sink.begin_object();
          sink.key(detail::tag_key<V>());
          sink.string(name);
          if constexpr (!detail::is_unit_v<A>) {
            sink.key(detail::content_key<V>());
            Codec<A>::write(sink, content);
          }
          sink.end_object();
        } else if constexpr (detail::is_unit_v<A>) {
          sink.string(name);
        } else {
          sink.begin_object();
          sink.key(name);
          Codec<A>::write(sink, content);
          sink.end_object();
        }
      },
      value);
}

}  // namespace detail

template <DeclaredVariant V>
struct Codec<V> {
  template <class S>
  static Status read(S& source, V& out) {
    if constexpr (use_compiled_once_v<V, S>) return CompiledOnce<V>::read(source, out);
    else return detail::read_variant(source, out);
  }
  template <class W>
  static void write(W& sink, const V& value) {
    if constexpr (use_compiled_once_v<V, W>) CompiledOnce<V>::write(sink, value);
    else detail::write_variant(sink, value);
  }
};

}  // namespace kx_json
