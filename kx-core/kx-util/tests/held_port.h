#pragma once
// For tests of listeners that must bind again: a loopback port held the way the machine's own
// outgoing connections hold one, and a probe of whether a port listens.

#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kx_util::testing {

// The local end of an outgoing connection (to a listener of its own): nothing listens on the
// port, yet no listener can bind it while the connection lives, as with any ephemeral port a
// client of the machine was given.
//
// The port is bound before the connect, on every address: a port chosen by the connect alone may
// be one that other connections of the machine (other tests' clients, their TIME_WAIT) use too,
// and it would stay held after `release`.
class HeldPort {
 public:
  HeldPort() : peer_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), client_(io_), accepted_(io_) {
    client_.open(boost::asio::ip::tcp::v4());
    client_.bind({boost::asio::ip::address_v4::any(), 0});
    client_.connect(peer_.local_endpoint());
    accepted_ = peer_.accept();
    port_ = client_.local_endpoint().port();
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  std::uint16_t port() const { return port_; }

  // Ends the connection with a reset, so nothing of it stays behind (not even in TIME_WAIT).
  void release() {
    boost::system::error_code ignored;
    client_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    client_.close(ignored);
    accepted_.close(ignored);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor peer_;
  boost::asio::ip::tcp::socket client_;
  boost::asio::ip::tcp::socket accepted_;
  std::uint16_t port_ = 0;
};

// Whether something accepts connections on 127.0.0.1:`port` now.
inline bool listens(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket probe(io);
  boost::system::error_code error;
  probe.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

// Asks `done` every 10 ms until it holds, for at most `limit` (a generous bound, not a timing
// requirement): whether it came to hold.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kx_util::testing
