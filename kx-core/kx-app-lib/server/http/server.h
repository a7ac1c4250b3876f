#pragma once
// The HTTP server: a listener on the configured address and worker threads that read requests
// (bodies up to 8,000,000 bytes; a longer one is answered 413 before any handler runs) and answer
// each through `serve`. Connections are kept alive as HTTP/1.1 asks. The server handles no signals:
// whoever owns it stops it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "kx-core/kx-app-lib/server/http/app.h"

namespace kx_app_lib::server::http {

struct ServerConfig {
  std::string address = "127.0.0.1";
  std::uint16_t port = 5000;  // 0: an ephemeral port, see RunningServer::port
  std::size_t threads = 4;
};

class RunningServer {
 public:
  // Binds (backlog 8192) and starts the worker threads; the bind's error when it fails.
  static std::expected<std::unique_ptr<RunningServer>, std::error_code> start(std::shared_ptr<const App> app,
                                                                             const ServerConfig& config);
  ~RunningServer();  // stops
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  std::uint16_t port() const;
  // Closes the listener and every connection at once (requests in progress are not waited for),
  // then joins the worker threads. Safe to call more than once.
  void stop();

  struct State;

 private:
  explicit RunningServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kx_app_lib::server::http
