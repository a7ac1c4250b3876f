// The WebSocket service under one busy room: a user with simulated devices (4, a small lab, or
// 254, every id taken) that record every 100 ms, ten sessions joined to that user's room, both push
// intervals at 100 ms. Reports the service's CPU time per wall second (the whole process's CPU time
// less that of the threads this benchmark adds: the simulation driver, the clients' reader and the
// benchmark's own thread), how often the service's threads were woken (their voluntary context
// switches per second) and how many sessions the service closed.
//
// The measured window defaults to 10 s; KX_WS_BENCH_SECONDS sets another.

#include <pthread.h>
#include <unistd.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include "kx-core/common/interface/message.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/create.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-events/events/global_event.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-types/recordable/update.h"
#include "kx-ws/server/service.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace session = kx_app_lib::server::session;
using tcp = asio::ip::tcp;
using common::types::user::UserId;
using namespace std::chrono_literals;

// Both the count of sessions joined and the divisor of the per-session counters below.
constexpr int kSessions = 10;
// The simulation tick and both push intervals.
constexpr auto kPeriod = 100ms;

std::chrono::seconds measured_window() {
  if (const char* text = ::getenv("KX_WS_BENCH_SECONDS")) {
    // Text that does not parse gives 0, and zero or negative values fall back to the default.
    const long seconds = std::strtol(text, nullptr, 10);
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
  return 10s;
}

// Reads any POSIX CPU clock as seconds; the return value of clock_gettime is not checked, so a
// failed read gives 0.
double cpu_seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  // For example tv_sec 3 and tv_nsec 250'000'000 give 3.25.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Voluntary context switches of every thread of this process but `skipped`: how often the
// service's threads went to sleep and were woken.
std::uint64_t wakeups_except(const std::vector<pid_t>& skipped) {
  std::uint64_t total = 0;
  // Each entry under /proc/self/task is named by a thread id.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const auto tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
    if (std::find(skipped.begin(), skipped.end(), tid) != skipped.end()) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // The value starts after the 24-character label "voluntary_ctxt_switches:"; strtoull skips
      // the whitespace that follows it.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::strtoull(line.c_str() + 24, nullptr, 10);
    }
  }
  return total;
}

double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock{};
  // A thread whose clock cannot be found counts as 0 s, which leaves its time in the service's
  // share.
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0.0;
  return cpu_seconds(clock);
}

