#pragma once

// The serial transactions a driver hands to the peripheral layer and gets back answered.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace hal_drivers::interface::device::uart {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What to write on the line: nothing, a shared immutable buffer or an owned vector.
struct TransmitMessageType {
  std::variant<std::monostate, SharedBytes, std::vector<std::uint8_t>> value;

  static TransmitMessageType none() { return {}; }
  static TransmitMessageType bytes(SharedBytes shared) { return {std::move(shared)}; }
  static TransmitMessageType vec(std::vector<std::uint8_t> owned) { return {std::move(owned)}; }

  bool is_none() const { return std::holds_alternative<std::monostate>(value); }
  // The bytes to write; empty for None (and for a null shared buffer).
  std::span<const std::uint8_t> view() const;
};

struct UartTransmitMessage {
  // Filled by the driver.
  TransmitMessageType transmitted;
  bool response_expected = false;
  std::size_t response_size = 0;
  std::optional<std::uint64_t> response_timeout_ms;
  // Filled by the peripheral layer when the line answered.
  std::optional<SharedBytes> received;
  std::optional<std::uint64_t> received_ticks;  // ms since the UNIX epoch when `received` was taken

  // The bytes received, empty when none (or a null buffer).
  std::span<const std::uint8_t> received_view() const;
};

// Messages the peripheral layer sends in order as one unit.
using MessageGroup = std::deque<UartTransmitMessage>;

// Debug forms, for the layer's log lines: "None", "Bytes([1, 2])", "Vec([84, 10, 13])".
std::string to_debug_string(const TransmitMessageType& transmitted);
std::string to_debug_string(const UartTransmitMessage& message);
std::string to_debug_string(const MessageGroup& group);

}  // namespace hal_drivers::interface::device::uart
