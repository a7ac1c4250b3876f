/*
 * Turns the clock's current UTC time into a Datetime and formats a held Datetime back into text.
 * It refuses values the calendar or a 24-hour clock cannot hold, and both paths share one
 * zero-padded formatter.
 */
#include "kx-core/kx-app-lib/state/app/datetime.h"

#include <chrono>

#include <fmt/format.h>

KX_JSON_COMPILE_HERE(kx_app_lib::state::app::datetime::Datetime);

namespace kx_app_lib::state::app::datetime {

namespace {

// The year is padded to four digits and every other field to two: year 7 prints as 0007, minute 5
// as 05.
std::string format(std::int32_t year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

}  // namespace

Datetime Datetime::now(const db::UtcClock& clock) {
  using namespace std::chrono;
  const auto time = clock.now();
  // Because floor rounds down, the time minus its day is always a time of day under 24 hours, even
  // before the epoch.
  const auto days = floor<std::chrono::days>(time);
  const year_month_day date{days};
  const hh_mm_ss<seconds> clock_time{floor<seconds>(time - days)};
  Datetime out;
  out.year = static_cast<int>(date.year());
  out.month = static_cast<unsigned>(date.month());
  out.day = static_cast<unsigned>(date.day());
  out.hour = static_cast<std::uint32_t>(clock_time.hours().count());
  out.minute = static_cast<std::uint32_t>(clock_time.minutes().count());
  out.second = static_cast<std::uint32_t>(clock_time.seconds().count());
  out.datetime = format(out.year, out.month, out.day, out.hour, out.minute, out.second);
  return out;
}

std::optional<std::string> Datetime::as_string() const {
  using namespace std::chrono;
  // The range is checked first because std::chrono::year holds only -32767 to 32767.
  if (year < static_cast<int>(year::min()) || year > static_cast<int>(year::max())) return std::nullopt;
  // Bounding month and day first keeps out-of-range numbers from reaching the narrow chrono types;
  // day 30 of month 2 still passes here and is caught by ok().
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  // A leap second (60) is refused.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return format(year, month, day, hour, minute, second);
}

}  // namespace kx_app_lib::state::app::datetime
