/*
 * Maps the two layout records to JSON keys named after their columns, with is_public under
 * "public". Model gets both readers and writers compiled once, and ModelSmall only writers, so a
 * list record can be written but has no compiled reader.
 */
#pragma once
// The JSON forms of stored layouts: the full row (read and written) and the list record.

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/layout.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::layout::Model> {
  using T = kx_entity::layout::Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("name", &T::name),
      kx_json::field("layout", &T::layout),
      kx_json::field("description", &T::description),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field("public", &T::is_public),
      kx_json::field("user_id", &T::user_id),
  };
};
// Reading and writing of the full row are compiled once rather than in every caller that includes
// this header.
KX_JSON_COMPILED_ONCE(kx_entity::layout::Model);

template <>
struct kx_json::Record<kx_entity::layout::ModelSmall> {
  using T = kx_entity::layout::ModelSmall;
  static constexpr std::string_view name = "ModelSmall";
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("name", &T::name),
      kx_json::field("description", &T::description),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field("public", &T::is_public),
      kx_json::field("user_id", &T::user_id),
  };
};
// Only writers are compiled for the list record.
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_entity::layout::ModelSmall);
