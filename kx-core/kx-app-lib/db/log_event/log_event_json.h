/*
 * Specializes the kx_json traits for the two event-kind enums, the two event records and the
 * LogEvent variant. The enum tables are generated at compile time from the same name arrays that
 * supply the row text, so an enumerator's JSON name is tied to its position. The variant is tagged
 * externally, with User or System as the key. KX_JSON_COMPILED_ONCE matches the
 * KX_JSON_COMPILE_HERE lines in log_event_json.cpp, where the readers and writers are built.
 */
#pragma once
// The JSON forms of audit events, the payload of the "LogEventJob" background job:
// {"User":{"user_id":3,"kind":"Login","detail":null}}, {"System":{"kind":"RecipeFailed","detail":null}}.
// Kinds are read only from their exact serialized names.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::db::log_event::detail {

template <class E, std::size_t N>
constexpr std::array<kx_json::EnumEntry<E>, N> enum_entries(const std::array<KindNames, N>& names) {
  std::array<kx_json::EnumEntry<E>, N> out{};
  // Entry i pairs the enumerator whose value is i with names[i].serialized, so the name arrays
  // must stay in enum order. For example, index 34 gives UpdatedApplication with the JSON name
  // "UpdatedAppliation".
  for (std::size_t i = 0; i < N; ++i) out[i] = {static_cast<E>(i), names[i].serialized};
  return out;
}

}  // namespace kx_app_lib::db::log_event::detail

template <>
struct kx_json::Enum<kx_app_lib::db::log_event::UserLogEventType> {
  using E = kx_app_lib::db::log_event::UserLogEventType;
  static constexpr std::string_view name = "UserLogEventType";
  // EnumForm::name selects the enum's JSON form, with each value written and read through the
  // serialized names in entries.
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::name;
  static constexpr auto entries =
      kx_app_lib::db::log_event::detail::enum_entries<E>(kx_app_lib::db::log_event::user::kUserLogEventNames);
};

template <>
struct kx_json::Enum<kx_app_lib::db::log_event::SystemLogEventType> {
  using E = kx_app_lib::db::log_event::SystemLogEventType;
  static constexpr std::string_view name = "SystemLogEventType";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::name;
  static constexpr auto entries =
      kx_app_lib::db::log_event::detail::enum_entries<E>(kx_app_lib::db::log_event::system::kSystemLogEventNames);
};

template <>
struct kx_json::Record<kx_app_lib::db::log_event::UserLogEvent> {
  using T = kx_app_lib::db::log_event::UserLogEvent;
  static constexpr std::string_view name = "UserLogEvent";
  // The JSON keys are user_id, kind and detail. kind goes through the enum table above, and detail
  // is optional.
  static constexpr auto fields = std::tuple{
      kx_json::field("user_id", &T::user_id),
      kx_json::field("kind", &T::kind),
      kx_json::field("detail", &T::detail),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::db::log_event::UserLogEvent);

template <>
struct kx_json::Record<kx_app_lib::db::log_event::SystemLogEvent> {
  using T = kx_app_lib::db::log_event::SystemLogEvent;
  static constexpr std::string_view name = "SystemLogEvent";
  static constexpr auto fields = std::tuple{
      kx_json::field("kind", &T::kind),
      kx_json::field("detail", &T::detail),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::db::log_event::SystemLogEvent);

template <>
struct kx_json::Variant<kx_app_lib::db::log_event::LogEvent> {
  static constexpr std::string_view name = "LogEvent";
  static constexpr kx_json::Tagging tagging = kx_json::Tagging::external;
  // These names follow the order of the variant's alternatives: index 0, UserLogEvent, is keyed
  // "User", and index 1, SystemLogEvent, is keyed "System".
  static constexpr std::array<std::string_view, 2> names{"User", "System"};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::db::log_event::LogEvent);
