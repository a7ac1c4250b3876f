#pragma once
// Enumerations without content, declared once with their entries:
//
//   template <> struct kx_json::Enum<Interface> {
//     static constexpr std::string_view name = "Interface";
//     static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;  // or EnumForm::name
//     static constexpr std::array<kx_json::EnumEntry<Interface>, 2> entries{{
//         {Interface::Sim, "Sim"}, {Interface::Can, "Can"}}};
//   };
//
// By number: written as the underlying integer; an integer that names no entry is refused with
// "invalid value: 6, expected one of: 0, 1, 2" ("expected 0 or 1" for two entries). By name:
// written as the name; read from the name (or {"Name": null}); another name is refused with
// "unknown variant `x`, expected one of `A`, `B`, `C`".

#include <array>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kx-core/kx-json/codec.h"

namespace kx_json {

enum class EnumForm : std::uint8_t { number, name };

template <class E>
struct EnumEntry {
  E value;
  std::string_view name;
};

template <class E>
struct Enum;  // specialise: `name`, `form`, `entries`

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires {
  Enum<E>::form;
  Enum<E>::entries;
};

// ", expected" words for the defined numbers: "0", "0 or 1", "one of: 0, 1, 2".
std::string expected_numbers(const std::vector<std::int64_t>& numbers);
std::string expected_numbers(std::span<const std::int64_t> numbers);
Error undefined_number(std::int64_t number, const std::vector<std::int64_t>& numbers);
Error undefined_number(std::int64_t number, std::span<const std::int64_t> numbers);

template <class E>
constexpr std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(Enum<E>::entries)>>> enum_names() {
  std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(Enum<E>::entries)>>> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = Enum<E>::entries[i].name;
  return names;
}

// Reads a name (or {"Name": null}) and returns its index among `names`.
template <class S>
inline Result<std::size_t> read_unit_variant(S& source, std::span<const std::string_view> names) {
  auto find = [&](std::string_view given) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == given) return i;
    }
    return std::unexpected(source.positioned(unknown_variant(given, names)));
  };
  auto kind = source.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Peek::string) {
    auto text = source.scalar();
    if (!text) return std::unexpected(text.error());
    return find(text->string);
  }
  if (*kind != Peek::object) return std::unexpected(source.not_an_enum());
  if (auto ok = source.begin_object(); !ok) return std::unexpected(ok.error());
  auto key = source.next_key();
  if (!key) return std::unexpected(source.close_object(key.error()));
  if (!*key) return std::unexpected(source.close_object(invalid_value(Scalar::map(), "map with a single key")));
  auto index = find(**key);
  if (!index) return std::unexpected(source.close_object(index.error()));
  auto content = take_scalar(source, "unit");
  if (!content) return std::unexpected(source.close_object(content.error()));
  if (content->kind != Scalar::Kind::null) return std::unexpected(source.close_object(source.positioned(invalid_type(*content, "unit"))));
  auto more = source.next_key();
  if (!more) return std::unexpected(source.close_object(more.error()));
  if (*more) return std::unexpected(source.close_object(invalid_value(Scalar::map(), "map with a single key")));
  if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
  return index;
}

extern template Result<std::size_t> read_unit_variant<TextSource>(TextSource&, std::span<const std::string_view>);
extern template Result<std::size_t> read_unit_variant<ValueSource>(ValueSource&, std::span<const std::string_view>);

template <class S, std::size_t N>
Result<std::size_t> read_unit_variant(S& source, const std::array<std::string_view, N>& names) {
  return read_unit_variant(source, std::span<const std::string_view>(names));
}

// The defined numbers of an enumeration read by number, for its error text.
template <class E>
constexpr auto enum_numbers() {
  std::array<std::int64_t, std::tuple_size_v<std::remove_cvref_t<decltype(Enum<E>::entries)>>> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::int64_t>(Enum<E>::entries[i].value);
  return numbers;
}

template <DeclaredEnum E>
struct Codec<E> {
  using Underlying = std::underlying_type_t<E>;

  template <class S>
  static Status read(S& source, E& out) {
    if constexpr (Enum<E>::form == EnumForm::number) {
      auto number = read_integer<Underlying>(source);
      if (!number) return std::unexpected(std::move(number.error()));
      for (const auto& entry : Enum<E>::entries) {
        if (static_cast<Underlying>(entry.value) == *number) {
          out = entry.value;
          return {};
        }
      }
      static constexpr auto numbers = enum_numbers<E>();
      return std::unexpected(undefined_number(static_cast<std::int64_t>(*number), std::span<const std::int64_t>(numbers)));
    } else {
      static constexpr auto names = enum_names<E>();
      auto index = read_unit_variant(source, std::span<const std::string_view>(names));
      if (!index) return std::unexpected(std::move(index.error()));
      out = Enum<E>::entries[*index].value;
      return {};
    }
  }

  template <class W>
  static void write(W& sink, E value) {
    if constexpr (Enum<E>::form == EnumForm::number) {
      if constexpr (std::is_signed_v<Underlying>) sink.signed_integer(static_cast<Underlying>(value));
      else sink.unsigned_integer(static_cast<Underlying>(value));
    } else {
      for (const auto& entry : Enum<E>::entries) {
        if (entry.value == value) {
          sink.string(entry.name);
          return;
        }
      }
      // A value outside the declared entries (only by a cast) is written as its number.
      if constexpr (std::is_signed_v<Underlying>) sink.signed_integer(static_cast<Underlying>(value));
      else sink.unsigned_integer(static_cast<Underlying>(value));
    }
  }
};

// The declared name of an entry ("" for a value outside the entries).
template <DeclaredEnum E>
constexpr std::string_view name_of(E value) {
  for (const auto& entry : Enum<E>::entries) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

}  // namespace kx_json
