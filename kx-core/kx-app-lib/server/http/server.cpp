#include "kx-core/kx-app-lib/server/http/server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "kx-core/kx-app-lib/web/request/json_body.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"

namespace kx_app_lib::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The pieces of a streamed body on their way from the connection's event loop, which reads them,
// to the handler's thread on the blocking pool, which takes them. At most kPipeBytes wait in it:
// the loop stops reading the socket until the handler has taken some, so a slow handler slows
// the client instead of filling memory.
struct BodyPipe {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  std::size_t queued = 0;
  bool ended = false;                  // every piece of the body is queued
  std::optional<std::string> failure;  // the body broke off (or the server stops)
  bool reader_gone = false;            // the handler has answered: nothing more is taken
  // Set while the loop waits for room; the handler cancels it (on the loop) after taking a piece.
  std::shared_ptr<asio::steady_timer> room;
};

// Every live pipe, so that stopping the server can release handlers waiting for a body.
struct Pipes {
  std::mutex mutex;
  std::vector<std::weak_ptr<BodyPipe>> live;
  bool stopping = false;

  void add(const std::shared_ptr<BodyPipe>& pipe) {
    std::lock_guard lock(mutex);
    std::erase_if(live, [](const auto& weak) { return weak.expired(); });
    live.push_back(pipe);
    if (stopping) fail(*pipe, "the server is stopping");
  }
  void stop_all() {
    std::lock_guard lock(mutex);
    stopping = true;
    for (auto& weak : live) {
      if (auto pipe = weak.lock()) fail(*pipe, "the server is stopping");
    }
  }
  static void fail(BodyPipe& pipe, std::string why) {
    {
      std::lock_guard lock(pipe.mutex);
      if (!pipe.failure) pipe.failure = std::move(why);
    }
    pipe.changed.notify_all();
  }
};

struct Worker {
  asio::io_context io{1};
  std::shared_ptr<const App> app;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
};

