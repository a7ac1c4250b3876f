/*
 * Maps the audit log row to JSON keys named after its columns. Only the writers are compiled once,
 * in log_event_json.cpp, so this record has no compiled reader.
 */
#pragma once
// The JSON form of an audit log row.

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/log_event.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::log_event::Model> {
  using T = kx_entity::log_event::Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("kind", &T::kind),
      kx_json::field("event", &T::event),
      kx_json::field("detail", &T::detail),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field("user_id", &T::user_id),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_entity::log_event::Model);
