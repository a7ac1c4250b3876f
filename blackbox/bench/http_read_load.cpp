// The cost of the hub's most frequent request, from outside: the real `app` on a fresh root, the
// administrator logged in with a setup of about 2 kB (a few simulated balances), and the
// authenticated setup read (GET /api/app/setup/<id>) sent back to back over 64 kept-alive
// connections. Prints the requests per second, the hub's CPU time per request (utime + stime from
// /proc/<pid>/stat over the measured window) and the latency percentiles.
//
// Not a test: run it by hand on an optimised build, with the hub on 2 cores and the clients on
// others, e.g.
//   KX_LOAD_HUB_CPUS=2,3 taskset -c 4,5 build/rel/blackbox/bench/kx_http_read_load
// Settings (environment):
//   KX_LOAD_SECONDS         measured window after a 2 s warm-up (default 10)
//   KX_LOAD_CONNECTIONS     kept-alive connections (default 64)
//   KX_LOAD_CLIENT_THREADS  threads driving them (default 2)
//   KX_LOAD_HUB_CPUS        CPUs the hub's threads are pinned to once it runs (e.g. "2,3")

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "blackbox/bench/hub_process.h"
#include "blackbox/http_client.h"
#include "blackbox/hub.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using blackbox::bench::env_number;
using blackbox::bench::pin_threads;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0.0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

struct Totals {
  std::atomic<bool> running{true};
  std::atomic<bool> measuring{false};
  std::atomic<std::uint64_t> answered{0};
  std::atomic<std::uint64_t> failed{0};
  std::mutex mutex;
  std::vector<double> latency_us;
};

// One kept-alive connection reading the setup back to back.
asio::awaitable<void> reader(std::uint16_t port, std::string target, std::string cookie, Totals& totals) {
  constexpr auto use = asio::as_tuple(asio::use_awaitable);
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  auto [connect_error] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, use);
  if (connect_error) {
    ++totals.failed;
    co_return;
  }
  socket.set_option(asio::ip::tcp::no_delay(true));
  beast::http::request<beast::http::empty_body> request{beast::http::verb::get, target, 11};
  request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(beast::http::field::cookie, cookie);
  beast::flat_buffer buffer;
  std::vector<double> latency;
  while (totals.running) {
    const auto begin = Clock::now();
    auto [write_error, written] = co_await beast::http::async_write(socket, request, use);
    (void)written;
    beast::http::response<beast::http::string_body> response;
    auto [read_error, read] = co_await beast::http::async_read(socket, buffer, response, use);
    (void)read;
    if (write_error || read_error || response.result_int() != 200) {
      ++totals.failed;
      break;
    }
    if (totals.measuring) {
      ++totals.answered;
      latency.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
  }
  std::lock_guard lock(totals.mutex);
  totals.latency_us.insert(totals.latency_us.end(), latency.begin(), latency.end());
}

}  // namespace

int main() {
  const long seconds = std::max(1L, env_number("KX_LOAD_SECONDS", 10));
  const long connections = std::max(1L, env_number("KX_LOAD_CONNECTIONS", 64));
  const long client_threads = std::max(1L, env_number("KX_LOAD_CLIENT_THREADS", 2));
  const char* hub_cpus = std::getenv("KX_LOAD_HUB_CPUS");

  blackbox::Hub hub;
  if (!hub.ready()) {
    std::fprintf(stderr, "the hub did not start:\n%s\n", hub.log().c_str());
    return 1;
  }
  if (hub_cpus != nullptr && *hub_cpus != '\0') pin_threads(hub.pid(), hub_cpus);

  blackbox::HttpClient admin(hub.ports().http);
  const auto login =
      admin.post("/api/auth/login", {{"username", "admin"}, {"password", blackbox::kReservedUsersPassword}}).json();
  if (!login.is_object() || !login["data"]["user_id"].is_string() || !admin.cookie()) {
    std::fprintf(stderr, "admin login failed: %s\n", login.dump().c_str());
    return 1;
  }
  const std::string me = login["data"]["user_id"];
  const std::string target = "/api/app/setup/" + me;
  // Balances until the setup's answer is about 2 kB.
  std::size_t size = admin.get(target).body.size();
  for (int i = 0; i < 40 && size < 2000; ++i) {
    const auto added = admin.post("/api/app/device/add/" + me, {{"type", "balance"}});
    if (added.status != 200) {
      std::fprintf(stderr, "device not added: %u %s\n", added.status, added.body.c_str());
      return 1;
    }
    size = admin.get(target).body.size();
  }

  Totals totals;
  asio::io_context io;
  for (long i = 0; i < connections; ++i) {
    asio::co_spawn(io, reader(hub.ports().http, target, *admin.cookie(), totals), asio::detached);
  }
  std::vector<std::thread> threads;
  for (long i = 0; i < client_threads; ++i) threads.emplace_back([&io] { io.run(); });

  std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up
  const double cpu_before = blackbox::bench::process_cpu_seconds(hub.pid());
  const auto began = Clock::now();
  totals.measuring = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  totals.measuring = false;
  const double cpu_after = blackbox::bench::process_cpu_seconds(hub.pid());
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  totals.running = false;
  for (auto& thread : threads) thread.join();

  const auto answered = static_cast<double>(totals.answered.load());
  std::printf("setup read: %zu bytes, %ld connections, %.1f s\n", size, connections, wall);
  std::printf("requests/s: %.0f\n", answered / wall);
  std::printf("hub CPU: %.1f%% of a core, %.1f us per request\n", 100.0 * (cpu_after - cpu_before) / wall,
              answered > 0 ? 1e6 * (cpu_after - cpu_before) / answered : 0.0);
  std::printf("latency: p50 %.0f us, p99 %.0f us\n", percentile(totals.latency_us, 0.50),
              percentile(totals.latency_us, 0.99));
  std::printf("failed: %llu\n", static_cast<unsigned long long>(totals.failed.load()));
  return totals.failed.load() == 0 ? 0 : 1;
}
