#include "kx-core/kx-app-lib/server/http/server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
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

struct Worker {
  asio::io_context io{1};
  std::shared_ptr<const App> app;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
};

struct RunningServer::State {
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // on the first worker's loop
  std::vector<std::thread> threads;
  std::unique_ptr<asio::thread_pool> blocking;
  std::atomic<std::size_t> next_worker{0};
  std::uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable stopped_changed;
  bool stopping = false;
  bool stopped = false;
};

namespace {

constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<const App> app,
                                 asio::thread_pool::executor_type blocking) {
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
    // The answer is made on the blocking pool; this coroutine resumes on the worker's loop.
    Response response = co_await asio::co_spawn(
        blocking,
        [&]() -> asio::awaitable<Response> { co_return serve(*app, std::move(request), peer); },
        asio::use_awaitable);
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await beast::http::async_write(stream, response, kUseAwaitable);
    (void)written;
    if (write_error || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(RunningServer::State& state, tcp::acceptor& acceptor) {
  while (true) {
    Worker& worker = *state.workers[state.next_worker++ % state.workers.size()];
    auto [error, socket] = co_await acceptor.async_accept(worker.io, kUseAwaitable);
    if (error) {
      if (!acceptor.is_open()) co_return;
      continue;  // a failed accept (no descriptors left, say) ends no one else's connection
    }
    asio::co_spawn(worker.io, connection(std::move(socket), worker.app, state.blocking->get_executor()),
                   asio::detached);
  }
}

// Every endpoint the address resolves to, bound and listening; the first error when none is.
std::expected<void, std::error_code> bind_all(RunningServer::State& state, asio::io_context& io,
                                              const ServerConfig& config) {
  boost::system::error_code error;
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(config.address, std::to_string(config.port),
                                        tcp::resolver::passive, error);
  if (error) return std::unexpected(std::error_code(error));
  std::error_code first_error;
  for (const auto& entry : results) {
    tcp::endpoint endpoint = entry.endpoint();
    // An ephemeral port is chosen by the first bind; the other addresses share it.
    if (!state.acceptors.empty()) endpoint.port(state.port);
    auto acceptor = std::make_unique<tcp::acceptor>(io);
    boost::system::error_code bind_error;
    acceptor->open(endpoint.protocol(), bind_error);
    if (!bind_error) acceptor->set_option(asio::socket_base::reuse_address(true), bind_error);
    if (!bind_error && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), bind_error);
    if (!bind_error) acceptor->bind(endpoint, bind_error);
    if (!bind_error) acceptor->listen(8192, bind_error);
    if (bind_error) {
      if (!first_error) first_error = bind_error;
      continue;
    }
    if (state.acceptors.empty()) state.port = acceptor->local_endpoint().port();
    state.acceptors.push_back(std::move(acceptor));
  }
  if (state.acceptors.empty()) {
    return std::unexpected(first_error ? first_error : std::make_error_code(std::errc::address_not_available));
  }
  return {};
}

}  // namespace

RunningServer::RunningServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

RunningServer::~RunningServer() { stop(); }

std::expected<std::unique_ptr<RunningServer>, std::error_code> RunningServer::start(const AppFactory& factory,
                                                                                   const ServerConfig& config) {
  auto state = std::make_unique<State>();
  state->blocking = std::make_unique<asio::thread_pool>(std::max<std::size_t>(config.blocking_threads, 1));
  const std::size_t count = std::max<std::size_t>(config.threads, 1);
  for (std::size_t i = 0; i < count; ++i) state->workers.push_back(std::make_unique<Worker>());
  if (auto bound = bind_all(*state, state->workers.front()->io, config); !bound) return std::unexpected(bound.error());

  for (auto& worker : state->workers) {
    worker->app = factory(worker->io);
    worker->guard.emplace(worker->io.get_executor());
  }
  for (auto& acceptor : state->acceptors) {
    asio::co_spawn(state->workers.front()->io, accept_loop(*state, *acceptor), asio::detached);
  }
  for (auto& worker : state->workers) state->threads.emplace_back([io = &worker->io] { io->run(); });
  return std::unique_ptr<RunningServer>(new RunningServer(std::move(state)));
}

std::expected<std::unique_ptr<RunningServer>, std::error_code> RunningServer::start(std::shared_ptr<const App> app,
                                                                                   const ServerConfig& config) {
  return start([app = std::move(app)](asio::io_context&) { return app; }, config);
}

std::uint16_t RunningServer::port() const { return state_->port; }

void RunningServer::stop() {
  if (!state_) return;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
      state_->stopped_changed.wait(lock, [this] { return state_->stopped; });
      return;
    }
    state_->stopping = true;
  }
  for (auto& worker : state_->workers) {
    worker->guard.reset();
    worker->io.stop();
  }
  for (auto& thread : state_->threads) {
    if (thread.joinable()) thread.join();
  }
  // Handlers not yet started are dropped; running ones finish (their answers go nowhere).
  state_->blocking->stop();
  state_->blocking->join();
  // No loop runs any more: the listeners are closed here, so the port is free at once (a process
  // that relaunches itself binds it again).
  boost::system::error_code ignored;
  for (auto& acceptor : state_->acceptors) acceptor->close(ignored);
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stopped_changed.notify_all();
}

void RunningServer::wait() {
  std::unique_lock lock(state_->mutex);
  state_->stopped_changed.wait(lock, [this] { return state_->stopped; });
}

}  // namespace kx_app_lib::server::http
