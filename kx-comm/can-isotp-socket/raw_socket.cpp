/*
 * Wraps a non-blocking CAN_RAW socket and converts between the kernel's can_frame, whose
 * identifier carries flag bits, and CanFrame, which keeps the identifier and the extended flag
 * apart. try_read and try_write each make one system call and report an empty or full queue as a
 * plain result rather than an error, leaving readiness waits to the caller.
 */
#include "kx-comm/can-isotp-socket/raw_socket.h"
#include "kx-comm/can-isotp-socket/last_errno.h"

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace can_isotp_socket {

namespace {

// EINTR is counted with the would-block codes, so an interrupted call reports nothing done and the
// caller tries again later.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// Each value is padded to at least three hex digits: id 0x1 with mask 0x7FF gives "(0x001,
// 0x7FF)".
std::string to_string(const CanFilter& filter) { return fmt::format("(0x{:03X}, 0x{:03X})", filter.id, filter.mask); }

std::optional<CanFrame> CanFrame::standard(std::uint32_t id, std::span<const std::uint8_t> bytes) {
  // For example id 0x800 is one past the 11-bit range and yields nothing, as do nine bytes.
  if (bytes.size() > 8 || id > kStandardIdMask) return std::nullopt;
  CanFrame frame;
  frame.id = id;
  frame.length = static_cast<std::uint8_t>(bytes.size());
  std::memcpy(frame.data.data(), bytes.data(), bytes.size());
  return frame;
}

std::string to_string(const CanFrame& frame) {
  return fmt::format("CanFrame {{ id: 0x{:03X}{}, data: [{:02X}] }}", frame.id, frame.extended ? " (extended)" : "",
                     fmt::join(frame.bytes(), ", "));
}

std::expected<RawCanSocket, Error> RawCanSocket::open(std::string_view interface_name) {
  if (interface_name.find('\0') != std::string_view::npos) return std::unexpected(Error::lookup(EINVAL));
  const std::string name(interface_name);
  errno = 0;
  const int fd = ::socket(AF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
  if (fd < 0) return std::unexpected(Error::io(last_errno_or(EIO)));
  // Owned from here, so the returns below close the descriptor.
  RawCanSocket socket(fd);
  errno = 0;
  const unsigned int if_index = ::if_nametoindex(name.c_str());
  if (if_index == 0) return std::unexpected(Error::lookup(last_errno_or(ENODEV)));
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(if_index);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return std::unexpected(Error::io(last_errno_or(EIO)));
  }
  return socket;
}

RawCanSocket::RawCanSocket(RawCanSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RawCanSocket& RawCanSocket::operator=(RawCanSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RawCanSocket::~RawCanSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, Error> RawCanSocket::set_filter(CanFilter filter) {
  can_filter kernel_filter{};
  kernel_filter.can_id = filter.id;
  kernel_filter.can_mask = filter.mask;
  errno = 0;
  if (::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, &kernel_filter, sizeof kernel_filter) < 0) {
    return std::unexpected(Error::io(last_errno_or(EIO)));
  }
  return {};
}

std::expected<std::optional<CanFrame>, Error> RawCanSocket::try_read() {
  // Loops past skipped frames so that one call returns at most one data frame, nothing when the
  // queue runs dry, or an error.
  for (;;) {
    can_frame raw{};
    errno = 0;
    const ssize_t n = ::read(fd_, &raw, sizeof raw);
    if (n < 0) {
      if (would_block(errno)) return std::optional<CanFrame>{};
      return std::unexpected(Error::io(last_errno_or(EIO)));
    }
    if (static_cast<std::size_t>(n) != sizeof raw) continue;  // not a classic frame
    if ((raw.can_id & (CAN_RTR_FLAG | CAN_ERR_FLAG)) != 0) continue;
    CanFrame frame;
    frame.extended = (raw.can_id & CAN_EFF_FLAG) != 0;
    // The flag bits are masked away: can_id 0x80000123 has the extended flag and gives id 0x123,
    // while 0x123 alone gives a standard id 0x123.
    frame.id = raw.can_id & (frame.extended ? kExtendedIdMask : kStandardIdMask);
    // A length above 8 is clamped so the copy never exceeds the 8-byte data array.
    frame.length = raw.len > 8 ? 8 : raw.len;
    std::memcpy(frame.data.data(), raw.data, frame.length);
    return std::optional<CanFrame>(frame);
  }
}

std::expected<bool, Error> RawCanSocket::try_write(const CanFrame& frame) {
  can_frame raw{};
  // The identifier is masked to its width and the extended flag added back: extended id 0x123
  // becomes can_id 0x80000123.
  raw.can_id = frame.extended ? ((frame.id & kExtendedIdMask) | CAN_EFF_FLAG) : (frame.id & kStandardIdMask);
  raw.len = frame.length;
  std::memcpy(raw.data, frame.data.data(), frame.length);
  errno = 0;
  const ssize_t n = ::write(fd_, &raw, sizeof raw);
  if (n < 0) {
    // ENOBUFS, a full transmit queue, is reported like a would-block case, as false rather than an
    // error.
    if (would_block(errno) || errno == ENOBUFS) return false;
    return std::unexpected(Error::io(last_errno_or(EIO)));
  }
  // A partial write of the frame struct counts as Io with EIO.
  if (static_cast<std::size_t>(n) != sizeof raw) return std::unexpected(Error::io(EIO));
  return true;
}

}  // namespace can_isotp_socket
