#include "kx-rpi-hal/periphs/uart_periph.h"

#include <algorithm>
#include <memory>

#include <fmt/ranges.h>

#include "kx-rpi-hal/log.h"

namespace rpi_hal::periphs::uart {

std::string_view debug_name(TxState state) {
    switch (state) {
        case TxState::Idle: return "Idle";
        case TxState::Transmit: return "Transmit";
        case TxState::WaitingForResponse: return "WaitingForResponse";
    }
    return "Idle";
}

std::size_t RxBuffer::append(std::span<const std::uint8_t> more) {
    const auto count = std::min(room(), more.size());
    std::copy_n(more.begin(), count, bytes_.begin() + static_cast<std::ptrdiff_t>(len_));
    len_ += count;
    return count;
}

void Periph::truncate_low_priority(std::size_t capacity) {
    while (low_priority.size() > capacity) low_priority.pop_front();
}

namespace {
hal_drivers::interface::device::uart::SharedBytes share(std::span<const std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}
}  // namespace

void Periph::deliver_unsolicited(std::deque<UartTransmitMessage>& received, std::uint64_t now_ms) {
    UartTransmitMessage message;
    message.response_expected = false;
    message.response_size = 0;
    message.received = share(rx_buffer.bytes());
    message.received_ticks = now_ms;
    received.push_back(std::move(message));
    rx_buffer.clear();
}

bool Periph::choose_next() {
    if (!active_group.empty() && (!group_done || last_was_low)) {
        auto message = std::move(active_group.front());
        active_group.pop_front();
        last_was_low = false;
        group_done = active_group.empty();
        store_pending(std::move(message));
        return true;
    }
    if (!low_priority.empty()) {
        auto message = std::move(low_priority.front());
        low_priority.pop_front();
        last_was_low = true;
        store_pending(std::move(message));
        return true;
    }
    return false;
}

void Periph::service(SimLine& line, std::deque<UartTransmitMessage>& received, std::uint64_t now_ms) {
    // Only as much as the buffer can hold is taken; the rest waits on the line, so a flood of
    // bytes is delivered in pieces rather than lost or grown without bound.
    const auto incoming = line.read(rx_buffer.room());
    if (!incoming.empty()) {
        rx_buffer.append(incoming);
        log::at(spdlog::level::trace, log::uart_target, "{} rx {}", name(index), rx_buffer.bytes());
    }

    if (state == TxState::Idle) {
        if (!rx_buffer.empty()) deliver_unsolicited(received, now_ms);
        if (active_group.empty() && !groups.empty()) {
            active_group = std::move(groups.front());
            groups.pop_front();
            group_done = false;
        }
        if (!choose_next()) return;
        state = TxState::Transmit;
    }

    if (state == TxState::Transmit) {
        if (!tx_status) return;
        const auto bytes = tx_status->transmitted.view();
        log::at(spdlog::level::trace, log::uart_target, "{} tx {}", name(index), bytes);
        line.write(bytes);
        if (tx_status->response_expected) {
            sent_at = now_ms;
            timeout_ms = tx_status->response_timeout_ms.value_or(default_response_timeout_ms);
            state = TxState::WaitingForResponse;
        } else {
            state = TxState::Idle;
        }
        return;
    }

    if (state == TxState::WaitingForResponse) {
        // An answer may arrive over several reads: it is kept until it is complete or the
        // wait times out. Bytes still buffered at a time-out go to the device as an
        // unsolicited reception on the next step, so nothing received is dropped. The
        // time-out test is written so that a huge time-out cannot wrap around.
        if (tx_status && rx_buffer.size() >= tx_status->response_size) {
            auto done = std::move(*tx_status);
            tx_status.reset();
            done.received = share(rx_buffer.bytes());
            done.received_ticks = now_ms;
            received.push_back(std::move(done));
            rx_buffer.clear();
            state = TxState::Idle;
        } else if (!tx_status || (now_ms > sent_at && now_ms - sent_at > timeout_ms)) {
            state = TxState::Idle;
        }
    }
}

}  // namespace rpi_hal::periphs::uart
