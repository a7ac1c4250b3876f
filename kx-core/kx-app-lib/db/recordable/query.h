#pragma once
// The stored-parameters answer, cut from the user's in-memory recordable buffers.

#include <nlohmann/json.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/web/params/params.h"

namespace kx_app_lib::db::recordable {

inline constexpr std::uint64_t kDefaultWindow = 50'000;

struct Window {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

// The window of a buffer of `length` entries that a request part asks for: `end` (capped at
// the length, the length when absent) and `limit` entries before it (50,000 when absent).
Window window_of(std::uint64_t length, const std::optional<web::params::UserParamRequest>& request);

// Both windows, read under the device list's and then the user list's read lock, held until the
// answer is built, so each window and its indexes describe one state of its buffer. A user
// without buffers gets empty ones.
error::Result<nlohmann::json> get_in_memory_recordables_from_request(
    common::types::user::UserId user, const state::AppState& state,
    const web::params::GetUserParamsFromDbRequestPayload& request);

}  // namespace kx_app_lib::db::recordable
