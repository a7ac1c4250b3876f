#pragma once
// The HTTP server: a listener on the configured address and worker threads that read requests
// and answer each through `serve`. Bodies are read whole, up to 8,000,000 bytes (a longer one is
// answered 413 before any handler runs), except multipart bodies (not compressed): those are
// streamed to the handler as they arrive (`Exchange::streamed_body`), and its readers set the
// limits. A streamed body the handler leaves unread, or that stalls for a minute, ends the
// connection after the answer. Connections are kept alive as HTTP/1.1 asks. The server handles no
// signals: whoever owns it stops it.
//
// Handlers block: they hash passwords, wait for the database and run host commands (pip may take
// minutes). `serve` therefore runs on a blocking pool shared by the workers, and the worker's
// event loop goes on reading and writing other connections meanwhile.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "kx-core/kx-app-lib/server/http/app.h"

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
  // Requests answered at the same time; more wait for a free thread.
  std::size_t blocking_threads = 16;
};

class RunningServer {
 public:
  // Binds (backlog 8192), builds each worker's application with `factory` and starts one thread
  // per worker, each with its own event loop; accepted connections go to the workers in turn.
  // The bind's error when no address can be bound.
  static std::expected<std::unique_ptr<RunningServer>, std::error_code> start(const AppFactory& factory,
                                                                             const ServerConfig& config);
  // Every worker shares one application.
  static std::expected<std::unique_ptr<RunningServer>, std::error_code> start(std::shared_ptr<const App> app,
                                                                             const ServerConfig& config);
  ~RunningServer();  // stops
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  std::uint16_t port() const;
  // Closes the listener and every connection at once, joins the worker threads, then waits for
  // the handlers still running on the blocking pool (they refer to their connections' requests). Safe to call more than once and from several threads; every
  // call returns once the server has stopped. Never call it from a worker thread.
  void stop();
  // Blocks until the server has stopped (by `stop` from another thread).
  void wait();

  struct State;

 private:
  explicit RunningServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kx_app_lib::server::http