// A database folder of its own, removed with everything in it.
struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` becomes the created folder's
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-ws-bench-XXXXXX").string();
    // On failure `path` stays empty, which the benchmark tests to skip and the destructor tests to
    // do nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempRoot() {
    std::error_code ignored;
    // The error code overload keeps the destructor from throwing.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
};

// One joined session: reads every push until the socket ends, and remembers how it ended.
struct Reader : std::enable_shared_from_this<Reader> {
  // The second template argument turns off permessage-deflate support on this client.
  websocket::stream<tcp::socket, false> ws;  // the hub never offers compression
  beast::flat_buffer buffer;
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> closed{false};

  explicit Reader(asio::io_context& io) : ws(io) {}

  void read_next() {
    // Capturing shared_from_this keeps the Reader alive while a read is pending; the Reader must
    // be owned by a shared_ptr before read_next is called.
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t size) {
      if (ec) {
        // Any read error, a close from either side included, ends the chain of reads and marks the
        // session closed.
        self->closed = true;
        return;
      }
      self->frames.fetch_add(1, std::memory_order_relaxed);
      self->bytes.fetch_add(size, std::memory_order_relaxed);
      // The whole message is dropped once counted, so the buffer does not grow across frames.
      self->buffer.consume(self->buffer.size());
      self->read_next();
    });
  }
};

// What the device runtime's simulation tick does for one user: every device advances one step
// and publishes its recorded values on the bus.
void simulate_devices(const kx_app_lib::state::AppState& state, UserId user) {
  const common::interface::InterfaceMessage tick{common::interface::InterfaceMessage::Sim{std::chrono::steady_clock::now()}};
  // Wall-clock milliseconds since the epoch, the timestamp given to every recorded value of this
  // tick.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto bus = state.channels().sender;
  const kx_types::recordable::RecordablePublisher publish =
      [&bus](kx_types::recordable::DeviceRecordableUpdate update) -> std::expected<void, std::string> {
    kx_events::events::messages::DeviceRecordableUpdatedMessage message{update.user_id, update.device_id,
                                                                         std::move(update.data)};
    if (!bus.send(kx_events::events::GlobalEvent::DeviceRecordableUpdated{std::move(message)})) {
      return std::unexpected(std::string("the bus has no receiver"));
    }
    return {};
  };
  const auto devices = state.get_device_list(user);
  for (const std::uint8_t id : devices.ids()) {
    auto entry = devices.get_mut(id);
    // Ids without an entry or without a device are skipped; the outcome of each update is ignored.
    if (!entry || !(*entry)->device) continue;
    (void)(*entry)->device->update_and_record(tick, now, publish);
  }
}

void BM_OneRoomOfTenSessions(benchmark::State& bench) {
  TempRoot root;
  if (root.path.empty()) {
    bench.SkipWithError("no temporary folder");
    return;
  }
  auto settings = common::system::SystemSettings::defaults();
  settings.root = root.path.string();
  if (!kx_db::maybe_create_database(settings)) {
    bench.SkipWithError("could not create the database");
    return;
  }
  // The folder under the settings' root where the database was just created.
  const auto database = root.path / "local" / "app.db";
  std::int32_t account = 0;
  {
    auto db = kx_db::Connection::open(database);
    if (!db) {
      bench.SkipWithError("could not open the database");
      return;
    }
    // The password is never used, since the sessions below are opened by a sealed cookie.
    auto created = kx_app_lib::db::user::create_new_user("bench", "unused", *db);
    if (!created) {
      bench.SkipWithError("could not create the user");
      return;
    }
    account = created->id;
  }
  const UserId user = UserId::user(static_cast<std::uint64_t>(account));

  auto state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096);
  const auto setup = state.setup(user);
  // 4 or 254, from the Arg values at the registration below.
  const auto device_count = static_cast<int>(bench.range(0));
  for (int i = 0; i < device_count; ++i) {
    if (!setup.add_sim_device("balance", user, true)) {
      bench.SkipWithError("could not add a simulated balance");
      return;
    }
  }

  // A fixed secret, so the key that seals the cookie below is the same key the service opens it
  // with.
  session::SessionKey secret{};
  secret.fill(7);
  const auto key = *session::derive_sealing_key(secret);
  auto pool = kx_db::Pool::open(database);
  if (!pool) {
    bench.SkipWithError("could not open the pool");
    return;
  }
  // Both push intervals are set to kPeriod.
  kx_ws::server::ServiceConfig config{"127.0.0.1", 0, 0, {kPeriod, kPeriod}, key, std::move(*pool), {}, {}, nullptr};
  // The front-end's origin these sessions come from.
  config.own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(kx_app_lib::server::host::loopback_names(), 5000);
  auto running = kx_ws::server::RunningService::start(state, std::move(config));
  if (!running) {
    bench.SkipWithError("the service did not start");
    return;
  }
  auto& service = **running;

  // The sessions: each opened with the user's cookie and joined to the user's room.
  const std::string issued = std::to_string(kx_app_lib::db::timestamp().time_since_epoch().count());
  // The cookie carries the user's id as "uid", which session_user in the route reads back.
  const std::string cookie =
      "sessionid=" + *session::seal(key, {{"uid", std::to_string(account)}, {"issued_at", issued}});
  const std::string id_text = std::to_string(account);
  // For account 1 this is {"request":"join","payload":{"user_id":1,"app_user_id":1}}.
  const std::string join = R"({"request":"join","payload":{"user_id":)" + id_text + R"(,"app_user_id":)" + id_text + "}}";
  asio::io_context clients;
  std::vector<std::shared_ptr<Reader>> readers;
  for (int i = 0; i < kSessions; ++i) {
    auto reader = std::make_shared<Reader>(clients);
    // Connect, handshake and join are blocking calls made before the clients' io_context runs.
    reader->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port()));
    reader->ws.set_option(websocket::stream_base::decorator(
        [cookie](websocket::request_type& request) {
          request.set(beast::http::field::cookie, cookie);
          // The Origin must be the hub's own origin, here the loopback names with port 5000 as set
          // in config.own; other origins are refused.
          request.set(beast::http::field::origin, "http://127.0.0.1:5000");
        }));
    // The target is the hub's "/ws/" route.
    reader->ws.handshake("127.0.0.1:" + std::to_string(service.port()), "/ws/");
    reader->ws.write(asio::buffer(join));
    readers.push_back(reader);
  }
  // Reads start only after every blocking write, so nothing else uses a stream while its
  // asynchronous read is pending.
  for (auto& reader : readers) reader->read_next();
  std::atomic<pid_t> reader_tid{0};
  std::thread reader_thread([&clients, &reader_tid] {
    // Recorded so that this thread's context switches are left out of the service's.
    reader_tid = ::gettid();
    clients.run();
  });

  // Waits up to 500 × 10 ms, that is 5 s, for every session to reach the room.
  for (int i = 0; i < 500 && service.session_count(user) != kSessions; ++i) std::this_thread::sleep_for(10ms);
  if (service.session_count(user) != kSessions) {
    bench.SkipWithError("the sessions did not join");
  }

  std::atomic<bool> simulating{true};
  std::atomic<pid_t> simulation_tid{0};
  std::thread simulation([&] {
    simulation_tid = ::gettid();
    // Deadlines advance by kPeriod from a fixed start, so slow ticks do not shift the schedule; a
    // tick that overruns is followed by the next one at once.
    auto next = std::chrono::steady_clock::now();
    while (simulating.load()) {
      simulate_devices(state, user);
      next += kPeriod;
      std::this_thread::sleep_until(next);
    }
  });

  const auto window = measured_window();
  double service_cpu = 0.0;
  std::uint64_t service_wakeups = 0;
  double wall = 0.0;
  std::uint64_t frames_before = 0;
  std::uint64_t frames_after = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  // Sums all sessions' counters; each counter is read separately, so the sum is not one snapshot.
  const auto totals = [&readers](std::uint64_t& frames, std::uint64_t& bytes) {
    frames = bytes = 0;
    for (const auto& reader : readers) {
      frames += reader->frames.load();
      bytes += reader->bytes.load();
    }
  };
  // Iterations(1) runs this body once.
  for (auto _ : bench) {
    // This second happens before `start`, so the startup traffic is not counted.
    std::this_thread::sleep_for(1s);  // the rooms' tasks settle and the first full state went out
    // CPU time of the three threads this benchmark adds, read before and after the window.
    const auto own_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) + thread_cpu_seconds(simulation) +
                            thread_cpu_seconds(reader_thread);
    const std::vector<pid_t> own_threads{::gettid(), reader_tid.load(), simulation_tid.load()};
    const auto wakeups_before = wakeups_except(own_threads);
    const auto process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    totals(frames_before, bytes_before);
    std::this_thread::sleep_for(window);
    totals(frames_after, bytes_after);
    const auto own_after = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) + thread_cpu_seconds(simulation) +
                           thread_cpu_seconds(reader_thread);
    const auto process_after = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    // Only wakeups during the window are counted.
    service_wakeups = wakeups_except(own_threads) - wakeups_before;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 3.0 s of process time less 0.5 s of the benchmark's own over a 10 s window
    // gives 25% in the counter below.
    service_cpu = (process_after - process_before) - (own_after - own_before);
    // With UseManualTime the reported time is this measured wall time.
    bench.SetIterationTime(wall);
  }
  // Read before the service stops, so it shows what the room held at the end of the window.
  const auto joined_at_end = service.session_count(user);
  const auto closed = static_cast<double>(std::count_if(readers.begin(), readers.end(),
                                                        [](const auto& reader) { return reader->closed.load(); }));

  // The ticks stop before the service does, so no update is published to a stopped service.
  simulating = false;
  simulation.join();
  service.stop();
  // Whatever the service left open ends here, so the readers' loop runs out of work.
  asio::post(clients, [&readers] {
    for (auto& reader : readers) {
      beast::error_code ignored;
      reader->ws.next_layer().close(ignored);
    }
  });
  reader_thread.join();

  // Stays 0 if the loop body never ran, which keeps the divisions below from being by zero.
  if (wall <= 0.0) return;
  bench.counters["service_cpu_percent"] = 100.0 * service_cpu / wall;
  bench.counters["service_wakeups_per_s"] = static_cast<double>(service_wakeups) / wall;
  bench.counters["sessions_closed"] = closed;
  bench.counters["sessions_in_room"] = static_cast<double>(joined_at_end);
  // For example, 1000 frames over 10 sessions and 10 s give 10 frames per session per second.
  bench.counters["frames_per_session_per_s"] = static_cast<double>(frames_after - frames_before) / kSessions / wall;
  bench.counters["kbytes_per_session_per_s"] =
      static_cast<double>(bytes_after - bytes_before) / 1024.0 / kSessions / wall;
}
// Runs once with 4 devices and once with 254, and reports time in seconds.
BENCHMARK(BM_OneRoomOfTenSessions)->Arg(4)->Arg(254)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
