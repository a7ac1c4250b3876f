#pragma once
// The HTTP server: a listener on the configured address and worker threads that read requests
// and answer each through `serve`. The head of a request with a body is checked first (see
// head_check.h: Host, CORS, route or static path, the largest body it takes and the route's
// guard), and a request it refuses is answered before any of its body is read (nor "100
// Continue" sent). Bodies are read whole, up to the route's
// limit and at most 8,000,000 bytes (a longer one is answered 413 before any handler runs),
// except multipart bodies (not compressed): those are streamed to the handler as they arrive
// (`Exchange::streamed_body`), within the route's limit, and its readers set the rest. Nothing of a streamed body is read (nor "100 Continue" sent) before the handler asks
// for it, so a handler may answer from the head alone; a body it leaves unread ends the
// connection after the answer. Connections are kept alive as HTTP/1.1 asks. The server handles no
// signals: whoever owns it stops it.
//
// A client that does not finish holds little, and not for long (`ServerConfig`): deadlines for
// the head, between the pieces of a body and for a whole body or answer, and for an idle kept-alive
// connection; caps on open connections (all, and per peer address); one budget for what all
// buffered bodies hold while they arrive, of which one address and one user each hold at most a
// share; a share of the streamed threads for each user and address. At a connection cap the
// newcomer takes the place of the connection that has waited longest on its client (for a
// request, the rest of its head, or a buffered body before its handler runs; counted from the last
// byte received), which is closed; only when every place is busy (its head being decided, its
// handler running, its answer being written, or its streamed body being read, since that body's
// handler runs while it comes) is it answered 503 and closed, as is a body over the budget or a
// stream that finds no thread in time. A head the parser refuses, or whose body's length cannot be
// trusted (a Transfer-Encoding that does not end in "chunked", or beside a Content-Length, or in
// HTTP/1.0), is answered 400 (431 for a head too large) and the connection closed.
//
// Handlers block: they hash passwords, wait for the database and run host commands (pip may take
// minutes). `serve` therefore runs on a blocking pool shared by the workers, and the worker's
// event loop goes on reading and writing other connections meanwhile. Streamed bodies have a
// smaller pool of their own, and routes marked `router::Blocking::No` run on the worker's loop.
// The head check of a request with a body may read the database (the guard's account data) and
// runs on the blocking pool; a request without a body goes straight to `serve`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-util/listen/bind_log.h"

namespace boost::asio {
class io_context;
}

namespace kx_app_lib::server::http {

// Builds the application of one worker thread; the worker's own event loop is given so that what
// the application runs in the background (its job queue) runs on that thread.
using AppFactory = std::function<std::shared_ptr<const App>(boost::asio::io_context& worker_loop)>;

struct ServerConfig {
  // An IP literal or a host name: every address it resolves to is bound, and the start succeeds
  // when at least one of them can be.
  std::string address = "127.0.0.1";
  std::uint16_t port = 5000;  // 0: an ephemeral port, see RunningServer::port
  std::size_t threads = 4;
  // Requests answered at the same time; more wait for a free thread. Routes marked as not
  // blocking run on the connection's own thread instead and take none of these.
  std::size_t blocking_threads = 16;
  // Handlers of streamed (multipart) bodies run on a pool of their own: they wait for each piece
  // of an upload from the network, and a few slow uploads must not take the threads every other
  // route needs. More wait, their bodies unread, for a free one. Eight, so that with a share of two
  // for each user and each address it takes four accounts on four addresses to hold them all; an
  // idle thread costs little (its stack is reserved, not resident) and each upload at most the
  // pipe's megabyte of pieces on top of what its handler holds.
  std::size_t streamed_threads = 8;

