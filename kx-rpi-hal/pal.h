#pragma once
// The platform layer: one line per UART port. Only the simulated backend exists in this
// system; a test reaches the lines through push_received and transmitted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <vector>

#include "kx-rpi-hal/error.h"
#include "kx-rpi-hal/periph_index.h"
#include "kx-rpi-hal/uart_options.h"

namespace rpi_hal {

using Bytes = std::vector<std::uint8_t>;

// One simulated serial line: bytes waiting to be read and a log of what was written.
class SimLine {
public:
    // Bounds keep a line that nobody drains from growing without end.
    static constexpr std::size_t max_pending_rx = 64 * 1024;
    static constexpr std::size_t max_logged_writes = 1024;

    // Takes at most max_bytes of the bytes waiting; the rest stays for the next read.
    Bytes read(std::size_t max_bytes);
    void write(std::span<const std::uint8_t> bytes);

    // Appends bytes as if the instrument had sent them; what does not fit is refused and
    // the count of accepted bytes returned.
    std::size_t push_received(std::span<const std::uint8_t> bytes);
    const std::deque<Bytes>& transmitted() const { return tx_log_; }
    std::deque<Bytes> take_transmitted();
    std::size_t pending_rx() const { return rx_.size(); }

private:
    std::deque<std::uint8_t> rx_;
    std::deque<Bytes> tx_log_;
};

class Pal {
public:
    // Opens the four lines; the options only matter to a hardware backend.
    static std::expected<Pal, error::Error> new_with_options(const std::array<UartOpenOptions, uart_port_count>& options);

    // Reopens one line: whatever it held, received or logged, is gone.
    std::expected<void, error::Error> modify_uart(UartIndex uart, const UartOpenOptions& options);

    SimLine& line(UartIndex uart) { return lines_[slot(uart)]; }
    const SimLine& line(UartIndex uart) const { return lines_[slot(uart)]; }

private:
    std::array<SimLine, uart_port_count> lines_{};
};

}  // namespace rpi_hal
