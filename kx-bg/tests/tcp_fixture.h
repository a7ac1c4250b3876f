#pragma once

// The recipe link on a loopback ephemeral port, run by a thread of its own, and plain blocking
// clients with a receive time-out, so a fault fails a test instead of hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kx-bg/src/tcp/server.h"
#include "kx-bg/tests/support.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_bg::testing {

// Waits for something the server does on its own thread; gives up after a generous bound.
template <class Pred>
bool within_bound(Pred pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

inline boost::asio::awaitable<void> create_into(kx_app_lib::state::AppState state,
                                                std::optional<tcp::server::Server>* out) {
  auto created = co_await tcp::server::Server::create(std::move(state));
  if (created) out->emplace(std::move(*created));
}

class TestClient {
 public:
  explicit TestClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~TestClient() { close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(const std::string& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Exactly `size` bytes, or what came before the time-out or the end of the stream.
  std::string read(std::size_t size) const {
    std::string out;
    char buffer[4096];
    while (out.size() < size) {
      const auto got = ::recv(fd_, buffer, std::min(sizeof buffer, size - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

  // True when the server closed the connection (end of stream before the time-out).
  bool closed_by_peer() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

  // True when the server closed or reset the connection before the time-out.
  bool closed_or_reset_by_peer() const {
    char byte = 0;
    const auto got = ::recv(fd_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

  // This client's address as the server sees it.
  kx_events::events::messages::SocketAddress address() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return {text, ntohs(local.sin_port)};
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The server of `state` (bound to 127.0.0.1:0 by its settings) with `check` in place of the
// hub's own registration rule, running until the fixture goes or a Shutdown ends it. With a
// `check` of its own a test also replaces the hub's rule for new connections: by `admit`, or else
// by one that admits every connection.
class ServerThread {
 public:
  ServerThread(kx_app_lib::state::AppState state, std::optional<tcp::server::RecipeClientCheck> check,
               std::optional<tcp::server::ServerLimits> limits = std::nullopt,
               std::optional<tcp::server::RecipeConnectionCheck> admit = std::nullopt)
      : guard_(io_.get_executor()) {
    std::optional<tcp::server::Server> created;
    start(io_, create_into(std::move(state), &created));
    settle(io_);
    if (!created) return;
    auto server = std::move(*created);
    if (check) {
      server.check = std::move(*check);
      server.admit = [](const kx_events::events::messages::SocketAddress&,
                        const kx_events::events::messages::SocketAddress&) { return true; };
    }
    if (admit) server.admit = std::move(*admit);
    if (limits) server.limits = *limits;
    port_ = server.listener.local_endpoint().port();
    auto bus = server.state.channels();
    bus_.emplace(server.state.channels());
    boost::asio::co_spawn(io_, tcp::server::Server::run(std::move(server), std::move(bus)),
                          [ended = ended_](std::exception_ptr) { *ended = true; });
    thread_ = std::thread([this] { io_.run(); });
  }
  // Every task is ended by a Shutdown first: a task left waiting on the bus would keep the
  // state (and the bus) alive through its own frame.
  ~ServerThread() {
    if (bus_) (void)bus_->send(kx_events::events::GlobalEvent::Shutdown{});
    guard_.reset();
    if (thread_.joinable()) thread_.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  std::uint16_t port() const { return port_; }
  bool ended() const { return *ended_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t port_ = 0;
  std::optional<kx_events::events::GlobalChannels> bus_;
  std::thread thread_;
};

}  // namespace kx_bg::testing
