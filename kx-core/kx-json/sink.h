#pragma once
// The two outputs of the record writers: TextSink writes compact JSON text straight away (keys in
// the order they are given); ValueSink builds an nlohmann::ordered_json tree. Value writers
// (Codec<T>::write) are written once against both.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/known_key.h"
#include "kx-core/kx-json/utf8.h"

// NDEBUG as well as __OPTIMIZE__: fmt's header switches GCC's optimisation on and off around itself,
// and a precompiled header keeps __OPTIMIZE__ defined after it even at -O0, so the macro alone
// would force the inlining into the unoptimised test builds too.
#if defined(__OPTIMIZE__) && defined(NDEBUG)
#define KX_JSON_INLINE_WHEN_OPTIMISED [[gnu::always_inline]] inline
#else
#define KX_JSON_INLINE_WHEN_OPTIMISED
#endif

namespace kx_json {

class TextSink {
 public:
  void null() {
    separate();
    put("null", 4);
  }
  void boolean(bool value) {
    separate();
    if (value) put("true", 4);
    else put("false", 5);
  }
  void unsigned_integer(std::uint64_t value) {
    separate();
    char* at = room(24);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at);
  }
  void signed_integer(std::int64_t value) {
    separate();
    char* at = room(24);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at);
  }
  void f32(float value);
  void f64(double value);
  void string(std::string_view value) {
    separate();
    put_string(value);
  }
  void begin_array() {
    separate();
    put('[');
    need_comma_ = false;
  }
  void end_array() {
    put(']');
    need_comma_ = true;
  }
  void begin_object() {
    separate();
    put('{');
    need_comma_ = false;
  }
  void key(std::string_view name) {
    separate();
    put_string(name);
    put(':');
    need_comma_ = false;
  }
  // Inlined in optimised builds: every record writer calls it once per field, and GCC's own
  // estimate leaves it out of the record writers' fold.
  KX_JSON_INLINE_WHEN_OPTIMISED void key(const KnownKey& known) {
    if (known.text.empty()) [[unlikely]] return key(known.name);
    separate();
    put(known.text.data(), known.text.size());
    need_comma_ = false;
  }
  void end_object() {
    put('}');
    need_comma_ = true;
  }
  void any(const nlohmann::json& value);
  void any(const nlohmann::ordered_json& value);

  std::string take() {
    out_.resize(used_);
    used_ = 0;
    return std::move(out_);
  }

 private:
  // The text is written into out_, kept at its full capacity; used_ counts the bytes written.
  char* room(std::size_t bytes) {
    if (out_.size() - used_ < bytes) [[unlikely]] grow(bytes);
    return out_.data() + used_;
  }
  void grow(std::size_t bytes);
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(const char* text, std::size_t size) {
    std::memcpy(room(size), text, size);
    used_ += size;
  }
  void put_string(std::string_view value);
  void separate() {
    if (need_comma_) put(',');
    need_comma_ = true;
  }
  template <class J>
  void any_value(const J& value);

  std::string out_;
  std::size_t used_ = 0;
  bool need_comma_ = false;
};

double float_as_written(float value);

// Kept out of line: inlined into every record writer, GCC 12 at -O3 reports a bogus overflow in
// the string's copy for each of them.
void set_key(std::string& key, std::string_view name);

// J is nlohmann::ordered_json (keys in the order written) or nlohmann::json (keys in ascending
// byte order). A value holds what the text writer would write: non-finite numbers as null, texts
// with bytes that are not UTF-8 replaced by U+FFFD.
template <class J>
class BasicValueSink {
 public:
  void null() { put(nullptr); }
  void boolean(bool value) { put(value); }
  void unsigned_integer(std::uint64_t value) { put(value); }
  void signed_integer(std::int64_t value) { put(value); }
  void f32(float value) {
    if (std::isfinite(value)) put(float_as_written(value));
    else put(nullptr);
  }
  void f64(double value) {
    if (std::isfinite(value)) put(value);
    else put(nullptr);
  }
  void string(std::string_view value) { put(utf8::is_valid(value) ? std::string(value) : utf8::to_lossy(value)); }
  void begin_array() { stack_.push_back(put(J::array())); }
  void end_array() { stack_.pop_back(); }
  void begin_object() { stack_.push_back(put(J::object())); }
  void key(std::string_view name) { set_key(key_, name); }
  void key(const KnownKey& known) { set_key(key_, known.name); }
  void end_object() { stack_.pop_back(); }
  void any(const nlohmann::json& value) { put(J(value)); }
  void any(const nlohmann::ordered_json& value) { put(J(value)); }

  J take() { return std::move(root_); }

 private:
  J* put(J value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    J& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }

  J root_;
  std::vector<J*> stack_;
  std::string key_;
};

using ValueSink = BasicValueSink<nlohmann::ordered_json>;
using SortedValueSink = BasicValueSink<nlohmann::json>;

// Appends a JSON string with the standard escapes; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kx_json

#undef KX_JSON_INLINE_WHEN_OPTIMISED
