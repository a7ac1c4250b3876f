/*
 * Maps both setup records to JSON keys named after the columns, with is_public under "public". The
 * full row gets readers and writers compiled once, and the list record gets only writers.
 */
#pragma once
// The JSON forms of stored setups: the full row (read and written) and the list record, whose
// "public" is always true or false.

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/setup.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::setup::Model> {
  using T = kx_entity::setup::Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("name", &T::name),
      kx_json::field("setup", &T::setup),
      kx_json::field("sandbox_data", &T::sandbox_data),
      kx_json::field("description", &T::description),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field("public", &T::is_public),
      kx_json::field("user_id", &T::user_id),
  };
};
KX_JSON_COMPILED_ONCE(kx_entity::setup::Model);

template <>
struct kx_json::Record<kx_entity::setup::ModelSmall> {
  using T = kx_entity::setup::ModelSmall;
  static constexpr std::string_view name = "ModelSmall";
  // is_public is a plain bool in ModelSmall, which is why this record's "public" can never be
  // null.
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("name", &T::name),
      kx_json::field("description", &T::description),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field("public", &T::is_public),
      kx_json::field("user_id", &T::user_id),
  };
};
// Only writers are compiled, so the list record has no compiled reader.
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_entity::setup::ModelSmall);
