/*
 * Checks how a joined session dispatches requests. Every request with a handler row reaches that
 * handler, and other names and unreadable texts do nothing. An error before a join is not pushed,
 * and refresh_devices follows the admin and force rules. observe() sends the request under test
 * and then a marker request that fails. It collects socket pushes and bus events up to the
 * marker's own error, so each case sees exactly what one request caused without waiting on timers.
 * Each row runs in a fresh Service, so state from one row cannot reach the next.
 */
#include <set>

#include <gtest/gtest.h>

#include "kx-core/kx-events/events/global_event.h"
#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_requests_test {
namespace {

using kx_events::events::GlobalEvent;

std::string join_text(const std::string& user) {
  return R"({"request":"join","payload":{"user_id":)" + user + R"(,"app_user_id":)" + user + "}}";
}
// The payload is inserted as raw JSON text, so callers pass quoted strings or null themselves.
std::string request(const std::string& name, const std::string& payload) {
  return R"({"request":")" + name + R"(","payload":)" + payload + "}";
}

// A failing request the session handles after the one under test: its "error" push, forwarded
// in bus order, tells that everything the earlier request caused has been broadcast.
const std::string kMarker = request("update_user_params", R"("marker")");

struct Observed {
  std::vector<std::string> pushes;  // before the marker's
  std::set<std::string> events;     // broadcast before the marker's
  // Whether the service holds state for the test's own user once the marker has been handled.
  bool user_state = false;
};

// The bus receiver is taken before the sends, so the events this request causes can reach it.
Observed observe(Service& service, Client& client, const std::string& text) {
  auto bus = service.state.channels();
  client.send(text);
  client.send(kMarker);
  Observed seen;
  // Frames are read until the first one that mentions "marker", which is the marker's error push;
  // every frame before it came from the request under test.
  for (auto push = client.read(); push.find("marker") == std::string::npos; push = client.read()) {
    seen.pushes.push_back(push);
  }
  // try_receive does not wait. The marker's push has already been read from the socket, so every
  // earlier event is already queued, and the loop stops at the marker's TxWebSocket event.
  for (auto event = bus.try_receive(); event; event = bus.try_receive()) {
    const auto* tx = std::get_if<GlobalEvent::TxWebSocket>(&(*event)->value);
    if (tx != nullptr && tx->message.payload.find("marker") != std::string::npos) break;
    // A set of names, because the tests ask only whether a kind of event appeared, not how often.
    seen.events.emplace(kx_events::events::name_of(**event));
  }
  seen.user_state = service.state.user().contains(UserId::user(static_cast<std::uint64_t>(service.user_id)));
  return seen;
}

// How a row shows that its handler ran: an error push naming its message type, a broadcast event,
// state created for the user, or nothing at all.
enum class Effect { ErrorPush, Event, UserState, Nothing };

struct RowCase {
  std::string text;
  Effect effect;
  std::string detail;  // the error's text, or the event's name
};

// Every row of the dispatch table reaches its handler: each is shown by what only that handler
// does with the payload given. Names without a row, unknown names and unreadable texts do nothing.
TEST(WsRequests, EveryHandlerRowIsReachedAndOtherNamesDoNothing) {
  // Most rows send the string "x" where an object is expected, so the handler's parse error names
  // its own message type (for example, delete_pid_controllers reports DeleteControllersMessage).
  // Rows whose handler accepts null or "x" are recognised by an event or by user state instead.
  // The padded update_user_params row shows that whitespace around the text is accepted.
  const std::vector<RowCase> cases = {
      {request("clear_device_recordables", R"("x")"), Effect::ErrorPush, "ClearDeviceRecordablesMessage"},
      {request("clear_setup", "null"), Effect::UserState, ""},
      {request("create_connections", R"("x")"), Effect::ErrorPush, "CreateConnectionMessage"},
      {request("create_pid_controllers", R"("x")"), Effect::ErrorPush, "CreatePidControllersMessage"},
      {request("delete_connections", R"("x")"), Effect::ErrorPush, "DeleteConnectionsMessage"},
      {request("delete_containers", R"("x")"), Effect::ErrorPush, "DeleteContainersMessage"},
      {request("delete_devices", R"("x")"), Effect::ErrorPush, "DeleteDevicesMessage"},
      {request("delete_pid_controllers", R"("x")"), Effect::ErrorPush, "DeleteControllersMessage"},
      {request("device_action", R"("x")"), Effect::UserState, ""},
      {request("do_recipe_input", R"("x")"), Effect::ErrorPush, "DoRecipeInputMessage"},
      {request("do_recipe_prompt", "null"), Effect::UserState, ""},
      {request("estop_recipe", "null"), Effect::Event, "Estop"},
      {request("kill_recipe", "null"), Effect::UserState, ""},
      {request("pause_recipe", "null"), Effect::Event, "TxTcpSocket"},
      {request("run_recipe", R"("x")"), Effect::ErrorPush, "RunRecipeMessage"},
      {request("update_containers", R"("x")"), Effect::ErrorPush, "AddContainerMessage"},
      {request("update_pid_controllers", R"("x")"), Effect::ErrorPush, "UpdatePidControllersMessage"},
      {request("update_user_params", R"("x")"), Effect::ErrorPush, "UpdateUserParamsMessage"},
      {" \r\n\t" + request("update_user_params", R"("x")") + "\n  ", Effect::ErrorPush, "UpdateUserParamsMessage"},
      {request("get_setup", "null"), Effect::Nothing, ""},
      {request("register_process", R"("x")"), Effect::Nothing, ""},
      {request("set_recipe_prompt", R"("x")"), Effect::Nothing, ""},
      {request("no_such_request", "null"), Effect::Nothing, ""},
      {"not json at all", Effect::Nothing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Service service;
    const auto ann = std::to_string(service.user_id);
    Client client(service.port(), cookie_for(ann));
    client.read();
    client.send(join_text(ann));
    client.read_until("[\"joined\"");
    const auto seen = observe(service, client, c.text);
    switch (c.effect) {
      case Effect::ErrorPush:
        // Exactly one frame comes before the marker's: the request's own error push.
        ASSERT_EQ(seen.pushes.size(), 1U);
        EXPECT_TRUE(seen.pushes[0].starts_with(R"(["error",)")) << seen.pushes[0];
        EXPECT_NE(seen.pushes[0].find(c.detail), std::string::npos) << seen.pushes[0];
        break;
      case Effect::Event: EXPECT_TRUE(seen.events.contains(c.detail)); break;
      case Effect::UserState: EXPECT_TRUE(seen.user_state); break;
      case Effect::Nothing:
        EXPECT_TRUE(seen.pushes.empty());
        EXPECT_TRUE(seen.events.empty());
        EXPECT_FALSE(seen.user_state);
        break;
    }
  }
}

// Before a join, the socket is still in the default room.
TEST(WsRequests, AFailingRequestBeforeAJoinPushesNothing) {
  Service service;
  Client client(service.port());
  client.read();
  client.send(request("update_user_params", R"("x")"));
  // list_rooms answers with one frame per room; reading its "0" first shows that no error frame
  // came before it.
  client.send(R"({"request":"list_rooms","payload":null})");
  EXPECT_EQ(client.read(), "0") << "no error push reaches the default room";
}

struct RefreshCase {
  std::string name;
  bool admin;
  std::string payload;
  bool cleared;
  bool reset;
};

// Before each case the lab holds one temporary device. "cleared" means that device is gone, and
// "reset" means a ResetLabDevices event was broadcast.
TEST(WsRequests, RefreshDevicesClearsTheLabOnlyForAnAdminAndResetsOnlyWhenForced) {
  const std::vector<RefreshCase> cases = {
      {"admin, forced", true, R"({"force":true})", true, true},
      {"admin, not forced", true, R"({"force":false})", true, false},
      {"admin, unreadable payload", true, R"("x")", true, false},
      {"standard user, forced", false, R"({"force":true})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    auto lab = service.state.setup(UserId::lab()).devices();
    ASSERT_TRUE(lab.add_temp_device(UserId::lab(), std::nullopt));
    // The cookie and the join both carry the chosen user's id, so the request runs as that user.
    const auto own = std::to_string(c.admin ? service.admin_id : service.user_id);
    Client client(service.port(), cookie_for(own));
    client.read();
    client.send(join_text(own));
    client.read_until("[\"joined\"");
    const auto seen = observe(service, client, request("refresh_devices", c.payload));
    EXPECT_EQ(lab.size() == 0, c.cleared);
    EXPECT_EQ(seen.events.contains("ResetLabDevices"), c.reset);
    // refresh_devices pushes nothing back in any case, including the standard user's request that
    // changes nothing.
    EXPECT_TRUE(seen.pushes.empty());
  }
}

}  // namespace
}  // namespace kx_ws::testing::ws_requests_test
