/*
 * Reads the system clock at nanosecond precision and floors times to whole milliseconds since the
 * epoch, so earlier times round downward.
 */
#include "kx-core/kx-util/time/time.h"

namespace kx_util::time {

UtcTime now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::int64_t utc_millis(UtcTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

std::int64_t timestamp_utc_millis() { return utc_millis(now()); }

}  // namespace kx_util::time
