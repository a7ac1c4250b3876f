#pragma once
// Field codecs for the float forms of this library's records. JSON has no spelling for NaN or an
// infinity, so both are written as null, in text and in value trees alike (a value tree would
// otherwise hold a NaN number that only its text form turns into null).

#include <cmath>
#include <optional>

#include "kx-core/kx-json/codec.h"

namespace kx_types::json {

// A 64-bit float (or an optional one), read as any number.
struct FiniteOrNull {
  template <class S>
  static kx_json::Status read(S& source, double& out) {
    return kx_json::Codec<double>::read(source, out);
  }
  template <class S>
  static kx_json::Status read(S& source, std::optional<double>& out) {
    return kx_json::Codec<std::optional<double>>::read(source, out);
  }
  template <class W>
  static void write(W& sink, double value) {
    if (std::isfinite(value)) sink.f64(value);
    else sink.null();
  }
  template <class W>
  static void write(W& sink, const std::optional<double>& value) {
    if (value) write(sink, *value);
    else sink.null();
  }
};

// A 32-bit float written widened to 64 bits (0.1f as 0.10000000149011612), the form the recorded
// values keep downstream.
struct WidenedFloat {
  template <class S>
  static kx_json::Status read(S& source, float& out) {
    return kx_json::Codec<float>::read(source, out);
  }
  template <class W>
  static void write(W& sink, float value) {
    FiniteOrNull::write(sink, static_cast<double>(value));
  }
};

}  // namespace kx_types::json
