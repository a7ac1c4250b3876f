/*
 * Declares error records that carry only a text, each with a debug function that returns it. It
 * also declares the record the serial drivers queue for each exchange: the bytes to send, whether
 * a reply is expected and how many bytes, an optional time-out, and the bytes received with their
 * tick.
 */
#pragma once
// TEMPORARY stand-ins until the protocol and driver libraries land.
#include <string>
namespace kx_protocol::error { struct Error { std::string text; }; inline std::string debug(const Error& e) { return e.text; } }
namespace rpi_hal::error {
struct ConverterError { std::string text; };
struct UartDeviceError { std::string text; };
inline std::string debug(const ConverterError& e) { return e.text; }
inline std::string debug(const UartDeviceError& e) { return e.text; }
}
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>
namespace hal_drivers::uart {
struct TransmitNone {};
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using TransmitMessageType = std::variant<TransmitNone, SharedBytes, std::vector<std::uint8_t>>;
struct UartTransmitMessage {
  TransmitMessageType transmitted;
  bool response_expected = false;
  std::size_t response_size = 0;
  std::optional<std::uint64_t> response_timeout_ms;
  std::optional<SharedBytes> received;
  std::optional<std::uint64_t> received_ticks;
};
using MessageGroup = std::deque<UartTransmitMessage>;
inline std::span<const std::uint8_t> transmitted_bytes(const UartTransmitMessage& m) {
  // A shared pointer that holds nothing yields an empty span, as TransmitNone does.
  if (auto* s = std::get_if<SharedBytes>(&m.transmitted)) return *s ? std::span<const std::uint8_t>(**s) : std::span<const std::uint8_t>();
  if (auto* v = std::get_if<std::vector<std::uint8_t>>(&m.transmitted)) return *v;
  return {};
}
}
