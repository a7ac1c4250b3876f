#include "kx-core/kx-app-lib/server/http/server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "kx-core/kx-app-lib/server/http/admission.h"
#include "kx-core/kx-app-lib/server/http/framing.h"
#include "kx-core/kx-app-lib/server/http/body_budget.h"
#include "kx-core/kx-app-lib/server/http/head_check.h"
#include "kx-core/kx-app-lib/server/http/streamed_shares.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"
#include "kx-core/kx-util/listen/bind_again.h"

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
  // The handler has asked for the body. Until then nothing of it is read (nor "100 Continue"
  // sent): a handler may answer from the head alone, and the client then need not send it.
  bool wanted = false;
  std::shared_ptr<asio::steady_timer> start;  // set while the loop waits for `wanted`
  std::condition_variable changed;
  std::deque<std::string> pieces;
  std::size_t queued = 0;
  bool ended = false;                  // every piece of the body is queued
  std::optional<std::string> failure;  // the body broke off (or the server stops)
  bool reader_gone = false;            // the handler has answered: nothing more is taken
  // Set while the loop waits for room; the handler cancels it (on the loop) after taking a piece.
  std::shared_ptr<asio::steady_timer> room;
  // Why the loop stopped reading before the body's end, when the server answers for the handler.
  enum class Cut : std::uint8_t { No, OverLimit, TooSlow } cut = Cut::No;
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

struct EdgeCounters {
  std::atomic<std::size_t> refused_connections{0};
  std::atomic<std::size_t> displaced_connections{0};
  std::atomic<std::size_t> failed_accepts{0};
  std::atomic<std::size_t> refused_bodies{0};
  std::atomic<std::size_t> refused_streams{0};
  std::atomic<std::size_t> timed_out{0};
};

struct RunningServer::State {
  explicit State(const ServerConfig& chosen) : config(chosen) {}

  // First: outlive the connections' frames, which are destroyed with the workers.
  Pipes pipes;
  Admission admission;
  EdgeCounters counters;
  ServerConfig config;
  BodyBudget budget{BodyBudgetLimits{config.buffered_body_budget, config.buffered_body_budget_per_peer,
                                     config.buffered_body_budget_per_user}};
  StreamedShares streamed_shares{StreamedLimits{std::max<std::size_t>(config.streamed_threads, 1),
                                                std::max<std::size_t>(config.streamed_threads_per_user, 1),
                                                std::max<std::size_t>(config.streamed_threads_per_peer, 1)}};
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // on the first worker's loop
  std::vector<std::thread> threads;
  std::unique_ptr<asio::thread_pool> blocking;
  std::unique_ptr<asio::thread_pool> streamed;
  std::atomic<std::size_t> next_worker{0};
  // Set by the first successful bind, which may come from the first worker's loop after the start.
  std::atomic<std::uint16_t> port{0};

  std::mutex mutex;
  std::condition_variable stopped_changed;
  bool stopping = false;
  bool stopped = false;
};

