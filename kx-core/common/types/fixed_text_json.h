#pragma once

#include <string>

#include <fmt/format.h>

#include "kx-core/common/types/fixed_text.h"
#include "kx-core/kx-json/json.h"

// A text longer than the capacity is refused whole ("invalid length 33, expected a string no
// more than 32 bytes long"), never cut.
template <std::size_t N>
struct kx_json::Codec<common::types::FixedText<N>> {
  static std::string expecting() { return fmt::format("a string no more than {} bytes long", N); }

  template <class S>
  static kx_json::Status read(S& source, common::types::FixedText<N>& out) {
    const std::string expected = expecting();
    auto text = kx_json::read_string(source, expected);
    if (!text) return std::unexpected(text.error());
    if (text->size() > N) return std::unexpected(source.positioned(kx_json::invalid_length(text->size(), expected)));
    out.assign(*text);
    return {};
  }

  template <class W>
  static void write(W& sink, const common::types::FixedText<N>& value) {
    sink.string(value.view());
  }
};
