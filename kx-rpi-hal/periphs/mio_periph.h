#pragma once
// A mixed-signal port: an analog pump's speed goes out through a DAC, its feedback comes
// back through an ADC. The simulated converters write nothing and always read 0.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kx-firmware/hal-drivers/adc/mcp3201.h"
#include "kx-firmware/hal-drivers/adc/mcp492x.h"
#include "kx-rpi-hal/periph_index.h"

namespace rpi_hal {
using u128 = unsigned __int128;
}

namespace rpi_hal::periphs::mio {

struct StartParams {
    std::uint8_t mode = 0;  // 0 continuous, 1 finite
    std::uint8_t direction = 0;
    std::uint16_t speed = 0;  // DAC counts
    std::optional<u128> accumulator_target;
    bool reset_accumulator = false;
    std::optional<std::uint16_t> rx_adc_offset;
    friend bool operator==(const StartParams&, const StartParams&) = default;
};

struct ChangeSpeedParams {
    std::uint16_t speed = 0;
    friend bool operator==(const ChangeSpeedParams&, const ChangeSpeedParams&) = default;
};

struct NoCommand {
    friend bool operator==(const NoCommand&, const NoCommand&) = default;
};
struct StopCommand {
    friend bool operator==(const StopCommand&, const StopCommand&) = default;
};

// What a mixed-signal device asks its port to do.
using PeriphCommand = std::variant<NoCommand, StartParams, StopCommand, ChangeSpeedParams>;
std::string debug(const PeriphCommand& command);

struct MioReading {
    u128 accumulator = 0;
    std::uint16_t rx_adc_value = 0;
    std::uint8_t status = 0;  // 0 stopped, 1 clockwise, 2 counter-clockwise
    friend bool operator==(const MioReading&, const MioReading&) = default;
};

struct PumpStatus {
    std::uint16_t rx_adc_value = 0;
    bool running = false;
    std::uint16_t speed = 0;
    std::uint16_t speed_cache = 0;
    u128 accumulator = 0;
    std::optional<u128> accumulator_target;
    bool accumulate = true;
    std::optional<std::uint64_t> last_tick;
    std::uint8_t direction = 0;
    std::uint16_t rx_adc_offset = 0;
    std::optional<std::uint64_t> set_run_pending;
};

// A pending start takes effect this long after it was asked for, giving the pump's
// analog input time to settle.
inline constexpr std::uint64_t run_pending_delay_ms = 80;

struct Periph {
    MioIndex index = MioIndex::Zero;
    PumpStatus status;
    hal_drivers::adc::mcp3201::MCP3201 mcp3201;
    hal_drivers::adc::mcp492x::MCP492X mcp492x;
    std::optional<PeriphCommand> queued_command;

    void set_averaging(std::uint16_t samples, std::chrono::nanoseconds spacing) {
        mcp3201.averaging = std::pair{samples, spacing};
    }
    void start(const StartParams& params, std::uint64_t now_ms);
    std::optional<MioReading> events(std::uint64_t now_ms);
};

std::string debug(const Periph& periph);

}  // namespace rpi_hal::periphs::mio
