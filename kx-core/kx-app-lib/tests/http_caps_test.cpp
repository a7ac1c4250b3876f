// The HTTP server's connection caps and the requests it refuses from their heads, over real
// sockets: at a cap a newcomer takes the place of the connection that has waited longest, and is
// refused only when every place is busy; a request whose body's length cannot be trusted, or
// whose head the parser refuses, is answered before the close, and nothing after it is served.

#include <sys/socket.h>
#include <sys/time.h>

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
#include "kx-core/kx-app-lib/tests/raw_http_fixture.h"

namespace http_caps_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace kx_app_lib::server;
using kx_app_lib::server::http::Exchange;

// Where handlers of "/p/hold" wait until the test lets them go.
using HoldLatch = kx_app_lib::testing::Gate;
// "/p/hello" answers at once, "/p/hold" at the latch, "POST /p/size" the body's size.
std::shared_ptr<const http::App> caps_probe_app(HoldLatch& latch) {
  auto app = std::make_shared<http::App>();
  app->sealing_key = *session::derive_sealing_key(session::choose_key(std::string(64, 'c'))->key);
  auto names = host::loopback_names();
  EXPECT_TRUE(host::add_configured(names, "http://h"));
  app->own = std::make_shared<host::OwnOrigin>(std::move(names), 80);
  router::Scope<http::Handler> scope{"/p", {}};
  scope.resources.push_back(
      {"/hello", {{"GET", [](Exchange& e) { return http::make_response(e.request, 200, "hello"); }}}, std::nullopt});
  scope.resources.push_back({"/hold", {{"GET", [&latch](Exchange& e) {
                                          latch.pass();
                                          return http::make_response(e.request, 200, "held");
                                        }}},
                             std::nullopt});
  scope.resources.push_back({"/size", {{"POST", [](Exchange& e) {
                                          return http::make_response(e.request, 200,
                                                                     "size " + std::to_string(e.request.body().size()));
                                        }}},
                             std::nullopt});
  app->routes.scopes.push_back(std::move(scope));
  return app;
}

const std::string kHello = "GET /p/hello HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kHold = "GET /p/hold HTTP/1.1\r\nHost: h\r\n\r\n";

// A head announcing a body of `length` bytes that is then not sent. With "Expect: 100-continue"
// the server's "100 Continue" shows that it has decided the head and awaits the body.
std::string silent_body_head(std::size_t length) {
  return "POST /p/size HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
}

// A raw connection from a chosen loopback address.
class RawPeer : public kx_app_lib::testing::RawClient {
 public:
  RawPeer(asio::io_context& io, std::uint16_t port, const char* from) : RawClient(io, port, from, 5s) {}
  bool hello() { return send(kHello) && answer().ends_with("\r\n\r\nhello"); }
  // Announces a body and sends none of it, once the server awaits it.
  bool silent_body(std::size_t length = 16'000) {
    return send(silent_body_head(length)) && answer().starts_with("HTTP/1.1 100 Continue");
  }
};

