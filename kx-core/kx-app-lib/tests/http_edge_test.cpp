// The HTTP server against clients that do not finish: deadlines, the shared
// budget of buffered bodies, slow uploads beside normal requests, and handlers that answer from
// the head alone. Real sockets; the server's deadlines are set in milliseconds.

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/server/http/server.h"
#include "kx-core/kx-app-lib/server/router/route_table.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"
#include "kx-core/kx-app-lib/tests/raw_http_fixture.h"

namespace http_edge_test {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using namespace std::chrono_literals;
using namespace kx_app_lib::server;
using kx_app_lib::server::http::Exchange;

using Gate = kx_app_lib::testing::Gate;

// Probe routes: "/hello" (blocking), "/quick" (marked not blocking), "/hold" (waits at the gate),
// "/echo" (answers the body's size), "/read" (reads a streamed body to its end), "/ignore"
// (answers from the head, reading nothing).
std::shared_ptr<const http::App> probe_app(Gate& gate) {
  auto app = std::make_shared<http::App>();
  app->sealing_key = *session::derive_sealing_key(session::choose_key(std::string(64, 'e'))->key);
  // The raw requests below address the hub as "h" (port 80), named here as an origin in front of it.
  auto names = host::loopback_names();
  EXPECT_TRUE(host::add_configured(names, "http://h"));
  app->own = std::make_shared<host::OwnOrigin>(std::move(names), 80);
  using router::Blocking;
  const auto text = [](std::string body) {
    return [body](Exchange& e) { return http::make_response(e.request, 200, body); };
  };
  router::Scope<http::Handler> scope{"/p", {}};
  scope.resources.push_back({"/hello", {{"GET", text("hello"), Blocking::Yes}}, std::nullopt});
  scope.resources.push_back({"/quick", {{"GET", text("quick"), Blocking::No}}, std::nullopt});
  scope.resources.push_back({"/hold", {{"GET", [&gate](Exchange& e) {
                                          gate.pass();
                                          return http::make_response(e.request, 200, "held");
                                        }}},
                             std::nullopt});
  scope.resources.push_back({"/echo", {{"POST", [](Exchange& e) {
                                          return http::make_response(e.request, 200, std::to_string(e.request.body().size()));
                                        }}},
                             std::nullopt});
  scope.resources.push_back({"/read", {{"POST", kx_app_lib::testing::read_all}}, std::nullopt});
  scope.resources.push_back({"/ignore", {{"POST", text("refused from the head")}}, std::nullopt});
  app->routes.scopes.push_back(std::move(scope));
  return app;
}

// Deadlines short enough for a test; caps and budgets as each test sets them.
http::ServerConfig quick_config() {
  http::ServerConfig config{"127.0.0.1", 0, 2};
  config.header_timeout = 300ms;
  config.keep_alive_timeout = 300ms;
  config.body_idle_timeout = 300ms;
  config.body_time_floor = 600ms;
  config.body_min_bytes_per_second = 1'000'000'000;
  config.accept_backoff = 100ms;
  return config;
}

const std::string kGet = "GET /p/hello HTTP/1.1\r\nHost: h\r\n\r\n";

std::string post_head(const std::string& path, std::size_t length, const std::string& type = "application/json",
                      const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + extra + "\r\n";
}

using Client = kx_app_lib::testing::RawClient;

bool answered_hello(Client& client) {
  return client.send(kGet) && client.answer().ends_with("\r\n\r\nhello");
}

class HttpEdgeTest : public ::testing::Test {
 protected:
  void start(const http::ServerConfig& config) {
    auto started = http::RunningServer::start(probe_app(gate_), config);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  void TearDown() override {
    gate_.release();
    if (server_) server_->stop();
  }
  // Polls the server's counters until `done` holds, at most 10 s.
  template <class Done>
  bool eventually(Done done) {
    for (int i = 0; i < 1000; ++i) {
      if (done(server_->counters())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  Gate gate_;
  asio::io_context io_;
  std::unique_ptr<http::RunningServer> server_;
};

TEST_F(HttpEdgeTest, ClientsThatDoNotFinishAreClosedByTheirDeadlines) {
  start(quick_config());
  struct Case {
    const char* name;
    std::string sent;
    bool trickle = false;  // then one more byte every 100 ms: never idle, but too slow in all
  };
  const std::string multipart = "multipart/form-data; boundary=B";
  const std::vector<Case> cases{
      {"nothing at all", ""},
      {"half a head", "GET /p/hello HTTP/1.1\r\nHo"},
      {"an idle kept-alive connection", kGet},
      {"a stalled buffered body", post_head("/p/echo", 100) + "{\"a\":"},
      {"a stalled streamed body", post_head("/p/read", 100, multipart) + "--B\r\n"},
      {"a trickled buffered body", post_head("/p/echo", 100'000) + "{", true},
      {"a trickled streamed body", post_head("/p/read", 100'000, multipart) + "--B\r\n", true},
  };
  for (const Case& c : cases) {
    Client client(io_, server_->port());
    ASSERT_TRUE(client.send(c.sent)) << c.name;
    const auto began = std::chrono::steady_clock::now();
    if (c.trickle) {
      // Each byte comes within the idle time; the whole deadline ends it all the same.
      while (std::chrono::steady_clock::now() - began < 5s && client.send("x")) std::this_thread::sleep_for(100ms);
    }
    client.wait_at_most(5s);
    EXPECT_TRUE(client.closed()) << c.name;
  }
  EXPECT_TRUE(eventually([](const http::ServerCounters& c) { return c.open_connections == 0; }));
  EXPECT_GE(server_->counters().timed_out, cases.size());
  Client normal(io_, server_->port());
  EXPECT_TRUE(answered_hello(normal));
}

TEST_F(HttpEdgeTest, BufferedBodiesShareOneBudgetThatStalledClientsGiveBack) {
  auto config = quick_config();
  config.body_idle_timeout = 1s;
  config.body_time_floor = 60s;
  config.buffered_body_budget = 512 * 1024;
  start(config);

  // A body that stops a little short holds what it sent, up to the whole budget.
  Client stalled(io_, server_->port());
  ASSERT_TRUE(stalled.send(post_head("/p/echo", 1'000'000) + std::string(400'000, ' ')));
  ASSERT_TRUE(eventually([](const http::ServerCounters& c) { return c.buffered_body_bytes >= 400'000; }));
  EXPECT_LE(server_->counters().buffered_body_bytes, config.buffered_body_budget);

  // The next body finds no room: 503, closed, and the server holds no more than before.
  Client refused(io_, server_->port());
  ASSERT_TRUE(refused.send(post_head("/p/echo", 300'000) + std::string(300'000, ' ')));
  EXPECT_TRUE(refused.answer().starts_with("HTTP/1.1 503")) << "over the budget";
  EXPECT_EQ(server_->counters().refused_bodies, 1u);
  EXPECT_LE(server_->counters().buffered_body_bytes, config.buffered_body_budget);

  // Requests without a body need none of it.
  Client normal(io_, server_->port());
  EXPECT_TRUE(answered_hello(normal));

  // The stalled body's deadline frees its share, and a body fits again.
  EXPECT_TRUE(eventually([](const http::ServerCounters& c) { return c.buffered_body_bytes == 0; }));
  Client later(io_, server_->port());
  ASSERT_TRUE(later.send(post_head("/p/echo", 300'000) + std::string(300'000, ' ')));
  EXPECT_TRUE(later.answer().ends_with("\r\n\r\n300000"));
}

TEST_F(HttpEdgeTest, SlowUploadsLeaveEveryOtherRouteAnswered) {
  auto config = quick_config();
  config.body_idle_timeout = 60s;
  config.body_time_floor = 60s;
  config.blocking_threads = 2;
  config.streamed_threads = 2;
  start(config);
  std::vector<std::unique_ptr<Client>> uploads;
  for (int i = 0; i < 6; ++i) {
    uploads.push_back(std::make_unique<Client>(io_, server_->port()));
    ASSERT_TRUE(uploads.back()->send(post_head("/p/read", 1'000'000, "multipart/form-data; boundary=B") + "--B\r\n"));
  }
  std::this_thread::sleep_for(200ms);  // the uploads reach their handlers
  for (const char* target : {"/p/hello", "/p/quick"}) {
    Client normal(io_, server_->port());
    normal.wait_at_most(5s);
    ASSERT_TRUE(normal.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(normal.answer().starts_with("HTTP/1.1 200")) << target;
  }
}

TEST_F(HttpEdgeTest, AHandlerAnswersFromTheHeadBeforeAnyOfTheBodyIsAskedFor) {
  start(quick_config());
  struct Case {
    const char* path;
    const char* type;
    const char* first_answer;
  };
  // With "Expect: 100-continue" the client waits for leave to send the body: a handler that
  // decides from the head answers before the server has asked for any of it.
  for (const Case& c : {Case{"/p/ignore", "multipart/form-data; boundary=B", "HTTP/1.1 200 OK"},
                        Case{"/p/read", "multipart/form-data; boundary=B", "HTTP/1.1 100 Continue"},
                        Case{"/p/echo", "application/json", "HTTP/1.1 100 Continue"}}) {
    Client client(io_, server_->port());
    client.wait_at_most(5s);
    ASSERT_TRUE(client.send(post_head(c.path, 100'000, c.type, "Expect: 100-continue\r\n")));
    EXPECT_TRUE(client.answer().starts_with(c.first_answer)) << c.path;
  }
}

TEST_F(HttpEdgeTest, RoutesThatDoNotBlockAreAnsweredWhileEveryBlockingThreadIsTaken) {
  auto config = quick_config();
  config.blocking_threads = 1;
  start(config);
  Client holder(io_, server_->port());
  ASSERT_TRUE(holder.send("GET /p/hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(gate_.wait_for_waiting(1));
  Client quick(io_, server_->port());
  quick.wait_at_most(5s);
  ASSERT_TRUE(quick.send("GET /p/quick HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(quick.answer().ends_with("\r\n\r\nquick"));
  gate_.release();
  EXPECT_TRUE(holder.answer().ends_with("\r\n\r\nheld"));
}

TEST(AcceptRetry, WaitsOnlyWhenTheProcessHasNoDescriptorLeft) {
  http::ServerConfig config;
  config.accept_backoff = 250ms;
  struct Case {
    int code;
    std::chrono::milliseconds delay;
  };
  for (const Case& c : {Case{EMFILE, 250ms}, Case{ENFILE, 250ms}, Case{ENOBUFS, 250ms}, Case{ENOMEM, 250ms},
                        Case{ECONNABORTED, 0ms}, Case{EPERM, 0ms}}) {
    EXPECT_EQ(http::accept_retry_delay(std::error_code(c.code, std::system_category()), config), c.delay) << c.code;
  }
}

TEST(RouteMarks, OnlyTheMemoryReadsOfTheRouteTableRunWithoutBlocking) {
  std::vector<std::string> quick;
  for (const auto& row : router::api_routes()) {
    if (row.blocking == router::Blocking::No) quick.push_back(std::string(row.method) + " " + std::string(row.handler));
  }
  EXPECT_EQ(quick, (std::vector<std::string>{
                       "GET app::containers::get_container_types", "GET app::devices::get_device_types",
                       "GET app::devices::get_sim_params", "GET app::params::get_stored_params",
                       "GET app::recipe::get_recipe_status", "GET app::setup::get_user_setup"}));
  const auto table = router::bind<std::string>(router::api_routes(), [](std::string_view name) {
    return std::optional<std::string>(name);
  });
  const auto setup = router::match(table, "GET", "/api/app/setup/1");
  ASSERT_TRUE(std::holds_alternative<router::Matched<std::string>>(setup));
  EXPECT_EQ(std::get<router::Matched<std::string>>(setup).blocking, router::Blocking::No);
  const auto login = router::match(table, "POST", "/api/auth/login");
  EXPECT_EQ(std::get<router::Matched<std::string>>(login).blocking, router::Blocking::Yes);
}

}  // namespace
}  // namespace http_edge_test
