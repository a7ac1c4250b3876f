#include "kx-rpi-hal/clock.h"

#include <thread>

namespace rpi_hal {

std::uint64_t SystemClock::now_ms() {
    // A wall clock before the epoch reads as the epoch rather than wrapping around.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void SystemClock::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace rpi_hal