namespace {

constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kPipeBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 << 20;
constexpr std::size_t kBodyReadBytes = 64 * 1024;
constexpr std::size_t kHeadReadBytes = 64 * 1024;

using SteadyTime = std::chrono::steady_clock::time_point;

// The deadline for moving `bytes` of a body or an answer: the floor, plus the time the slowest
// link still served would take.
SteadyTime transfer_deadline(const ServerConfig& config, std::uint64_t bytes) {
  const std::uint64_t rate = std::max<std::size_t>(config.body_min_bytes_per_second, 1);
  const std::uint64_t capped = std::min<std::uint64_t>(bytes, std::uint64_t{1} << 40);
  return std::chrono::steady_clock::now() + config.body_time_floor + std::chrono::milliseconds(capped * 1000 / rate);
}

// The rate floor: by this time a body whose reading began at `began` must have brought more than
// the `received` bytes it has.
SteadyTime rate_floor_deadline(const ServerConfig& config, SteadyTime began, std::uint64_t received) {
  const std::uint64_t rate = std::max<std::size_t>(config.body_min_bytes_per_second, 1);
  const std::uint64_t capped = std::min<std::uint64_t>(received, std::uint64_t{1} << 40);
  return began + config.body_time_floor + std::chrono::milliseconds(capped * 1000 / rate);
}

// A body read waits at most the idle time for its next bytes, and never past its whole deadline
// nor the rate floor.
SteadyTime body_read_deadline(const ServerConfig& config, SteadyTime whole, SteadyTime floor) {
  return std::min({whole, floor, std::chrono::steady_clock::now() + config.body_idle_timeout});
}

// Reads some of a body, giving up at `deadline` with a timeout. Not the stream's own deadline:
// that closes the socket, and the client could no longer be told (408) why it was cut off.
template <class Parser>
asio::awaitable<boost::system::error_code> read_body_some(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                          Parser& parser, SteadyTime deadline) {
  // The watch may fire after the read has ended (and this frame is gone): it then does nothing.
  auto armed = std::make_shared<bool>(true);
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer watch(stream.get_executor(), deadline);
  watch.async_wait([armed, expired, socket = &stream.socket()](const boost::system::error_code& error) {
    if (error || !*armed) return;
    *expired = true;
    boost::system::error_code ignored;
    socket->cancel(ignored);
  });
  stream.expires_never();
  auto [error, read] = co_await beast::http::async_read_some(stream, buffer, parser, kUseAwaitable);
  (void)read;
  *armed = false;
  watch.cancel();
  if (*expired && error == asio::error::operation_aborted) error = beast::error::timeout;
  co_return error;
}

// The answer to a request refused for want of room (budget or connections): small, made once,
// written without reading anything more.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n";

// The answer to a body over the JSON body limit; the connection closes after it, since the rest
// of the body is left unread.
Response too_large_refusal(const beast::http::request_header<>& head) {
  Response refused{beast::http::status::payload_too_large, head.version()};
  refused.set(beast::http::field::content_type, "text/plain; charset=utf-8");
  refused.body() = web::request::json_body::too_large().text;
  refused.keep_alive(false);
  refused.prepare_payload();
  return refused;
}

// The answer to a body that stopped or fell below the rate floor, where the connection still takes
// one: a client then learns why, instead of seeing its connection reset.
Response too_slow_answer(const beast::http::request_header<>& head) {
  Response answer{beast::http::status::request_timeout, head.version()};
  answer.set(beast::http::field::content_type, "text/plain; charset=utf-8");
  answer.body() = "Request body not received in time";
  answer.keep_alive(false);
  answer.prepare_payload();
  return answer;
}

// Whether the head announces a body: only those are checked from the head first, so that a
// request without one costs what it always did.
bool announces_body(const beast::http::request_parser<beast::http::empty_body>& head) {
  return head.chunked() || head.content_length().value_or(0) > 0;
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
    if (!pipe->wanted) {
      pipe->wanted = true;
      if (auto start = std::move(pipe->start)) asio::post(loop, [start] { start->cancel(); });
    }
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

// The loop's end of the pipe: once the handler asks for the body, reads it from the socket into
// the pipe until its end, a failure, a deadline, or the handler's answer.
asio::awaitable<void> feed_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                beast::http::request_parser<beast::http::buffer_body>& parser,
                                std::shared_ptr<BodyPipe> pipe, const ServerConfig& config,
                                EdgeCounters& counters, std::size_t limit) {
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    std::shared_ptr<asio::steady_timer> start;
    {
      std::lock_guard lock(pipe->mutex);
      if (pipe->reader_gone || pipe->failure) co_return;
      if (pipe->wanted) break;
      start = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
      pipe->start = start;
    }
    (void)co_await start->async_wait(kUseAwaitable);
  }
  if (beast::iequals(parser.get()[beast::http::field::expect], "100-continue")) {
    beast::http::response<beast::http::empty_body> go_on{beast::http::status::continue_, parser.get().version()};
    stream.expires_at(transfer_deadline(config, 0));
    auto [error, written] = co_await beast::http::async_write(stream, go_on, kUseAwaitable);
    (void)written;
    stream.expires_never();
    if (error) {
      Pipes::fail(*pipe, "the connection failed: " + error.message());
      co_return;
    }
  }
  // A body of unknown length (chunked) is given the time of the largest buffered body.
  const SteadyTime whole = transfer_deadline(config, parser.content_length().value_or(web::request::json_body::kBodyLimit));
  // The rate floor counts from here, less the time the handler made the loop wait for room.
  SteadyTime began = std::chrono::steady_clock::now();
  std::uint64_t received = 0;
  const auto cut = [&](BodyPipe::Cut why, std::string text) {
    {
      std::lock_guard lock(pipe->mutex);
      pipe->cut = why;
    }
    Pipes::fail(*pipe, std::move(text));
  };
  std::vector<char> chunk(kBodyReadBytes);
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
      const SteadyTime paused = std::chrono::steady_clock::now();
      (void)co_await room->async_wait(kUseAwaitable);
      began += std::chrono::steady_clock::now() - paused;
      continue;
    }
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    const SteadyTime floor = rate_floor_deadline(config, began, received);
    auto error = co_await read_body_some(stream, buffer, parser, body_read_deadline(config, whole, floor));
    if (error == beast::http::error::need_buffer) error = {};
    if (error == beast::error::timeout) {
      ++counters.timed_out;
      cut(BodyPipe::Cut::TooSlow, "the body could not be read: " + error.message());
      co_return;
    }
    if (error) {
      Pipes::fail(*pipe, "the body could not be read: " + error.message());
      co_return;
    }
    const std::size_t got = chunk.size() - parser.get().body().size;
    if (got == 0) continue;
    received += got;
    if (received > limit) {  // a chunked body longer than the route takes
      cut(BodyPipe::Cut::OverLimit, "the body is larger than the route takes");
      co_return;
    }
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

