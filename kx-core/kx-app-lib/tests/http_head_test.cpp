// The HTTP server decides from a request's head before it reads the body, and shares what bodies
// hold: the route's guard and largest body checked from the head, a share of the buffered body
// budget for each address and each user, a share of the streamed threads for each user and
// address, and 408 for a body below the rate floor. Real sockets against a server whose routes run
// the real guard on a temporary database.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/server/http/body_budget.h"
#include "kx-core/kx-app-lib/server/http/handler.h"
#include "kx-core/kx-app-lib/server/http/server.h"
#include "kx-core/kx-app-lib/server/router/route_table.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/tests/raw_http_fixture.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-db/pool.h"

namespace http_head_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace kx_app_lib::server;
using kx_app_lib::server::http::Exchange;
using router::Access;
using router::HeadRule;

using kx_app_lib::testing::read_all;

// Routes that guard themselves as the API's handlers do, after the head rule the server checks:
// "/q/login" takes a small body without a session, "/q/json" a logged-in user's JSON,
// "/q/upload/{user_id}" the path user's stream, "/q/admin" an administrator's stream, "/q/open" any stream.
std::shared_ptr<const http::App> guarded_app(const std::filesystem::path& database,
                                             std::optional<std::filesystem::path> front_end = std::nullopt) {
  auto app = std::make_shared<http::App>();
  app->static_dir = std::move(front_end);
  app->sealing_key = *session::derive_sealing_key(session::choose_key(std::string(64, 'h'))->key);
  auto names = host::loopback_names();
  EXPECT_TRUE(host::add_configured(names, "http://h"));
  app->own = std::make_shared<host::OwnOrigin>(std::move(names), 80);
  app->data.db = kx_db::Pool::open(database).value();
  const auto guarded = [](auto check) {
    return http::handle([check](Exchange& e) -> kx_app_lib::error::Result<kx_app_lib::error::HttpResponse> {
      auto connection = e.data->db->acquire();
      if (!connection) return std::unexpected(connection.error());
      if (auto caller = check(e, **connection); !caller) return std::unexpected(caller.error());
      const auto answered = read_all(e);
      return kx_app_lib::error::HttpResponse{answered.result_int(), "text/plain", answered.body()};
    });
  };
  const auto login = [](const Exchange& e, kx_db::Connection& db) {
    return kx_app_lib::web::guard::require_login(e, db);
  };
  const auto admin = [](const Exchange& e, kx_db::Connection& db) {
    return kx_app_lib::web::guard::require_admin(e, db);
  };
  const auto path_user = [](const Exchange& e, kx_db::Connection& db) {
    const auto id = common::types::user::parse_user_id(*router::param(e.params, "user_id"));
    return kx_app_lib::web::guard::require_user(e, db, *id);
  };
  using router::Blocking;
  router::Scope<http::Handler> scope{"/q", {}};
  scope.resources.push_back(
      {"/login",
       {{"POST", read_all, Blocking::Yes, HeadRule{Access::Open, std::nullopt, router::kSmallBodyLimit}}},
       {}});
  scope.resources.push_back(
      {"/json",
       {{"POST", guarded(login), Blocking::Yes, HeadRule{Access::Login, std::nullopt, router::kJsonBodyLimit}}},
       {}});
  scope.resources.push_back({"/upload/{user_id}",
                             {{"POST", guarded(path_user), Blocking::Yes, HeadRule{Access::PathUser, {}, 1'000'000}}},
                             {}});
  scope.resources.push_back(
      {"/admin", {{"POST", guarded(admin), Blocking::Yes, HeadRule{Access::Admin, {}, 1'000'000}}}, {}});
  scope.resources.push_back({"/open", {{"POST", read_all, Blocking::Yes, HeadRule{}}}, {}});
  app->routes.scopes.push_back(std::move(scope));
  return app;
}

class HeadClient : public kx_app_lib::testing::RawClient {
 public:
  HeadClient(asio::io_context& io, std::uint16_t port, const char* from) : RawClient(io, port, from, 5s) {}
};

