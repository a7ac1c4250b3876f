#pragma once

#include <cstdint>
#include <optional>

namespace hal_drivers::interface::device::uart {

// The last reading of an instrument that reports on its own, with the time it arrived. It counts
// only while younger than `WindowMs`, so a silent instrument is reported as giving nothing.
template <typename T, std::uint64_t WindowMs>
struct FreshReading {
  std::optional<std::uint64_t> last_reading;  // ms since the UNIX epoch
  std::optional<T> reading;

  static constexpr std::uint64_t window_ms = WindowMs;

  // The reading when fresh at `now_ms`, else null.
  const T* fresh(std::uint64_t now_ms) const {
    if (!last_reading || !reading) return nullptr;
    // Written as a difference so a time stamp near the top of the range cannot overflow.
    if (now_ms >= *last_reading && now_ms - *last_reading >= WindowMs) return nullptr;
    return &*reading;
  }
  bool is_fresh(std::uint64_t now_ms) const { return fresh(now_ms) != nullptr; }

  void store(T value, std::uint64_t at_ms) {
    reading = std::move(value);
    last_reading = at_ms;
  }
};

}  // namespace hal_drivers::interface::device::uart
