#pragma once
// The clock of new rows. Every time column the data functions write, and every cut-off they
// compute from "now", reads a UtcClock the caller hands in, so tests can stand the time still
// or move it.

#include <functional>

#include "kx-core/kx-entity/column.h"

namespace kx_app_lib::db {

using UtcTime = kx_entity::Time;

// A source of the current UTC time; the default one reads the system clock.
class UtcClock {
 public:
  UtcClock();
  explicit UtcClock(std::function<UtcTime()> now);
  // A clock that always answers `time`.
  static UtcClock fixed(UtcTime time);

  UtcTime now() const { return now_(); }

 private:
  std::function<UtcTime()> now_;
};

// The current date and time in UTC to the nanosecond: the value stored in the time columns of
// new rows.
UtcTime timestamp(const UtcClock& clock = UtcClock{});

}  // namespace kx_app_lib::db