// Asio allocates a coroutine's frame with aligned_alloc in its own operator new and gives it back
// with free; GCC 12 takes the operator's name for the global one and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Why a buffered body was not read whole.
enum class BodyEnd : std::uint8_t { Read, OverLimit, OverBudget, TooSlow, Malformed, Failed };

// Reads a buffered body of at most `limit` bytes into `body` as it arrives, holding its bytes in
// `share` of the server's budget: memory grows with what the client has sent, not with what it
// announced, and a small body holds no more than its size. Each piece that comes is noted on the
// connection's place, which waits on the client meanwhile.
asio::awaitable<BodyEnd> read_buffered_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            beast::http::request_parser<beast::http::buffer_body>& parser,
                                            std::string& body, BodyShare& share, const ServerConfig& config,
                                            EdgeCounters& counters, std::size_t limit, ConnectionTicket& ticket) {
  const auto announced = parser.content_length();
  const SteadyTime whole = transfer_deadline(config, announced.value_or(limit));
  const SteadyTime began = std::chrono::steady_clock::now();
  // A body of unknown length starts small and doubles.
  constexpr std::size_t kFirstChunkedRead = 4096;
  while (!parser.is_done()) {
    const std::size_t used = body.size();
    if (used >= limit) co_return BodyEnd::OverLimit;  // a chunked body longer than the limit
    std::size_t want = std::min(kBodyReadBytes, limit - used);
    if (announced) {
      if (*announced > used) want = std::min<std::uint64_t>(want, *announced - used);
    } else {
      want = std::min(want, std::max(kFirstChunkedRead, used));
    }
    if (body.capacity() < used + want) {
      // Doubling, but never past what was announced: a body read in many pieces is not copied
      // once per piece, and an announced length is not taken on trust.
      std::size_t grown = std::max(used + want, body.capacity() * 2);
      if (announced) grown = std::min<std::size_t>(grown, std::max<std::uint64_t>(*announced, used + want));
      if (!share.hold(grown)) co_return BodyEnd::OverBudget;
      // Into a fresh string: growing in place may take twice the old capacity, more than the
      // budget was asked for.
      std::string larger;
      larger.reserve(grown);
      larger.append(body);
      body.swap(larger);
    }
    if (!share.hold(body.capacity())) co_return BodyEnd::OverBudget;
    body.resize(used + want);
    parser.get().body().data = body.data() + used;
    parser.get().body().size = want;
    const SteadyTime floor = rate_floor_deadline(config, began, used);
    const auto error = co_await read_body_some(stream, buffer, parser, body_read_deadline(config, whole, floor));
    const std::size_t got = want - parser.get().body().size;
    body.resize(used + got);
    if (got > 0) ticket.received(std::chrono::steady_clock::now());
    if (error == beast::http::error::need_buffer) continue;
    if (error == beast::http::error::body_limit) co_return BodyEnd::OverLimit;
    if (error == beast::error::timeout) {
      ++counters.timed_out;
      co_return BodyEnd::TooSlow;
    }
    // A chunk the parser refuses is answered like a refused head; a client that went is not.
    if (error) co_return check_head_read(error) ? BodyEnd::Failed : BodyEnd::Malformed;
  }
  co_return BodyEnd::Read;
}

// Waits for the first byte of the next request on a kept-alive connection; false when none
// comes in time or the client closed it.
asio::awaitable<bool> await_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         const ServerConfig& config, EdgeCounters& counters,
                                         ConnectionTicket& ticket) {
  if (buffer.size() > 0) co_return true;  // pipelined: already here
  stream.expires_after(config.keep_alive_timeout);
  auto [error, read] = co_await stream.async_read_some(buffer.prepare(4096), kUseAwaitable);
  stream.expires_never();
  buffer.commit(read);
  if (read > 0) ticket.received(std::chrono::steady_clock::now());
  if (error == beast::error::timeout) ++counters.timed_out;
  co_return !error && read > 0;
}

