// Which socket gives way when a newcomer finds the service at a cap: one that has not joined a
// room, the idlest of its own address at the per-peer cap, else the idlest of the address holding
// the most of them; failing those, the idlest joined socket of an account over its share; none
// when every place the newcomer may take has joined within its account's share.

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
  enum class Kind { Take, Upgrade, Join, Release };
  Kind kind = Kind::Take;
  std::string name;
  std::string peer;       // Take: the last byte of 127.0.0.x
  bool admitted = true;   // Take
  std::string displaced;  // Take: the socket that gave way, if any
  std::int32_t account = 1;  // Join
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

struct SlotCase {
  std::string name;
  ConnectionCaps caps;
  std::vector<SlotStep> steps;
  std::size_t open;  // at the end
};

// Takes the places as the accept loop would, each with a closer that notes its name, and checks
// after each step which one was closed.
void play(const SlotCase& c) {
  SCOPED_TRACE(c.name);
  asio::io_context worker;
  const auto slots = ConnectionSlots::create(c.caps);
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
