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
    return "MCP23017";
}

std::string display(const Error& error) {
    switch (error.kind) {
        case ErrorKind::Spi: return "Spi error: " + error.inner;
        case ErrorKind::Uart: return "Uart error: " + error.inner;
        case ErrorKind::I2c: return "I2c error: " + error.inner;
        case ErrorKind::Gpio: return "Gpio error: " + error.inner;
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
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
}  // namespace

ErrorKind kind(const Error& error) { return static_cast<ErrorKind>(error.value.index()); }

std::string display(const Error& error) {
    return std::visit(
        Overloaded{
            [](const Peripheral& e) { return "Peripheral: " + pal::error::display(e.inner); },
            [](const Mcp3201& e) { return "Mcp3201: " + debug(e.inner); },
            [](const Mcp492x& e) { return "Mcp492x: " + debug(e.inner); },
            [](const ProtocolError& e) { return "ProtocolError: " + kx_protocol::error::debug(e.inner); },
            [](const UartDevice& e) { return "UartDevice: " + debug(e.inner); },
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
            [](const Mcp3201& e) { return "Mcp3201(" + debug(e.inner) + ")"; },
            [](const Mcp492x& e) { return "Mcp492x(" + debug(e.inner) + ")"; },
            [](const ProtocolError& e) { return "ProtocolError(" + kx_protocol::error::debug(e.inner) + ")"; },
            [](const UartDevice& e) { return "UartDevice(" + debug(e.inner) + ")"; },
            // Texts print quoted in the debug form, as any other text payload would.
            [](const InvalidPeriph& e) { return fmt::format("InvalidPeriph(\"{}\")", e.text); },
            [](const Custom& e) { return fmt::format("Custom(\"{}\")", e.text); },
            [](const NoneType&) { return std::string("NoneType"); },
        },
        error.value);
}

}  // namespace rpi_hal::error