// Reads until `head` is whole, noting on the place when each piece of it arrives (the parser
// takes a head only once it is whole, so Beast's own head reader could not tell). The errors are
// those of `beast::http::async_read_header`.
asio::awaitable<boost::system::error_code> read_head_bytes(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                           beast::http::request_parser<beast::http::empty_body>& head,
                                                           ConnectionTicket& ticket) {
  boost::system::error_code error;
  while (!head.is_header_done()) {
    if (buffer.size() > 0) {
      buffer.consume(head.put(buffer.data(), error));
      if (error != beast::http::error::need_more) {
        if (error) co_return error;
        continue;
      }
      error = {};
    }
    auto [read_error, read] =
        co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, kHeadReadBytes)), kUseAwaitable);
    buffer.commit(read);
    if (read > 0) ticket.received(std::chrono::steady_clock::now());
    if (read_error == asio::error::eof) co_return beast::http::error::end_of_stream;
    if (read_error) co_return read_error;
  }
  co_return error;
}

// Answers a request refused from its head; the connection closes after it. The answer is small
// and the socket's buffer takes it at once, unless the client reads nothing: then it is given up
// after the time a head may take.
asio::awaitable<void> write_refusal(beast::tcp_stream& stream, FramingRefusal refusal, const ServerConfig& config) {
  const std::string_view answer = refusal_answer(refusal);
  stream.expires_after(config.header_timeout);
  (void)co_await asio::async_write(stream, asio::buffer(answer.data(), answer.size()), kUseAwaitable);
  stream.expires_never();
}

// Answers 503 for want of room and closes.
asio::awaitable<void> write_busy(beast::tcp_stream& stream, const ServerConfig& config) {
  stream.expires_at(transfer_deadline(config, 0));
  (void)co_await asio::async_write(stream, asio::buffer(kBusyAnswer.data(), kBusyAnswer.size()), kUseAwaitable);
  stream.expires_never();
}

// Writes an answer made before the close, the rest of the body unread.
asio::awaitable<void> write_closing(beast::tcp_stream& stream, Response answer, const ServerConfig& config) {
  stream.expires_at(transfer_deadline(config, 0));
  (void)co_await beast::http::async_write(stream, answer, kUseAwaitable);
  stream.expires_never();
}

asio::awaitable<void> send_continue(beast::tcp_stream& stream, const beast::http::request_header<>& head,
                                    const ServerConfig& config) {
  if (!beast::iequals(head[beast::http::field::expect], "100-continue")) co_return;
  beast::http::response<beast::http::empty_body> go_on{beast::http::status::continue_, head.version()};
  stream.expires_at(transfer_deadline(config, 0));
  (void)co_await beast::http::async_write(stream, go_on, kUseAwaitable);
  stream.expires_never();
}

}  // namespace

// ---- one request's way through a connection: the stages `connection` runs in turn ----

// What the stages hand each other; held in coroutine frames, so not in an anonymous namespace.
namespace serving {

using HeadParser = beast::http::request_parser<beast::http::empty_body>;

// What every stage works on: the connection's socket, its buffer and its place.
struct Link {
  Link(tcp::socket socket, std::shared_ptr<const App> application, RunningServer::State& server,
       ConnectionTicket admitted)
      : ticket(std::move(admitted)), app(std::move(application)), state(server), stream(std::move(socket)) {
    // A newcomer that takes this connection's place ends it through the socket, on this loop.
    ticket.place().socket = &stream.socket();
  }
  ~Link() { ticket.place().socket = nullptr; }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const ServerConfig& config() const { return state.config; }
  const std::string& peer() const { return ticket.peer(); }

  ConnectionTicket ticket;
  std::shared_ptr<const App> app;
  RunningServer::State& state;
  beast::tcp_stream stream;
  // One buffer for the connection's life: it holds the head and what follows it.
  beast::flat_buffer buffer;
};

// How a connection ends.
struct Ending {
  // The last request's body was not read to its end: it is drained a little before the close, so
  // that the answer already sent is not lost to a reset.
  bool body_left = false;
};

// What the head decided.
struct Verdict {
  // The answer, when the head already refuses the request.
  std::optional<Response> refusal;
  // The largest body the request may bring.
  std::size_t body_limit = web::request::json_body::kBodyLimit;
  // Whom the session shows the request to come from ("" without one, or when it was not asked).
  std::string user;
};

// The answer to write, and whether the request's body was left unread (the connection then
// closes after it).
struct Answer {
  Response response;
  bool body_left = false;
};

}  // namespace serving

