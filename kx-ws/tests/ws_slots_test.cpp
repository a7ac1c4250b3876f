// Which socket gives way when a newcomer finds the service at a cap. At the per-peer cap: the
// idlest of its own address that has not joined a room, failing that the idlest joined one of an
// account over its share there. At the overall cap: an unjoined socket past its join window (the
// idlest of the address holding the most), then the idlest joined socket of the account holding
// the most beyond its share, and only then a fresh socket (of the address holding the most
// unjoined). None when every place the newcomer may take has joined within its account's share.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "kx-ws/server/connection_slots.h"

namespace kx_ws::testing::ws_slots_test {
namespace {

namespace asio = boost::asio;
using server::ConnectionCaps;
using server::ConnectionSlots;

struct SlotStep {
  enum class Kind { Take, Upgrade, Join, Release, Wait };
  Kind kind = Kind::Take;
  std::string name;
  std::string peer;       // Take: the last byte of 127.0.0.x
  bool admitted = true;   // Take
  std::string displaced;  // Take: the socket that gave way, if any
  std::int32_t account = 1;  // Join
  std::chrono::milliseconds wait{0};  // Wait: how far the clock moves
};

SlotStep take(std::string name, std::string peer, std::string displaced = "") {
  return {SlotStep::Kind::Take, std::move(name), std::move(peer), true, std::move(displaced)};
}
SlotStep refused(std::string name, std::string peer) {
  return {SlotStep::Kind::Take, std::move(name), std::move(peer), false, ""};
}
SlotStep upgrade(std::string name) { return {SlotStep::Kind::Upgrade, std::move(name), "", true, ""}; }
SlotStep join(std::string name, std::int32_t account = 1) {
  return {SlotStep::Kind::Join, std::move(name), "", true, "", account};
}
SlotStep release(std::string name) { return {SlotStep::Kind::Release, std::move(name), "", true, ""}; }
SlotStep wait(std::chrono::milliseconds how_long) {
  SlotStep step{SlotStep::Kind::Wait, "wait", "", true, ""};
  step.wait = how_long;
  return step;
}

struct SlotCase {
  std::string name;
  ConnectionCaps caps;
  std::vector<SlotStep> steps;
  std::size_t open;  // at the end
};

// Takes the places as the accept loop would, each with a closer that notes its name, and checks
// after each step which one was closed. The clock moves only on a Wait step.
void play(const SlotCase& c) {
  SCOPED_TRACE(c.name);
  asio::io_context worker;
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  auto caps = c.caps;
  caps.now = [now] { return *now; };
  const auto slots = ConnectionSlots::create(caps);
  std::map<std::string, std::shared_ptr<ConnectionSlots::Slot>> held;
  std::vector<std::string> closed;
  std::uint64_t displaced = 0;
  for (const auto& step : c.steps) {
    SCOPED_TRACE(step.name);
    switch (step.kind) {
      case SlotStep::Kind::Take: {
        auto slot = slots->try_take(asio::ip::make_address("127.0.0." + step.peer), worker.get_executor());
        ASSERT_EQ(slot != nullptr, step.admitted);
        if (slot) {
          slot->displacement().set([&closed, name = step.name] { closed.push_back(name); });
          held.emplace(step.name, std::move(slot));
        }
        worker.restart();
        worker.poll();
        if (step.displaced.empty()) {
          EXPECT_TRUE(closed.empty()) << closed.front();
        } else {
          ++displaced;
          EXPECT_EQ(closed, std::vector<std::string>{step.displaced});
        }
        // The displaced connection ends, as its closed socket makes it: its slot gives back nothing.
        for (const auto& name : closed) held.erase(name);
        closed.clear();
        break;
      }
      case SlotStep::Kind::Upgrade: held.at(step.name)->upgraded(); break;
      case SlotStep::Kind::Join: held.at(step.name)->joined(step.account); break;
      case SlotStep::Kind::Release: held.erase(step.name); break;
      case SlotStep::Kind::Wait: *now += step.wait; break;
    }
  }
  EXPECT_EQ(slots->open(), c.open);
  EXPECT_EQ(slots->displaced(), displaced);
}

TEST(WsSlots, ANewcomerAtACapDisplacesTheIdlestSocketThatHasNotJoined) {
  const std::vector<SlotCase> cases = {
      {"below the caps nobody gives way", {3, 3}, {take("a", "2"), take("b", "3"), take("c", "4")}, 3},
      {"the idlest of two equal holders",
       {4, 4},
       {take("a1", "2"), take("b1", "3"), take("a2", "2"), take("b2", "3"), take("c", "4", "a1"),
        take("d", "5", "b1")},
       4},
      {"the idlest of the address holding the most, not the idlest of all",
       {4, 4},
       {take("b1", "3"), take("a1", "2"), take("a2", "2"), take("a3", "2"), take("c", "4", "a1")},
       4},
      {"an upgrade counts as a step",
       {2, 2},
       {take("a", "2"), take("b", "3"), upgrade("a"), take("c", "4", "b")},
       2},
      {"a joined socket is never displaced",
       {3, 3},
       {take("a", "2"), take("b", "3"), take("c", "3"), join("b"), join("c"), take("d", "4", "a"),
        take("e", "5", "d")},
       3},
      {"refused when every place has joined",
       {2, 2},
       {take("a", "2"), take("b", "3"), join("a"), join("b"), refused("c", "4"), release("a"), take("d", "4")},
       2},
      {"at the per-peer cap only its own idlest gives way",
       {10, 2},
       {take("b", "3"), take("a1", "2"), take("a2", "2"), take("a3", "2", "a1"), take("a4", "2", "a2")},
       3},
      {"at the per-peer cap with all of its own joined it is refused, though others could give way",
       {10, 2},
       {take("b", "3"), take("a1", "2"), take("a2", "2"), join("a1"), join("a2"), refused("a3", "2")},
       3},
      {"both caps: its own idlest frees both",
       {4, 2},
       {take("a1", "2"), take("b1", "3"), take("b2", "3"), take("a2", "2"), take("a3", "2", "a1")},
       4},
      {"the newcomer that joined holds its place in turn",
       {1, 1},
       {take("a", "2"), take("b", "3", "a"), join("b"), refused("c", "4")},
       1},
      {"caps of nothing refuse everyone", {0, 0}, {refused("a", "2")}, 0},
      {"past its share, an account's idlest joined socket gives way once no unjoined one can",
       {4, 4, 2},
       {take("a", "2"), take("b", "3"), take("c", "4"), take("d", "5"), join("a", 7), join("b", 8), join("c", 7),
        join("d", 7), take("e", "6", "a"), take("f", "6", "e"), join("f", 8), refused("g", "6")},
       4},
      {"the account holding the most gives way first, its idlest joined",
       {5, 5, 1},
       {take("a", "2"), take("b", "3"), take("c", "4"), take("d", "5"), take("e", "6"), join("a", 8), join("b", 8),
        join("e", 7), join("d", 7), join("c", 7), take("f", "7", "e")},
       5},
      {"at the per-peer cap, only its own address's sockets count for the share",
       {10, 3, 1},
       {take("x1", "3"), take("x2", "3"), join("x1", 7), join("x2", 7), take("a1", "2"), take("a2", "2"),
        take("a3", "2"), join("a1", 7), join("a2", 8), join("a3", 9), refused("a4", "2"), release("a3"),
        take("a5", "2"), join("a5", 8), take("a6", "2", "a2")},
       5},
  };
  for (const auto& c : cases) play(c);
}

// An account's script holds most places with joined sockets and keeps opening more, each joining at
// once; another user's socket between its upgrade and its join keeps its place for its join window.
TEST(WsSlots, AtTheOverallCapAFreshSocketKeepsItsPlaceForItsJoinWindow) {
  using std::chrono::milliseconds;
  const ConnectionCaps caps{4, 4, 2, milliseconds(3000)};
  const ConnectionCaps no_share{4, 4, 32, milliseconds(3000)};
  const std::vector<SlotCase> cases = {
      {"the account beyond its share gives way, not the fresh socket",
       caps,
       {take("a", "2"), take("b", "3"), take("c", "4"), join("a", 7), join("b", 7), join("c", 7), take("u", "5"),
        upgrade("u"), wait(milliseconds(2999)), take("n", "2", "a"), join("n", 7), take("m", "3", "b")},
       4},
      {"past its window the unjoined socket gives way first",
       caps,
       {take("a", "2"), take("b", "3"), take("c", "4"), join("a", 7), join("b", 7), join("c", 7), take("u", "5"),
        upgrade("u"), wait(milliseconds(3000)), take("n", "2", "u")},
       4},
      {"the window counts from the upgrade",
       caps,
       {take("a", "2"), take("b", "3"), take("c", "4"), join("a", 7), join("b", 7), join("c", 7), take("u", "5"),
        wait(milliseconds(2000)), upgrade("u"), wait(milliseconds(2000)), take("n", "2", "a")},
       4},
      {"an upgrade that stalls past the window gives way like an idle socket",
       caps,
       {take("a", "2"), take("b", "3"), take("c", "4"), join("a", 7), join("b", 7), join("c", 7), take("h", "5"),
        wait(milliseconds(3000)), take("n", "2", "h")},
       4},
      {"past the window before fresh sockets, even of an address holding more",
       no_share,
       {take("s", "2"), upgrade("s"), wait(milliseconds(3000)), take("f1", "3"), take("f2", "3"), take("f3", "3"),
        take("n", "4", "s")},
       4},
      {"with no account beyond its share, the fresh socket of the address holding the most gives way",
       caps,
       {take("a", "2"), join("a", 7), take("f1", "3"), take("g", "4"), take("f2", "3"), take("n", "5", "f1")},
       4},
      {"at the per-peer cap the newcomer still takes its own address's fresh socket",
       {10, 2, 1, milliseconds(3000)},
       {take("x1", "3"), take("x2", "3"), join("x1", 7), join("x2", 7), take("a1", "2"), take("a2", "2"),
        take("a3", "2", "a1")},
       4},
  };
  for (const auto& c : cases) play(c);
}

TEST(WsSlots, AnIPv4PeerThroughAnIPv6SocketCountsAsItsIPv4Address) {
  const auto slots = ConnectionSlots::create({10, 1});
  asio::io_context worker;
  auto first = slots->try_take(asio::ip::make_address("127.0.0.2"), worker.get_executor());
  ASSERT_TRUE(first);
  first->joined(1);
  EXPECT_FALSE(slots->try_take(asio::ip::make_address("::ffff:127.0.0.2"), worker.get_executor()));
}

TEST(WsSlots, ACloserSetAfterTheDisplacementRunsAtOnceAndAClearedOneNever) {
  asio::io_context worker;
  const auto slots = ConnectionSlots::create({1, 1});
  auto victim = slots->try_take(asio::ip::make_address("127.0.0.2"), worker.get_executor());
  ASSERT_TRUE(victim);
  int head_closed = 0;
  int session_closed = 0;
  victim->displacement().set([&] { ++head_closed; });
  victim->displacement().clear();
  auto newcomer = slots->try_take(asio::ip::make_address("127.0.0.3"), worker.get_executor());
  ASSERT_TRUE(newcomer);
  worker.poll();
  EXPECT_EQ(head_closed, 0);
  // The session that takes the socket over after the displacement arrived closes it at once.
  victim->displacement().set([&] { ++session_closed; });
  EXPECT_EQ(session_closed, 1);
  // Its join comes too late to pin anything, and its end gives back nobody's place.
  victim->joined(1);
  victim.reset();
  EXPECT_EQ(slots->open(), 1U);
  EXPECT_TRUE(slots->try_take(asio::ip::make_address("127.0.0.4"), worker.get_executor()));
  EXPECT_EQ(slots->displaced(), 2U);
}

}  // namespace
}  // namespace kx_ws::testing::ws_slots_test
