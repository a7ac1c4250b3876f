#pragma once
// The envelope of every JSON answer of the HTTP API:
//
//   {"data":…,"message":…,"error":{"code":n,"message":…},"status":"success"|"error"}
//
// "data", "message" and "error" are left out when absent (not written as null, unlike an absent
// optional field of a declared record); "status" is always written. The three parts are generic so
// that a handler can answer with a record, a text or a JSON value, or with `Empty` where the part
// carries nothing: a present `Empty` is written as null ({"code":3,"message":null}).
//
// Only the writer is given: the hub never reads an envelope. A data record's own writer is used
// unchanged, so a record compiled once stays compiled once.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/known_key.h"

namespace kx_app_lib::web::response {

// The value of a part that carries nothing.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

enum class JSONResponseStatus : std::uint8_t { Success, Error };

template <class V = std::string>
struct JSONResponseError {
  // The front-end's response code as an unsigned 16-bit number: ResponseCode::Unknown (−1) is 65535.
  std::uint16_t code = 0;
  V message{};

  friend bool operator==(const JSONResponseError&, const JSONResponseError&) = default;
};

template <class T = Empty, class U = std::string, class V = Empty>
struct JSONResponse {
  std::optional<T> data{};
  std::optional<U> message{};
  std::optional<JSONResponseError<V>> error{};
  JSONResponseStatus status = JSONResponseStatus::Success;

  friend bool operator==(const JSONResponse&, const JSONResponse&) = default;
};

// ---- the answers handlers build most often ----

template <class T, class U = std::string>
JSONResponse<T, U, Empty> success(T data, U message) {
  return {std::move(data), std::move(message), std::nullopt, JSONResponseStatus::Success};
}

template <class U = std::string>
JSONResponse<Empty, U, Empty> success_message(U message) {
  return {std::nullopt, std::move(message), std::nullopt, JSONResponseStatus::Success};
}

// {"error":{"code":n,"message":…},"status":"error"}
template <class V = Empty>
JSONResponse<Empty, std::string, V> refusal(error::ResponseCode code, V message = {}) {
  return {std::nullopt, std::nullopt, JSONResponseError<V>{error::wire_code(code), std::move(message)},
          JSONResponseStatus::Error};
}

}  // namespace kx_app_lib::web::response

template <>
struct kx_json::Codec<kx_app_lib::web::response::Empty> {
  template <class S>
  static kx_json::Status read(S& source, kx_app_lib::web::response::Empty&) {
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != kx_json::Peek::null) return std::unexpected(source.invalid_type_here("unit"));
    if (auto found = source.scalar(); !found) return std::unexpected(found.error());
    return {};
  }
  template <class W>
  static void write(W& sink, const kx_app_lib::web::response::Empty&) {
    sink.null();
  }
};

template <>
struct kx_json::Codec<kx_app_lib::web::response::JSONResponseStatus> {
  template <class W>
  static void write(W& sink, kx_app_lib::web::response::JSONResponseStatus status) {
    sink.string(status == kx_app_lib::web::response::JSONResponseStatus::Success ? "success" : "error");
  }
};

template <class V>
struct kx_json::Codec<kx_app_lib::web::response::JSONResponseError<V>> {
  template <class W>
  static void write(W& sink, const kx_app_lib::web::response::JSONResponseError<V>& error) {
    sink.begin_object();
    sink.key(kx_json::KnownKey{"code", "\"code\":"});
    sink.unsigned_integer(error.code);
    sink.key(kx_json::KnownKey{"message", "\"message\":"});
    kx_json::Codec<V>::write(sink, error.message);
    sink.end_object();
  }
};

template <class T, class U, class V>
struct kx_json::Codec<kx_app_lib::web::response::JSONResponse<T, U, V>> {
  template <class W>
  static void write(W& sink, const kx_app_lib::web::response::JSONResponse<T, U, V>& envelope) {
    sink.begin_object();
    if (envelope.data) {
      sink.key(kx_json::KnownKey{"data", "\"data\":"});
      kx_json::Codec<T>::write(sink, *envelope.data);
    }
    if (envelope.message) {
      sink.key(kx_json::KnownKey{"message", "\"message\":"});
      kx_json::Codec<U>::write(sink, *envelope.message);
    }
    if (envelope.error) {
      sink.key(kx_json::KnownKey{"error", "\"error\":"});
      kx_json::Codec<kx_app_lib::web::response::JSONResponseError<V>>::write(sink, *envelope.error);
    }
    sink.key(kx_json::KnownKey{"status", "\"status\":"});
    kx_json::Codec<kx_app_lib::web::response::JSONResponseStatus>::write(sink, envelope.status);
    sink.end_object();
  }
};
