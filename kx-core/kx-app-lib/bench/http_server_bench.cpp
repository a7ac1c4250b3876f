// Requests per second of a small JSON GET that opens the session cookie, over kept-alive
// connections (one per benchmark thread) to a 4-worker server on loopback. Run an optimised
// build, with the server and the client pinned apart, e.g.
//   taskset -c 2-5 kx_app_lib_bench_http_server_bench --benchmark_min_time=5
// (the server's workers share the CPUs the process is pinned to).

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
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

struct Bench {
  Bench() {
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
    server = std::move(*http::RunningServer::start(app, http::ServerConfig{"127.0.0.1", 0, 4}));
    cookie = std::string(session::kCookieName) + "=" + *session::seal(key, {{"uid", R"({"id":1,"username":"admin"})"}});
  }
  session::SealingKey key;
  std::unique_ptr<http::RunningServer> server;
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
  request.set(beast_http::field::host, "127.0.0.1");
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

}  // namespace
