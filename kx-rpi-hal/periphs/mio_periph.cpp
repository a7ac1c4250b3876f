/*
 * Drives a simulated mixed-signal pump port and renders its commands and state as text. start
 * records a requested run in the shared PumpStatus and schedules it a fixed delay ahead. events,
 * called on each tick, clears that pending time or a reached target and returns a reading. The
 * debug functions print in a struct-like layout, with optionals as Some(...) or None.
 */
#include "kx-rpi-hal/periphs/mio_periph.h"

#include <fmt/format.h>

namespace rpi_hal::periphs::mio {

namespace {
// Merges the lambdas into one visitor, so std::visit calls the one matching the alternative held.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// Zero is handled first because the loop would otherwise yield an empty string.
std::string u128_text(u128 value) {
    if (value == 0) return "0";
    std::string digits;
    // Digits come least significant first and each is inserted at the front; 305 yields 5, then 0,
    // then 3, giving "305".
    while (value != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

template <class T, class F>
std::string optional_text(const std::optional<T>& value, F&& show) {
    return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

std::string number(auto value) { return fmt::format("{}", value); }
}  // namespace

std::string debug(const PeriphCommand& command) {
    return std::visit(
        Overloaded{
            [](const NoCommand&) { return std::string("None"); },
            [](const StartParams& p) {
                return fmt::format(
                    "Start(StartParams {{ mode: {}, direction: {}, speed: {}, accumulator_target: {}, "
                    "reset_accumulator: {}, rx_adc_offset: {} }})",
                    p.mode, p.direction, p.speed, optional_text(p.accumulator_target, u128_text),
                    p.reset_accumulator, optional_text(p.rx_adc_offset, [](auto v) { return number(v); }));
            },
            [](const StopCommand&) { return std::string("Stop"); },
            [](const ChangeSpeedParams& p) {
                return fmt::format("ChangeSpeed(ChangeSpeedParams {{ speed: {} }})", p.speed);
            },
        },
        command);
}

void Periph::start(const StartParams& params, std::uint64_t now_ms) {
    if (params.rx_adc_offset) status.rx_adc_offset = *params.rx_adc_offset;
    // A target applies only in finite mode (mode nonzero), so a continuous start clears any
    // earlier target.
    status.accumulator_target = params.mode != 0 ? params.accumulator_target : std::nullopt;
    if (params.reset_accumulator) status.accumulator = 0;
    // A direction other than 1 or 2 keeps the previous direction.
    if (params.direction == 1 || params.direction == 2) status.direction = params.direction;
    // With now_ms 1000 this sets the pending time to 1080.
    status.set_run_pending = now_ms + run_pending_delay_ms;
}

std::optional<MioReading> Periph::events(std::uint64_t now_ms) {
    // The first tick strictly after the pending time clears it and returns no reading; a tick at
    // exactly 1080 still takes the normal path.
    if (status.set_run_pending && *status.set_run_pending < now_ms) {
        status.set_run_pending.reset();
        return std::nullopt;
    }
    status.rx_adc_value = 0;  // the simulated converter reads nothing
    status.last_tick = now_ms;
    // Reaching the target ends a finite run, dropping both the pending start and the target.
    if (status.accumulator_target && status.accumulator >= *status.accumulator_target) {
        status.set_run_pending.reset();
        status.accumulator_target.reset();
    }
    status.running = false;
    // The reported status is the literal 0, the stopped value, whatever the direction.
    return MioReading{status.accumulator, status.rx_adc_value, 0};
}

std::string debug(const Periph& periph) {
    const auto& s = periph.status;
    const auto plain = [](auto v) { return number(v); };
    // u128 fields go through u128_text, since they are printed as decimal text built by hand.
    return fmt::format(
        "Periph {{ mcp3201: {}, mcp492x: {}, status: PumpStatus {{ "
        "rx_adc_value: {}, running: {}, speed: {}, speed_cache: {}, accumulator: {}, accumulator_target: {}, "
        "accumulate: {}, last_tick: {}, direction: {}, rx_adc_offset: {}, set_run_pending: {} }}, "
        "queued_command: {} }}",
        hal_drivers::adc::mcp3201::debug_text(periph.mcp3201), hal_drivers::adc::mcp492x::debug_text(periph.mcp492x),
        s.rx_adc_value, s.running, s.speed, s.speed_cache, u128_text(s.accumulator),
        optional_text(s.accumulator_target, u128_text), s.accumulate, optional_text(s.last_tick, plain), s.direction,
        s.rx_adc_offset, optional_text(s.set_run_pending, plain),
        optional_text(periph.queued_command, [](const PeriphCommand& c) { return debug(c); }));
}

}  // namespace rpi_hal::periphs::mio
