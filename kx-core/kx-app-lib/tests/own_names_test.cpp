// The hub's own names: which Host headers name it and which origins are its own front-end, and
// the HTTP server refusing, before any route runs, a request addressed to another name.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/server.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-db/create.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace own_names_test {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
namespace host = kx_app_lib::server::host;
using kx_app_lib::server::http::Exchange;
using kx_app_lib::server::http::Request;
using kx_app_lib::server::http::Response;

// The server's port, which the Host and Origin checks are given.
constexpr std::uint16_t kPort = 5000;

// Loopback, two names from the settings, a proxy's origin, an interface address known at start
// and one the interfaces gained later.
host::OwnNames test_names() {
  // Starts from the loopback names, then adds the configured entries.
  host::OwnNames own = host::loopback_names();
  for (const char* entry : {"lab.example", "https://proxy.example", "192.0.2.7"}) {
    EXPECT_TRUE(host::add_configured(own, entry)) << entry;
  }
  // Interface addresses are a function, so each check sees the list as it is at that moment.
  own.current_addresses = [] { return std::vector<std::string>{"198.51.100.9", "2001:db8::5"}; };
  return own;
}

TEST(OwnNames, AuthoritiesAreReadInCanonicalForm) {
  struct Case {
    std::string text;
    std::optional<std::string> host;  // none: refused
    // Defaults: a host name, not an address literal, and no port.
    bool address = false;
    std::optional<std::uint16_t> port = std::nullopt;
  };
  const std::vector<Case> cases{
      {"Hub.Local:5000", "hub.local", false, 5000},
      {"hub", "hub"},
      {"hub:", "hub"},
      {"127.0.0.1:80", "127.0.0.1", true, 80},
      {"[::1]:5000", "::1", true, 5000},
      {"[0:0:0:0:0:0:0:1]", "::1", true},
      {"[2001:DB8::5]:1", "2001:db8::5", true, 1},
      {"127.1:5000", "127.1", false, 5000},  // no address literal: a name, which no hub has
      {"", std::nullopt},
      {":5000", std::nullopt},
      {"::1:5000", std::nullopt},
      {"[::1", std::nullopt},
      {"[127.0.0.1]:5000", std::nullopt},
      {"[fe80::1%25eth0]:5000", std::nullopt},
      {"[::1]x", std::nullopt},
      {"hub:0", std::nullopt},
      {"hub:65536", std::nullopt},
      {"hub:50a", std::nullopt},
      {"user@hub:5000", std::nullopt},
      {"hub:5000/path", std::nullopt},
      {"hub name", std::nullopt},
      {"hub%2e:5000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = host::parse_authority(c.text);
    // Only cases that parse are compared further. A refused case needs no host.
    ASSERT_EQ(read.has_value(), c.host.has_value());
    if (!read) continue;
    EXPECT_EQ(read->host, *c.host);
    EXPECT_EQ(read->is_address, c.address);
    EXPECT_EQ(read->port, c.port);
  }
}

TEST(OwnNames, AHostNamesTheHubOnlyByItsNamesWithTheServersPort) {
  // Any 127.x address, an IPv4-mapped loopback and LOCALHOST in any case all count as loopback. A
  // Host without a port is taken as port 80, and a suffix of an own name does not match.
  const auto own = test_names();
  struct Case {
    const char* host;
    bool own;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:5000", true},
           {"127.8.9.10:5000", true},
           {"LOCALHOST:5000", true},
           {"[::1]:5000", true},
           {"[0:0::1]:5000", true},
           {"[::ffff:127.0.0.1]:5000", true},
           {"lab.example:5000", true},
           {"Lab.Example:5000", true},
           {"192.0.2.7:5000", true},
           {"198.51.100.9:5000", true},       // an address the interfaces gained after the start
           {"[2001:db8::5]:5000", true},
           {"proxy.example", true},           // behind the proxy's https origin: port 443
           {"proxy.example:443", true},
           {"rebind.example:5000", false},    // a foreign name re-pointed at the hub
           {"lab.example.rebind.example:5000", false},
           {"127.0.0.1:5001", false},         // another port
           {"localhost", false},              // port 80
           {"127.0.0.1:8080", false},
           {"203.0.113.1:5000", false},       // another machine's address
           {"proxy.example:5000", false},
           {"127.1:5000", false},
           {"::1:5000", false},
           {"", false},
       }) {
    EXPECT_EQ(host::host_is_own(own, c.host, kPort), c.own) << c.host;
  }
  // A server on port 80 is named without a port; an unknown port (0) names nothing.
  EXPECT_TRUE(host::host_is_own(own, "localhost", 80));
  EXPECT_TRUE(host::host_is_own(own, "localhost:80", 80));
  // A server port of 0 matches no Host, with or without a port.
  EXPECT_FALSE(host::host_is_own(own, "localhost:0", 0));
  EXPECT_FALSE(host::host_is_own(own, "localhost", 0));
}

