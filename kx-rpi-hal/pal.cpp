/*
 * Implements the simulated serial line and the platform layer that holds one line per UART port:
 * reads drain a bounded receive queue, and writes append to a bounded log.
 */
#include "kx-rpi-hal/pal.h"

#include <algorithm>

namespace rpi_hal {

Bytes SimLine::read(std::size_t max_bytes) {
    // A short read is normal; asking for 10 bytes with 4 pending returns those 4 and leaves the
    // queue empty.
    const auto count = std::min(max_bytes, rx_.size());
    Bytes taken(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

void SimLine::write(std::span<const std::uint8_t> bytes) {
    // Once the log holds max_logged_writes entries, the oldest write is dropped before the new one
    // is added.
    if (tx_log_.size() >= max_logged_writes) tx_log_.pop_front();
    tx_log_.emplace_back(bytes.begin(), bytes.end());
}

std::size_t SimLine::push_received(std::span<const std::uint8_t> bytes) {
    // Cannot underflow, since only this method adds to rx_ and it never fills past max_pending_rx;
    // with 65530 pending and 10 offered, 6 are accepted.
    const auto room = max_pending_rx - rx_.size();
    const auto count = std::min(room, bytes.size());
    rx_.insert(rx_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

std::deque<Bytes> SimLine::take_transmitted() {
    std::deque<Bytes> taken;
    // The swap leaves the line's log empty.
    taken.swap(tx_log_);
    return taken;
}

std::expected<Pal, error::Error> Pal::new_with_options(const std::array<UartOpenOptions, uart_port_count>&) {
    return Pal{};
}

std::expected<void, error::Error> Pal::modify_uart(UartIndex uart, const UartOpenOptions&) {
    lines_[slot(uart)] = SimLine{};
    return {};
}

}  // namespace rpi_hal
