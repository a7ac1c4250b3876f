/*
 * Builds readable texts of encodable values by walking the same type traits and field lists as the
 * codec, appending everything to one string. append_debug recurses through options, sequences,
 * arrays and record fields. append_quoted escapes texts and append_float makes every float look
 * like one. debug_string starts from an empty string.
 */
#pragma once
// Debug texts of records from their field lists: Name { field: value, .. },
// Some(..)/None for options, [..] for sequences and arrays, quoted texts,
// floats always with a fraction or exponent (1.0, not 1).

#include <fmt/format.h>

#include <string>
#include <type_traits>

#include "kx-core/kx-protocol/encoding/codec.h"

namespace kx_protocol::encoding {

template <class T>
void append_debug(std::string& out, const T& value);

inline void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // A signed char would make UTF-8 bytes such as 0xC3 negative and count them as control
        // bytes.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <class F>
void append_float(std::string& out, F value) {
  // NaN is the only value unequal to itself; it prints as NaN whatever its sign or payload.
  if (value != value) {
    out += "NaN";
    return;
  }
  std::string text = fmt::format("{}", value);
  // fmt prints 1.0 as "1", which gets ".0". Texts with '.', an exponent 'e', or the 'n' and 'i' of
  // "inf" stay as they are, so 1e+20 and inf are unchanged.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  out += text;
}

template <class T>
void append_debug(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // Unary + promotes 8-bit integers so that 65 prints as 65, not A.
    out += fmt::format("{}", +value);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_float(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    // Enums print as their underlying number, not a name.
    out += fmt::format("{}", static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *value);
      out += ')';
    }
  } else if constexpr (detail::is_vector<T>::value || detail::is_array<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, element);
    }
    out += ']';
  } else if constexpr (detail::is_fixed_text<T>::value) {
    append_quoted(out, value.view());
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_quoted(out, value);
  } else if constexpr (Record<T>) {
    out += T::debug_name;
    constexpr auto fields = T::fields();
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    // A record with no fields prints only its name.
    if constexpr (count == 0) {
      return;
    } else if constexpr (std::get<0>(fields).name == "0") {
      out += '(';
      std::apply([&](const auto&... f) {
        bool first = true;
        ((out += first ? "" : ", ", first = false, append_debug(out, value.*(f.member))), ...);
      }, fields);
      out += ')';
    } else {
      out += " { ";
      std::apply([&](const auto&... f) {
        bool first = true;
        ((out += first ? "" : ", ", first = false, out += f.name, out += ": ",
          append_debug(out, value.*(f.member))),
         ...);
      }, fields);
      out += " }";
    }
  } else {
    static_assert(sizeof(T) == 0, "type has no debug form");
  }
}

template <class T>
std::string debug_string(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

}  // namespace kx_protocol::encoding
