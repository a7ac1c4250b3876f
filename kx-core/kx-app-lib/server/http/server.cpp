#include "kx-core/kx-app-lib/server/http/server.h"

#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "kx-core/kx-app-lib/web/request/json_body.h"

namespace kx_app_lib::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct RunningServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<const App> app;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool stopped = false;
};

namespace {

constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<const App> app) {
  boost::system::error_code ignored;
  const auto remote = socket.remote_endpoint(ignored);
  const std::string peer = ignored ? std::string("-") : remote.address().to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  while (true) {
    beast::http::request_parser<beast::http::string_body> parser;
    parser.body_limit(web::request::json_body::kBodyLimit);
    auto [read_error, read_bytes] = co_await beast::http::async_read(stream, buffer, parser, kUseAwaitable);
    (void)read_bytes;
    if (read_error == beast::http::error::body_limit) {
      const auto& head = parser.get();
      Response refused = make_response(head, 413, web::request::json_body::too_large().text, "text/plain; charset=utf-8");
      refused.keep_alive(false);
      co_await beast::http::async_write(stream, refused, kUseAwaitable);
      break;
    }
    if (read_error) break;  // closed, or not HTTP: nothing to answer
    Request request = parser.release();
    Response response = serve(*app, std::move(request), peer);
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await beast::http::async_write(stream, response, kUseAwaitable);
    (void)written;
    if (write_error || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(RunningServer::State& state) {
  while (true) {
    auto [error, socket] = co_await state.acceptor.async_accept(kUseAwaitable);
    if (error) {
      if (!state.acceptor.is_open()) co_return;
      continue;  // a failed accept (no descriptors left, say) ends no one else's connection
    }
    asio::co_spawn(state.io, connection(std::move(socket), state.app), asio::detached);
  }
}

}  // namespace

RunningServer::RunningServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

RunningServer::~RunningServer() { stop(); }

std::expected<std::unique_ptr<RunningServer>, std::error_code> RunningServer::start(std::shared_ptr<const App> app,
                                                                                   const ServerConfig& config) {
  auto state = std::make_unique<State>();
  state->app = std::move(app);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(config.address, error);
  if (error) return std::unexpected(std::error_code(error));
  const tcp::endpoint endpoint(address, config.port);
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(8192, error);
  if (error) return std::unexpected(std::error_code(error));
  state->port = state->acceptor.local_endpoint().port();

  asio::co_spawn(state->io, accept_loop(*state), asio::detached);
  for (std::size_t i = 0; i < config.threads; ++i) state->threads.emplace_back([io = &state->io] { io->run(); });
  return std::unique_ptr<RunningServer>(new RunningServer(std::move(state)));
}

std::uint16_t RunningServer::port() const { return state_->port; }

void RunningServer::stop() {
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  asio::post(state_->io, [state = state_.get()] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
  state_->io.stop();
  for (auto& thread : state_->threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace kx_app_lib::server::http
