/*
 * Declares the layout editor's update body and its answer, and registers each as a JSON record
 * whose keys repeat the member names. The records are marked compiled once, and their code is
 * built in update.cpp. A handler reads the body and answers with the timestamp record.
 */
#pragma once
// The layout editor's update: the body that replaces a user's layout and its answer.

#include <cstdint>
#include <optional>
#include <tuple>

#include "kx-core/kx-app-lib/web/sandbox/sandbox.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::sandbox {

struct UpdateUserSandboxRequestPayload {
  std::optional<SandboxData> sandbox_data;         // not given: the stored layout stays
  std::optional<std::int64_t> session_timestamp;  // read, not used
  friend bool operator==(const UpdateUserSandboxRequestPayload&, const UpdateUserSandboxRequestPayload&) = default;
};

// Always written; it stays 0 when nothing sets it.
struct UpdateUserSandboxResponsePayload {
  std::int64_t session_timestamp = 0;
  friend bool operator==(const UpdateUserSandboxResponsePayload&, const UpdateUserSandboxResponsePayload&) = default;
};

}  // namespace kx_app_lib::web::sandbox

template <>
struct kx_json::Record<kx_app_lib::web::sandbox::UpdateUserSandboxRequestPayload> {
  using T = kx_app_lib::web::sandbox::UpdateUserSandboxRequestPayload;
  static constexpr std::string_view name = "UpdateUserSandboxRequestPayload";
  static constexpr auto fields = std::tuple{kx_json::field("sandbox_data", &T::sandbox_data),
                                            kx_json::field("session_timestamp", &T::session_timestamp)};
};
// Tells includers the record's code is built once elsewhere, so they do not build it again.
KX_JSON_COMPILED_ONCE(kx_app_lib::web::sandbox::UpdateUserSandboxRequestPayload);

template <>
struct kx_json::Record<kx_app_lib::web::sandbox::UpdateUserSandboxResponsePayload> {
  using T = kx_app_lib::web::sandbox::UpdateUserSandboxResponsePayload;
  static constexpr std::string_view name = "UpdateUserSandboxResponsePayload";
  // The same key as in the request body, so the front-end reads the timestamp back under one name.
  static constexpr auto fields = std::tuple{kx_json::field("session_timestamp", &T::session_timestamp)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::sandbox::UpdateUserSandboxResponsePayload);