namespace {

using serving::Answer;
using serving::Ending;
using serving::HeadParser;
using serving::Link;
using serving::Verdict;

// Reads the next request's head. Until it is whole the place waits on the client, counted from
// the last byte received; then the server works for it, and the place is busy. A head the parser
// refuses, or whose framing cannot be trusted, is answered here; the connection ends then, as it
// does when the client closes or is too slow, or a newcomer took the place.
asio::awaitable<std::expected<void, Ending>> read_head(Link& link, HeadParser& head) {
  // The length is checked once it is known whether the body is streamed.
  head.body_limit(boost::none);
  link.stream.expires_after(link.config().header_timeout);
  const auto error = co_await read_head_bytes(link.stream, link.buffer, head, link.ticket);
  link.stream.expires_never();
  if (!link.ticket.begin_request()) co_return std::unexpected(Ending{});
  if (error) {
    if (error == beast::error::timeout) ++link.state.counters.timed_out;
    // A head the parser refused is answered; a client that closed or took too long is not.
    if (auto readable = check_head_read(error); !readable) {
      co_await write_refusal(link.stream, readable.error(), link.config());
      co_return std::unexpected(Ending{true});
    }
    co_return std::unexpected(Ending{});
  }
  if (auto framed = check_framing(head.get(), head.chunked()); !framed) {
    co_await write_refusal(link.stream, framed.error(), link.config());
    co_return std::unexpected(Ending{true});
  }
  co_return std::expected<void, Ending>{};
}

// Decides from the head whether the body is wanted at all, and how much of one. A request without
// a body skips this and costs what it always did.
asio::awaitable<Verdict> decide(Link& link, const HeadParser& head) {
  Verdict verdict;
  if (!announces_body(head)) co_return verdict;
  const Request probe{beast::http::request_header<>(head.get().base())};
  const auto announced = head.content_length();
  HeadDecision decision =
      check_head(*link.app, probe, link.peer(), announced ? std::optional(*announced) : std::nullopt);
  verdict.body_limit = decision.body_limit;
  verdict.refusal = std::move(decision.refusal);
  if (!verdict.refusal && decision.needs_guard) {
    GuardVerdict guarded = co_await asio::co_spawn(
        link.state.blocking->get_executor(),
        [&]() -> asio::awaitable<GuardVerdict> { co_return guard_head(*link.app, probe, link.peer()); },
        asio::use_awaitable);
    verdict.refusal = std::move(guarded.refusal);
    verdict.user = std::move(guarded.user);
  }
  co_return verdict;
}

// Runs the handler of a streamed body on the streamed pool, feeding it the body as it arrives.
// The place stays busy all along: the handler runs from the first byte of the body to its last.
// A request beyond its user's or address's share of the streamed threads waits for a place,
// holding no thread, until the head's deadline; then it is answered 503 and the connection ends.
asio::awaitable<std::expected<Answer, Ending>> serve_streamed(Link& link, HeadParser& head, const Verdict& verdict) {
  RunningServer::State& state = link.state;
  const ServerConfig& config = link.config();
  beast::http::request_parser<beast::http::buffer_body> parser(std::move(head));
  const auto executor = co_await asio::this_coro::executor;
  const std::string stream_peer = peer_key(link.peer());
  const SteadyTime until = std::chrono::steady_clock::now() + config.header_timeout;
  std::optional<StreamedPlace> place;
  while (true) {
    auto wake = std::make_shared<asio::steady_timer>(executor, until);
    auto taken = state.streamed_shares.take_or_wait(
        verdict.user, stream_peer, [wake, executor] { asio::post(executor, [wake] { wake->cancel(); }); });
    if (auto* got = std::get_if<StreamedPlace>(&taken)) {
      place.emplace(std::move(*got));
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    (void)co_await wake->async_wait(kUseAwaitable);
  }
  if (!place) {
    ++state.counters.refused_streams;
    co_await write_busy(link.stream, config);
    co_return std::unexpected(Ending{true});
  }
  Request request{beast::http::request_header<>(parser.get().base())};
  auto pipe = std::make_shared<BodyPipe>();
  state.pipes.add(pipe);
  auto source = pipe_source(pipe, executor);
  auto handler = [&]() -> asio::awaitable<Response> {
    Response answered = co_await asio::co_spawn(
        state.streamed->get_executor(),
        [&]() -> asio::awaitable<Response> {
          co_return serve(*link.app, std::move(request), link.peer(), std::move(source));
        },
        asio::use_awaitable);
    // Back on the loop: the handler takes nothing more, so the body's reading ends.
    {
      std::lock_guard lock(pipe->mutex);
      pipe->reader_gone = true;
      if (pipe->room) pipe->room->cancel();
      if (pipe->start) pipe->start->cancel();
    }
    boost::system::error_code ignored;
    if (!parser.is_done()) link.stream.socket().cancel(ignored);
    co_return answered;
  };
  using namespace asio::experimental::awaitable_operators;
  Answer answer;
  answer.response =
      co_await (feed_body(link.stream, link.buffer, parser, pipe, config, state.counters, verdict.body_limit) &&
                handler());
  answer.body_left = !parser.is_done();
  BodyPipe::Cut cut = BodyPipe::Cut::No;
  {
    std::lock_guard lock(pipe->mutex);
    cut = pipe->cut;
  }
  // The handler saw only a broken body; the server knows why.
  if (cut == BodyPipe::Cut::OverLimit) answer.response = too_large_refusal(parser.get());
  if (cut == BodyPipe::Cut::TooSlow) answer.response = too_slow_answer(parser.get());
  co_return std::move(answer);
}

// Reads a buffered body whole, within the request's limit and the budget, then runs its handler
// (on the blocking pool, unless its route reads only memory). While the body is awaited the place
// waits on the client, and a newcomer at a cap may take it; the handler runs only if none did.
// A body over the limit or the budget, too slow or malformed is refused and the connection ends.
asio::awaitable<std::expected<Answer, Ending>> serve_buffered(Link& link, HeadParser& head, const Verdict& verdict) {
  RunningServer::State& state = link.state;
  const ServerConfig& config = link.config();
  beast::http::request_parser<beast::http::buffer_body> parser(std::move(head));
  // Never more than a buffered body may hold, whatever the route streams.
  const std::size_t limit = std::min(verdict.body_limit, web::request::json_body::kBodyLimit);
  const auto length = parser.content_length();
  if (length && *length > limit) {
    co_await write_closing(link.stream, too_large_refusal(parser.get()), config);
    co_return std::unexpected(Ending{true});
  }
  std::string body;
  BodyShare share(state.budget, BodyHolder{peer_key(link.peer()), verdict.user}, limit <= router::kSmallBodyLimit);
  if (!parser.is_done()) {
    link.ticket.wait(std::chrono::steady_clock::now());
    co_await send_continue(link.stream, parser.get(), config);
  }
  const BodyEnd end =
      co_await read_buffered_body(link.stream, link.buffer, parser, body, share, config, state.counters, limit,
                                  link.ticket);
  // Displaced while the body was awaited: nobody is answered.
  if (!link.ticket.begin_request()) co_return std::unexpected(Ending{!parser.is_done()});
  switch (end) {
    case BodyEnd::Read:
      break;
    case BodyEnd::OverLimit:
      co_await write_closing(link.stream, too_large_refusal(parser.get()), config);
      co_return std::unexpected(Ending{true});
    case BodyEnd::TooSlow:
      co_await write_closing(link.stream, too_slow_answer(parser.get()), config);
      co_return std::unexpected(Ending{true});
    case BodyEnd::OverBudget:
      ++state.counters.refused_bodies;
      co_await write_busy(link.stream, config);
      co_return std::unexpected(Ending{true});
    case BodyEnd::Malformed:
      co_await write_refusal(link.stream, FramingRefusal::BadRequest, config);
      co_return std::unexpected(Ending{true});
    case BodyEnd::Failed:
      co_return std::unexpected(Ending{});
  }
  Request request{std::move(parser.get().base())};
  request.body() = std::move(body);
  Answer served;
  if (!blocks(*link.app, request)) {
    served.response = serve(*link.app, std::move(request), link.peer());
  } else {
    // The answer is made on the blocking pool; this coroutine resumes on the worker's loop.
    served.response = co_await asio::co_spawn(
        state.blocking->get_executor(),
        [&]() -> asio::awaitable<Response> { co_return serve(*link.app, std::move(request), link.peer()); },
        asio::use_awaitable);
  }
  co_return std::move(served);
}

// Writes the answer; whether the connection takes the next request.
asio::awaitable<bool> write_answer(Link& link, Answer& answered) {
  if (answered.body_left) answered.response.keep_alive(false);
  const bool keep_alive = answered.response.keep_alive();
  link.stream.expires_at(transfer_deadline(link.config(), answered.response.body().size()));
  auto [error, written] = co_await beast::http::async_write(link.stream, answered.response, kUseAwaitable);
  (void)written;
  link.stream.expires_never();
  co_return !error && keep_alive;
}

// Closes the connection. Closing with unread bytes would reset it, and the client could lose the
// answer still on its way: the rest of the body is read and dropped, for a little while. The
// place waits on the client meanwhile, so a newcomer may end the drain early.
asio::awaitable<void> end_connection(Link& link, Ending how) {
  boost::system::error_code ignored;
  link.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!how.body_left) co_return;
  link.ticket.wait(std::chrono::steady_clock::now());
  std::vector<char> sink(64 * 1024);
  std::size_t drained = 0;
  link.stream.expires_after(kLingerTime);
  while (drained < kLingerBytes) {
    auto [error, read] = co_await link.stream.async_read_some(asio::buffer(sink), kUseAwaitable);
    if (error) break;
    drained += read;
  }
}

// A request's way through the connection, stage by stage, until the connection ends.
asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<const App> app, RunningServer::State& state,
                                 ConnectionTicket ticket) {
  Link link(std::move(socket), std::move(app), state, std::move(ticket));
  Ending ending;
  for (bool first = true;; first = false) {
    if (!first) {
      link.ticket.wait(std::chrono::steady_clock::now());
      if (!co_await await_next_request(link.stream, link.buffer, link.config(), state.counters, link.ticket)) break;
    }
    HeadParser head;
    if (auto read = co_await read_head(link, head); !read) {
      ending = read.error();
      break;
    }
    Verdict verdict = co_await decide(link, head);
    std::expected<Answer, Ending> answered = std::unexpected(Ending{});
    if (verdict.refusal) {
      answered.emplace(std::move(*verdict.refusal), !head.is_done());
    } else if (streams_body(head.get())) {
      answered = co_await serve_streamed(link, head, verdict);
    } else {
      answered = co_await serve_buffered(link, head, verdict);
    }
    if (!answered) {
      ending = answered.error();
      break;
    }
    ending.body_left = answered->body_left;
    if (!co_await write_answer(link, *answered)) break;
  }
  co_await end_connection(link, ending);
}

