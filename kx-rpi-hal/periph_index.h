#pragma once
// Names of the hub board's peripheral ports: uart2..uart5 for serial instruments and
// mio0..mio2 for analog pumps.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kx-rpi-hal/error.h"

namespace rpi_hal {

enum class UartIndex : std::uint8_t { Two = 0, Three = 1, Four = 2, Five = 3 };
enum class MioIndex : std::uint8_t { Zero = 0, One = 1, Two = 2 };

inline constexpr std::size_t uart_port_count = 4;
inline constexpr std::size_t mio_port_count = 3;

enum class PeriphKind : std::uint8_t { Mio = 0, Uart = 1 };

// A port of either kind: the kind and the index within that kind.
struct PeriphIndex {
    PeriphKind kind = PeriphKind::Mio;
    std::uint8_t index = 0;

    static PeriphIndex from(UartIndex uart) { return {PeriphKind::Uart, static_cast<std::uint8_t>(uart)}; }
    static PeriphIndex from(MioIndex mio) { return {PeriphKind::Mio, static_cast<std::uint8_t>(mio)}; }
    friend bool operator==(const PeriphIndex&, const PeriphIndex&) = default;
};

// "uart2".."uart5", "mio0".."mio2".
std::string_view name(UartIndex uart);
std::string_view name(MioIndex mio);
std::string_view name(PeriphIndex port);
// "Two".."Five": how a UART index names itself in messages.
std::string_view debug_name(UartIndex uart);

std::expected<PeriphIndex, error::Error> periph_index_from(std::string_view text);
std::expected<UartIndex, error::Error> uart_index_from(std::string_view text);
std::expected<MioIndex, error::Error> mio_index_from(std::string_view text);
std::expected<UartIndex, error::Error> uart_index_from(PeriphIndex port);
std::expected<MioIndex, error::Error> mio_index_from(PeriphIndex port);

inline std::size_t slot(UartIndex uart) { return static_cast<std::size_t>(uart); }
inline std::size_t slot(MioIndex mio) { return static_cast<std::size_t>(mio); }

}  // namespace rpi_hal
