#pragma once
// Time as the peripheral layer sees it. Tests hand in their own clock so that schedules and
// time-outs are checked without waiting.

#include <chrono>
#include <cstdint>

namespace rpi_hal {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock milliseconds since the UNIX epoch.
    virtual std::uint64_t now_ms() = 0;
    virtual Instant monotonic() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
    std::uint64_t now_ms() override;
    Instant monotonic() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds duration) override;
};

// A clock that moves only when told to; sleeping advances it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t wall_ms = 1'700'000'000'000) : wall_ms_(wall_ms) {}
    std::uint64_t now_ms() override { return wall_ms_; }
    Instant monotonic() override { return Instant{} + elapsed_; }
    void sleep(std::chrono::milliseconds duration) override {
        slept_ += duration;
        advance(duration);
    }
    void advance(std::chrono::milliseconds duration) {
        wall_ms_ += static_cast<std::uint64_t>(duration.count());
        elapsed_ += duration;
    }
    std::chrono::milliseconds slept() const { return slept_; }

private:
    std::uint64_t wall_ms_;
    std::chrono::milliseconds elapsed_{0};
    std::chrono::milliseconds slept_{0};
};

}  // namespace rpi_hal
