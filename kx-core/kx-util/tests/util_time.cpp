/*
 * Checks that utc_millis floors nanosecond times to whole milliseconds, also before the epoch, and
 * that timestamp_utc_millis agrees with now().
 */
#include "kx-core/kx-util/time/time.h"

#include <gtest/gtest.h>

namespace kx_util::time::util_time {
namespace {

TEST(UtilTime, MillisSinceEpoch) {
  using namespace std::chrono;
  struct Case {
    UtcTime time;
    std::int64_t millis;
  };
  // For example, 1999.9 ms floors to 1999, and -1 ns floors to -1 ms rather than truncating to 0.
  const std::vector<Case> cases = {
      {UtcTime{nanoseconds{1'999'900'000}}, 1999},
      {UtcTime{nanoseconds{0}}, 0},
      {UtcTime{seconds{1'700'000'000} + nanoseconds{123'456'789}}, 1'700'000'000'123},
      {UtcTime{nanoseconds{-1}}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_millis(c.time), c.millis);
}

TEST(UtilTime, NowAgreesWithMillis) {
  const auto before = utc_millis(now());
  const auto millis = timestamp_utc_millis();
  const auto after = utc_millis(now());
  EXPECT_LE(before, millis);
  EXPECT_LE(millis, after);
}

}  // namespace
}  // namespace kx_util::time::util_time