std::string request_head(const std::string& path, std::size_t length, const std::string& cookie,
                         const std::string& type = "application/json", const std::string& extra = "") {
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra;
  if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
  return head + "\r\n";
}

const std::string kForm = "multipart/form-data; boundary=B";

http::ServerConfig head_config() {
  http::ServerConfig config{"127.0.0.1", 0, 2};
  config.header_timeout = 2s;
  config.keep_alive_timeout = 5s;
  config.body_idle_timeout = 60s;
  config.body_time_floor = 60s;
  config.body_min_bytes_per_second = 1'000'000'000;
  return config;
}

// A front-end folder of two files, removed with the test.
struct FrontEnd {
  std::filesystem::path dir;
  FrontEnd() {
    dir = std::filesystem::temp_directory_path() /
          ("kx_http_head_front_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "index.html") << "<html>front</html>";
    std::ofstream(dir / "app.js") << "let front;";
    dir = std::filesystem::canonical(dir);
  }
  ~FrontEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

class HttpHeadTest : public ::testing::Test {
 protected:
  FrontEnd front_end;
  kx_db::testing::Database database;
  kx_entity::user::Model bob = kx_app_lib::testing::insert_user(database.db(), "bob", 1);
  kx_entity::user::Model eve = kx_app_lib::testing::insert_user(database.db(), "eve", 1);
  kx_entity::user::Model root = kx_app_lib::testing::insert_user(database.db(), "root", 2);
  std::shared_ptr<const http::App> app = guarded_app(database.file(), front_end.dir);
  asio::io_context io;
  std::unique_ptr<http::RunningServer> server;

  void start(const http::ServerConfig& config) {
    auto started = http::RunningServer::start(app, config);
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
  }
  void TearDown() override {
    if (server) server->stop();
  }
  std::string cookie_of(const kx_entity::user::Model& user) {
    session::SessionState state;
    kx_app_lib::web::auth::session_values::store(state, kx_app_lib::web::auth::User::from(user));
    std::string cookie = session::set_cookie_value(*session::seal(app->sealing_key, state));
    return cookie.substr(0, cookie.find(';'));
  }
  std::string upload_path(const kx_entity::user::Model& user) { return "/q/upload/" + std::to_string(user.id); }
  template <class Done>
  bool eventually(Done done) {
    for (int i = 0; i < 6000; ++i) {
      if (done(server->counters())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(HttpHeadTest, WhatTheHeadRefusesIsAnsweredBeforeAnyOfTheBody) {
  start(head_config());
  struct Case {
    const char* name;
    std::string head;
    const char* answer_start;
    const char* answer_has;
  };
  // With "Expect: 100-continue" the client waits for leave to send its body: each of these is
  // answered without it, and holds nothing of the body budget meanwhile.
  const std::string expect = "Expect: 100-continue\r\n";
  const std::vector<Case> cases{
      {"no session for a JSON route", request_head("/q/json", 1'000'000, "", "application/json", expect),
       "HTTP/1.1 200", "\"code\":16"},
      {"a login body larger than logins take", request_head("/q/login", 100'000, "", "application/json", expect),
       "HTTP/1.1 413", ""},
      {"an upload larger than its route takes",
       request_head(upload_path(bob), 2'000'000, cookie_of(bob), kForm, expect), "HTTP/1.1 413", ""},
      {"another user's upload path", request_head(upload_path(eve), 1000, cookie_of(bob), "application/json", expect),
       "HTTP/1.1 200", "\"code\":1,"},
      {"no route", request_head("/q/none", 1000, "", "application/json", expect), "HTTP/1.1 404", ""},
  };
  for (const Case& c : cases) {
    HeadClient client(io, server->port(), "127.0.0.1");
    ASSERT_TRUE(client.send(c.head)) << c.name;
    const std::string answer = client.answer();
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << c.name << ": " << answer;
    EXPECT_NE(answer.find(c.answer_has), std::string::npos) << c.name << ": " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
  }
  EXPECT_EQ(server->counters().buffered_body_bytes, 0u);
  // What the head lets through is read and answered as before.
  HeadClient allowed(io, server->port(), "127.0.0.1");
  ASSERT_TRUE(allowed.send(request_head("/q/json", 5, cookie_of(bob)) + "{\"a\"}"));
  EXPECT_TRUE(allowed.answer().ends_with("\r\n\r\n5"));
}

TEST_F(HttpHeadTest, BodiesThatNothingReadsAreRefusedFromTheHeadAndLeaveTheBudgetToAnotherUsersSaves) {
  auto config = head_config();
  // Four addresses' first reads of a large body (64 KiB each) would leave less than a save needs.
  config.buffered_body_budget = 300'000;
  config.buffered_body_budget_per_peer = 100'000;
  start(config);
  // Paths no route takes, the front-end's files and a preflight, each announcing the largest body
  // any route takes; with "Expect: 100-continue" the client waits for leave to send it.
  const auto head_of = [](const std::string& line, const std::string& extra) {
    return line + " HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: 8000000\r\n" + extra +
           "\r\n";
  };
  struct Case {
    const char* name;
    std::string line;
    std::string extra;
    const char* status;
  };
  const std::vector<Case> cases{
      {"no route", "POST /no-such-route", "", "HTTP/1.1 404"},
      {"a doubled slash before a route", "POST //q/json", "", "HTTP/1.1 404"},
      {"a route in capitals", "POST /Q/JSON", "", "HTTP/1.1 404"},
      {"a static path with a method it does not take", "POST /app.js", "", "HTTP/1.1 404"},
      {"the front-end's root", "GET /", "", "HTTP/1.1 413"},
      {"a static file", "GET /app.js", "", "HTTP/1.1 413"},
      {"a path no file answers", "HEAD /no-such-file", "", "HTTP/1.1 413"},
      {"the WebSocket path on the HTTP port", "GET /ws/", "", "HTTP/1.1 413"},
      {"a preflight", "OPTIONS /q/json", "Origin: http://h\r\nAccess-Control-Request-Method: POST\r\n",
       "HTTP/1.1 413"},
  };
  const std::vector<const char*> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    HeadClient client(io, server->port(), addresses[i % addresses.size()]);
    ASSERT_TRUE(client.send(head_of(c.line, c.extra + "Expect: 100-continue\r\n"))) << c.name;
    const std::string answer = client.answer();
    EXPECT_TRUE(answer.starts_with(c.status)) << c.name << ": " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
  }
  EXPECT_EQ(server->counters().buffered_body_bytes, 0u);

  // Four addresses announce such bodies without asking for leave, and send nothing more (a body
  // read would hold its first read's room from here on): nothing of them is held, and another
  // user's saves fit the budget.
  std::vector<std::unique_ptr<HeadClient>> stalled;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    stalled.push_back(std::make_unique<HeadClient>(io, server->port(), addresses[i]));
    stalled.back()->wait_at_most(2s);
    ASSERT_TRUE(stalled.back()->send(head_of(cases[i + 4].line, cases[i + 4].extra))) << cases[i + 4].name;
  }
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    EXPECT_TRUE(stalled[i]->answer().starts_with(cases[i + 4].status)) << cases[i + 4].name;
  }
  for (int i = 0; i < 3; ++i) {
    HeadClient save(io, server->port(), "127.0.0.6");
    ASSERT_TRUE(save.send(request_head("/q/json", 95'000, cookie_of(bob)) + std::string(95'000, ' ')));
    const std::string answer = save.answer();
    EXPECT_TRUE(answer.ends_with("\r\n\r\n95000")) << i << ": " << answer.substr(0, 40);
  }

  // A small body is read and the request served as before.
  struct Small {
    std::string request;
    const char* ends_with;
  };
  for (const Small& small :
       {Small{"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "<html>front</html>"},
        Small{"GET /app.js HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "let front;"},
        Small{"OPTIONS /q/json HTTP/1.1\r\nHost: h\r\nOrigin: http://h\r\nAccess-Control-Request-Method: POST\r\n"
              "Content-Length: 5\r\n\r\nhello",
              "\r\n\r\n"}}) {
    HeadClient client(io, server->port(), "127.0.0.6");
    ASSERT_TRUE(client.send(small.request));
    const std::string answer = client.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with(small.ends_with)) << answer;
  }
}

TEST_F(HttpHeadTest, OneAddressHoldsOnlyItsShareOfTheBodyBudgetAndSmallBodiesAreChargedTheirSize) {
  auto config = head_config();
  config.buffered_body_budget = 400'000;
  config.buffered_body_budget_per_peer = 100'000;
  start(config);
  const std::string eve_cookie = cookie_of(eve);
  // A stalled small body holds what it holds, not a fixed read size.
  HeadClient small(io, server->port(), "127.0.0.2");
  ASSERT_TRUE(small.send(request_head("/q/json", 100, eve_cookie) + "{\"a\":"));
  ASSERT_TRUE(eventually([](const http::ServerCounters& c) { return c.buffered_body_bytes > 0; }));
  EXPECT_LT(server->counters().buffered_body_bytes, 1000u);

  // One address's stalled bodies: the first fits its share, the next ones are refused.
  std::vector<std::unique_ptr<HeadClient>> holders;
  std::size_t refused = 0;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<HeadClient>(io, server->port(), "127.0.0.2"));
    ASSERT_TRUE(holders.back()->send(request_head("/q/json", 95'000, eve_cookie) + std::string(80'000, ' ')));
    std::this_thread::sleep_for(100ms);
  }
  for (auto& holder : {1, 2, 3}) {
    const std::string answer = holders[holder]->answer();
    if (answer.starts_with("HTTP/1.1 503")) ++refused;
  }
  EXPECT_EQ(refused, 3u);
  EXPECT_LE(server->counters().buffered_body_bytes, config.buffered_body_budget_per_peer);

  // Another address's body of the same size fits, and is answered.
  HeadClient other(io, server->port(), "127.0.0.3");
  ASSERT_TRUE(other.send(request_head("/q/json", 95'000, cookie_of(bob)) + std::string(95'000, ' ')));
  const std::string other_answer = other.answer();
  EXPECT_TRUE(other_answer.ends_with("\r\n\r\n95000")) << other_answer;
}

TEST_F(HttpHeadTest, LoginsAreAnsweredWhileOtherAddressesHoldTheWholeBudget) {
  auto config = head_config();
  config.buffered_body_budget = 200'000;
  config.buffered_body_budget_per_peer = 100'000;
  start(config);
  std::vector<std::unique_ptr<HeadClient>> holders;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    holders.push_back(std::make_unique<HeadClient>(io, server->port(), from));
    ASSERT_TRUE(holders.back()->send(request_head("/q/json", 100'000, cookie_of(eve)) + std::string(99'000, ' ')));
  }
  ASSERT_TRUE(eventually([](const http::ServerCounters& c) { return c.buffered_body_bytes >= 198'000; }))
      << server->counters().buffered_body_bytes;
  for (int i = 0; i < 5; ++i) {
    HeadClient login(io, server->port(), "127.0.0.4");
    const std::string body = R"({"username":"bob","password":"secret"})";
    ASSERT_TRUE(login.send(request_head("/q/login", body.size(), "") + body));
    EXPECT_TRUE(login.answer().ends_with("\r\n\r\n" + std::to_string(body.size()))) << i;
  }
}

TEST_F(HttpHeadTest, OneUsersSlowUploadsLeaveOtherUsersAndAddressesAPlace) {
  auto config = head_config();
  config.streamed_threads = 4;
  config.streamed_threads_per_user = 2;
  config.streamed_threads_per_peer = 2;
  config.header_timeout = 3s;
  start(config);
  // Bob's uploads never finish.
  std::vector<std::unique_ptr<HeadClient>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<HeadClient>(io, server->port(), "127.0.0.2"));
    ASSERT_TRUE(slow.back()->send(request_head(upload_path(bob), 500'000, cookie_of(bob), kForm) + "--B\r\n"));
  }
  std::this_thread::sleep_for(200ms);
  const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--B--\r\n";
  struct Case {
    const char* name;
    const char* from;
    std::string head;
    const char* answer_start;
    const char* answer_has;
  };
  const std::vector<Case> cases{
      {"another user's upload", "127.0.0.3", request_head(upload_path(eve), body.size(), cookie_of(eve), kForm),
       "HTTP/1.1 200", "\r\n\r\n"},
      {"the administrator's upload", "127.0.0.4", request_head("/q/admin", body.size(), cookie_of(root), kForm),
       "HTTP/1.1 200", "\r\n\r\n"},
      {"an upload without a session", "127.0.0.5", request_head(upload_path(eve), body.size(), "", kForm),
       "HTTP/1.1 200", "\"code\":16"},
  };
  for (const Case& c : cases) {
    HeadClient client(io, server->port(), c.from);
    ASSERT_TRUE(client.send(c.head + body)) << c.name;
    const std::string answer = client.answer();
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << c.name << ": " << answer;
    EXPECT_NE(answer.find(c.answer_has), std::string::npos) << c.name << ": " << answer;
  }
  // Bob's uploads over his share found no place within the head's deadline.
  EXPECT_TRUE(eventually([](const http::ServerCounters& c) { return c.refused_streams == 2; }));
}

TEST_F(HttpHeadTest, TwoAccountsSlowUploadsLeaveAThirdUserAndTheAdministratorAPlace) {
  // The streamed places and shares as the hub runs them.
  start(head_config());
  const auto kim = kx_app_lib::testing::insert_user(database.db(), "kim", 1);
  // Bob and Eve, each from an address of its own, keep two uploads each open.
  std::vector<std::unique_ptr<HeadClient>> slow;
  for (const auto& [user, from] : {std::pair{&bob, "127.0.0.2"}, std::pair{&eve, "127.0.0.3"}}) {
    for (int i = 0; i < 2; ++i) {
      slow.push_back(std::make_unique<HeadClient>(io, server->port(), from));
      ASSERT_TRUE(slow.back()->send(request_head(upload_path(*user), 500'000, cookie_of(*user), kForm) + "--B\r\n"));
    }
  }
  std::this_thread::sleep_for(200ms);
  const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--B--\r\n";
  struct Case {
    const char* name;
    const char* from;
    std::string head;
  };
  const std::vector<Case> cases{
      {"a third user's upload", "127.0.0.4", request_head(upload_path(kim), body.size(), cookie_of(kim), kForm)},
      {"the administrator's upload", "127.0.0.5", request_head("/q/admin", body.size(), cookie_of(root), kForm)},
  };
  for (const Case& c : cases) {
    HeadClient client(io, server->port(), c.from);
    ASSERT_TRUE(client.send(c.head + body)) << c.name;
    const std::string answer = client.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << c.name << ": " << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::to_string(body.size()))) << c.name << ": " << answer;
  }
  EXPECT_EQ(server->counters().refused_streams, 0u);
  // One account still holds no more than its quarter, from whatever address.
  HeadClient third(io, server->port(), "127.0.0.6");
  ASSERT_TRUE(third.send(request_head(upload_path(bob), body.size(), cookie_of(bob), kForm) + body));
  EXPECT_TRUE(third.answer().starts_with("HTTP/1.1 503"));
}

TEST_F(HttpHeadTest, OneAccountsSavesFromFourAddressesLeaveAnotherUsersSaveAnswered) {
  // The body budget and its shares as the hub runs them: each of Bob's saves announces the
  // largest body and sends nearly all of it, then stalls.
  const auto config = head_config();
  start(config);
  constexpr std::size_t kLargest = 8'000'000;
  const std::string bob_cookie = cookie_of(bob);
  std::vector<std::unique_ptr<HeadClient>> saves;
  std::size_t held = 0;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    // Each save is either held whole or refused before the next one starts. The client's bytes
    // may not all be taken once the save is refused.
    const std::size_t refused = server->counters().refused_bodies;
    saves.push_back(std::make_unique<HeadClient>(io, server->port(), from));
    saves.back()->send(request_head("/q/json", kLargest, bob_cookie) + std::string(kLargest - 100'000, ' '));
    ASSERT_TRUE(eventually([&](const http::ServerCounters& c) {
      return c.buffered_body_bytes >= held + kLargest || c.refused_bodies > refused;
    })) << from;
    if (server->counters().refused_bodies == refused) held += kLargest;
  }
  // Eve's save, from another address, fits beside them.
  HeadClient eves(io, server->port(), "127.0.0.6");
  const std::string body = "{\"setup\":{}}";
  ASSERT_TRUE(eves.send(request_head("/q/json", body.size(), cookie_of(eve)) + body));
  const std::string answer = eves.answer();
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::to_string(body.size()))) << answer;
  // Bob's saves beyond his share were refused, whatever address they came from.
  for (std::size_t i = 1; i < saves.size(); ++i) {
    EXPECT_TRUE(saves[i]->answer().starts_with("HTTP/1.1 503")) << i;
  }
  EXPECT_LE(server->counters().buffered_body_bytes, config.buffered_body_budget / 4);
}

TEST_F(HttpHeadTest, ABodyBelowTheRateFloorIsAnswered408) {
  auto config = head_config();
  config.body_time_floor = 300ms;
  config.body_min_bytes_per_second = 1000;
  start(config);
  for (const std::string& type : {std::string("application/json"), kForm}) {
    HeadClient client(io, server->port(), "127.0.0.1");
    // Announced large enough that the whole deadline is minutes away; a byte every 100 ms keeps it
    // from ever being idle, yet falls far below 1000 bytes a second.
    ASSERT_TRUE(client.send(request_head("/q/open", 100'000, "", type) + "--B\r\n")) << type;
    std::string answer;
    std::thread trickle([&] {
      for (int i = 0; i < 30 && client.send("x"); ++i) std::this_thread::sleep_for(100ms);
    });
    answer = client.answer();
    trickle.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << type << ": " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << type;
  }
}

TEST(BodyBudgetShares, OneAddressInEveryFormIsOneShare) {
  http::BodyBudget budget(http::BodyBudgetLimits{1000, 400, 1000});
  EXPECT_EQ(http::peer_key("::ffff:10.0.0.7"), "10.0.0.7");
  EXPECT_EQ(http::peer_key("10.0.0.7"), "10.0.0.7");
  EXPECT_EQ(http::peer_key("::1"), "::1");
  EXPECT_TRUE(budget.take({http::peer_key("::ffff:10.0.0.7"), ""}, 300, false));
  EXPECT_FALSE(budget.take({http::peer_key("10.0.0.7"), ""}, 200, false)) << "over the address's share";
  EXPECT_TRUE(budget.take({"10.0.0.8", ""}, 400, false));
  EXPECT_TRUE(budget.take({"10.0.0.9", ""}, 300, false));
  EXPECT_FALSE(budget.take({"10.0.0.10", ""}, 100, false)) << "over the whole budget";
  EXPECT_TRUE(budget.take({"10.0.0.10", ""}, 100, true)) << "a small body is bounded by its address's share alone";
  budget.give_back({"10.0.0.7", ""}, 300);
  EXPECT_EQ(budget.held_by("10.0.0.7"), 0u);
  EXPECT_EQ(budget.held(), 800u);
}

TEST(HeadRules, TheRoutesWithoutASessionTakeOnlySmallBodies) {
  std::vector<std::string> small;
  for (const auto& row : router::api_routes()) {
    if (row.head.access == Access::Open && row.method == "POST") {
      EXPECT_EQ(row.head.body_limit, router::kSmallBodyLimit) << row.handler;
      small.push_back(std::string(row.handler));
    }
    if (row.head.access != Access::Open) {
      EXPECT_GE(row.head.body_limit, router::kJsonBodyLimit) << row.handler;
    }
  }
  EXPECT_EQ(small,
            (std::vector<std::string>{"auth::login", "auth::logout", "auth::reset_user_password", "auth::register",
                                      "auth::access_registration", "system::reset_admin_password"}));
}

}  // namespace
}  // namespace http_head_test
