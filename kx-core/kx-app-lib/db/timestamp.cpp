/*
 * Builds UtcClock values: the default clock asks kx_util::time::now on every call, fixed captures
 * one time by value and returns it each time, and timestamp just asks the given clock.
 */
#include "kx-core/kx-app-lib/db/timestamp.h"

#include <utility>

#include "kx-core/kx-util/time/time.h"

namespace kx_app_lib::db {

UtcClock::UtcClock() : now_([] { return kx_util::time::now(); }) {}

UtcClock::UtcClock(std::function<UtcTime()> now) : now_(std::move(now)) {}

UtcClock UtcClock::fixed(UtcTime time) {
  return UtcClock([time] { return time; });
}

UtcTime timestamp(const UtcClock& clock) { return clock.now(); }

}  // namespace kx_app_lib::db