  // A new connection's first request head must be whole within this; a kept-alive connection's
  // next head too, counted from its first byte. A browser sends a head in one packet; ten seconds
  // leave room for a congested radio link, yet free a half-sent head quickly.
  std::chrono::milliseconds header_timeout{10'000};
  // A kept-alive connection that starts no new request within this is closed. Browsers reuse a
  // connection within a second or two while a page works, and open a new one cheaply after.
  std::chrono::milliseconds keep_alive_timeout{20'000};
  // A body that sends nothing for this long has stalled: it is answered 408 and the connection
  // closed.
  std::chrono::milliseconds body_idle_timeout{15'000};
  // A body must arrive at least this fast on average: its whole deadline is
  // `body_time_floor` + its length / this rate. 32 kB/s is a poor radio link; the largest buffered
  // body (8,000,000 bytes) then has about 4 minutes 20 seconds. The floor holds all along, not
  // only at the end: at any moment a body being read must have brought what this rate brings in
  // the time since its reading began less `body_time_floor`, so that announcing a huge length
  // buys a slow client no time. A body that falls below it is answered 408 and the connection
  // closed.
  std::size_t body_min_bytes_per_second = 32 * 1024;
  std::chrono::milliseconds body_time_floor{10'000};

  // Open connections, all peers together. Below the process's default descriptor limit (1024)
  // with room for the WebSocket server, the database and the devices, so the HTTP door alone
  // never runs the process out of descriptors. A newcomer beyond it displaces the connection
  // that has waited longest; when every one is busy it is refused at once (a 503 and a close).
  std::size_t max_connections = 512;
  // Open connections of one peer address. A browser opens 6 per host, but a reverse proxy on the
  // hub's own machine brings every client from one address: half the server's cap leaves that
  // working, yet one address can never take every place. A newcomer beyond it displaces its own
  // address's longest-waiting connection, never another address's.
  std::size_t max_connections_per_peer = 256;
  // What every buffered (not streamed) body being read may hold together. Four bodies of the
  // largest size at once, whatever the number of clients; a body that needs more than is left is
  // refused with 503 and its connection closed, and stalled bodies free their share at their
  // deadlines.
  std::size_t buffered_body_budget = 32 * 1000 * 1000;
  // What the buffered bodies of one peer address may hold of that budget: a quarter, one body of
  // the largest size, so that one client (or one address's clients) leaves three quarters to the
  // others. A body that would take its address past it is refused like one over the budget.
  // Bodies of the routes that take only small ones (login, registration, resets) count against
  // this share but are never refused for the whole budget: the connection cap bounds them.
  std::size_t buffered_body_budget_per_peer = 8 * 1000 * 1000;
  // What the buffered bodies of one session's user may hold of that budget, from however many
  // addresses: a quarter too, so that one account spread over four addresses leaves three
  // quarters to the other users. Bodies sent without a session count against their address's
  // share alone.
  std::size_t buffered_body_budget_per_user = 8 * 1000 * 1000;
  // Of the streamed threads, what one session's user and one peer address may hold: a quarter
  // each, so that two accounts (or two addresses) leave half of the places to the others, the
  // administrator among them. A streamed request over its share waits for a place, holding no
  // thread, at most `header_timeout`; then it is answered 503.
  std::size_t streamed_threads_per_user = 2;
  std::size_t streamed_threads_per_peer = 2;
  // How long the accept loop waits when the process has no descriptor left (EMFILE, ENFILE):
  // retrying at once would only spin; the connections that end meanwhile give some back.
  std::chrono::milliseconds accept_backoff{100};
  // A listener that cannot bind at the start binds again this often, and says so in the log at
  // most once a reminder period (kx-core/kx-util/listen/bind_again.h).
  kx_util::listen::BindTiming bind_again{};
};

// What the server has done, for tests and diagnostics.
struct ServerCounters {
  std::size_t open_connections = 0;
  std::size_t refused_connections = 0;    // over a connection cap, every place busy
  std::size_t displaced_connections = 0;  // closed to make room for a newcomer at a cap
  std::size_t failed_accepts = 0;       // accept failed (no descriptor left, say)
  std::size_t buffered_body_bytes = 0;  // held now by buffered bodies being read
  std::size_t refused_bodies = 0;       // over the buffered body budget (or the address's or user's share)
  std::size_t refused_streams = 0;      // found no streamed thread in time
  std::size_t timed_out = 0;            // connections closed by a deadline
};

// How long the accept loop waits after a failed accept: the back-off when the process has no
// descriptor (or kernel memory) left, since the waiting connection stays ready and an immediate
// retry only spins; nothing for a failure of that one connection (it was aborted, say).
std::chrono::milliseconds accept_retry_delay(const std::error_code& error, const ServerConfig& config);

class RunningServer {
 public:
  // Binds (backlog 8192), builds each worker's application with `factory` and starts one thread
  // per worker, each with its own event loop; accepted connections go to the workers in turn.
  // An address that cannot be bound yet (a port held for a moment by an outgoing connection, a
  // name that does not resolve) fails nothing: the server runs and binds again every
  // `bind_again.interval` until it can (`port` is 0 meanwhile) or it is stopped; the log says the
  // first failure, a reminder at most once a minute and "HTTP server listening on: " once bound.
  static std::expected<std::unique_ptr<RunningServer>, std::error_code> start(const AppFactory& factory,
                                                                             const ServerConfig& config);
  // Every worker shares one application.
  static std::expected<std::unique_ptr<RunningServer>, std::error_code> start(std::shared_ptr<const App> app,
                                                                             const ServerConfig& config);
  ~RunningServer();  // stops
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // The bound port; 0 while the server has not bound yet.
  std::uint16_t port() const;
  // Closes the listener and every connection at once, joins the worker threads, then waits for
  // the handlers still running on the blocking pool (they refer to their connections' requests). Safe to call more than once and from several threads; every
  // call returns once the server has stopped. Never call it from a worker thread.
  void stop();
  // Blocks until the server has stopped (by `stop` from another thread).
  void wait();
  ServerCounters counters() const;

  struct State;

 private:
  explicit RunningServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kx_app_lib::server::http