#pragma GCC diagnostic pop

// Refuses a connection over a cap at the least cost: one small answer, if the socket takes it
// at once, and the close.
void refuse(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusyAnswer.data(), kBusyAnswer.size()), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// Ends a connection whose place a newcomer took, on the connection's own loop: a pending read
// is cancelled, and any later one finds the socket shut.
void end_displaced(std::shared_ptr<Place> place) {
  asio::post(place->loop, [place] {
    if (place->socket == nullptr) return;  // it ended by itself meanwhile
    boost::system::error_code ignored;
    place->socket->cancel(ignored);
    place->socket->shutdown(tcp::socket::shutdown_both, ignored);
  });
}

std::string peer_of(const tcp::socket& socket) {
  boost::system::error_code unknown;
  const auto remote = socket.remote_endpoint(unknown);
  return unknown ? std::string("-") : remote.address().to_string();
}

asio::awaitable<void> accept_loop(RunningServer::State& state, tcp::acceptor& acceptor) {
  asio::steady_timer backoff(acceptor.get_executor());
  while (true) {
    Worker& worker = *state.workers[state.next_worker++ % state.workers.size()];
    auto [error, accepted] = co_await acceptor.async_accept(worker.io, kUseAwaitable);
    if (error) {
      if (!acceptor.is_open()) co_return;
      ++state.counters.failed_accepts;
      // A failed accept ends no one else's connection.
      if (const auto delay = accept_retry_delay(std::error_code(error), state.config); delay.count() > 0) {
        backoff.expires_after(delay);
        (void)co_await backoff.async_wait(kUseAwaitable);
      }
      continue;
    }
    tcp::socket socket(std::move(accepted));
    auto admitted = admit(state.admission, peer_of(socket), worker.io.get_executor(), std::chrono::steady_clock::now());
    if (!admitted) {
      ++state.counters.refused_connections;
      refuse(socket);
      continue;
    }
    if (admitted->displaced) {
      ++state.counters.displaced_connections;
      end_displaced(std::move(admitted->displaced));
    }
    asio::co_spawn(worker.io, connection(std::move(socket), worker.app, state, std::move(admitted->ticket)),
                   asio::detached);
  }
}

