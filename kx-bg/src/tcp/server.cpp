#include "kx-bg/src/tcp/server.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/kept_wait.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-core/kx-util/listen/bind_again.h"
#include "kx-bg/src/runtime/spawn.h"
#include "kx-core/kx-app-lib/state/recipe/client_check.h"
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

// The listener as a source of the accept loop: ready once the listener reported a pending
// connection; a take is one accept without blocking, the new connection bound to a strand of its
// own. After an accept that failed for want of descriptors or memory, the source pauses for the
// backoff before it tries again, instead of retrying a connection that stays pending.
struct Accepted {
  boost::system::error_code error;
  tcp::socket socket;
};

bool out_of_resources(const boost::system::error_code& error) {
  const int code = error.value();
  return error.category() == boost::system::system_category() &&
         (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

}  // namespace

// A named namespace: the source lives in the accept loop's coroutine frame.
namespace accepting {

class Acceptable {
 public:
  Acceptable(tcp::acceptor& listener, asio::any_io_executor executor, std::chrono::milliseconds backoff)
      : listener_(&listener), executor_(std::move(executor)), backoff_(backoff), pause_timer_(listener.get_executor()) {}
  ~Acceptable() { pause_timer_.cancel(); }

  asio::awaitable<bool> ready() {
    if (paused_) {
      if (!co_await pause_.ready([timer = &pause_timer_](auto handler) { timer->async_wait(std::move(handler)); })) {
        co_return false;
      }
      if (!pause_.fired()) co_return true;  // a stale ring: the next pass waits again
      pause_.clear();
      paused_ = false;
      pending_.set();  // the connection that could not be taken is still there
      co_return true;
    }
    co_return co_await pending_.ready([listener = listener_](auto handler) {
      listener->async_wait(tcp::acceptor::wait_read, std::move(handler));
    });
  }

  std::optional<Accepted> try_take() {
    if (paused_ || !pending_.fired()) return std::nullopt;
    boost::system::error_code error;
    const asio::any_io_executor strand = asio::make_strand(executor_);
    tcp::socket socket = listener_->accept(strand, error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      pending_.clear();
      return std::nullopt;
    }
    if (out_of_resources(error)) {
      pending_.clear();
      paused_ = true;
      pause_timer_.expires_after(backoff_);
    }
    return Accepted{error, std::move(socket)};
  }

 private:
  tcp::acceptor* listener_;
  asio::any_io_executor executor_;
  std::chrono::milliseconds backoff_;
  asio::steady_timer pause_timer_;
  runtime::KeptWait pending_;
  runtime::KeptWait pause_;
  bool paused_ = false;
};

// Counts a client task as open for as long as its frame lives.
class OpenClient {
 public:
  explicit OpenClient(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) {}
  OpenClient(const OpenClient&) = delete;
  OpenClient& operator=(const OpenClient&) = delete;
  ~OpenClient() { open_->fetch_sub(1); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> open_;
};

asio::awaitable<void> counted(asio::awaitable<void> client, std::shared_ptr<std::atomic<std::size_t>> open) {
  const OpenClient counted_as_open(std::move(open));
  co_await std::move(client);
}

// The connection check, run on the checker's thread. A check that fails to run admits nobody.
asio::awaitable<bool> judged(const RecipeConnectionCheck* admit, kx_events::events::messages::SocketAddress peer,
                             kx_events::events::messages::SocketAddress hub_end) {
  try {
    co_return *admit && (*admit)(peer, hub_end);
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace accepting

namespace {

bool accept_loop_wants(const kx_events::events::GlobalEvent& event) {
  return event.is<kx_events::events::GlobalEvent::Shutdown>();
}

std::string application_version(const kx_app_lib::state::AppState& state) {
  const auto info = state.status().get_build_info();
  return info ? info->git_version : std::string();
}

asio::awaitable<void> accept_loop(Server server, kx_events::events::GlobalChannels bus,
                                  asio::any_io_executor executor) {
  log::info(log::target::tcp_server, "Socket server thread started...");
  const std::string version = application_version(server.state);
  boost::system::error_code ignored;
  server.listener.non_blocking(true, ignored);

  runtime::Fair policy;
  accepting::Acceptable acceptable(server.listener, executor, server.limits.accept_backoff);
  // The loop acts on the Shutdown alone; every other event would only wake it.
  bus.receiver.set_filter(&accept_loop_wants);
  runtime::BusSource<kx_events::events::GlobalEvent> events(bus.receiver);
  auto open_clients = std::make_shared<std::atomic<std::size_t>>(0);
  // One thread: connections are judged one at a time (see Server::admit).
  asio::thread_pool checker(1);
  bool refusing = false;
  bool refusing_strangers = false;
  bool starved = false;
  for (;;) {
    auto picked = co_await runtime::select(policy, acceptable, events);
    if (picked.index() == 0) {
      auto& accepted = std::get<0>(picked);
      if (accepted.error) {
        // Out of descriptors: said once until an accept succeeds again; the source pauses before
        // each new try.
        if (out_of_resources(accepted.error) && !starved) {
          log::warn(log::target::tcp_server, "Accepting a client failed: {}; trying again every {} ms",
                    accepted.error.message(), server.limits.accept_backoff.count());
          starved = true;
        }
        continue;  // otherwise the client gave up before it was taken
      }
      starved = false;
      if (open_clients->load() >= server.limits.max_clients) {
        // Closed before anything is spent on it; logged once until a place is free again.
        if (!refusing) {
          log::warn(log::target::tcp_server, "Refusing clients: {} are connected already", server.limits.max_clients);
        }
        refusing = true;
        accepted.socket.close(ignored);
        continue;
      }
      refusing = false;
      const auto endpoint = accepted.socket.remote_endpoint(ignored);
      if (ignored) continue;
      const auto own_end = accepted.socket.local_endpoint(ignored);
      if (ignored) continue;
      auto peer = socket_address(endpoint);
      const bool admitted = co_await asio::co_spawn(
          checker, accepting::judged(&server.admit, peer, socket_address(own_end)), asio::use_awaitable);
      if (!admitted) {
        // Said once until a client is admitted again: a flood would otherwise fill the log.
        if (!refusing_strangers) {
          log::warn(log::target::tcp_server, "Refusing a client that is not a recipe process of this hub: {}",
                    kx_events::events::messages::to_string(peer));
        }
        refusing_strangers = true;
        // Reset rather than closed in order: nothing of it stays behind, not even in TIME_WAIT,
        // where each would lengthen the socket tables every later check reads.
        accepted.socket.set_option(asio::socket_base::linger(true, 0), ignored);
        accepted.socket.close(ignored);
        continue;
      }
      refusing_strangers = false;
      log::info(log::target::tcp_server, "Client connected: {}", kx_events::events::messages::to_string(peer));
      const auto strand = accepted.socket.get_executor();
      open_clients->fetch_add(1);
      // Copying the bus handle subscribes the client's own receiver now.
      runtime::spawn(strand, "TCP client",
                     accepting::counted(handle_client(std::move(accepted.socket), std::move(peer), bus, version,
                                                      server.check, server.limits.registration_deadline),
                                        open_clients));
      continue;
    }
    const auto& received = std::get<1>(picked);
    if (received && (*received)->is<kx_events::events::GlobalEvent::Shutdown>()) {
      log::info(log::target::tcp_server, "Socket server thread exiting...");
      server.listener.close(ignored);
      co_return;
    }
    // A lag is no reason to stop; a closed bus can bring nothing more.
    if (!received && received.error().status != kx_events::broadcast::RecvStatus::Lagged) co_return;
  }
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

RecipeConnectionCheck spawned_recipe_connection_check(kx_app_lib::state::AppState state) {
  return [state = std::move(state)](const kx_events::events::messages::SocketAddress& peer,
                                    const kx_events::events::messages::SocketAddress& hub_end) {
    return kx_app_lib::state::recipe::admit_recipe_connection(state, peer, hub_end).has_value();
  };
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
      auto check = spawned_recipe_check(state);
      auto admit = spawned_recipe_connection_check(state);
      co_return Server{std::move(*bound), std::move(state), std::move(check), std::move(admit)};
    }
    last = bound.error();
  }
  co_return std::unexpected(last);
}

asio::awaitable<void> Server::run(Server server, kx_events::events::GlobalChannels bus) {
  // Client tasks get strands of their own on the runtime's executor, not nested in this loop's.
  auto executor = co_await asio::this_coro::executor;
  co_await asio::co_spawn(asio::make_strand(executor), accept_loop(std::move(server), std::move(bus), executor),
                          asio::use_awaitable);
}

kx_util::listen::Listener recipe_listener(const kx_app_lib::state::AppState& state) {
  return {std::string(log::target::tcp_server), "TCP Socket", state.settings()->tcp_bind_to()};
}

namespace rebinding {

// Runs on the loop's strand: `select` races the bus against the pause's tick there.
asio::awaitable<void> bind_then_accept(kx_app_lib::state::AppState state, kx_events::events::GlobalChannels bus,
                                       std::shared_ptr<runtime::Clock> clock, kx_util::listen::BindFailures failures,
                                       asio::any_io_executor executor) {
  // Only a Shutdown concerns a listener that waits to bind; anything else would only wake it.
  bus.receiver.set_filter(&accept_loop_wants);
  runtime::BusSource<kx_events::events::GlobalEvent> events(bus.receiver);
  runtime::Precedence shutdown_first;
  std::optional<Server> bound;

  const kx_util::listen::Pause pause = [&](std::chrono::milliseconds duration) -> asio::awaitable<bool> {
    runtime::Interval tick(*clock, duration);
    tick.reset();
    for (;;) {
      auto picked = co_await runtime::select(shutdown_first, events, tick);
      if (picked.index() == 1) co_return true;
      const auto& received = std::get<0>(picked);
      if (received && (*received)->is<kx_events::events::GlobalEvent::Shutdown>()) co_return false;
      // A closed bus can bring no Shutdown any more, and the runtime has ended with it.
      if (!received && received.error().status != kx_events::broadcast::RecvStatus::Lagged) co_return false;
    }
  };
  const kx_util::listen::Attempt attempt = [&]() -> asio::awaitable<std::expected<void, std::error_code>> {
    auto created = co_await Server::create(state);
    if (!created) co_return std::unexpected(created.error());
    bound.emplace(std::move(*created));
    co_return std::expected<void, std::error_code>{};
  };
  // Named, not a temporary of the co_await's expression: GCC 12 destroys such a lambda twice.
  const kx_util::listen::Now now = [clock] { return clock->now(); };
  if (!co_await kx_util::listen::bind_again(std::move(failures), attempt, pause, now)) {
    log::info(log::target::tcp_server, "Socket server thread exiting...");
    co_return;
  }
  co_await accept_loop(std::move(*bound), std::move(bus), std::move(executor));
}

}  // namespace rebinding

asio::awaitable<void> Server::run_once_bound(kx_app_lib::state::AppState state, kx_events::events::GlobalChannels bus,
                                             std::shared_ptr<runtime::Clock> clock,
                                             kx_util::listen::BindFailures failures) {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::co_spawn(
      asio::make_strand(executor),
      rebinding::bind_then_accept(std::move(state), std::move(bus), std::move(clock), std::move(failures), executor),
      asio::use_awaitable);
}

}  // namespace kx_bg::tcp::server
