#pragma once
// A date and time as the front-end, the time server and the system page exchange it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::state::app::datetime {

struct Datetime {
  std::string datetime;  // display form; not consulted by as_string
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;

  // The clock's current UTC time, "datetime" as "%Y-%m-%d %H:%M:%S".
  static Datetime now(const db::UtcClock& clock = db::UtcClock{});

  // "%Y-%m-%d %H:%M:%S" from the six numbers; none for a date the calendar does not have or a
  // time beyond 23:59:59.
  std::optional<std::string> as_string() const;

  friend bool operator==(const Datetime&, const Datetime&) = default;
};

}  // namespace kx_app_lib::state::app::datetime

template <>
struct kx_json::Record<kx_app_lib::state::app::datetime::Datetime> {
  using T = kx_app_lib::state::app::datetime::Datetime;
  static constexpr std::string_view name = "Datetime";
  static constexpr auto fields = std::tuple{
      kx_json::field("datetime", &T::datetime), kx_json::field("year", &T::year),
      kx_json::field("month", &T::month),       kx_json::field("day", &T::day),
      kx_json::field("hour", &T::hour),         kx_json::field("minute", &T::minute),
      kx_json::field("second", &T::second),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::state::app::datetime::Datetime);