// Every endpoint of `resolved`, bound and listening; the first error when none is. Nothing of a
// failed attempt is kept.
std::expected<void, std::error_code> bind_resolved(RunningServer::State& state, asio::io_context& io,
                                                   const tcp::resolver::results_type& resolved) {
  std::error_code first_error;
  for (const auto& entry : resolved) {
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

// Every endpoint the address resolves to, bound and listening; the first error when none is.
std::expected<void, std::error_code> bind_all(RunningServer::State& state, asio::io_context& io,
                                              const ServerConfig& config) {
  boost::system::error_code error;
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(config.address, std::to_string(config.port),
                                        tcp::resolver::passive, error);
  if (error) return std::unexpected(std::error_code(error));
  return bind_resolved(state, io, results);
}

kx_util::listen::Listener http_listener(const ServerConfig& config) {
  return {"kx_app_lib::server", "HTTP server", config.address + ":" + std::to_string(config.port)};
}

}  // namespace

// A named namespace: the coroutine's frame holds these.
namespace binding {

// The same as `bind_all` with the lookup off the loop: an address that does not resolve must not
// hold up the loop (nor the server's stop) for the resolver's time-outs once a second.
asio::awaitable<std::expected<void, std::error_code>> bind_all_later(RunningServer::State& state,
                                                                     asio::io_context& io) {
  tcp::resolver resolver(io);
  const auto resolved = co_await resolver.async_resolve(state.config.address, std::to_string(state.config.port),
                                                        tcp::resolver::passive, kUseAwaitable);
  if (std::get<0>(resolved)) co_return std::unexpected(std::error_code(std::get<0>(resolved)));
  co_return bind_resolved(state, io, std::get<1>(resolved));
}

// On the first worker's loop, after the first bind failed: binds again one interval apart until
// it can, then accepts as a server bound at its start does. `stop` ends it with the loop.
asio::awaitable<void> bind_again_then_accept(RunningServer::State& state, asio::io_context& io,
                                             kx_util::listen::BindFailures failures) {
  asio::steady_timer timer(io);
  const kx_util::listen::Pause pause = [&timer](std::chrono::milliseconds duration) -> asio::awaitable<bool> {
    timer.expires_after(duration);
    const auto waited = co_await timer.async_wait(kUseAwaitable);
    co_return !std::get<0>(waited);
  };
  const kx_util::listen::Attempt attempt = [&state, &io] { return bind_all_later(state, io); };
  const kx_util::listen::Now now = [] { return std::chrono::steady_clock::now(); };
  if (!co_await kx_util::listen::bind_again(std::move(failures), attempt, pause, now)) co_return;
  for (auto& acceptor : state.acceptors) asio::co_spawn(io, accept_loop(state, *acceptor), asio::detached);
}

}  // namespace binding

std::chrono::milliseconds accept_retry_delay(const std::error_code& error, const ServerConfig& config) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return {};
  const int code = error.value();
  const bool out_of_descriptors = code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
  return out_of_descriptors ? config.accept_backoff : std::chrono::milliseconds{};
}

