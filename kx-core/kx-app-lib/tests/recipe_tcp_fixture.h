#pragma once
// A loopback listener standing in for the recipe link in tests: line-delimited text both ways.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-util/fd/unique_fd.h"

namespace kx_app_lib::testing {

class LineConnection {
 public:
  explicit LineConnection(kx_util::fd::UniqueFd fd) : fd_(std::move(fd)) {}

  // The next line without its end; none at the end of the stream.
  std::optional<std::string> read_line() {
    while (true) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void write_line(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // The address of the other end, as the hub's socket layer reports a client.
  kx_events::events::messages::SocketAddress peer() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return {text, ntohs(address.sin_port)};
  }

  void close() { fd_.reset(); }

 private:
  kx_util::fd::UniqueFd fd_;
  std::string buffer_;
};

class LoopbackListener {
 public:
  LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_.get(), 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }

  LineConnection accept() {
    return LineConnection(kx_util::fd::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
  }

  // A connection of this process's own, standing for a client that is not the recipe.
  LineConnection connect_self() const {
    kx_util::fd::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    return LineConnection(std::move(fd));
  }

  // The same from 127.0.0.1:`local_port`, shared with another connection of that address (which
  // must allow it, as SO_REUSEADDR does); none when the kernel refuses.
  std::optional<LineConnection> connect_self_from(std::uint16_t local_port) const {
    kx_util::fd::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int reuse = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(local_port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    address.sin_port = htons(port_);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    return LineConnection(std::move(fd));
  }

 private:
  kx_util::fd::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace kx_app_lib::testing
