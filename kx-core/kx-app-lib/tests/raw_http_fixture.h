#pragma once
// Fixtures of the HTTP server tests over real sockets: a gate that handlers wait at until the test
// opens it, a probe handler that reads its body to the end, and a raw client that connects from a
// chosen loopback address, so that a test can play several peers against one server.

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::testing {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

// Reads a streamed (or whole) body to its end and answers its size.
inline server::http::Response read_all(server::http::Exchange& e) {
  auto source = server::http::body_source(e);
  std::size_t size = 0;
  while (true) {
    auto piece = source();
    if (!piece) return server::http::make_response(e.request, 400, piece.error());
    if (!*piece) break;
    size += (*piece)->size();
  }
  return server::http::make_response(e.request, 200, std::to_string(size));
}

class RawClient {
 public:
  // Connects from `from` (any loopback address); a read waits at most `limit`.
  RawClient(boost::asio::io_context& io, std::uint16_t port, const char* from = "127.0.0.1",
            std::chrono::milliseconds limit = std::chrono::seconds(10))
      : socket_(io) {
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.bind({boost::asio::ip::make_address(from), 0});
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    wait_at_most(limit);
  }
  void wait_at_most(std::chrono::milliseconds limit) {
    timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  bool send(const std::string& bytes) {
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(bytes), error);
    return !error;
  }
  // The next whole answer (head and Content-Length body), or "" when the connection closed or
  // stayed silent first.
  std::string answer() {
    while (true) {
      const auto head_end = received_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const auto at = received_.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(received_.substr(at + 16));
        if (received_.size() >= head_end + 4 + length) {
          std::string whole = received_.substr(0, head_end + 4 + length);
          received_.erase(0, whole.size());
          return whole;
        }
      }
      if (!read_more()) return "";
    }
  }
  // Whether the server closes the connection (EOF or reset) before the read limit; what came
  // before the close stays in `rest`.
  bool closed() {
    while (read_more()) {
    }
    return gone_;
  }
  const std::string& rest() const { return received_; }

 private:
  bool read_more() {
    char buffer[4096];
    boost::system::error_code error;
    const auto got = socket_.read_some(boost::asio::buffer(buffer), error);
    received_.append(buffer, got);
    if (error == boost::asio::error::eof || error == boost::asio::error::connection_reset) gone_ = true;
    return !error;
  }

  boost::asio::ip::tcp::socket socket_;
  std::string received_;
  bool gone_ = false;
};

}  // namespace kx_app_lib::testing
