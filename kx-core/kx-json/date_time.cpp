/*
 * Converts between DateTime values and RFC 3339 text. format_date_time splits the time point into
 * a calendar day and a time of day, then prints it in UTC with the shortest exact fraction.
 * parse_date_time walks the text once through a private Cursor, which checks each fixed-width
 * field and separator and reports the first failure. The calendar and clock ranges are checked
 * only after the whole text has been read, and the offset is then subtracted to give UTC.
 */
#include "kx-core/kx-json/date_time.h"

#include <fmt/format.h>

namespace kx_json {

namespace {

Error date_time_error(std::string_view message) { return custom_error(std::string(message)); }

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return index_ >= text_.size(); }
  // Valid only when at_end() is false; every caller checks that first.
  char peek() const { return text_[index_]; }
  void advance() { ++index_; }
  std::size_t remaining() const { return text_.size() - index_; }

  // Exactly `count` digits.
  Result<int> digits(int count) {
    int value = 0;
    // No sign is accepted, so a four-digit year reads as 0000 to 9999 before the later range
    // checks.
    for (int i = 0; i < count; ++i) {
      if (at_end()) return std::unexpected(date_time_error("premature end of input"));
      char c = peek();
      if (c < '0' || c > '9') return std::unexpected(date_time_error("input contains invalid characters"));
      value = value * 10 + (c - '0');
      advance();
    }
    return value;
  }

  // Consumes one character that must be one of `accepted`; "Tt " lets the date and time be
  // separated by T, t or a space.
  Status expect(std::string_view accepted) {
    if (at_end()) return std::unexpected(date_time_error("premature end of input"));
    if (accepted.find(peek()) == std::string_view::npos) {
      return std::unexpected(date_time_error("input contains invalid characters"));
    }
    advance();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace

std::string format_date_time(DateTime value) {
  using namespace std::chrono;
  // Uses floor, not truncation, so an instant before 1970 still gets a non-negative time of day:
  // one second before the epoch gives 1969-12-31 and 23:59:59.
  const auto day = floor<days>(value);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{value - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto fraction = time.subseconds().count();
  if (fraction != 0) {
    // Example: 500000000 ns is whole milliseconds and prints ".500"; 2000 ns prints ".000002";
    // 1500 ns prints ".000001500".
    if (fraction % 1'000'000 == 0) text += fmt::format(".{:03}", fraction / 1'000'000);
    else if (fraction % 1'000 == 0) text += fmt::format(".{:06}", fraction / 1'000);
    else text += fmt::format(".{:09}", fraction);
  }
  text += 'Z';
  return text;
}

Result<DateTime> parse_date_time(std::string_view text) {
  using namespace std::chrono;
  Cursor cursor(text);
  auto year = cursor.digits(4);
  if (!year) return std::unexpected(year.error());
  if (auto ok = cursor.expect("-"); !ok) return std::unexpected(ok.error());
  auto month = cursor.digits(2);
  if (!month) return std::unexpected(month.error());
  if (auto ok = cursor.expect("-"); !ok) return std::unexpected(ok.error());
  auto day = cursor.digits(2);
  if (!day) return std::unexpected(day.error());
  if (auto ok = cursor.expect("Tt "); !ok) return std::unexpected(ok.error());
  auto hour = cursor.digits(2);
  if (!hour) return std::unexpected(hour.error());
  if (auto ok = cursor.expect(":"); !ok) return std::unexpected(ok.error());
  auto minute = cursor.digits(2);
  if (!minute) return std::unexpected(minute.error());
  if (auto ok = cursor.expect(":"); !ok) return std::unexpected(ok.error());
  auto second = cursor.digits(2);
  if (!second) return std::unexpected(second.error());

  // Example: ".5" gives count 1 and nanos 5, and the padding loop multiplies by ten eight times to
  // reach 500000000. A twelve-digit fraction keeps only its first nine digits.
  std::int64_t nanos = 0;
  if (!cursor.at_end() && cursor.peek() == '.') {
    cursor.advance();
    int count = 0;
    while (!cursor.at_end() && cursor.peek() >= '0' && cursor.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + (cursor.peek() - '0');  // digits beyond nanoseconds are dropped
      ++count;
      cursor.advance();
    }
    // A point with no digit after it is refused; the message depends on whether the text ended
    // there.
    if (count == 0) {
      return std::unexpected(date_time_error(cursor.at_end() ? "premature end of input" : "input contains invalid characters"));
    }
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  // A zone designator is required, so text that ends after the seconds or the fraction is refused.
  if (cursor.at_end()) return std::unexpected(date_time_error("premature end of input"));
  int offset_minutes = 0;
  char sign = cursor.peek();
  if (sign == 'Z' || sign == 'z') {
    cursor.advance();
  } else if (sign == '+' || sign == '-') {
    cursor.advance();
    auto offset_hours = cursor.digits(2);
    if (!offset_hours) return std::unexpected(offset_hours.error());
    if (auto ok = cursor.expect(":"); !ok) return std::unexpected(ok.error());
    auto offset_mins = cursor.digits(2);
    if (!offset_mins) return std::unexpected(offset_mins.error());
    if (*offset_hours > 23 || *offset_mins > 59) return std::unexpected(date_time_error("input is out of range"));
    // Example: "+05:30" gives 330, which is subtracted at the end, so 10:00+05:30 becomes 04:30
    // UTC.
    offset_minutes = (*offset_hours * 60 + *offset_mins) * (sign == '-' ? -1 : 1);
  } else {
    return std::unexpected(date_time_error("input contains invalid characters"));
  }
  if (!cursor.at_end()) return std::unexpected(date_time_error("trailing input"));

  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // year_month_day::ok() refuses dates such as 2023-02-30 and months outside 1 to 12.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::unexpected(date_time_error("input is out of range"));
  }
  // The nanosecond clock spans the years 1678 to 2261; refuse what it cannot hold.
  const sys_days days_value{date};
  const auto day_count = days_value.time_since_epoch().count();
  // Checked on whole days, before the time of day and the offset are added in nanoseconds.
  if (day_count < -106'000 || day_count > 106'000) return std::unexpected(date_time_error("input is out of range"));
  return DateTime{days_value} + hours{*hour} + minutes{*minute} + seconds{*second} + nanoseconds{nanos} -
         minutes{offset_minutes};
}

}  // namespace kx_json
