#include "kx-bg/src/tcp/server.h"

#include <charconv>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kx-bg/src/log/log.h"
#include "kx-core/kx-events/broadcast/broadcast_wait.h"

namespace kx_bg::tcp::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kx_bg::tcp::server"; }
  std::string message(int code) const override {
    switch (static_cast<Error>(code)) {
      case Error::NoAddress:
        return "could not resolve to any address";
      case Error::InvalidAddress:
        return "invalid socket address";
      case Error::InvalidPort:
        return "invalid port value";
    }
    return "unknown error";
  }
};

std::error_code to_std(const boost::system::error_code& ec) { return static_cast<std::error_code>(ec); }

// One bind attempt; the listener is open and listening on success.
std::expected<tcp::acceptor, std::error_code> bind_one(const asio::any_io_executor& executor,
                                                       const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(to_std(ec));
  return acceptor;
}

}  // namespace

const std::error_category& error_category() {
  static const Category category;
  return category;
}

std::error_code make_error_code(Error error) { return {static_cast<int>(error), error_category()}; }

std::expected<HostPort, std::error_code> split_host_port(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::unexpected(make_error_code(Error::InvalidAddress));
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty()) {
    return std::unexpected(make_error_code(Error::InvalidPort));
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{std::move(host), port};
}

asio::awaitable<std::expected<Server, std::error_code>> Server::create(kx_app_lib::state::AppState state) {
  const std::string text = state.settings()->tcp_bind_to();
  auto executor = co_await asio::this_coro::executor;
  auto parts = split_host_port(text);
  if (!parts) co_return std::unexpected(parts.error());

  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code parse_error;
  const auto literal = asio::ip::make_address(parts->host, parse_error);
  if (!parse_error) {
    endpoints.emplace_back(literal, parts->port);
  } else {
    // The resolver runs the lookup on a thread of its own, not on the runtime's workers.
    tcp::resolver resolver(executor);
    const auto resolved = co_await resolver.async_resolve(parts->host, std::to_string(parts->port),
                                                          asio::as_tuple(asio::use_awaitable));
    if (!std::get<0>(resolved)) {
      for (const auto& entry : std::get<1>(resolved)) endpoints.push_back(entry.endpoint());
    }
  }
  if (endpoints.empty()) co_return std::unexpected(make_error_code(Error::NoAddress));

  std::error_code last;
  for (const auto& endpoint : endpoints) {
    auto bound = bind_one(executor, endpoint);
    if (bound) {
      log::info(log::target::tcp_server, "TCP Socket listening on: {}", text);
      co_return Server{std::move(*bound), std::move(state)};
    }
    last = bound.error();
  }
  co_return std::unexpected(last);
}

asio::awaitable<void> Server::run(Server server, kx_events::events::GlobalChannels bus) {
  (void)server;
  for (;;) {
    auto received = co_await kx_events::broadcast::receive(bus.receiver);
    if (received && (*received)->is<kx_events::events::GlobalEvent::Shutdown>()) co_return;
    // A lag is no reason to stop; the close or a cancellation is.
    if (!received && received.error().status != kx_events::broadcast::RecvStatus::Lagged) co_return;
  }
}

}  // namespace kx_bg::tcp::server
