#pragma once
// Records and variants compiled once. Every translation unit that reads or writes a declared
// record would otherwise instantiate its whole reader and writer again (for both inputs and all
// three outputs, with every nested record); that is most of the build's compile time. A record
// group's header therefore names each type after its declaration:
//
//   template <> struct kx_json::Record<Pid> { ... };
//   KX_JSON_COMPILED_ONCE(Pid);
//
// and exactly one source file of the same library, including that header, defines them:
//
//   KX_JSON_COMPILE_HERE(Pid);
//
// Callers then only link the five functions. Codec<T> of a record or variant calls them for the
// layer's own inputs and outputs (TextSource, ValueSource, TextSink, ValueSink, SortedValueSink)
// and instantiates in place for anything else. The declaration needs no heavy header.

#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/error.h"

namespace kx_json {

class TextSource;
class ValueSource;
class TextSink;
template <class J>
class BasicValueSink;

// Specialised by KX_JSON_COMPILED_ONCE(T): five functions, defined by KX_JSON_COMPILE_HERE(T).
template <class T>
struct CompiledOnce;

template <class T>
concept IsCompiledOnce = requires { CompiledOnce<T>::compiled_once; };

template <class IO>
inline constexpr bool is_layer_source_v = std::is_same_v<IO, TextSource> || std::is_same_v<IO, ValueSource>;

template <class IO>
inline constexpr bool is_layer_io_v =
    std::is_same_v<IO, TextSource> || std::is_same_v<IO, ValueSource> || std::is_same_v<IO, TextSink> ||
    std::is_same_v<IO, BasicValueSink<nlohmann::ordered_json>> || std::is_same_v<IO, BasicValueSink<nlohmann::json>>;

// Whether Codec<T> with input or output IO calls the functions compiled once.
template <class T, class IO>
constexpr bool use_compiled_once() {
  if constexpr (!IsCompiledOnce<T> || !is_layer_io_v<IO>) return false;
  else if constexpr (is_layer_source_v<IO>) return CompiledOnce<T>::readable;
  else return true;
}

template <class T, class IO>
inline constexpr bool use_compiled_once_v = use_compiled_once<T, IO>();

}  // namespace kx_json

// At global scope, after the record's or variant's declaration.
#define KX_JSON_COMPILED_ONCE(...)                                                                        \
  template <>                                                                                             \
  struct kx_json::CompiledOnce<__VA_ARGS__> {                                                             \
    static constexpr bool compiled_once = true;                                                           \
    static constexpr bool readable = true;                                                                \
    static ::kx_json::Status read(::kx_json::TextSource& source, __VA_ARGS__& out);                       \
    static ::kx_json::Status read(::kx_json::ValueSource& source, __VA_ARGS__& out);                      \
    static void write(::kx_json::TextSink& sink, const __VA_ARGS__& value);                               \
    static void write(::kx_json::BasicValueSink<::nlohmann::ordered_json>& sink, const __VA_ARGS__& value); \
    static void write(::kx_json::BasicValueSink<::nlohmann::json>& sink, const __VA_ARGS__& value);       \
  }

// A record that is only ever written (its fields have no readers).
#define KX_JSON_COMPILED_ONCE_WRITE_ONLY(...)                                                             \
  template <>                                                                                             \
  struct kx_json::CompiledOnce<__VA_ARGS__> {                                                             \
    static constexpr bool compiled_once = true;                                                           \
    static constexpr bool readable = false;                                                               \
    static void write(::kx_json::TextSink& sink, const __VA_ARGS__& value);                               \
    static void write(::kx_json::BasicValueSink<::nlohmann::ordered_json>& sink, const __VA_ARGS__& value); \
    static void write(::kx_json::BasicValueSink<::nlohmann::json>& sink, const __VA_ARGS__& value);       \
  }

// At global scope in one source file that includes "kx-core/kx-json/json.h" and the declaration.
#define KX_JSON_COMPILE_HERE(...)                                                                          \
  ::kx_json::Status kx_json::CompiledOnce<__VA_ARGS__>::read(::kx_json::TextSource& source, __VA_ARGS__& out) { \
    return ::kx_json::detail::read_in_place(source, out);                                                  \
  }                                                                                                        \
  ::kx_json::Status kx_json::CompiledOnce<__VA_ARGS__>::read(::kx_json::ValueSource& source, __VA_ARGS__& out) { \
    return ::kx_json::detail::read_in_place(source, out);                                                  \
  }                                                                                                        \
  KX_JSON_COMPILE_WRITE_HERE(__VA_ARGS__)

// The writers alone, for a type declared KX_JSON_COMPILED_ONCE_WRITE_ONLY.
#define KX_JSON_COMPILE_WRITE_HERE(...)                                                                    \
  void kx_json::CompiledOnce<__VA_ARGS__>::write(::kx_json::TextSink& sink, const __VA_ARGS__& value) {   \
    ::kx_json::detail::write_in_place(sink, value);                                                        \
  }                                                                                                        \
  void kx_json::CompiledOnce<__VA_ARGS__>::write(::kx_json::BasicValueSink<::nlohmann::ordered_json>& sink, \
                                                 const __VA_ARGS__& value) {                               \
    ::kx_json::detail::write_in_place(sink, value);                                                        \
  }                                                                                                        \
  void kx_json::CompiledOnce<__VA_ARGS__>::write(::kx_json::BasicValueSink<::nlohmann::json>& sink,      \
                                                 const __VA_ARGS__& value) {                               \
    ::kx_json::detail::write_in_place(sink, value);                                                        \
  }                                                                                                        \
  static_assert(true, "")
