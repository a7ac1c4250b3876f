#include "kx-bg/src/comm/serial/port/host.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <libserialport.h>

namespace kx_bg::comm::serial::port {

namespace {

OpenError last_os_error() { return OpenError{std::error_code(errno, std::generic_category())}; }

std::optional<std::string> text_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The termios speed constant of a baud rate; nothing for a rate the terminal layer has no
// constant for.
std::optional<speed_t> speed_of(std::uint32_t baud_rate) {
  switch (baud_rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    case 4000000: return B4000000;
    default: return std::nullopt;
  }
}

struct PortListDeleter {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};

}  // namespace

std::string debug_string(const OpenError& error) {
  return fmt::format("{} (os error {})", error.code.message(), error.code.value());
}

std::expected<std::vector<PortInfo>, ListError> list_host_ports() {
  sp_port** raw = nullptr;
  if (sp_list_ports(&raw) != SP_OK) {
    char* message = sp_last_error_message();
    ListError error{message != nullptr ? message : "cannot list serial ports"};
    sp_free_error_message(message);
    return std::unexpected(std::move(error));
  }
  std::unique_ptr<sp_port*, PortListDeleter> list(raw);
  std::vector<PortInfo> ports;
  for (sp_port** it = raw; *it != nullptr; ++it) {
    PortInfo info;
    info.port_name = sp_get_port_name(*it);
    switch (sp_get_port_transport(*it)) {
      case SP_TRANSPORT_USB: {
        int vid = 0;
        int pid = 0;
        sp_get_port_usb_vid_pid(*it, &vid, &pid);
        info.port_type = UsbPort{static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid),
                                 text_of(sp_get_port_usb_serial(*it)), text_of(sp_get_port_usb_manufacturer(*it)),
                                 text_of(sp_get_port_usb_product(*it))};
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        info.port_type = BluetoothPort{};
        break;
      case SP_TRANSPORT_NATIVE:
        // libserialport names PCI and on-board ports alike "native"; both are kept apart from USB.
        info.port_type = PciPort{};
        break;
      default:
        info.port_type = UnknownPort{};
        break;
    }
    ports.push_back(std::move(info));
  }
  return ports;
}

std::expected<void, OpenError> configure_raw(int fd, std::uint32_t baud_rate) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return std::unexpected(last_os_error());
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With at least one byte wanted, an empty non-blocking read is EAGAIN and a read of nothing
  // means the line has hung up (with 0 it would read nothing on every empty poll).
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  const auto speed = speed_of(baud_rate);
  if (!speed) return std::unexpected(OpenError{std::make_error_code(std::errc::invalid_argument)});
  if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) return std::unexpected(last_os_error());
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return std::unexpected(last_os_error());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<kx_util::fd::UniqueFd, OpenError> open_host_port(const std::string& port_name, std::uint32_t baud_rate) {
  kx_util::fd::UniqueFd fd(::open(port_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_os_error());
  // Another process that opens the port after us gets EBUSY, as we do when it holds it.
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return std::unexpected(last_os_error());
  if (auto configured = configure_raw(fd.get(), baud_rate); !configured) return std::unexpected(configured.error());
  return fd;
}

}  // namespace kx_bg::comm::serial::port
