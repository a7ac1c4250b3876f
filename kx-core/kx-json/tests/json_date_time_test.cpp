/*
 * Checks that DateTime values are written as RFC 3339 text in UTC and read back to the same
 * instant. It also checks that text with any UTC offset is accepted, and that malformed text gets
 * the expected error message and position.
 */
#include <gtest/gtest.h>

#include "kx-core/kx-json/tests/json_test_cases.h"

namespace json_date_time_test {
namespace {

using namespace std::chrono;

TEST(JsonDateTime, WrittenInUtcWithFewestFractionDigits) {
  const kx_json::DateTime base = sys_days{2024y / February / 4} + 10h + 20min + 30s;
  struct Case {
    kx_json::DateTime value;
    const char* text;
  };
  // Fraction digits come in groups of three and stop at the last needed group: 120 ms gives three
  // digits, 1 µs six, 1 ns nine, and a whole second none. The 1969 case covers an instant before
  // 1970.
  for (const auto& c : std::vector<Case>{
           {base, "2024-02-04T10:20:30Z"},
           {base + 120ms, "2024-02-04T10:20:30.120Z"},
           {base + 1us, "2024-02-04T10:20:30.000001Z"},
           {base + 1ns, "2024-02-04T10:20:30.000000001Z"},
           {sys_days{1969y / December / 31}, "1969-12-31T00:00:00Z"},
       }) {
    EXPECT_EQ(kx_json::format_date_time(c.value), c.text);
    EXPECT_EQ(kx_json::to_text(c.value), std::string("\"") + c.text + "\"");
    auto back = kx_json::parse_date_time(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.value) << c.text;
  }
}

TEST(JsonDateTime, ReadFromAnyOffset) {
  const kx_json::DateTime expected = sys_days{2024y / February / 4} + 10h + 20min + 30s;
  // Every text names the same instant: 12:20:30+02:00 minus two hours and 09:50:30-00:30 plus
  // thirty minutes both give 10:20:30Z. Lowercase `t`/`z`, a space separator and a zero fraction
  // are accepted too.
  for (const char* text : {"2024-02-04T10:20:30Z", "2024-02-04T12:20:30+02:00", "2024-02-04T09:50:30-00:30",
                           "2024-02-04t10:20:30z", "2024-02-04 10:20:30.000Z"}) {
    auto value = kx_json::parse_date_time(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, expected) << text;
  }
  // Invalid calendar fields such as month 13 or February 30 are out of range rather than invalid
  // characters. A bare number is refused as the wrong type, not parsed as seconds.
  kx_json_test::expect_text_cases<kx_json::DateTime>({
      {R"("2024-02-04T10:20:30")", "premature end of input at line 1 column 21"},
      {R"("2024-02-04T10:20:30Zx")", "trailing input at line 1 column 23"},
      {R"("2024-13-04T10:20:30Z")", "input is out of range at line 1 column 22"},
      {R"("2024-02-30T10:20:30Z")", "input is out of range at line 1 column 22"},
      {R"("2024/02/04T10:20:30Z")", "input contains invalid characters at line 1 column 22"},
      {"1707042030", "invalid type: integer `1707042030`, expected an RFC 3339 formatted date and time string at line 1 column 10"},
  });
}

}  // namespace
}  // namespace json_date_time_test
