// How many sockets the service holds, with real sockets from several loopback addresses: a
// newcomer at a cap takes the place of a socket that never joined a room (one still sending its
// upgrade, or upgraded and idle), so addresses that fill the caps with such sockets lock nobody
// out; a user holding more joined sockets than its share gives up its idlest; only when every place
// the newcomer may take has joined within its user's share is it refused, while the others go on.

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_caps_test {
namespace {

using namespace std::chrono_literals;

class WsCapsTest : public ::testing::Test {
 protected:
  void start(server::ConnectionCaps caps) {
    server::EdgeLimits limits;
    // Far beyond the test: a half upgrade leaves only when displaced.
    limits.upgrade_deadline = 10min;
    limits.caps = caps;
    // The join window's clock moves only when the test moves it.
    limits.caps.now = [now = now_] { return *now; };
    service_ = std::make_unique<Service>(server::Intervals{1h, 1h}, limits);
  }
  std::uint16_t port() const { return service_->port(); }

  // Waits (bounded) until the service counts `count` open sockets.
  bool await_open(std::size_t count) const {
    for (int i = 0; i < 1000; ++i) {
      if (service_->running->open_connections() == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A socket from `from` that sent half an upgrade request and then nothing; counted once it
  // returns, so the order of the steps is the order of the calls.
  std::unique_ptr<tcp::socket> half_upgrade(const char* from) {
    const auto before = service_->running->open_connections();
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    asio::write(*socket, asio::buffer(std::string("GET /ws/ HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    EXPECT_TRUE(await_open(before + 1));
    return socket;
  }

  // An upgraded socket from `from` without a user: its greeting read, so its upgrade is counted.
  std::unique_ptr<Client> idle_socket(const char* from) {
    auto client = std::make_unique<Client>(port(), std::nullopt, kOwnOrigin, from);
    client->read();
    return client;
  }

  // A socket from `from` with the user's cookie, joined to the user's own room.
  std::unique_ptr<Client> joined_socket(const char* from) { return joined_socket(from, service_->user_id); }
  // The same for another account of the service.
  std::unique_ptr<Client> joined_socket(const char* from, std::int32_t account) {
    auto client = fresh_socket(from, account);
    join(*client, account);
    return client;
  }
  // Upgraded with the account's cookie, not yet joined.
  std::unique_ptr<Client> fresh_socket(const char* from, std::int32_t account) {
    auto client = std::make_unique<Client>(port(), cookie_for(std::to_string(account)), kOwnOrigin, from);
    client->read();
    return client;
  }
  // Joins the account's room and checks the hub's "joined" for it; the default room's "joined" of
  // sockets upgraded meanwhile are skipped.
  static void join(Client& client, std::int32_t account) {
    const auto user = std::to_string(account);
    client.send(R"({"request":"join","payload":{"user_id":)" + user + R"(,"app_user_id":)" + user + "}}");
    const auto expected = R"(["joined","{\"user_id\":\")" + user + R"(\"}"])";
    EXPECT_EQ(client.read_until(expected), expected);
  }

  // A socket working normally answers the room list: one frame per room, after whatever pushes
  // were on their way.
  bool still_served(Client& client) const {
    const auto rooms = service_->running->rooms().size();
    client.send(R"({"request":"list_rooms","payload":null})");
    std::size_t keys = 0;
    while (keys < rooms) {
      if (!client.read().starts_with("[")) ++keys;
    }
    return true;
  }

  Service& service() { return *service_; }

  void advance(std::chrono::milliseconds by) { *now_ += by; }

  asio::io_context io_;
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  std::unique_ptr<Service> service_;
};

// Whether the hub ends the connection, reading (and dropping) whatever comes before. The limit is
// only there so that a socket left open fails the test instead of hanging it.
bool hub_ends(tcp::socket& socket) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[512];
    boost::system::error_code ec;
    socket.read_some(asio::buffer(chunk), ec);
    if (ec) return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
}

TEST_F(WsCapsTest, TwoAddressesThatFillTheCapWithIdleSocketsGiveWayToANewcomerWhoJoins) {
  start({4, 2});
  auto half_from_2 = half_upgrade("127.0.0.2");
  auto idle_from_3 = idle_socket("127.0.0.3");
  auto idle_from_2 = idle_socket("127.0.0.2");
  auto half_from_3 = half_upgrade("127.0.0.3");
  ASSERT_EQ(service().running->open_connections(), 4U);

  // The two addresses hold two each: the idlest of all, the half upgrade that came first, goes.
  auto user = joined_socket("127.0.0.1");
  EXPECT_TRUE(hub_ends(*half_from_2));
  // Then the idlest of the address that holds the most such sockets.
  auto second_tab = joined_socket("127.0.0.1");
  EXPECT_TRUE(hub_ends(idle_from_3->ws.next_layer()));
  EXPECT_EQ(service().running->displaced_connections(), 2U);
  EXPECT_EQ(service().running->refused_connections(), 0U);

  // Its own address is at its cap with both sockets joined: a third from it is refused, and
  // takes nobody's place.
  EXPECT_ANY_THROW(Client refused(port(), std::nullopt, kOwnOrigin, "127.0.0.1"));
  EXPECT_EQ(service().running->refused_connections(), 1U);
  EXPECT_TRUE(still_served(*idle_from_2));
  EXPECT_TRUE(still_served(*user));
  EXPECT_TRUE(still_served(*second_tab));

  // A fourth address still gets in: the two left hold one each, and the idlest of them goes.
  auto fourth = idle_socket("127.0.0.4");
  EXPECT_TRUE(hub_ends(idle_from_2->ws.next_layer()));
  EXPECT_TRUE(still_served(*fourth));
  EXPECT_TRUE(still_served(*user));
  EXPECT_EQ(service().running->open_connections(), 4U);
  EXPECT_EQ(service().running->session_count(UserId::user(static_cast<std::uint64_t>(service().user_id))), 2U);
}

TEST_F(WsCapsTest, AtItsOwnCapAnAddressDisplacesItsOwnIdlestSocketAndNoOneElses) {
  start({100, 2});
  auto other = idle_socket("127.0.0.3");  // the idlest of all
  auto first = idle_socket("127.0.0.2");
  auto second = idle_socket("127.0.0.2");
  auto newcomer = idle_socket("127.0.0.2");
  EXPECT_TRUE(hub_ends(first->ws.next_layer()));
  EXPECT_TRUE(still_served(*other));
  EXPECT_TRUE(still_served(*second));
  EXPECT_TRUE(still_served(*newcomer));
  EXPECT_EQ(service().running->open_connections(), 3U);
  EXPECT_EQ(service().running->refused_connections(), 0U);
}

TEST_F(WsCapsTest, WhenEveryPlaceHasJoinedTheNewcomerIsRefusedAndTheOthersGoOn) {
  struct Case {
    std::string name;
    server::ConnectionCaps caps;
  };
  const std::vector<Case> cases = {{"per service", {3, 100}}, {"per address", {100, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.caps);
    std::vector<std::unique_ptr<Client>> joined;
    for (int i = 0; i < 3; ++i) joined.push_back(joined_socket("127.0.0.1"));
    EXPECT_ANY_THROW(Client refused(port(), std::nullopt, kOwnOrigin, "127.0.0.1"));
    EXPECT_EQ(service().running->refused_connections(), 1U);
    EXPECT_EQ(service().running->displaced_connections(), 0U);
    for (auto& client : joined) EXPECT_TRUE(still_served(*client));

    // A socket that ends gives its place back.
    joined.front()->ws.close(websocket::close_code::normal);
    joined.erase(joined.begin());
    ASSERT_TRUE(await_open(2));
    auto again = idle_socket("127.0.0.1");
    EXPECT_TRUE(still_served(*again));
  }
}

TEST_F(WsCapsTest, AUserHoldingEveryPlaceWithJoinedSocketsGivesUpItsIdlestBeyondItsShare) {
  start({3, 100, 2});
  std::vector<std::unique_ptr<Client>> tabs;
  for (int i = 0; i < 3; ++i) tabs.push_back(joined_socket("127.0.0.2"));
  auto newcomer = idle_socket("127.0.0.3");
  EXPECT_TRUE(hub_ends(tabs.front()->ws.next_layer())) << "the tab that joined first";
  EXPECT_EQ(service().running->displaced_connections(), 1U);
  EXPECT_TRUE(still_served(*newcomer));
  EXPECT_TRUE(still_served(*tabs[1]));
  EXPECT_TRUE(still_served(*tabs[2]));
  // Within its share now: the next newcomer takes the unjoined one's place instead.
  auto next = idle_socket("127.0.0.4");
  EXPECT_TRUE(hub_ends(newcomer->ws.next_layer()));
  EXPECT_TRUE(still_served(*tabs[1]));
  EXPECT_TRUE(still_served(*next));
}

TEST_F(WsCapsTest, AnotherUsersFreshSocketJoinsWhileOneAccountChurnsJoinedSocketsFromThreeAddresses) {
  // Seven places, three from an address, a share of two: the account holds six from three
  // addresses, none at its own cap, as it would hold 512 from three.
  start({7, 3, 2, 3s});
  const char* const churning[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<std::unique_ptr<Client>> script;
  for (int i = 0; i < 6; ++i) script.push_back(joined_socket(churning[i % 3]));

  // Another user's page opens its socket; before it joins, the script's newcomers keep coming,
  // each joined at once, each taking the place of the script's own idlest.
  auto page = fresh_socket("127.0.0.1", service().admin_id);
  for (int i = 0; i < 6; ++i) {
    script.push_back(joined_socket(churning[i % 3]));
    EXPECT_TRUE(hub_ends(script[static_cast<std::size_t>(i)]->ws.next_layer())) << "the script's idlest, " << i;
  }
  join(*page, service().admin_id);
  EXPECT_TRUE(still_served(*page));
  EXPECT_EQ(service().running->open_connections(), 7U);
  EXPECT_EQ(service().running->displaced_connections(), 6U);

  // A socket that has not joined by the end of its window gives way before the script's.
  auto idle = idle_socket("127.0.0.5");
  EXPECT_TRUE(hub_ends(script[6]->ws.next_layer())) << "the script's idlest";
  advance(3s);
  script.push_back(joined_socket(churning[0]));
  EXPECT_TRUE(hub_ends(idle->ws.next_layer()));
  EXPECT_TRUE(still_served(*page));
  EXPECT_TRUE(still_served(*script.back()));
  EXPECT_EQ(service().running->displaced_connections(), 8U);
}

}  // namespace
}  // namespace kx_ws::testing::ws_caps_test
