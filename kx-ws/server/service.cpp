#include "kx-ws/server/service.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kx-core/kx-app-lib/jobs/memory_queue.h"
#include "kx-core/kx-app-lib/server/server.h"
#include "kx-core/kx-util/listen/bind_again.h"
#include "kx-ws/server/workers.h"
#include "kx-ws/session/ws_session.h"

namespace kx_ws::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Worker {
  asio::io_context loop{1};
  std::shared_ptr<kx_app_lib::jobs::MemoryJobQueue> queue;
  std::thread thread;
};

struct RunningService::State {
  asio::io_context main_loop{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> main_work;
  std::thread main_thread;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> worker_work;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<WsServer> server;
  std::shared_ptr<session::SessionLinks> links;
  // Set once the listener is bound, which may come from the main loop after the start.
  std::atomic<std::uint16_t> port{0};
  // While the listener waits to bind again: its pause, which the stop cuts short (main loop only).
  std::optional<asio::steady_timer> bind_pause;
  bool closing = false;  // main loop only
  std::promise<void> main_ended;
  std::future<void> main_done = main_ended.get_future();

  EdgeLimits limits;
  std::shared_ptr<ConnectionSlots> slots;
  std::atomic<std::uint64_t> failed_accepts{0};
  std::atomic<std::uint64_t> refused{0};

  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
  bool stopping = false;
};

namespace {

const std::shared_ptr<spdlog::logger>& service_log() {
  static const auto logger = spdlog::default_logger()->clone("kx_ws::server");
  return logger;
}

// Failures that say the process or the kernel is short of something, not that one client went
// away: the pending connection stays in the backlog, so an accept tried again at once fails again.
bool short_of_resources(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory;
}

// The socket's slot is held for as long as its connection is served.
asio::awaitable<void> serve_counted(std::shared_ptr<ConnectionSlots::Slot> slot, tcp::socket socket,
                                    std::shared_ptr<const session::SessionLinks> links,
                                    kx_app_lib::state::AppState app_state, kx_app_lib::jobs::JobQueueHandle jobs) {
  co_await session::serve_connection(std::move(socket), std::move(slot), std::move(links), std::move(app_state),
                                     std::move(jobs));
}

asio::awaitable<void> accept_loop(RunningService::State& state, kx_app_lib::state::AppState app_state) {
  asio::steady_timer backoff(state.main_loop);
  std::size_t next = 0;
  std::uint64_t failed_in_a_row = 0;
  for (;;) {
    auto& worker = *state.workers[next];
    boost::system::error_code ec;
    tcp::socket socket(worker.loop);
    try {
      std::tie(ec, socket) = co_await state.acceptor->async_accept(worker.loop, asio::as_tuple(asio::use_awaitable));
    } catch (const boost::system::system_error& error) {
      // Starting an accept can itself need a descriptor; it fails like the accept would.
      ec = error.code();
    }
    if (ec == asio::error::operation_aborted || !state.acceptor->is_open()) co_return;
    if (ec) {
      state.failed_accepts.fetch_add(1, std::memory_order_relaxed);
      if (!short_of_resources(ec)) continue;
      if (failed_in_a_row++ == 0) {
        service_log()->warn("accept failed: {}; trying again every {} ms", ec.message(),
                            state.limits.accept_backoff.count());
      }
      backoff.expires_after(state.limits.accept_backoff);
      co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (failed_in_a_row != 0) {
      service_log()->info("accepting again after {} failed accepts", failed_in_a_row);
      failed_in_a_row = 0;
    }
    next = (next + 1) % state.workers.size();
    boost::system::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    auto slot = peer_error ? nullptr : state.slots->try_take(peer.address(), worker.loop.get_executor());
    if (!slot) {
      // Closed before anything is read or written: the refusal costs one accept and one close.
      state.refused.fetch_add(1, std::memory_order_relaxed);
      service_log()->debug("connection from {} refused: at the connection cap, every place it may take joined",
                           peer.address().to_string());
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    asio::co_spawn(worker.loop,
                   serve_counted(std::move(slot), std::move(socket), state.links, app_state, worker.queue->handle()),
                   asio::detached);
  }
}

// The first address of `resolved` that binds, listening; the last error when none does. Nothing
// of a failed attempt is kept.
std::expected<std::unique_ptr<tcp::acceptor>, std::error_code> bind_first(asio::io_context& loop,
                                                                          const tcp::resolver::results_type& resolved) {
  std::error_code last = std::make_error_code(std::errc::address_not_available);
  for (const auto& entry : resolved) {
    auto acceptor = std::make_unique<tcp::acceptor>(loop);
    const tcp::endpoint endpoint = entry.endpoint();
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return acceptor;
    last = std::error_code(ec);
  }
  return std::unexpected(last);
}

// The first attempt, at the start, on the calling thread.
std::expected<std::unique_ptr<tcp::acceptor>, std::error_code> bind_now(asio::io_context& loop,
                                                                        const ServiceConfig& config) {
  tcp::resolver resolver(loop);
  boost::system::error_code ec;
  const auto resolved = resolver.resolve(config.address, std::to_string(config.port), tcp::resolver::passive, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return bind_first(loop, resolved);
}

kx_util::listen::Listener ws_listener(const ServiceConfig& config) {
  return {"kx_ws::server", "WebSocket server", config.address + ":" + std::to_string(config.port)};
}

// From now on the listener is the bound one and its sessions know its port; the accept loop starts.
void open_door(RunningService::State& state, std::unique_ptr<tcp::acceptor> acceptor, session::SessionLinks links,
               kx_app_lib::state::AppState app_state) {
  state.acceptor = std::move(acceptor);
  state.port = state.acceptor->local_endpoint().port();
  links.port = state.port;
  state.links = std::make_shared<session::SessionLinks>(std::move(links));
  asio::co_spawn(state.main_loop, accept_loop(state, std::move(app_state)), asio::detached);
}

}  // namespace

// A named namespace: the coroutine's frame holds these.
namespace binding {

// On the main loop, after the first bind failed: binds again one interval apart (the lookup off
// the loop) until it can, then opens the door; the stop cuts the pause short and ends it.
asio::awaitable<void> bind_again_then_accept(RunningService::State& state, session::SessionLinks links,
                                             kx_app_lib::state::AppState app_state, ServiceConfig config,
                                             kx_util::listen::BindFailures failures) {
  std::unique_ptr<tcp::acceptor> bound;
  const kx_util::listen::Pause pause = [&state](std::chrono::milliseconds duration) -> asio::awaitable<bool> {
    if (state.closing) co_return false;
    state.bind_pause.emplace(state.main_loop, duration);
    const auto waited = co_await state.bind_pause->async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !std::get<0>(waited) && !state.closing;
  };
  const kx_util::listen::Attempt attempt = [&]() -> asio::awaitable<std::expected<void, std::error_code>> {
    tcp::resolver resolver(state.main_loop);
    const auto resolved = co_await resolver.async_resolve(config.address, std::to_string(config.port),
                                                          tcp::resolver::passive, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(resolved)) co_return std::unexpected(std::error_code(std::get<0>(resolved)));
    auto acceptor = bind_first(state.main_loop, std::get<1>(resolved));
    if (!acceptor) co_return std::unexpected(acceptor.error());
    bound = std::move(*acceptor);
    co_return std::expected<void, std::error_code>{};
  };
  const kx_util::listen::Now now = [] { return std::chrono::steady_clock::now(); };
  if (!co_await kx_util::listen::bind_again(std::move(failures), attempt, pause, now)) co_return;
  if (state.closing) co_return;
  open_door(state, std::move(bound), std::move(links), std::move(app_state));
}

}  // namespace binding

namespace {

template <class F>
auto on_main_loop(RunningService::State& state, F f) {
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  asio::post(state.main_loop, std::move(task));
  return result.get();
}

}  // namespace

RunningService::RunningService(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<RunningService>, std::error_code> RunningService::start(kx_app_lib::state::AppState state,
                                                                                     ServiceConfig config) {
  auto inner = std::make_unique<State>();
  auto& s = *inner;
  const auto listener = ws_listener(config);
  auto bound = bind_now(s.main_loop, config);

  s.server = std::make_unique<WsServer>(s.main_loop.get_executor(), config.intervals);
  // The port is the bound one's, filled in when the door opens.
  session::SessionLinks links{s.main_loop.get_executor(), s.server.get(), config.key, config.db,
                              config.limits.upgrade_deadline, config.limits.idle_timeout, config.own, 0};
  s.limits = config.limits;
  s.slots = ConnectionSlots::create(config.limits.caps);

  const auto job_config = kx_app_lib::server::worker_job_config(
      std::vector<kx_app_lib::server::JobConfigurator>(config.jobs.begin(), config.jobs.end()));
  const auto workers = server::worker_count(config.workers, usable_cpu_count());
  for (std::size_t i = 0; i < workers; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->queue = std::make_shared<kx_app_lib::jobs::MemoryJobQueue>(
        job_config, kx_app_lib::jobs::JobState::create("JobState", config.db));
    worker->queue->start();
    // A loop makes its descriptors (epoll, its wake-up) with its first socket: made here, while
    // there are descriptors, an accept that finds none left fails alone instead of with them.
    { const tcp::socket prepared(worker->loop); }
    s.worker_work.push_back(asio::make_work_guard(worker->loop));
    s.workers.push_back(std::move(worker));
  }
  for (auto& worker : s.workers) worker->thread = std::thread([&loop = worker->loop] { loop.run(); });

  s.main_work.emplace(asio::make_work_guard(s.main_loop));
  if (bound) {
    kx_util::listen::log_listening(listener);
    open_door(s, std::move(*bound), std::move(links), std::move(state));
  } else {
    // The port may be held for a moment only (an outgoing connection's local end): the service
    // runs all the same and binds again every second until it can.
    kx_util::listen::BindFailures failures{.listener = listener, .timing = config.limits.bind_again};
    kx_util::listen::log_failure(failures, bound.error(), std::chrono::steady_clock::now());
    asio::co_spawn(s.main_loop,
                   binding::bind_again_then_accept(s, std::move(links), std::move(state), config, std::move(failures)),
                   asio::detached);
  }
  s.main_thread = std::thread([&s] {
    s.main_loop.run();
    s.main_ended.set_value();
  });
  return std::unique_ptr<RunningService>(new RunningService(std::move(inner)));
}

RunningService::~RunningService() { stop(); }

std::uint16_t RunningService::port() const { return state_->port.load(); }

void RunningService::stop() {
  auto& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    if (s.stopping) {
      s.stopped_cv.wait(lock, [&] { return s.stopped; });
      return;
    }
    s.stopping = true;
  }
  // Sessions end with their workers' loops; nothing of theirs runs after this.
  for (auto& worker : s.workers) worker->loop.stop();
  for (auto& worker : s.workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  // The push tasks wait on the bus, which would otherwise keep their frames (and the state) alive:
  // they are stopped and given up to a second to finish before the main loop is stopped.
  asio::post(s.main_loop, [&s] {
    s.closing = true;
    if (s.bind_pause) s.bind_pause->cancel();
    boost::system::error_code ignored;
    if (s.acceptor) s.acceptor->close(ignored);
    s.server->stop_all_tasks();
  });
  s.main_work.reset();
  if (s.main_done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) s.main_loop.stop();
  if (s.main_thread.joinable()) s.main_thread.join();
  // Dropping the pending session frames may touch the rooms: the rooms go last.
  for (auto& worker : s.workers) {
    worker->queue.reset();
  }
  s.worker_work.clear();
  s.workers.clear();
  s.main_work.reset();
  s.server.reset();
  {
    std::lock_guard lock(s.mutex);
    s.stopped = true;
  }
  s.stopped_cv.notify_all();
}

void RunningService::wait() {
  std::unique_lock lock(state_->mutex);
  state_->stopped_cv.wait(lock, [&] { return state_->stopped; });
}

std::size_t RunningService::worker_count() const { return state_->workers.size(); }
std::uint64_t RunningService::failed_accepts() const { return state_->failed_accepts.load(); }
std::uint64_t RunningService::refused_connections() const { return state_->refused.load(); }
std::size_t RunningService::open_connections() const { return state_->slots->open(); }
std::uint64_t RunningService::displaced_connections() const { return state_->slots->displaced(); }

std::vector<common::types::user::UserId> RunningService::rooms() const {
  return on_main_loop(*state_, [this] { return state_->server->list_rooms(); });
}
std::size_t RunningService::session_count(common::types::user::UserId room) const {
  return on_main_loop(*state_, [this, room] { return state_->server->session_count(room); });
}
bool RunningService::has_tasks(common::types::user::UserId room) const {
  return on_main_loop(*state_, [this, room] { return state_->server->has_tasks(room); });
}

Server Server::register_state(kx_app_lib::state::AppState app_state) && {
  state = std::move(app_state);
  return std::move(*this);
}
Server Server::register_jobs(JobConfigurator configure) && {
  jobs.push_back(std::move(configure));
  return std::move(*this);
}

std::expected<std::unique_ptr<RunningService>, ServiceError> Server::run(
    std::optional<kx_app_lib::server::session::SealingKey> key,
    std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own) && {
  if (!state) return std::unexpected(ServiceError{ServiceError::Kind::MissingState, "Missing AppState"});
  const auto settings = state->settings();
  auto db = kx_db::Pool::open_url(settings->database_url());
  if (!db) {
    return std::unexpected(
        ServiceError{ServiceError::Kind::Database, "Unable to connect to database! " + kx_db::to_string(db.error())});
  }
  ServiceConfig config{settings->servers.ws.ip,
                       settings->servers.ws.port,
                       0,
                       Intervals{std::chrono::milliseconds(settings->settings.ws.live_interval_ms),
                                 std::chrono::milliseconds(settings->settings.ws.recordable_interval_ms)},
                       key,
                       std::move(*db),
                       std::move(jobs),
                       EdgeLimits{},
                       own ? std::move(own)
                           : std::make_shared<const kx_app_lib::server::host::OwnOrigin>(
                                 kx_app_lib::server::host::machine_names(settings->deployment.hub_names),
                                 settings->servers.http.port)};
  auto running = RunningService::start(*state, std::move(config));
  if (!running) {
    return std::unexpected(ServiceError{ServiceError::Kind::Bind,
                                        "Unable to bind " + settings->ws_bind_to() + ": " + running.error().message()});
  }
  return std::move(*running);
}

}  // namespace kx_ws::server
