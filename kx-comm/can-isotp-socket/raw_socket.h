#pragma once

// Raw CAN sockets on a Linux SocketCAN interface: classic data frames, one receive filter, and
// non-blocking reads and writes. Readiness waits belong to the caller's runtime (wait on
// native_handle()), so this header stays free of it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kx-comm/can-isotp-socket/error.h"

namespace can_isotp_socket {

// Identifier flag bits as the kernel sets them on a frame.
inline constexpr std::uint32_t kExtendedFlag = 0x80000000U;
inline constexpr std::uint32_t kStandardIdMask = 0x7FFU;
inline constexpr std::uint32_t kExtendedIdMask = 0x1FFFFFFFU;

// A frame passes when its identifier and `id` agree on every bit set in `mask`.
struct CanFilter {
  std::uint32_t id = 0;
  std::uint32_t mask = 0;

  bool passes(std::uint32_t frame_id) const { return (frame_id & mask) == (id & mask); }
  friend bool operator==(const CanFilter&, const CanFilter&) = default;
};

// "(0x7E4, 0xFFF)"
std::string to_string(const CanFilter& filter);

// One classic CAN data frame: up to 8 data bytes.
struct CanFrame {
  std::uint32_t id = 0;  // without flag bits
  bool extended = false;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 8> data{};

  // Nothing when `bytes` holds more than 8 bytes, or `id` does not fit its identifier width.
  static std::optional<CanFrame> standard(std::uint32_t id, std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {data.data(), length}; }
  friend bool operator==(const CanFrame&, const CanFrame&) = default;
};

// "CanFrame { id: 0x7E4, data: [11, 22, 33] }"
std::string to_string(const CanFrame& frame);

// The owned descriptor of a raw CAN socket, non-blocking; closed when dropped.
class RawCanSocket {
 public:
  // Lookup when the interface name does not resolve; Io for any other failure (no AF_CAN).
  static std::expected<RawCanSocket, Error> open(std::string_view interface_name);

  RawCanSocket(RawCanSocket&& other) noexcept;
  RawCanSocket& operator=(RawCanSocket&& other) noexcept;
  RawCanSocket(const RawCanSocket&) = delete;
  RawCanSocket& operator=(const RawCanSocket&) = delete;
  ~RawCanSocket();

  // Replaces the socket's receive filters with this one.
  std::expected<void, Error> set_filter(CanFilter filter);
  // One frame; nothing when none is waiting. Frames other than classic data frames are skipped.
  std::expected<std::optional<CanFrame>, Error> try_read();
  // False when the socket's send queue is full (wait for writability and try again).
  std::expected<bool, Error> try_write(const CanFrame& frame);

  int native_handle() const { return fd_; }

 private:
  explicit RawCanSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace can_isotp_socket
