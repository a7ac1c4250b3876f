#pragma once

#include <chrono>
#include <cstdint>

namespace kx_util::time {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current date and time in UTC, with the clock's own resolution.
UtcTime now();

// Milliseconds since 1970-01-01T00:00:00Z of the current time.
std::int64_t timestamp_utc_millis();

// Milliseconds since the epoch of `time`: whole seconds times 1000 plus the whole milliseconds
// of the fraction (times before the epoch round towards the past).
std::int64_t utc_millis(UtcTime time);

}  // namespace kx_util::time
