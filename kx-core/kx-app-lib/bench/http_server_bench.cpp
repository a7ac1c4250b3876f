// Requests per second of a small JSON GET that opens the session cookie, over kept-alive
// connections to a 4-worker server on loopback. Run an optimised build:
//   BM_SessionJsonGet: one blocking connection per benchmark thread, server and client threads
//     sharing the CPUs the process is pinned to (taskset).
//   BM_SessionJsonGetPinned/64: 64 connections kept busy by asynchronous client threads; the
//     server's threads run on the CPUs in KX_BENCH_SERVER_CPUS and the client, one thread per CPU,
//     on those in KX_BENCH_CLIENT_CPUS (lists such as "2,3" or "4-5"; unset: the process's own
//     CPUs, one client thread), e.g.
//       KX_BENCH_SERVER_CPUS=0,1 KX_BENCH_CLIENT_CPUS=2,3 kx_app_lib_bench_http_server_bench
//         --benchmark_filter=Pinned --benchmark_min_time=5

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "kx-core/kx-app-lib/server/http/handler.h"
#include "kx-core/kx-app-lib/server/http/server.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using namespace kx_app_lib::server;

// The CPUs of a list such as "2,3" or "4-5"; none when `variable` is unset or empty.
std::optional<cpu_set_t> cpus_from(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return std::nullopt;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto dash = item.find('-');
    const int first = std::atoi(item.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  }
  return set;
}

void pin_this_thread(const std::optional<cpu_set_t>& set) {
  if (set) sched_setaffinity(0, sizeof *set, &*set);
}

struct Bench {
  Bench() {
    // The server's threads are made by `start` and keep the CPUs of the thread that made them.
    cpu_set_t own;
    sched_getaffinity(0, sizeof own, &own);
    pin_this_thread(cpus_from("KX_BENCH_SERVER_CPUS"));
    auto app = std::make_shared<http::App>();
    app->log->set_level(spdlog::level::warn);  // the access log would measure the terminal
    key = session::derive_sealing_key(session::choose_key(std::string(64, 'b'))->key).value();
    app->sealing_key = key;
    router::Scope<http::Handler> scope{"/api/bench", {}};
    scope.resources.push_back({"/whoami",
                               {{"GET", http::handle([](http::Exchange& e) -> kx_app_lib::error::Result<kx_app_lib::error::HttpResponse> {
                                   auto uid = e.session.find("uid");
                                   return kx_app_lib::web::request::render::json(
                                       200, kx_app_lib::web::response::success_message(
                                                uid == e.session.end() ? std::string("none") : uid->second));
                                 })}},
                               std::nullopt});
    app->routes.scopes.push_back(std::move(scope));
    auto own_origin = std::make_shared<host::OwnOrigin>(host::loopback_names(), 0);
    app->own = own_origin;
    server = std::move(*http::RunningServer::start(app, http::ServerConfig{"127.0.0.1", 0, 4}));
    own_origin->http_port = server->port();
    host_header = "127.0.0.1:" + std::to_string(server->port());
    sched_setaffinity(0, sizeof own, &own);
    cookie = std::string(session::kCookieName) + "=" + *session::seal(key, {{"uid", R"({"id":1,"username":"admin"})"}});
  }
  session::SealingKey key;
  std::unique_ptr<http::RunningServer> server;
  std::string host_header;  // the server's own name and port
  std::string cookie;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_SessionJsonGet(benchmark::State& state) {
  Bench& b = bench();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), b.server->port()});
  beast_http::request<beast_http::string_body> request{beast_http::verb::get, "/api/bench/whoami", 11};
  request.set(beast_http::field::host, b.host_header);
  request.set(beast_http::field::cookie, b.cookie);
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    beast_http::write(socket, request);
    beast_http::response<beast_http::string_body> response;
    beast_http::read(socket, buffer, response);
    if (response.result_int() != 200) state.SkipWithError("not answered 200");
    benchmark::DoNotOptimize(response.body().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionJsonGet)->ThreadRange(1, 64)->UseRealTime();

constexpr std::size_t kRequestsPerIteration = 6400;

asio::awaitable<void> keep_asking(asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                  const std::string& request, std::size_t& remaining, std::size_t& failures) {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  while (remaining > 0) {
    --remaining;
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(request), token);
    (void)written;
    beast_http::response<beast_http::string_body> response;
    auto [read_error, read] = co_await beast_http::async_read(socket, buffer, response, token);
    (void)read;
    if (write_error || read_error) {
      ++failures;
      co_return;
    }
    if (response.result_int() != 200) ++failures;
  }
}

// One client thread per CPU of KX_BENCH_CLIENT_CPUS (one when unset), each with its own share of
// the connections: a single client thread saturated its core at about half of what two server
// cores answer, so the figure measured the client.
void BM_SessionJsonGetPinned(benchmark::State& state) {
  Bench& b = bench();
  const auto client_cpus = cpus_from("KX_BENCH_CLIENT_CPUS");
  const std::size_t threads = client_cpus ? static_cast<std::size_t>(std::max(1, CPU_COUNT(&*client_cpus))) : 1;
  const auto connections = static_cast<std::size_t>(state.range(0));
  struct Client {
    asio::io_context io{1};
    std::vector<asio::ip::tcp::socket> sockets;
    std::vector<boost::beast::flat_buffer> buffers;
    std::size_t failures = 0;
  };
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t t = 0; t < threads; ++t) clients.push_back(std::make_unique<Client>());
  for (std::size_t i = 0; i < connections; ++i) {
    Client& client = *clients[i % threads];
    client.sockets.emplace_back(client.io).connect({asio::ip::make_address("127.0.0.1"), b.server->port()});
    client.buffers.emplace_back();
  }
  const std::string request = "GET /api/bench/whoami HTTP/1.1\r\nHost: " + b.host_header + "\r\nCookie: " + b.cookie + "\r\n\r\n";
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        pin_this_thread(client_cpus);
        Client& client = *clients[t];
        std::size_t remaining = kRequestsPerIteration / threads;
        for (std::size_t i = 0; i < client.sockets.size(); ++i) {
          asio::co_spawn(client.io, keep_asking(client.sockets[i], client.buffers[i], request, remaining, client.failures),
                         asio::detached);
        }
        client.io.run();
        client.io.restart();
      });
    }
    for (auto& thread : running) thread.join();
  }
  std::size_t failures = 0;
  for (const auto& client : clients) failures += client->failures;
  if (failures > 0) state.SkipWithError("a request failed or was not answered 200");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kRequestsPerIteration / threads) * threads));
}
BENCHMARK(BM_SessionJsonGetPinned)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
