#pragma once
// Errors of the peripheral layer and of the platform layer beneath it.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kx-core/kx-protocol/error.h"
#include "kx-firmware/hal-drivers/adc/mcp3201.h"
#include "kx-firmware/hal-drivers/adc/mcp492x.h"
#include "kx-firmware/hal-drivers/interface/device/uart/error.h"

namespace rpi_hal::pal::error {

enum class ErrorKind : std::uint8_t { Spi, Uart, I2c, Gpio, MCP23017 };

// The access errors of a hardware backend are carried as their own display text:
// the simulated backend never raises them, and the layer only ever shows them.
struct Error {
    ErrorKind kind = ErrorKind::MCP23017;
    std::string inner;
};

std::string_view kind_name(ErrorKind kind);
std::string display(const Error& error);
std::string debug(const Error& error);

}  // namespace rpi_hal::pal::error

namespace rpi_hal::error {

enum class ErrorKind : std::uint8_t {
    Peripheral,
    Mcp3201,
    Mcp492x,
    ProtocolError,
    UartDevice,
    InvalidPeriph,
    Custom,
    NoneType,
};

struct Peripheral { pal::error::Error inner; };
struct Mcp3201 { hal_drivers::adc::mcp3201::Error inner; };
struct Mcp492x { hal_drivers::adc::mcp492x::Error inner; };
struct ProtocolError { kx_protocol::error::Error inner; };
struct UartDevice { hal_drivers::interface::device::uart::UartDeviceError inner; };
struct InvalidPeriph { std::string text; };
struct Custom { std::string text; };
struct NoneType {};

struct Error {
    std::variant<Peripheral, Mcp3201, Mcp492x, ProtocolError, UartDevice, InvalidPeriph, Custom, NoneType>
        value;

    template <class E>
      requires std::is_constructible_v<decltype(value), E&&>
    Error(E&& error) : value(std::forward<E>(error)) {}  // NOLINT: every alternative converts

    // Copying, moving and destroying the variant are compiled once, in the source file: every
    // translation unit that handles a result would otherwise generate them again.
    Error();
    Error(const Error&);
    Error(Error&&) noexcept;
    Error& operator=(const Error&);
    Error& operator=(Error&&) noexcept;
    ~Error();
};

ErrorKind kind(const Error& error);
std::string display(const Error& error);
std::string debug(const Error& error);

inline Error invalid_periph(std::string text) { return Error{InvalidPeriph{std::move(text)}}; }
inline Error custom(std::string text) { return Error{Custom{std::move(text)}}; }
inline Error protocol_error(kx_protocol::error::Error inner) { return Error{ProtocolError{std::move(inner)}}; }
// A driver's failure keeps its variant and payload.
Error from_driver(const hal_drivers::interface::device::uart::Error& driver_error);

}  // namespace rpi_hal::error

template <>
struct fmt::formatter<rpi_hal::error::Error> : fmt::formatter<std::string_view> {
    auto format(const rpi_hal::error::Error& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(rpi_hal::error::display(error), ctx);
    }
};