TEST(OwnNames, TheOwnOriginIsHttpOneOfTheNamesAndTheHttpPort) {
  const auto own = test_names();
  struct Case {
    const char* origin;
    bool own;
  };
  // The scheme and host are compared without regard to case. Only http with the server's port, or
  // a configured origin, counts as own; a path, trailing text, "null" or another scheme does not.
  for (const Case& c : std::vector<Case>{
           {"http://127.0.0.1:5000", true},
           {"HTTP://LocalHost:5000", true},
           {"http://[::1]:5000", true},
           {"http://lab.example:5000", true},
           {"http://192.0.2.7:5000", true},
           {"http://198.51.100.9:5000", true},
           {"https://proxy.example", true},
           {"https://proxy.example:443", true},
           {"https://127.0.0.1:5000", false},     // another scheme
           {"http://127.0.0.1:8080", false},      // another port of the hub (the WebSocket one)
           {"http://127.0.0.1:5001", false},
           {"http://127.0.0.1", false},
           {"http://rebind.example:5000", false},
           {"http://proxy.example", false},
           {"http://proxy.example:443", false},
           {"http://127.0.0.1:5000/", false},
           {"http://127.0.0.1:5000.evil", false},
           {"ws://127.0.0.1:5000", false},
           {"null", false},
           {"", false},
       }) {
    EXPECT_EQ(host::origin_is_own(own, c.origin, kPort), c.own) << c.origin;
  }
  // A server port of 0 makes no origin own.
  EXPECT_FALSE(host::origin_is_own(own, "http://127.0.0.1:5000", 0));
}

TEST(OwnNames, SettingsEntriesAreNamesAddressesOrOrigins) {
  struct Case {
    const char* entry;
    bool accepted;
  };
  host::OwnNames own;
  // Names are lower-cased, IPv6 addresses may be bracketed or bare, and only http and https
  // origins are taken. A name with a port is refused.
  for (const Case& c : std::vector<Case>{
           {"Hub.Example", true},
           {"[2001:db8::9]", true},
           {"2001:db8::8", true},
           {"10.1.2.3", true},
           {"https://proxy.example", true},
           {"http://forwarded.example:8000", true},
           {"hub.example:8000", false},  // a port belongs to an origin
           {"ftp://files.example", false},
           {"bad name", false},
           {"", false},
       }) {
    EXPECT_EQ(host::add_configured(own, c.entry).has_value(), c.accepted) << c.entry;
  }
  // Origins are not stored as names. Only the bare name lands in this list.
  EXPECT_EQ(own.names, std::vector<std::string>{"hub.example"});
  // Brackets are stripped, and addresses keep the order they were added in.
  EXPECT_EQ(own.addresses, (std::vector<std::string>{"2001:db8::9", "2001:db8::8", "10.1.2.3"}));
  // A configured http origin makes its own host and port valid, independent of the server's port.
  EXPECT_TRUE(host::host_is_own(own, "forwarded.example:8000", kPort));
  EXPECT_TRUE(host::origin_is_own(own, "http://forwarded.example:8000", kPort));
  // Another port on a configured origin is not own.
  EXPECT_FALSE(host::origin_is_own(own, "http://forwarded.example:5000", kPort));
}

TEST(OwnNames, TheMachinesNamesHoldItsHostNameAndInterfaces) {
  const std::vector<std::string> configured{"lab.example", "not a name"};
  // The invalid entry is skipped rather than failing the whole list.
  const auto own = host::machine_names(configured);
  char name[256] = {};
  // Passing one byte less than the buffer, which starts zeroed, keeps the name terminated even if
  // gethostname truncates it.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  std::string lower(name);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string label = lower.substr(0, lower.find('.'));
  // The expected names are the lower-cased host name, its first label with ".local", localhost,
  // and the valid configured name.
  for (const auto& expected : {lower, label + ".local", std::string("localhost"), std::string("lab.example")}) {
    EXPECT_TRUE(host::host_is_own(own, expected + ":5000", kPort)) << expected;
  }
  EXPECT_FALSE(host::host_is_own(own, "not a name:5000", kPort));
  for (const auto& address : host::interface_addresses()) {
    const bool v6 = address.find(':') != std::string::npos;
    // IPv6 addresses are bracketed, as a Host header writes them.
    EXPECT_TRUE(host::host_is_own(own, (v6 ? "[" + address + "]" : address) + ":5000", kPort)) << address;
  }
}

// ---- the HTTP server ----

class AddressedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = kx_db::testing::settings_at(dir_.path());
    // Port 0 lets the system choose a free port, which port() reads back later.
    settings.servers.http = {"127.0.0.1", 0};
    settings.deployment.secret_key = std::string(64, 'k');
    settings.deployment.hub_names = {"lab.example"};
    // The database must exist before the state harness is built on these settings.
    ASSERT_TRUE(kx_db::maybe_create_database(settings));
    harness_.emplace(settings);
    auto running = kx_app_lib::server::Server::create()
                       .register_state(harness_->state)
                       .register_routes([this](auto& routes) {
                         kx_app_lib::server::router::Scope<kx_app_lib::server::http::Handler> scope{"/api/probe", {}};
                         scope.resources.push_back(
                             {"/login",
                              {{"POST",
                                [this](Exchange& e) {
                                  ++logins_;
                                  e.session["uid"] = "1";
                                  e.session_changed = true;
                                  return kx_app_lib::server::http::make_response(e.request, 200, "in");
                                }},
                               {"GET", [](Exchange& e) { return kx_app_lib::server::http::make_response(e.request, 200, "ok"); }}},
                             std::nullopt});
                         routes.scopes.push_back(std::move(scope));
                       })
                       .run();
    ASSERT_TRUE(running) << kx_app_lib::server::to_string(running.error());
    server_ = *running;
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  // Writes `head` (and an empty line) on a fresh connection and reads the answer.
  Response exchange(const std::string& head) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    // The extra CRLF is the empty line that ends the request head.
    asio::write(socket, asio::buffer(head + "\r\n"));
    boost::beast::flat_buffer buffer;
    Response response;
    beast_http::read(socket, buffer, response);
    return response;
  }

  std::string port() const { return std::to_string(server_->port()); }

  kx_db::testing::TempDir dir_;
  std::optional<kx_app_lib::testing::StateHarness> harness_;
  std::shared_ptr<kx_app_lib::server::http::RunningServer> server_;
  // The handler runs on the server's threads while the test reads the count, so the counter is
  // atomic.
  std::atomic<int> logins_{0};
};

TEST_F(AddressedServer, ARequestForAnotherNameIsRefusedBeforeAnyRouteRuns) {
  const std::string login = "POST /api/probe/login HTTP/1.1\r\nContent-Length: 0\r\n";
  struct Case {
    std::string what;
    std::string head;
    unsigned status;
  };
  // A wrong name or port gets 421. A Host that is missing, repeated or unreadable gets 400.
  const std::vector<Case> refused{
      {"a re-pointed DNS name", login + "Host: rebind.example:" + port() + "\r\nOrigin: http://rebind.example:" + port() + "\r\n", 421},
      {"a re-pointed name's preflight",
       "OPTIONS /api/probe/login HTTP/1.1\r\nHost: rebind.example:" + port() + "\r\nOrigin: http://rebind.example:" +
           port() + "\r\nAccess-Control-Request-Method: POST\r\n",
       421},
      {"another port", login + "Host: 127.0.0.1:1\r\n", 421},
      {"no port", login + "Host: 127.0.0.1\r\n", 421},
      {"no Host", login, 400},
      {"two Hosts", login + "Host: 127.0.0.1:" + port() + "\r\nHost: rebind.example\r\n", 400},
      {"an unreadable Host", login + "Host: [::1\r\n", 400},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const auto response = exchange(c.head);
    EXPECT_EQ(response.result_int(), c.status);
    // A refused request carries no cookie and no CORS header, and its connection is closed.
    EXPECT_EQ(response.count(beast_http::field::set_cookie), 0U);
    EXPECT_EQ(response.count(beast_http::field::access_control_allow_origin), 0U);
    EXPECT_FALSE(response.keep_alive());
  }
  // No refused request reached a route.
  EXPECT_EQ(logins_.load(), 0);

  for (const std::string& host : {"127.0.0.1:" + port(), "LOCALHOST:" + port(), "[::1]:" + port(), "lab.example:" + port()}) {
    SCOPED_TRACE(host);
    // For an own host, the login runs, sets one cookie and echoes the request's Origin as the
    // allowed origin.
    const auto response = exchange(login + "Host: " + host + "\r\nOrigin: http://" + host + "\r\n");
    EXPECT_EQ(response.result_int(), 200U);
    EXPECT_EQ(response.count(beast_http::field::set_cookie), 1U);
    EXPECT_EQ(std::string(response[beast_http::field::access_control_allow_origin]), "http://" + host);
  }
  EXPECT_EQ(logins_.load(), 4);
  // No browser sends a request without a Host; an HTTP/1.0 script may.
  EXPECT_EQ(exchange("GET /api/probe/login HTTP/1.0\r\n").result_int(), 200U);
}

}  // namespace
}  // namespace own_names_test
