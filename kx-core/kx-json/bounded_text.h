#pragma once
// Texts of a fixed capacity in bytes of UTF-8 (device names, kind names, serial numbers), kept
// inline without heap storage. A longer text is refused with "invalid length 33, expected a
// string no more than 32 bytes long".

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kx-core/kx-json/codec.h"

namespace kx_json {

bool is_utf8(std::string_view text);

template <std::size_t N>
class BoundedText {
 public:
  static constexpr std::size_t capacity = N;

  constexpr BoundedText() = default;

  // The text, or the reader's invalid-length / invalid-value error.
  static Result<BoundedText> from(std::string_view text) {
    if (text.size() > N) return std::unexpected(invalid_length(text.size(), expecting()));
    if (!is_utf8(text)) return std::unexpected(invalid_value(Scalar::text(text), expecting()));
    BoundedText result;
    std::memcpy(result.data_, text.data(), text.size());
    result.size_ = text.size();
    return result;
  }

  static const std::string& expecting() {
    static const std::string text = fmt::format("a string no more than {} bytes long", N);
    return text;
  }

  std::string_view view() const { return {data_, size_}; }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const BoundedText& a, const BoundedText& b) { return a.view() == b.view(); }
  friend bool operator==(const BoundedText& a, std::string_view b) { return a.view() == b; }

 private:
  char data_[N] = {};
  std::size_t size_ = 0;
};

template <std::size_t N>
struct Codec<BoundedText<N>> {
  template <class S>
  static Status read(S& source, BoundedText<N>& out) {
    auto text = read_string(source, BoundedText<N>::expecting());
    if (!text) return std::unexpected(text.error());
    auto value = BoundedText<N>::from(*text);
    if (!value) return std::unexpected(source.positioned(value.error()));
    out = *value;
    return {};
  }
  template <class W>
  static void write(W& sink, const BoundedText<N>& value) { sink.string(value.view()); }
};

}  // namespace kx_json