RunningServer::RunningServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

RunningServer::~RunningServer() { stop(); }

std::expected<std::unique_ptr<RunningServer>, std::error_code> RunningServer::start(const AppFactory& factory,
                                                                                   const ServerConfig& config) {
  auto state = std::make_unique<State>(config);
  state->admission.caps = {config.max_connections, config.max_connections_per_peer};
  state->blocking = std::make_unique<asio::thread_pool>(std::max<std::size_t>(config.blocking_threads, 1));
  state->streamed = std::make_unique<asio::thread_pool>(std::max<std::size_t>(config.streamed_threads, 1));
  const std::size_t count = std::max<std::size_t>(config.threads, 1);
  for (std::size_t i = 0; i < count; ++i) state->workers.push_back(std::make_unique<Worker>());
  auto& first_loop = state->workers.front()->io;
  const auto listener = http_listener(config);
  const auto bound = bind_all(*state, first_loop, config);

  for (auto& worker : state->workers) {
    worker->app = factory(worker->io);
    worker->guard.emplace(worker->io.get_executor());
  }
  if (bound) {
    kx_util::listen::log_listening(listener);
    for (auto& acceptor : state->acceptors) asio::co_spawn(first_loop, accept_loop(*state, *acceptor), asio::detached);
  } else {
    // The port may be held for a moment only (an outgoing connection's local end): the server
    // starts all the same and binds again every second until it can.
    kx_util::listen::BindFailures failures{.listener = listener, .timing = config.bind_again};
    kx_util::listen::log_failure(failures, bound.error(), std::chrono::steady_clock::now());
    asio::co_spawn(first_loop, binding::bind_again_then_accept(*state, first_loop, std::move(failures)),
                   asio::detached);
  }
  for (auto& worker : state->workers) state->threads.emplace_back([io = &worker->io] { io->run(); });
  return std::unique_ptr<RunningServer>(new RunningServer(std::move(state)));
}

std::expected<std::unique_ptr<RunningServer>, std::error_code> RunningServer::start(std::shared_ptr<const App> app,
                                                                                   const ServerConfig& config) {
  return start([app = std::move(app)](asio::io_context&) { return app; }, config);
}

std::uint16_t RunningServer::port() const { return state_->port.load(); }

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
  state_->streamed->stop();
  state_->blocking->join();
  state_->streamed->join();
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

ServerCounters RunningServer::counters() const {
  ServerCounters counters;
  counters.open_connections = open_places(state_->admission);
  counters.refused_connections = state_->counters.refused_connections;
  counters.displaced_connections = state_->counters.displaced_connections;
  counters.failed_accepts = state_->counters.failed_accepts;
  counters.buffered_body_bytes = state_->budget.held();
  counters.refused_bodies = state_->counters.refused_bodies;
  counters.refused_streams = state_->counters.refused_streams;
  counters.timed_out = state_->counters.timed_out;
  return counters;
}

void RunningServer::wait() {
  std::unique_lock lock(state_->mutex);
  state_->stopped_changed.wait(lock, [this] { return state_->stopped; });
}

}  // namespace kx_app_lib::server::http