struct RunningServer::State {
  Pipes pipes;  // first: outlives the connections' frames, destroyed with the workers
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

// A client that sends nothing of a streamed body for this long has gone.
constexpr auto kBodyReadTimeout = std::chrono::seconds(60);
constexpr std::size_t kPipeBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 << 20;

// The answer to a body over the JSON body limit; the connection closes after it, since the rest
// of the body is left unread.
Response too_large_refusal(const Request& request) {
  Response refused = make_response(request, 413, web::request::json_body::too_large().text, "text/plain; charset=utf-8");
  refused.keep_alive(false);
  return refused;
}

// Multipart bodies are streamed to the handler, whose readers apply their own limits; every
// other body is read whole first, within the JSON body limit. A compressed body is decoded
// whole, so it is never streamed.
bool streams_body(const beast::http::request_header<>& head) {
  const auto encoding = head.find(beast::http::field::content_encoding);
  if (encoding != head.end() && !beast::iequals(encoding->value(), "identity")) return false;
  const auto type = head.find(beast::http::field::content_type);
  if (type == head.end()) return false;
  return web::request::multipart::boundary_of(std::string_view(type->value().data(), type->value().size())).has_value();
}

// The handler's end of the pipe: blocks until a piece, the end or a failure is there.
web::request::multipart::BodySource pipe_source(std::shared_ptr<BodyPipe> pipe, asio::any_io_executor loop) {
  return [pipe = std::move(pipe), loop]() -> std::expected<std::optional<std::string>, std::string> {
    std::unique_lock lock(pipe->mutex);
    pipe->changed.wait(lock, [&] { return !pipe->pieces.empty() || pipe->ended || pipe->failure; });
    if (pipe->failure) return std::unexpected(*pipe->failure);
    if (pipe->pieces.empty()) return std::nullopt;
    std::string piece = std::move(pipe->pieces.front());
    pipe->pieces.pop_front();
    pipe->queued -= piece.size();
    if (auto room = std::move(pipe->room)) asio::post(loop, [room] { room->cancel(); });
    return piece;
  };
}

// The loop's end of the pipe: reads the body from the socket into the pipe until its end, a
// failure, or the handler's answer.
asio::awaitable<void> feed_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                beast::http::request_parser<beast::http::buffer_body>& parser,
                                std::shared_ptr<BodyPipe> pipe) {
  const auto executor = co_await asio::this_coro::executor;
  if (beast::iequals(parser.get()[beast::http::field::expect], "100-continue")) {
    beast::http::response<beast::http::empty_body> go_on{beast::http::status::continue_, parser.get().version()};
    auto [error, written] = co_await beast::http::async_write(stream, go_on, kUseAwaitable);
    (void)written;
    if (error) {
      Pipes::fail(*pipe, "the connection failed: " + error.message());
      co_return;
    }
  }
  std::vector<char> chunk(64 * 1024);
  while (!parser.is_done()) {
    std::shared_ptr<asio::steady_timer> room;
    {
      std::lock_guard lock(pipe->mutex);
      if (pipe->reader_gone || pipe->failure) co_return;
      if (pipe->queued >= kPipeBytes) {
        room = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        pipe->room = room;
      }
    }
    if (room) {
      (void)co_await room->async_wait(kUseAwaitable);
      continue;
    }
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    stream.expires_after(kBodyReadTimeout);
    auto [error, read] = co_await beast::http::async_read_some(stream, buffer, parser, kUseAwaitable);
    (void)read;
    stream.expires_never();
    if (error == beast::http::error::need_buffer) error = {};
    if (error) {
      Pipes::fail(*pipe, "the body could not be read: " + error.message());
      co_return;
    }
    const std::size_t got = chunk.size() - parser.get().body().size;
    if (got == 0) continue;
    {
      std::lock_guard lock(pipe->mutex);
      if (pipe->reader_gone) co_return;
      pipe->pieces.emplace_back(chunk.data(), got);
      pipe->queued += got;
    }
    pipe->changed.notify_all();
  }
  {
    std::lock_guard lock(pipe->mutex);
    pipe->ended = true;
  }
  pipe->changed.notify_all();
}

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<const App> app,
                                 asio::thread_pool::executor_type blocking, Pipes& pipes) {
  using namespace asio::experimental::awaitable_operators;
  boost::system::error_code ignored;
  const auto remote = socket.remote_endpoint(ignored);
  const std::string peer = ignored ? std::string("-") : remote.address().to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  bool body_left = false;  // the last request's body was not read to its end: the connection closes
  while (true) {
    body_left = false;
    beast::http::request_parser<beast::http::empty_body> head;
    // The length is checked below, once it is known whether the body is streamed.
    head.body_limit(boost::none);
    auto [head_error, head_bytes] = co_await beast::http::async_read_header(stream, buffer, head, kUseAwaitable);
    (void)head_bytes;
    if (head_error) break;  // closed, or not HTTP: nothing to answer

    Response response;
    if (streams_body(head.get())) {
      beast::http::request_parser<beast::http::buffer_body> parser(std::move(head));
      Request request{beast::http::request_header<>(parser.get().base())};
      auto pipe = std::make_shared<BodyPipe>();
      pipes.add(pipe);
      auto source = pipe_source(pipe, co_await asio::this_coro::executor);
      auto answer = [&]() -> asio::awaitable<Response> {
        Response answered = co_await asio::co_spawn(
            blocking,
            [&]() -> asio::awaitable<Response> { co_return serve(*app, std::move(request), peer, std::move(source)); },
            asio::use_awaitable);
        // Back on the loop: the handler takes nothing more, so the body's reading ends.
        {
          std::lock_guard lock(pipe->mutex);
          pipe->reader_gone = true;
          if (pipe->room) pipe->room->cancel();
        }
        if (!parser.is_done()) stream.socket().cancel(ignored);
        co_return answered;
      };
      response = co_await (feed_body(stream, buffer, parser, pipe) && answer());
      body_left = !parser.is_done();
    } else {
      beast::http::request_parser<beast::http::string_body> parser(std::move(head));
      const auto length = parser.content_length();
      if (length && *length > web::request::json_body::kBodyLimit) {
        Response refused = too_large_refusal(parser.get());
        co_await beast::http::async_write(stream, refused, kUseAwaitable);
        body_left = true;
        break;
      }
      parser.body_limit(web::request::json_body::kBodyLimit);
      auto [read_error, read_bytes] = co_await beast::http::async_read(stream, buffer, parser, kUseAwaitable);
      (void)read_bytes;
      if (read_error == beast::http::error::body_limit) {
        Response refused = too_large_refusal(parser.get());
        co_await beast::http::async_write(stream, refused, kUseAwaitable);
        body_left = true;
        break;
      }
      if (read_error) break;
      Request request = parser.release();
      // The answer is made on the blocking pool; this coroutine resumes on the worker's loop.
      response = co_await asio::co_spawn(
          blocking,
          [&]() -> asio::awaitable<Response> { co_return serve(*app, std::move(request), peer); },
          asio::use_awaitable);
    }
    if (body_left) response.keep_alive(false);
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await beast::http::async_write(stream, response, kUseAwaitable);
    (void)written;
    if (write_error || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (body_left) {
    // Closing with unread bytes would reset the connection, and the client could lose the answer
    // still on its way: the rest of the body is read and dropped, for a little while.
    std::vector<char> sink(64 * 1024);
    std::size_t drained = 0;
    stream.expires_after(kLingerTime);
    while (drained < kLingerBytes) {
      auto [error, read] = co_await stream.async_read_some(asio::buffer(sink), kUseAwaitable);
      if (error) break;
      drained += read;
    }
  }
}

asio::awaitable<void> accept_loop(RunningServer::State& state, tcp::acceptor& acceptor) {
  while (true) {
    Worker& worker = *state.workers[state.next_worker++ % state.workers.size()];
    auto [error, socket] = co_await acceptor.async_accept(worker.io, kUseAwaitable);
    if (error) {
      if (!acceptor.is_open()) co_return;
      continue;  // a failed accept (no descriptors left, say) ends no one else's connection
    }
    asio::co_spawn(worker.io,
                   connection(std::move(socket), worker.app, state.blocking->get_executor(), state.pipes),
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
  // Handlers waiting for more of a streamed body get its failure instead; handlers not yet
  // started are dropped; running ones finish (their answers go nowhere).
  state_->pipes.stop_all();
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
