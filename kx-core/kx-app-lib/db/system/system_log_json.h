#pragma once
// The JSON form of a system-log listing row: "id", "kind", "event", "detail", "timestamp",
// "user_id", "username", absent values as null, the time in RFC 3339 with "Z".

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/db/system/system_log.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_app_lib::db::system::SystemLogEvent> {
  using T = kx_app_lib::db::system::SystemLogEvent;
  static constexpr std::string_view name = "SystemLogEvent";
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("kind", &T::kind),
      kx_json::field("event", &T::event),
      kx_json::field("detail", &T::detail),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field("user_id", &T::user_id),
      kx_json::field("username", &T::username),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::db::system::SystemLogEvent);
