/*
 * Exercises rooms of a running Service through real clients. It covers the default room and
 * list_rooms, and the cookie and identity rules a join must meet. It covers how sessions join,
 * leave and rejoin, and how bus events reach a room: recordables in batches, other pushes at once,
 * and a large burst arriving whole. It also covers live-state ticks, error pushes, and closing a
 * reader that cannot keep up without holding back the others. Where a Service gets two durations,
 * the tests show that the first is the live-state period and the second the recordables batch
 * period.
 */
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-events/events/global_event.h"
#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_rooms_test {
namespace {

using kx_events::events::GlobalEvent;
namespace messages = kx_events::events::messages;

// Both ids are inserted as raw JSON, so the lab is passed with its quotes ("\"L\"") and numbers
// without them.
std::string join_text(const std::string& user, const std::string& app_user) {
  return R"({"request":"join","payload":{"user_id":)" + user + R"(,"app_user_id":)" + app_user + "}}";
}

// Reads the greeting, joins the socket's own user to its room and waits for the answer.
void join_own_room(Client& client, const std::string& user) {
  // The greeting is the default room's joined push, which is discarded here.
  client.read();
  client.send(join_text(user, user));
  // Frames are skipped until the joined push of the new room arrives.
  client.read_until("[\"joined\"");
}

// The exact frame a join produces. The data is itself JSON text, so the id appears as an escaped
// string inside a string; for example, joined("0") is ["joined","{\"user_id\":\"0\"}"].
std::string joined(const std::string& user) { return R"(["joined","{\"user_id\":\")" + user + R"(\"}"])"; }

TEST(WsRooms, ListRoomsWritesOneFramePerRoom) {
  Service service;
  Client client(service.port());
  EXPECT_EQ(client.read(), joined("0"));
  // The whitespace around the request is accepted, and the only room, the default room, is
  // answered as the bare frame "0".
  client.send("  \n{\"request\":\"list_rooms\",\"payload\":null}\n ");
  EXPECT_EQ(client.read(), "0");
}

struct JoinCase {
  std::string name;
  std::optional<std::string> uid;  // the cookie's "uid"; none: no cookie
  std::string user;
  std::string app_user;
  // When accepted, the client expects a joined push for the room; otherwise the server closes the
  // socket with policy_error.
  bool accepted;
  bool other_key = false;  // the cookie sealed with a key that is not the service's
};

TEST(WsRooms, AJoinIsAcceptedOnlyForTheSocketsOwnUserAndTheLabOnlyForAnAdmin) {
  Service service;
  const auto ann = std::to_string(service.user_id);
  const auto boss = std::to_string(service.admin_id);
  // ann is a standard user and boss an admin. Each case changes one thing from the accepted "own
  // user" join: the cookie's uid, user_id, app_user_id, or the key that sealed the cookie. Only an
  // admin's cookie may join the lab room "L", and a uid may be given as a bare number or as an
  // object with "id".
  const std::vector<JoinCase> cases = {
      {"own user", R"({"id":)" + ann + "}", ann, ann, true},
      {"uid as a number", ann, ann, ann, true},
      {"no cookie", std::nullopt, ann, ann, false},
      {"another user", R"({"id":)" + ann + "}", boss, ann, false},
      {"another app user", R"({"id":)" + ann + "}", ann, boss, false},
      {"lab without admin", R"({"id":)" + ann + "}", "\"L\"", ann, false},
      {"lab as admin", R"({"id":)" + boss + "}", "\"L\"", boss, true},
      {"unreadable uid", R"("nobody")", ann, ann, false},
      {"payload without app_user_id", R"({"id":)" + ann + "}", ann, "", false},
      {"cookie sealed with another key", R"({"id":)" + ann + "}", ann, ann, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> cookie;
    // A cookie sealed with other_key() must be refused just as a missing cookie is.
    if (c.uid) cookie = c.other_key ? cookie_for(*c.uid, other_key()) : cookie_for(*c.uid);
    Client client(service.port(), cookie);
    // Every socket starts in the default room, whether or not its join is accepted later.
    EXPECT_EQ(client.read(), joined("0"));
    if (c.app_user.empty()) {
      client.send(R"({"request":"join","payload":{"user_id":)" + c.user + "}}");
    } else {
      client.send(join_text(c.user, c.app_user));
    }
    if (c.accepted) {
      // The lab room's id in the joined push is L without the quotes the request carried.
      const auto room = c.user == "\"L\"" ? std::string("L") : c.user;
      EXPECT_EQ(client.read_until("[\"joined\""), joined(room));
    } else {
      // A refused join closes the whole socket instead of pushing an error.
      EXPECT_EQ(client.read_close(), websocket::close_code::policy_error);
    }
  }
}

TEST(WsRooms, JoinLeaveAndRejoinKeepIdsUniqueAndRestartTheTasks) {
  Service service;
  const auto ann = std::to_string(service.user_id);
  const auto room = UserId::user(static_cast<std::uint64_t>(service.user_id));
  // Held in a unique_ptr, so it can be destroyed partway through to make its session leave the
  // room.
  auto first = std::make_unique<Client>(service.port(), cookie_for(ann));
  first->read();
  first->send(join_text(ann, ann));
  EXPECT_EQ(first->read_until("[\"joined\""), joined(ann));
  // The join starts the room's tasks and takes the session out of the default room.
  EXPECT_TRUE(service.running->has_tasks(room));
  EXPECT_EQ(service.running->session_count(UserId::user(0)), 0U);

  Client second(service.port(), cookie_for(ann));
  second.read();
  second.send(join_text(ann, ann));
  EXPECT_EQ(second.read_until("[\"joined\""), joined(ann));
  EXPECT_EQ(first->read_until("[\"joined\""), joined(ann)) << "every session of the room hears the join";
  EXPECT_EQ(service.running->session_count(room), 2U) << "two different ids";

  // Destroying the client closes its socket. The test waits until the server counts one session
  // left, and the tasks keep running for that session.
  first.reset();
  ASSERT_TRUE(service.await_sessions(room, 1));
  EXPECT_TRUE(service.running->has_tasks(room));

  // Joining the room it is in empties it (tasks stopped, room deleted) and creates it again.
  second.send(join_text(ann, ann));
  EXPECT_EQ(second.read_until("[\"joined\""), joined(ann));
  // After the rejoin the room holds only this session, and its tasks are running again.
  EXPECT_EQ(service.running->session_count(room), 1U);
  EXPECT_TRUE(service.running->has_tasks(room));

  second.send(R"({"request":"list_rooms","payload":null})");
  // One frame per room: "0" for the default room, which still exists, then the user's room.
  EXPECT_EQ(second.read_until("0"), "0");
  EXPECT_EQ(second.read(), ann);
}

TEST(WsRooms, RecordablesAreBatchedPerPeriodAndReadyPushesForwardedAtOnce) {
  // Live state ticks only once an hour, so only recordables batches (every 50 ms) and direct
  // pushes reach the client.
  Service service({std::chrono::hours(1), std::chrono::milliseconds(50)});
  const auto ann = std::to_string(service.user_id);
  const auto room = UserId::user(static_cast<std::uint64_t>(service.user_id));
  Client client(service.port(), cookie_for(ann));
  join_own_room(client, ann);
  const auto bus = service.state.channels();
  // The other user's events never reach the room.
  ASSERT_TRUE(bus.send(GlobalEvent::TxWebSocket{messages::TxWebSocketMessage{UserId::user(999), "other"}}));
  ASSERT_TRUE(bus.send(GlobalEvent::DeviceRecordableUpdated{
      messages::DeviceRecordableUpdatedMessage{UserId::user(999), 1, {{1, 2.5}}}}));
  ASSERT_TRUE(bus.send(GlobalEvent::TxWebSocket{messages::TxWebSocketMessage{room, R"(["ping","x"])"}}));
  EXPECT_EQ(client.read(), R"(["ping","x"])");
  // Both updates fall in one period. The single recordables_updated frame holds the first update's
  // 2.5, and because the ping is read next, no second batch followed.
  ASSERT_TRUE(bus.send(GlobalEvent::DeviceRecordableUpdated{messages::DeviceRecordableUpdatedMessage{room, 1, {{1, 2.5}}}}));
  ASSERT_TRUE(bus.send(GlobalEvent::DeviceRecordableUpdated{messages::DeviceRecordableUpdatedMessage{room, 2, {{2, 3}}}}));
  const auto batch = client.read();
  EXPECT_TRUE(batch.starts_with(R"(["recordables_updated",)")) << batch;
  EXPECT_NE(batch.find("2.5"), std::string::npos) << batch;
  ASSERT_TRUE(bus.send(GlobalEvent::TxWebSocket{messages::TxWebSocketMessage{room, R"(["ping","y"])"}}));
  EXPECT_EQ(client.read(), R"(["ping","y"])") << "nothing pushed for the empty periods between";
}

// A burst bigger than the task takes in one turn (every device of a large setup recording on the
// same tick): every value arrives exactly once, and a push sent amid the burst still goes out.
TEST(WsRooms, ABurstOfRecordablesArrivesWholeWithThePushSentAmidIt) {
  Service service({std::chrono::hours(1), std::chrono::milliseconds(50)});
  const auto ann = std::to_string(service.user_id);
  const auto room = UserId::user(static_cast<std::uint64_t>(service.user_id));
  Client client(service.port(), cookie_for(ann));
  join_own_room(client, ann);
  const auto bus = service.state.channels();
  // 600 updates with device ids cycling through 0 to 255. Each value i is unique even where device
  // ids repeat, so values can be matched one to one.
  constexpr int kBurst = 600;
  for (int i = 0; i < kBurst; ++i) {
    const auto device = static_cast<std::uint8_t>(i % 256);
    ASSERT_TRUE(bus.send(GlobalEvent::DeviceRecordableUpdated{
        messages::DeviceRecordableUpdatedMessage{room, device, {{device, i}}}}));
    // The ping is sent when i is 300, in the middle of the burst.
    if (i == kBurst / 2) {
      ASSERT_TRUE(bus.send(GlobalEvent::TxWebSocket{messages::TxWebSocketMessage{room, R"(["ping","amid"])"}}));
    }
  }
  std::multiset<int> values;
  bool pinged = false;
  // Reading continues until the ping and all 600 values have arrived. Batches may split the burst
  // in any way, so only the multiset of values is compared.
  while (!pinged || values.size() < static_cast<std::size_t>(kBurst)) {
    const auto frame = client.read();
    if (frame == R"(["ping","amid"])") {
      pinged = true;
      continue;
    }
    const auto push = nlohmann::json::parse(frame);
    ASSERT_EQ(push[0], "recordables_updated") << frame;
    const auto data = nlohmann::json::parse(push[1].get<std::string>());
    // Each batch's "d" list holds objects that map a device to its value; only the values are
    // collected.
    for (const auto& entry : data["d"]) {
      for (const auto& [device, value] : entry.items()) values.insert(value.get<int>());
    }
  }
  std::multiset<int> expected;
  for (int i = 0; i < kBurst; ++i) expected.insert(i);
  // Equal multisets mean no value was lost or delivered twice.
  EXPECT_EQ(values, expected);
}

TEST(WsRooms, LiveStateTicksForAUserWithState) {
  // Live state ticks every 20 ms, and recordables only once an hour.
  Service service({std::chrono::milliseconds(20), std::chrono::hours(1)});
  const auto ann = std::to_string(service.user_id);
  const auto room = UserId::user(static_cast<std::uint64_t>(service.user_id));
  // The user's state is created before the join; this state is what makes the room send
  // setup_refreshed.
  service.state.create_user_state(room);
  Client client(service.port(), cookie_for(ann));
  client.read();
  client.send(join_text(ann, ann));
  EXPECT_TRUE(client.read_until("[\"setup_refreshed\"").starts_with("[\"setup_refreshed\""));
  // A second setup_refreshed shows that the push repeats on each tick, not just once at the join.
  EXPECT_TRUE(client.read_until("[\"setup_refreshed\"").starts_with("[\"setup_refreshed\""));
}

TEST(WsRooms, AFailingRequestIsPushedAsErrorToItsRoom) {
  Service service;
  const auto ann = std::to_string(service.user_id);
  Client client(service.port(), cookie_for(ann));
  join_own_room(client, ann);
  client.send(R"({"request":"no_such_request","payload":null})");  // logged only
  client.send(R"({"request":"get_setup","payload":null})");        // unimplemented here: logged only
  client.send(R"({"request":"update_user_params","payload":"not params"})");
  // The first two requests push nothing, so the first frame read is the third request's error,
  // which also shows the session kept working after them.
  EXPECT_TRUE(client.read().starts_with(R"(["error",)"));
}

TEST(WsRooms, ASlowReaderIsClosedWhileTheOthersKeepReceiving) {
  Service service;
  const auto ann = std::to_string(service.user_id);
  const auto room = UserId::user(static_cast<std::uint64_t>(service.user_id));
  Client slow(service.port(), cookie_for(ann));
  join_own_room(slow, ann);
  Client fast(service.port(), cookie_for(ann));
  join_own_room(fast, ann);
  // The slow client reads only the joined push caused by the fast client's join, then stops
  // reading.
  slow.read_until("[\"joined\"");

  // Large pushes fill the slow reader's socket buffers, then its 16 inbox places.
  const std::string big = "[\"big\",\"" + std::string(60000, 'x') + "\"]";
  const auto bus = service.state.channels();
  int sent = 0;
  // Sending stops once the slow session leaves the room, or after 2000 pushes. The fast client
  // reads each push before the next send, so only the slow one falls behind.
  while (service.running->session_count(room) == 2 && sent < 2000) {
    ASSERT_TRUE(bus.send(GlobalEvent::TxWebSocket{messages::TxWebSocketMessage{room, big}}));
    ++sent;
    EXPECT_EQ(fast.read(), big);
  }
  // Because the loop is capped at 2000 pushes, a slow session that never leaves fails this check
  // instead of hanging the test.
  ASSERT_EQ(service.running->session_count(room), 1U) << "the slow session left the room";
  // The slow session is closed with try_again_later.
  EXPECT_EQ(slow.read_close(), websocket::close_code::try_again_later);
  ASSERT_TRUE(bus.send(GlobalEvent::TxWebSocket{messages::TxWebSocketMessage{room, R"(["after","x"])"}}));
  // The room keeps forwarding pushes to the session that remains.
  EXPECT_EQ(fast.read(), R"(["after","x"])");
}

}  // namespace
}  // namespace kx_ws::testing::ws_rooms_test
