#pragma once

// What a listener that cannot bind says, and when (the rule of bind_again.h, kept free of Asio
// so that the servers' configuration headers can name its timing).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

namespace kx_util::listen {

using Instant = std::chrono::steady_clock::time_point;

struct Listener {
  std::string logger;   // the log target: the service's module path
  std::string name;     // "TCP Socket", "HTTP server", "WebSocket server"
  std::string address;  // as configured, "127.0.0.1:59000"
};

struct BindTiming {
  // Between two attempts: a port held by an outgoing connection is usually free within seconds,
  // and one bind a second costs nothing.
  std::chrono::milliseconds interval{std::chrono::seconds(1)};
  // At most one "still cannot" line this often: a port held for good must not fill the log.
  std::chrono::milliseconds reminder{std::chrono::minutes(1)};
};

// One listener's failed attempts, as far as its log needs them.
struct BindFailures {
  Listener listener{};
  BindTiming timing{};
  std::size_t count = 0;
  std::optional<Instant> last_logged{};
};

// "<name> listening on: <address>", at info level.
void log_listening(const Listener& listener);

// Counts a failed attempt and logs it when the rule says so: the first at error level with the
// error and the address, a later one at warning level when the last line is a reminder period
// old. Whether it logged.
bool log_failure(BindFailures& failures, const std::error_code& error, Instant now);

}  // namespace kx_util::listen
