/*
 * Turns the layer's errors into display and debug texts, maps a variant alternative to its kind,
 * and wraps driver failures. Platform errors are formatted from their own kind names. The layer's
 * own forms call into those, and into each library's naming for nested errors.
 */
#include "kx-rpi-hal/error.h"

namespace rpi_hal::pal::error {

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Spi: return "Spi";
        case ErrorKind::Uart: return "Uart";
        case ErrorKind::I2c: return "I2c";
        case ErrorKind::Gpio: return "Gpio";
        case ErrorKind::MCP23017: return "MCP23017";
    }
    // A value outside the enum falls through to the same text as MCP23017.
    return "MCP23017";
}

std::string display(const Error& error) {
    switch (error.kind) {
        case ErrorKind::Spi: return "Spi error: " + error.inner;
        case ErrorKind::Uart: return "Uart error: " + error.inner;
        case ErrorKind::I2c: return "I2c error: " + error.inner;
        case ErrorKind::Gpio: return "Gpio error: " + error.inner;
        // An MCP23017 error shows only its name, and its inner text is printed neither here nor in
        // the debug form.
        case ErrorKind::MCP23017: return "MCP23017";
    }
    return "MCP23017";
}

std::string debug(const Error& error) {
    if (error.kind == ErrorKind::MCP23017) return "MCP23017";
    return fmt::format("{}({})", kind_name(error.kind), error.inner);
}

}  // namespace rpi_hal::pal::error

namespace rpi_hal::error {

namespace {
// Joins the lambdas into one visitor; C++20 aggregate deduction builds it without a deduction
// guide.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
}  // namespace

Error from_driver(const hal_drivers::interface::device::uart::Error& driver_error) {
    using Variant = hal_drivers::interface::device::uart::Error::Variant;
    // Only a protocol failure becomes ProtocolError; every other driver failure is kept as its
    // device error inside UartDevice.
    if (driver_error.variant == Variant::ProtocolError) return protocol_error(driver_error.protocol);
    return Error{UartDevice{driver_error.device}};
}

// The variant index doubles as the kind, so the alternatives and ErrorKind must stay in the same
// order.
ErrorKind kind(const Error& error) { return static_cast<ErrorKind>(error.value.index()); }

std::string display(const Error& error) {
    // Example: a Custom error with the text busy displays as "Custom: busy" and debugs as
    // Custom("busy").
    return std::visit(
        Overloaded{
            [](const Peripheral& e) { return "Peripheral: " + pal::error::display(e.inner); },
            [](const Mcp3201& e) { return "Mcp3201: " + hal_drivers::adc::mcp3201::debug_name(e.inner); },
            [](const Mcp492x& e) { return "Mcp492x: " + hal_drivers::adc::mcp492x::debug_name(e.inner); },
            [](const ProtocolError& e) { return "ProtocolError: " + kx_protocol::error::to_string(e.inner); },
            [](const UartDevice& e) { return "UartDevice: " + hal_drivers::interface::device::uart::to_debug_string(e.inner); },
            [](const InvalidPeriph& e) { return "InvalidPeriph: " + e.text; },
            [](const Custom& e) { return "Custom: " + e.text; },
            [](const NoneType&) { return std::string("NoneType"); },
        },
        error.value);
}

std::string debug(const Error& error) {
    return std::visit(
        Overloaded{
            [](const Peripheral& e) { return "Peripheral(" + pal::error::debug(e.inner) + ")"; },
            [](const Mcp3201& e) { return "Mcp3201(" + hal_drivers::adc::mcp3201::debug_name(e.inner) + ")"; },
            [](const Mcp492x& e) { return "Mcp492x(" + hal_drivers::adc::mcp492x::debug_name(e.inner) + ")"; },
            [](const ProtocolError& e) { return "ProtocolError(" + kx_protocol::error::to_string(e.inner) + ")"; },
            [](const UartDevice& e) { return "UartDevice(" + hal_drivers::interface::device::uart::to_debug_string(e.inner) + ")"; },
            // Texts print quoted in the debug form, as any other text payload would.
            [](const InvalidPeriph& e) { return fmt::format("InvalidPeriph(\"{}\")", e.text); },
            [](const Custom& e) { return fmt::format("Custom(\"{}\")", e.text); },
            [](const NoneType&) { return std::string("NoneType"); },
        },
        error.value);
}

// Default construction holds the first alternative, Peripheral, whose inner kind defaults to
// MCP23017, so such an error displays as "Peripheral: MCP23017".
Error::Error() = default;
Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;

}  // namespace rpi_hal::error
