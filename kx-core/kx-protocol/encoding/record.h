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
#include <expected>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::encoding {

using Status = std::expected<void, ErrorKind>;
class CobsWriter;
class Reader;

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

// Records compiled once. Every translation unit that writes or reads a record would otherwise
// instantiate its whole writer and reader again, with every nested record. A record's header
// therefore names each record sent as a whole after its declaration, at global scope:
//
//   KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::pump::start::Commands);
//
// and exactly one source file of this library, including that header and
// "kx-core/kx-protocol/encoding/codec.h", defines the writer and reader:
//
//   KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::pump::start::Commands);
//
// The encoder and decoder then call them instead of instantiating them in place. A type may be
// named so only once, by the header that owns it (several aliases of ChannelList<std::uint8_t>,
// say, are one type: such small lists stay instantiated in place).
template <class T>
struct CompiledOnce;

template <class T>
concept IsCompiledOnce = requires { CompiledOnce<T>::compiled_once; };

}  // namespace kx_protocol::encoding

#define KX_PROTOCOL_COMPILED_ONCE(...)                                                              \
  template <>                                                                                        \
  struct kx_protocol::encoding::CompiledOnce<__VA_ARGS__> {                                          \
    static constexpr bool compiled_once = true;                                                      \
    static void put(::kx_protocol::encoding::CobsWriter& writer, const __VA_ARGS__& value); \
    static ::kx_protocol::encoding::Status read(::kx_protocol::encoding::Reader& reader, __VA_ARGS__& out); \
  }

#define KX_PROTOCOL_COMPILE_HERE(...)                                                                   \
  void kx_protocol::encoding::CompiledOnce<__VA_ARGS__>::put(::kx_protocol::encoding::CobsWriter& writer, \
                                                             const __VA_ARGS__& value) {                \
    ::kx_protocol::encoding::detail::put_value_here(writer, value);                                     \
  }                                                                                                     \
  ::kx_protocol::encoding::Status kx_protocol::encoding::CompiledOnce<__VA_ARGS__>::read(              \
      ::kx_protocol::encoding::Reader& reader, __VA_ARGS__& out) {                                      \
    return ::kx_protocol::encoding::detail::decode_value_here(reader, out);                             \
  }                                                                                                     \
  static_assert(true)
