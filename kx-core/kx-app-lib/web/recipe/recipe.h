/*
 * Declares the plain records the recipe routes read and write, and maps each one to its JSON keys
 * through kx_json::Record. The queue body, the queue answer and the status answer are marked
 * compiled once, and their code is instantiated in recipe.cpp. The status answer nests
 * InnerPayload under "recipe", for example {"recipe":{"active":1,"status":3}}.
 */
#pragma once
// The recipe routes' records: the queue body and answer, and the status query and answer.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::recipe {

// Both fields are optional, so a body may leave out either one and still read.
struct QueueRecipeRequestPayload {
  std::optional<std::string> code;  // replaces the stored code before the start
  std::optional<bool> force;        // true, false, 1 or 0; anything else reads as none
  friend bool operator==(const QueueRecipeRequestPayload&, const QueueRecipeRequestPayload&) = default;
};

struct QueueRecipeResponsePayload {
  // Written as a number, not a boolean: the default 0 goes out whenever the queue request was not
  // refused for an active recipe.
  std::uint64_t active_recipe = 0;  // 1: refused because a recipe is active
  friend bool operator==(const QueueRecipeResponsePayload&, const QueueRecipeResponsePayload&) = default;
};

// The user id stays as the query's text; this record does no parsing or checking of it.
struct GetRecipeStatusQuery {
  std::optional<std::string> user_id;
  friend bool operator==(const GetRecipeStatusQuery&, const GetRecipeStatusQuery&) = default;
};

struct InnerPayload {
  // A number on the wire, read the same way as active_recipe; a zero default goes out if the route
  // sets nothing.
  std::uint64_t active = 0;
  std::uint64_t status = 0;  // the recipe status code
  friend bool operator==(const InnerPayload&, const InnerPayload&) = default;
};

struct GetRecipeStatusResponsePayload {
  InnerPayload recipe;
  friend bool operator==(const GetRecipeStatusResponsePayload&, const GetRecipeStatusResponsePayload&) = default;
};

}  // namespace kx_app_lib::web::recipe

template <>
struct kx_json::Record<kx_app_lib::web::recipe::QueueRecipeRequestPayload> {
  using T = kx_app_lib::web::recipe::QueueRecipeRequestPayload;
  static constexpr std::string_view name = "QueueRecipeRequestPayload";
  // Only force goes through the OptionalBoolFromInt reader; code is read as plain optional text.
  static constexpr auto fields = std::tuple{kx_json::field("code", &T::code),
                                            kx_json::field_with<kx_json::OptionalBoolFromInt>("force", &T::force)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::recipe::QueueRecipeRequestPayload);

template <>
struct kx_json::Record<kx_app_lib::web::recipe::QueueRecipeResponsePayload> {
  using T = kx_app_lib::web::recipe::QueueRecipeResponsePayload;
  static constexpr std::string_view name = "QueueRecipeResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("active_recipe", &T::active_recipe)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::recipe::QueueRecipeResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::recipe::GetRecipeStatusQuery> {
  using T = kx_app_lib::web::recipe::GetRecipeStatusQuery;
  static constexpr std::string_view name = "GetRecipeStatusQuery";
  static constexpr auto fields = std::tuple{kx_json::field("user_id", &T::user_id)};
};

template <>
struct kx_json::Record<kx_app_lib::web::recipe::InnerPayload> {
  using T = kx_app_lib::web::recipe::InnerPayload;
  static constexpr std::string_view name = "InnerPayload";
  static constexpr auto fields = std::tuple{kx_json::field("active", &T::active), kx_json::field("status", &T::status)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::recipe::InnerPayload);

template <>
struct kx_json::Record<kx_app_lib::web::recipe::GetRecipeStatusResponsePayload> {
  using T = kx_app_lib::web::recipe::GetRecipeStatusResponsePayload;
  static constexpr std::string_view name = "GetRecipeStatusResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("recipe", &T::recipe)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::recipe::GetRecipeStatusResponsePayload);
