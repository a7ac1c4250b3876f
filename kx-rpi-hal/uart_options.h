#pragma once
// How a UART port's line is opened: speed, framing and the line mode of its transceiver.

#include <cstdint>
#include <optional>
#include <variant>

namespace rpi_hal {

enum class Parity : std::uint8_t { None = 0, Even = 1, Odd = 2, Mark = 3, Space = 4 };
enum class Rs232Mode : std::uint8_t { Fast = 0, Slow = 1 };

// A span of time as whole seconds plus nanoseconds, the way the settings file writes it.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const Duration&, const Duration&) = default;
};

struct Rs232Config {
    std::optional<Rs232Mode> mode;
    friend bool operator==(const Rs232Config&, const Rs232Config&) = default;
};

struct Rs485Config {
    std::optional<bool> termination_enabled;
    std::optional<Duration> after_transmit_delay;
    friend bool operator==(const Rs485Config&, const Rs485Config&) = default;
};

struct UartMode {
    std::variant<Rs232Config, Rs485Config> config;
    bool is_rs485() const { return std::holds_alternative<Rs485Config>(config); }
    friend bool operator==(const UartMode&, const UartMode&) = default;
};

struct UartOpenOptions {
    std::optional<std::uint32_t> baud;
    std::optional<UartMode> mode;
    std::optional<std::uint8_t> data_bits;
    std::optional<std::uint8_t> stop_bits;
    std::optional<Parity> parity;
    friend bool operator==(const UartOpenOptions&, const UartOpenOptions&) = default;
};

// What every line is opened with when the layer starts.
UartOpenOptions default_line_options();
// What a device record carries when nothing else is known about its line.
UartOpenOptions default_record_options();

}  // namespace rpi_hal
