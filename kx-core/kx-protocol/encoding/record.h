#pragma once
// How a record states its wire fields once, for the encoder, the decoder and the debug form.
//
//   struct Command {
//     std::uint8_t rate_units{};
//     float rate_value{};
//     static constexpr std::string_view debug_name = "Command";
//     static constexpr auto fields() {
//       return std::tuple{field("rate_units", &Command::rate_units),
//                         field("rate_value", &Command::rate_value)};
//     }
//   };
//
// Fields are written in the order listed. A record whose only field is named
// "0" is a wrapper and prints as Name(value).

#include <cstddef>
#include <string_view>
#include <tuple>

namespace kx_protocol::encoding {

template <class Owner, class T>
struct Field {
  std::string_view name;
  T Owner::*member;
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return {name, member};
}

template <class T>
concept Record = requires { T::fields(); };

// Enumerations written as a variant index; specialise with the number of variants.
template <class E>
inline constexpr std::size_t variant_count = 0;

}  // namespace kx_protocol::encoding
