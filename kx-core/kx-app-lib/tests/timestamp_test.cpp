/*
 * Checks that timestamp reads whichever UtcClock it is handed. A fixed clock gives back its
 * instant exactly, down to the added nanoseconds. A stepping clock is called once per read. The
 * default clock falls between two system-clock readings taken at nanosecond precision.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/timestamp.h"

namespace timestamp_test {
namespace {

using namespace std::chrono;
using kx_app_lib::db::UtcClock;

TEST(Timestamps, ReadTheClockTheyAreGiven) {
  const kx_app_lib::db::UtcTime fixed = sys_days{year{2030} / 1 / 2} + 3h + 4ns;
  EXPECT_EQ(kx_app_lib::db::timestamp(UtcClock::fixed(fixed)), fixed);

  int calls = 0;
  // The counter is bumped before it is added, so the first read gives fixed + 1s and the second
  // fixed + 2s. That shows each timestamp call invokes the clock exactly once.
  const UtcClock stepping([&] { return fixed + seconds{++calls}; });
  EXPECT_EQ(kx_app_lib::db::timestamp(stepping), fixed + 1s);
  EXPECT_EQ(kx_app_lib::db::timestamp(stepping), fixed + 2s);

  const auto before = time_point_cast<nanoseconds>(system_clock::now());
  const auto now = kx_app_lib::db::timestamp();
  EXPECT_GE(now, before);
  EXPECT_LE(now, time_point_cast<nanoseconds>(system_clock::now()));
}

}  // namespace
}  // namespace timestamp_test