class HttpCapsTest : public ::testing::Test {
 protected:
  // One worker: the order in which kept-alive connections begin to wait is the order of their
  // answers. Waits long enough that no deadline ends a connection during a test.
  void start(std::size_t total, std::size_t per_peer) {
    http::ServerConfig config{"127.0.0.1", 0, 1};
    config.header_timeout = 30s;
    config.keep_alive_timeout = 30s;
    config.body_idle_timeout = 30s;
    config.body_time_floor = 30s;
    config.max_connections = total;
    config.max_connections_per_peer = per_peer;
    config.blocking_threads = 4;
    auto started = http::RunningServer::start(caps_probe_app(latch_), config);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  void TearDown() override {
    latch_.release();
    if (server_) server_->stop();
  }
  std::unique_ptr<RawPeer> peer(const char* from) { return std::make_unique<RawPeer>(io_, server_->port(), from); }
  // Polls the server's counters until `done` holds, at most 10 s.
  template <class Done>
  bool eventually(Done done) {
    for (int i = 0; i < 1000; ++i) {
      if (done(server_->counters())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  HoldLatch latch_;
  asio::io_context io_;
  std::unique_ptr<http::RunningServer> server_;
};

TEST_F(HttpCapsTest, TwoAddressesHoldingEveryPlaceGiveWayToAThirdLongestWaitingFirst) {
  start(6, 3);
  // Two addresses take turns until they hold every place, each connection kept alive after one
  // request.
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(peer(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
    ASSERT_TRUE(held.back()->hello()) << i;
  }
  // A third address's requests are all answered, each on a connection of its own.
  std::vector<std::unique_ptr<RawPeer>> third;
  for (int i = 0; i < 3; ++i) {
    third.push_back(peer("127.0.0.4"));
    EXPECT_TRUE(third.back()->hello()) << i;
  }
  // Their places were those that had waited longest, whichever address held them.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(held[i]->closed()) << i;
    EXPECT_EQ(held[i]->rest(), "") << i;
  }
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(held[i]->hello()) << i;
  const auto counters = server_->counters();
  EXPECT_EQ(counters.displaced_connections, 3u);
  EXPECT_EQ(counters.refused_connections, 0u);
  EXPECT_EQ(counters.open_connections, 6u);
}

TEST_F(HttpCapsTest, AtItsOwnCapAnAddressDisplacesItsOwnLongestWaitingEvenAHalfSentHead) {
  start(10, 2);
  auto other = peer("127.0.0.3");  // waits longest of all, but from another address
  ASSERT_TRUE(other->hello());
  auto half_head = peer("127.0.0.2");
  ASSERT_TRUE(half_head->send("GET /p/hello HTTP/1.1\r\nHo"));
  auto kept = peer("127.0.0.2");
  ASSERT_TRUE(kept->hello());

  auto newcomer = peer("127.0.0.2");
  EXPECT_TRUE(newcomer->hello());
  EXPECT_TRUE(half_head->closed());
  EXPECT_TRUE(other->hello());
  EXPECT_TRUE(kept->hello());
  EXPECT_EQ(server_->counters().displaced_connections, 1u);
}

TEST_F(HttpCapsTest, ABusyConnectionIsNeverDisplacedAndANewcomerFindingEveryPlaceBusyIsRefused) {
  start(2, 2);
  auto busy = peer("127.0.0.2");
  ASSERT_TRUE(busy->send(kHold));
  ASSERT_TRUE(latch_.wait_for_waiting(1));
  auto idle = peer("127.0.0.3");
  ASSERT_TRUE(idle->hello());

  // The idle one gives way, though the busy one has held its place longer.
  auto second_busy = peer("127.0.0.4");
  ASSERT_TRUE(second_busy->send(kHold));
  ASSERT_TRUE(latch_.wait_for_waiting(2));
  EXPECT_TRUE(idle->closed());

  // Refused at once, before it has sent anything.
  auto refused = peer("127.0.0.5");
  EXPECT_TRUE(refused->answer().starts_with("HTTP/1.1 503")) << refused->rest();
  EXPECT_TRUE(refused->closed());

  latch_.release();
  EXPECT_TRUE(busy->answer().ends_with("\r\n\r\nheld"));
  EXPECT_TRUE(second_busy->answer().ends_with("\r\n\r\nheld"));
  const auto counters = server_->counters();
  EXPECT_EQ(counters.displaced_connections, 1u);
  EXPECT_EQ(counters.refused_connections, 1u);
}

TEST_F(HttpCapsTest, TwoAddressesHoldingEveryPlaceWithSilentBodiesGiveWayToAThird) {
  start(16, 8);
  // Two addresses take turns until they hold every place, each with a body announced and never
  // sent.
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 16; ++i) {
    silent.push_back(peer(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
    ASSERT_TRUE(silent.back()->silent_body()) << i;
  }
  // A third address's requests are all answered, each on a connection of its own, a body too.
  std::vector<std::unique_ptr<RawPeer>> third;
  for (int i = 0; i < 4; ++i) {
    third.push_back(peer("127.0.0.4"));
    EXPECT_TRUE(third.back()->hello()) << i;
  }
  third.push_back(peer("127.0.0.4"));
  ASSERT_TRUE(third.back()->send("POST /p/size HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_TRUE(third.back()->answer().ends_with("\r\n\r\nsize 5"));
  // Their places were those of the bodies that had waited longest, closed without an answer; what
  // those held of the body budget is given back.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(silent[i]->closed()) << i;
    EXPECT_EQ(silent[i]->rest(), "") << i;
  }
  EXPECT_TRUE(eventually([](const http::ServerCounters& c) { return c.buffered_body_bytes == 11 * 16'000; }))
      << server_->counters().buffered_body_bytes;
  const auto counters = server_->counters();
  EXPECT_EQ(counters.displaced_connections, 5u);
  EXPECT_EQ(counters.refused_connections, 0u);
  EXPECT_EQ(counters.open_connections, 16u);
  // A body that does come is still read and answered.
  ASSERT_TRUE(silent.back()->send(std::string(16'000, ' ')));
  EXPECT_TRUE(silent.back()->answer().ends_with("\r\n\r\nsize 16000"));
}

TEST_F(HttpCapsTest, ABodyStillArrivingGivesWayOnlyAfterOneThatStoppedEarlier) {
  start(2, 2);
  constexpr std::size_t kLength = 200'000;
  auto arriving = peer("127.0.0.2");
  ASSERT_TRUE(arriving->silent_body(kLength));
  auto stopped = peer("127.0.0.3");
  ASSERT_TRUE(stopped->silent_body());
  // The older body goes on: past its first 64 KiB the server grows what it holds, so the piece
  // has been taken, and the place counts from it.
  ASSERT_TRUE(arriving->send(std::string(70'000, ' ')));
  ASSERT_TRUE(eventually([](const http::ServerCounters& c) { return c.buffered_body_bytes > 131'072; }))
      << server_->counters().buffered_body_bytes;

  auto newcomer = peer("127.0.0.4");
  EXPECT_TRUE(newcomer->hello());
  EXPECT_TRUE(stopped->closed());
  ASSERT_TRUE(arriving->send(std::string(kLength - 70'000, ' ')));
  EXPECT_TRUE(arriving->answer().ends_with("\r\n\r\nsize 200000"));
  EXPECT_EQ(server_->counters().displaced_connections, 1u);
}

TEST_F(HttpCapsTest, RequestsWhoseFramingCannotBeTrustedAreAnsweredAndNothingAfterThemIsServed) {
  start(16, 16);
  // Each request is followed by a second one on the same connection: a body taken as absent, or
  // of the wrong length, would let it be served.
  struct Case {
    const char* name;
    std::string head;
    std::string status;  // of the first answer
    bool served_after = false;
  };
  const std::string post = "POST /p/size HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases{
      {"chunked, any case", post + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "200", true},
      {"gzip alone", post + "Transfer-Encoding: gzip\r\n\r\n", "400"},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n", "400"},
      {"chunked, then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "400"},
      {"chunked twice in a list", post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", "400"},
      {"chunked, then gzip in a second field", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       "400"},
      {"an empty list", post + "Transfer-Encoding: ,\r\n\r\n", "400"},
      {"gzip beside a length", post + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", "400"},
      {"a length beside chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "400"},
      {"chunked beside a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "400"},
      {"chunked in HTTP/1.0", "POST /p/size HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", "400"},
      {"a chunk longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n0\r\n\r\n", "400"},
      {"a coding nothing decodes", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "501"},
      {"a bad method", "G@T /p/hello HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
      {"a bad version", "GET /p/hello HTTP/1.x\r\nHost: h\r\n\r\n", "400"},
      {"a bad field name", "GET /p/hello HTTP/1.1\r\nHost: h\r\nBad Field: x\r\n\r\n", "400"},
      {"two lengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400"},
      {"a head over the limit", "GET /p/hello HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(20'000, 'a') + "\r\n\r\n",
       "431"},
  };
  for (const Case& c : cases) {
    auto client = peer("127.0.0.2");
    ASSERT_TRUE(client->send(c.head + kHello)) << c.name;
    const std::string first = client->answer();
    EXPECT_TRUE(first.starts_with("HTTP/1.1 " + c.status)) << c.name << ": " << first;
    if (c.served_after) {
      EXPECT_TRUE(first.ends_with("size 3")) << c.name << ": " << first;
      EXPECT_TRUE(client->answer().ends_with("\r\n\r\nhello")) << c.name;
      continue;
    }
    EXPECT_TRUE(first.find("Connection: close") != std::string::npos) << c.name << ": " << first;
    EXPECT_TRUE(client->closed()) << c.name;
    EXPECT_EQ(client->rest(), "") << c.name << ": the request after it was served";
  }
}

}  // namespace
}  // namespace http_caps_test
