#pragma once
// A UART port: queues of messages to send, one transaction in flight at a time, and the
// bytes received for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "kx-firmware/hal-drivers/interface/device/uart/transmit.h"
#include "kx-rpi-hal/pal.h"
#include "kx-rpi-hal/periph_index.h"

namespace rpi_hal::periphs::uart {

using hal_drivers::interface::device::uart::MessageGroup;
using hal_drivers::interface::device::uart::UartTransmitMessage;

enum class TxState : std::uint8_t { Idle = 0, Transmit = 1, WaitingForResponse = 2 };
std::string_view debug_name(TxState state);

// How long a port waits for an answer when the message names no time-out.
inline constexpr std::uint64_t default_response_timeout_ms = 1000;

// Bytes received and not yet delivered; never more than its fixed capacity.
class RxBuffer {
public:
    static constexpr std::size_t capacity = 4096;
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    std::size_t room() const { return capacity - len_; }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), len_}; }
    // Appends what fits and answers how many bytes were taken.
    std::size_t append(std::span<const std::uint8_t> more);
    void clear() { len_ = 0; }

private:
    std::array<std::uint8_t, capacity> bytes_{};
    std::size_t len_ = 0;
};

struct Periph {
    UartIndex index = UartIndex::Two;
    std::optional<UartTransmitMessage> tx_status;
    std::uint64_t sent_at = 0;
    std::uint64_t timeout_ms = 0;
    bool group_done = true;
    bool last_was_low = true;
    TxState state = TxState::Idle;
    std::deque<MessageGroup> groups;
    MessageGroup active_group;
    std::deque<UartTransmitMessage> low_priority;
    RxBuffer rx_buffer;

    void push_group(MessageGroup group) { groups.push_back(std::move(group)); }
    void push_low_priority(UartTransmitMessage message) { low_priority.push_back(std::move(message)); }
    // Drops the oldest single messages until at most `capacity` remain; groups are never cut.
    void truncate_low_priority(std::size_t capacity);
    void clear_groups() { groups.clear(); }
    void store_pending(UartTransmitMessage message) { tx_status = std::move(message); }

    // One step of the port: take what the line received, move the transaction forward, and
    // hand finished or unasked-for receptions to the device's queue.
    void service(SimLine& line, std::deque<UartTransmitMessage>& received, std::uint64_t now_ms);

private:
    void deliver_unsolicited(std::deque<UartTransmitMessage>& received, std::uint64_t now_ms);
    bool choose_next();
};

}  // namespace rpi_hal::periphs::uart
