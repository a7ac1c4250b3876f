#pragma once
// The stored-parameters request of the front-end and its answer: a window of each of the user's
// two recordable buffers.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/state/recordable/entry_blocks.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::params {

struct UserParamRequest {
  std::optional<std::int64_t> older_than;  // accepted, not used
  std::optional<std::uint64_t> end;        // exclusive end index; absent: the end of the buffer
  std::optional<std::uint64_t> limit;      // most entries wanted; absent: 50,000
  friend bool operator==(const UserParamRequest&, const UserParamRequest&) = default;
};

struct ParamsRequest {
  std::optional<UserParamRequest> device;
  std::optional<UserParamRequest> user;
  friend bool operator==(const ParamsRequest&, const ParamsRequest&) = default;
};

struct GetUserParamsFromDbRequestPayload {
  ParamsRequest params;
  std::string request_id;
  friend bool operator==(const GetUserParamsFromDbRequestPayload&, const GetUserParamsFromDbRequestPayload&) = default;
};

// One window of a buffer, the entries from `start` up to `end`, borrowed while the answer is
// written (the caller holds the buffer's read lock).
struct ParamDataRef {
  const state::recordable::EntryBlocks& entries;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ParamsResponseRef {
  ParamDataRef device;
  ParamDataRef user;
  const std::string& request_id;
  common::types::user::UserId user_id;

  // {"device": {"data", "end", "start"}, "request_id", "user": {...}, "user_id"}: a JSON value,
  // so every object's keys are in ascending byte order.
  nlohmann::json to_value() const;
};

}  // namespace kx_app_lib::web::params

#define KX_PARAMS_RECORD(Type, Name, ...)                    \
  template <>                                                \
  struct kx_json::Record<Type> {                             \
    using T = Type;                                          \
    static constexpr std::string_view name = Name;           \
    static constexpr auto fields = std::tuple{__VA_ARGS__};  \
  };                                                         \
  KX_JSON_COMPILED_ONCE(Type);

KX_PARAMS_RECORD(kx_app_lib::web::params::UserParamRequest, "UserParamRequest",
                 kx_json::field("older_than", &T::older_than), kx_json::field("end", &T::end),
                 kx_json::field("limit", &T::limit))
KX_PARAMS_RECORD(kx_app_lib::web::params::ParamsRequest, "ParamsRequest", kx_json::field("device", &T::device),
                 kx_json::field("user", &T::user))
KX_PARAMS_RECORD(kx_app_lib::web::params::GetUserParamsFromDbRequestPayload, "GetUserParamsFromDbRequestPayload",
                 kx_json::field("params", &T::params), kx_json::field("request_id", &T::request_id))

#undef KX_PARAMS_RECORD
