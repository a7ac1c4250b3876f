// The PID controller, setup, container and connection request handlers.

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/handlers/connections.h"
#include "kx-core/kx-app-lib/handlers/containers.h"
#include "kx-core/kx-app-lib/handlers/pid.h"
#include "kx-core/kx-app-lib/handlers/setup.h"
#include "kx-core/kx-app-lib/state/utils.h"
#include "kx-core/kx-app-lib/tests/handler_fixture.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/container/container_list.h"

namespace setup_handlers_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::testing::GlobalEvent;
using kx_app_lib::testing::HandlerHarness;
using kx_app_lib::testing::names;
using kx_app_lib::testing::pushes;
using nlohmann::json;
namespace handlers = kx_app_lib::handlers;

// Every test acts as user 1, whose pushes the events report under the room "1".
const UserId kUser = UserId::user(1);

// A frame is a two-element JSON array of kind and data, e.g. ["deleted_devices","{...}"]; the data
// stays a string inside it.
std::string frame(std::string_view kind, std::string_view data) {
  return json::array({std::string(kind), std::string(data)}).dump();
}

// Milliseconds since the epoch, the unit of the session timestamps in the answers below.
std::int64_t millis(kx_app_lib::db::UtcTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// ---- PID controllers ----------------------------------------------------------------------------

const std::string kController =
    R"({"input":{"kind":4,"units":0,"device_id":1,"index":0},"output":{"kind":5,"units":1,"device_id":2,"index":0},"pid":{}})";

// Adds two simulated devices, which take ids 1 and 2, the ids kController names.
struct PidHarness : HandlerHarness {
  PidHarness() {
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(state.setup(kUser).add_sim_device("test_device", kUser, false).has_value());
  }
};

TEST(PidHandlers, CreatePushesAndAnswersPerPath) {
  // Runs once on the websocket path and once without it, to compare how each one answers.
  for (const bool websocket : {true, false}) {
    PidHarness h;
    const auto answer = handlers::pid::handle_create_pid_controllers(
        h.message(kUser, "create_pid_controllers", json::parse(R"({"controllers":[)" + kController + "]}"), websocket));
    ASSERT_TRUE(answer.has_value()) << answer.error().variant_name();
    const auto events = h.events();
    // The first controller gets id 0.
    ASSERT_EQ(h.state.get_pid_controller_list(kUser).ids(), std::vector<std::uint16_t>{0});
    const auto sent = pushes(events);
    ASSERT_EQ(sent.size(), 1u);
    // The push is a frame whose data is JSON text holding the controllers keyed by id.
    const auto room = json::parse(sent[0].second);
    EXPECT_EQ(room[0], "created_pid_controllers");
    const std::string data = room[1];
    EXPECT_TRUE(data.starts_with(R"({"controllers":{"0":{)")) << data;
    if (websocket) {
      // On the websocket path the answer itself is the ack frame, and only the websocket push goes
      // out.
      EXPECT_EQ(answer->response, R"(["create_pid_controllers","ack"])");
      EXPECT_EQ(names(events), std::vector<std::string>{"TxWebSocket"});
    } else {
      // The recipe client gets the data as a string holding the JSON text; the path acknowledges.
      EXPECT_EQ(answer->response, std::nullopt);
      EXPECT_EQ(names(events), (std::vector<std::string>{"TxWebSocket", "TxTcpSocket"}));
      const auto* tcp = events[1].get_if<GlobalEvent::TxTcpSocket>();
      EXPECT_EQ(tcp->message.client_address, (kx_events::events::messages::SocketAddress{"127.0.0.1", 4000}));
      EXPECT_EQ(tcp->message.response, kx_events::response::Response::CreatedPidControllers);
      // The TCP payload's data is the push data encoded once more as a JSON string, so it is
      // quoted twice.
      EXPECT_EQ(tcp->message.payload, frame("created_pid_controllers", json(data).dump()));
    }
  }
}

TEST(PidHandlers, ListEdgeCases) {
  struct Case {
    const char* name;
    const char* request;
    std::string payload;
    std::string kind;
    std::string data;
    std::vector<std::uint16_t> left;
  };
  // Each case starts from controllers 0 and 1: an empty create adds none, update skips unknown
  // ids, a delete with neither field removes nothing and reports null ids, all:true removes every
  // id whatever ids lists, and absent ids are left out of the report.
  const std::vector<Case> cases{
      {"create none", "create_pid_controllers", R"({"controllers":[]})", "created_pid_controllers",
       R"({"controllers":{}})", {0, 1}},
      {"update unknown ids", "update_pid_controllers", R"({"controllers":[{"id":9,"pid":{}}]})",
       "updated_pid_controllers", R"({"controllers":{}})", {0, 1}},
      {"delete neither", "delete_pid_controllers", "{}", "deleted_pid_controllers", R"({"ids":null})", {0, 1}},
      {"delete all", "delete_pid_controllers", R"({"ids":[0],"all":true})", "deleted_pid_controllers",
       R"({"ids":[0,1]})", {}},
      {"delete some absent", "delete_pid_controllers", R"({"ids":[1,7]})", "deleted_pid_controllers", R"({"ids":[1]})",
       {0}},
  };
  for (const auto& c : cases) {
    PidHarness h;
    ASSERT_TRUE(handlers::pid::handle_create_pid_controllers(
                    h.message(kUser, "create_pid_controllers",
                              json::parse(R"({"controllers":[)" + kController + "," + kController + "]}"), true))
                    .has_value());
    // Discards the events of the seeding, so only the case's own push is compared.
    h.events();
    auto message = h.message(kUser, c.request, json::parse(c.payload), true);
    const std::string request = c.request;
    // Picks the handler by request name; anything other than create or update goes to remove.
    const auto answer = request == "create_pid_controllers"   ? handlers::pid::handle_create_pid_controllers(message)
                        : request == "update_pid_controllers" ? handlers::pid::handle_update_pid_controllers(message)
                                                              : handlers::pid::handle_remove_pid_controllers(message);
    ASSERT_TRUE(answer.has_value()) << c.name;
    // Every case, even one that changes nothing, sends exactly one push to room 1.
    EXPECT_EQ(pushes(h.events()), (std::vector<std::pair<std::string, std::string>>{{"1", frame(c.kind, c.data)}}))
        << c.name;
    auto ids = h.state.get_pid_controller_list(kUser).ids();
    // Sorted so the comparison does not depend on the order in which the list gives its ids.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.left) << c.name;
  }
}

TEST(PidHandlers, ACreateFailingAtTheSecondEntryKeepsTheFirstAndPushesNothing) {
  PidHarness h;
  // Like kController, but its input names device 9, which does not exist.
  const std::string missing =
      R"({"input":{"kind":4,"units":0,"device_id":9,"index":0},"output":{"kind":5,"units":1,"device_id":2,"index":0},"pid":{}})";
  const auto answer = handlers::pid::handle_create_pid_controllers(h.message(
      kUser, "create_pid_controllers", json::parse(R"({"controllers":[)" + kController + "," + missing + "]}"), false));
  // The second entry fails with a Common error, yet the first controller stays created and neither
  // a push nor a TCP event goes out.
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().variant_name(), "Common");
  EXPECT_EQ(h.state.get_pid_controller_list(kUser).ids(), std::vector<std::uint16_t>{0});
  EXPECT_TRUE(h.events().empty());

  const auto unreadable =
      handlers::pid::handle_remove_pid_controllers(h.message(kUser, "delete_pid_controllers", json::parse(R"({"ids":[-1]})"), true));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().variant_name(), "Json");
}

// ---- setup ----------------------------------------------------------------------------------------

TEST(SetupHandlers, GetSetupIgnoresItsPayloadAndSortsEveryKey) {
  HandlerHarness h;
  // One device and container 2 give the setup something in each of those lists.
  ASSERT_TRUE(h.state.setup(kUser).add_sim_device("peristaltic_pump", kUser, false).has_value());
  ASSERT_TRUE(h.state.setup(kUser).add_container("50 mL beaker", 2, std::string("feed")).has_value());
  // The payload is ignored: null, a string and an object all give the same answer.
  for (const json& payload : {json(), json("anything"), json::object({{"x", 1}})}) {
    const auto answer = handlers::setup::handle_get_setup(h.message(kUser, "get_setup", payload, false));
    ASSERT_TRUE(answer.has_value() && answer->response.has_value());
    const auto sent = json::parse(*answer->response);
    EXPECT_EQ(sent[0], "get_setup");
    const std::string data = sent[1];
    // Connections come first and are empty, then container 2 with its base.
    EXPECT_TRUE(data.starts_with(R"({"connections":{},"containers":{"2":{"container":{"base":)")) << data;
    EXPECT_EQ(json::parse(data).dump(), data);  // the keys of every object in ascending order
    // The only device took id 1.
    EXPECT_EQ(json::parse(data)["devices"]["1"]["device"]["type"], "peristaltic_pump");
  }
  // Getting the setup answers directly and pushes nothing.
  EXPECT_TRUE(h.events().empty());
}

TEST(SetupHandlers, ClearSetupEmptiesTheListsStampsAndAcknowledges) {
  HandlerHarness h;
  ASSERT_TRUE(h.state.setup(kUser).add_sim_device("peristaltic_pump", kUser, false).has_value());
  const auto answer = handlers::setup::handle_clear_setup(h.message(kUser, "clear_setup", json(), false));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->response, R"(["clear_setup","ack"])");
  EXPECT_EQ(h.state.get_device_list(kUser).size(), 0u);
  // Clearing stamps the session with the harness clock's current time in milliseconds.
  EXPECT_EQ(h.state.get_session_timestamp(kUser), millis(h.utc.now()));
  EXPECT_TRUE(h.events().empty());
}

TEST(SetupHandlers, DeletionsReportEveryListedIdWithTheLatestStamp) {
  struct Case {
    const char* name;
    const char* request;
    const char* payload;
    bool stamped;
    const char* data;  // %s stands for the stamp
  };
  // Deleted ids are reported as they were sent, repeats and absent ones included; an empty list
  // leaves the session unstamped and reports a null timestamp, and any other list stamps it.
  const std::vector<Case> cases{
      {"no devices", "delete_devices", R"({"ids":[]})", false, R"({"device_ids":[],"session_timestamp":null})"},
      {"devices repeated and absent", "delete_devices", R"({"ids":[1,1,9]})", true,
       R"({"device_ids":[1,1,9],"session_timestamp":%s})"},
      {"connections", "delete_connections", R"({"ids":[0,5]})", true,
       R"({"connection_ids":[0,5],"session_timestamp":%s})"},
      {"containers", "delete_containers", R"({"ids":[2,2]})", true, R"({"container_ids":[2,2],"session_timestamp":%s})"},
  };
  for (const auto& c : cases) {
    HandlerHarness h;
    ASSERT_TRUE(h.state.setup(kUser).add_sim_device("peristaltic_pump", kUser, false).has_value());
    ASSERT_TRUE(h.state.setup(kUser).add_container("50 mL beaker", 2, std::nullopt).has_value());
    auto message = h.message(kUser, c.request, json::parse(c.payload), true);
    const std::string request = c.request;
    const auto answer = request == "delete_devices"       ? handlers::setup::handle_delete_devices(message)
                        : request == "delete_connections" ? handlers::setup::handle_delete_connections(message)
                                                          : handlers::setup::handle_delete_containers(message);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->response, std::nullopt);
    std::string data = c.data;
    // Replaces %s with the stamp, the harness clock's current time in milliseconds.
    if (auto at = data.find("%s"); at != std::string::npos) data.replace(at, 2, std::to_string(millis(h.utc.now())));
    // The push kind is chosen from the request name in the same way as the handler.
    const auto kind = request == "delete_devices" ? "deleted_devices"
                      : request == "delete_connections" ? "deleted_connections" : "deleted_containers";
    EXPECT_EQ(pushes(h.events()), (std::vector<std::pair<std::string, std::string>>{{"1", frame(kind, data)}}))
        << c.name;
    EXPECT_EQ(h.state.get_session_timestamp(kUser).has_value(), c.stamped) << c.name;
  }
  HandlerHarness h;
  // 256 does not fit a device id, so the read fails as Json before anything is stamped.
  const auto bad = handlers::setup::handle_delete_devices(h.message(kUser, "delete_devices", json::parse(R"({"ids":[256]})"), true));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().variant_name(), "Json");
  EXPECT_EQ(h.state.get_session_timestamp(kUser), std::nullopt);
}

TEST(SetupHandlers, DeletingAVirtualDeviceTakesItsChildrenButReportsOnlyItsId) {
  HandlerHarness h;
  // A virtual device brings child devices with it, so the list holds more than one device.
  const auto id = h.state.setup(kUser).add_sim_device("virtual_device", kUser, false);
  ASSERT_TRUE(id.has_value());
  ASSERT_GT(h.state.get_device_list(kUser).size(), 1u);
  ASSERT_TRUE(handlers::setup::handle_delete_devices(
                  h.message(kUser, "delete_devices", json{{"ids", json::array({*id})}}, true))
                  .has_value());
  EXPECT_EQ(h.state.get_device_list(kUser).size(), 0u);
  // The push data is JSON text inside the frame, so it is parsed twice.
  const auto data = json::parse(json::parse(pushes(h.events()).at(0).second)[1].get<std::string>());
  // Only the requested id is reported, though its children were removed as well.
  EXPECT_EQ(data["device_ids"], json::array({*id}));
}

// ---- containers -------------------------------------------------------------------------------------

TEST(UpdateContainersHandler, AppliesInKeyOrderAndPushesTheWholeList) {
  HandlerHarness h;
  // The list is fetched before the updates and read after them; the test expects it to reflect
  // each change.
  const auto list = h.state.get_container_list(kUser);
  ASSERT_TRUE(h.state.setup(kUser).add_container("T junction", 0, std::string("tee")).has_value());
  const auto rename = [](const char* name) {
    // Each update names container 0 through container_id, so every entry below hits the same
    // container whatever its key.
    return json::parse(std::string(R"({"base":{"name":")") + name + R"(","type":"T junction","container_id":0,"number_ports":3}})");
  };
  // "10" sorts before "9": the later key's name is the one that stays.
  auto answer = handlers::containers::handle_update_containers(h.message(
      kUser, "update_containers", json{{"containers", {{"9", rename("nine")}, {"10", rename("ten")}}}}, true));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*list.get(0))->container->base().name, "nine");
  // The push carries the whole container list in compact text.
  const auto expected = kx_json::compact_text(kx_types::container::UpdatedContainersPayload{list}.to_json());
  EXPECT_EQ(pushes(h.events()), (std::vector<std::pair<std::string, std::string>>{{"1", frame("updated_containers", expected)}}));

  // An empty containers object still sends one push.
  answer = handlers::containers::handle_update_containers(h.message(kUser, "update_containers", json::parse(R"({"containers":{}})"), true));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(pushes(h.events()).size(), 1u);

  // containers must be an object: an array, null or a number is refused as invalid update data,
  // and nothing is pushed.
  for (const char* payload : {R"({"containers":[]})", R"({"containers":null})", R"({"containers":3})"}) {
    const auto refused = handlers::containers::handle_update_containers(h.message(kUser, "update_containers", json::parse(payload), true));
    ASSERT_FALSE(refused.has_value()) << payload;
    EXPECT_EQ(refused.error().variant_name(), "KxContainers");
    EXPECT_EQ(kx_app_lib::error::to_string(refused.error()), "Invalid Container Update Data");
    EXPECT_TRUE(h.events().empty());
  }

  // The first failing record ends the request; the ones before it stay applied.
  const auto failing = handlers::containers::handle_update_containers(h.message(
      kUser, "update_containers", json{{"containers", {{"a", rename("kept")}, {"b", json::object({{"base", {{"container_id", 0}}}})}}}},
      true));
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().variant_name(), "KxContainers");
  EXPECT_EQ((*list.get(0))->container->base().name, "kept");
  // A failed update pushes nothing, even for the records it did apply.
  EXPECT_TRUE(h.events().empty());
}

// ---- connections ------------------------------------------------------------------------------------

const json kConnection = json::parse(
    R"({"type":0,"port_0_parent_id":1,"port_0_parent_type":0,"port_0_index":0,"port_0_position":null,)"
    R"("port_1_parent_id":2,"port_1_parent_type":1,"port_1_index":1,"port_1_position":"top"})");

TEST(CreateConnectionHandler, IdsCountFromZeroAndAreReused) {
  HandlerHarness h;
  // Creates one connection and returns the push data, the JSON text parsed out of the frame.
  const auto create = [&] {
    EXPECT_TRUE(handlers::connections::handle_create_connection(h.message(kUser, "create_connections", kConnection, true))
                    .has_value());
    const auto sent = pushes(h.events());
    EXPECT_EQ(sent.size(), 1u);
    return json::parse(json::parse(sent.at(0).second)[1].get<std::string>());
  };
  auto first = create();
  EXPECT_TRUE(first["connections"].contains("0")) << first.dump();
  EXPECT_EQ(first["session_timestamp"], nullptr);  // never stamped, and creating does not stamp
  EXPECT_TRUE(create()["connections"].contains("1"));
  // Deleting connection 0 frees its id and stamps the session.
  h.state.delete_connection(kUser, 0);
  const auto again = create();
  // The lowest free id, 0, is handed out again, and the push now carries the stamp.
  EXPECT_TRUE(again["connections"].contains("0"));
  EXPECT_EQ(again["session_timestamp"], millis(h.utc.now()));

  // An empty object lacks the connection fields and fails as Json.
  const auto bad = handlers::connections::handle_create_connection(h.message(kUser, "create_connections", json::object(), true));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().variant_name(), "Json");
}

TEST(CreateConnectionHandler, RunsAlongsideReKeyingTheLabLayoutWithoutDeadlock) {
  HandlerHarness h;
  const auto lab = UserId::lab();
  // Gives the lab user a layout with one device keyed 1.
  h.state.load_sandbox_data(lab, json::parse(R"({"devices":{"1":{"nodes":{}}}})"));
  // This thread creates and deletes connections while the main thread re-keys the same layout 300
  // times; the test passes if both finish and the layout is still there.
  std::thread creator([&] {
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(handlers::connections::handle_create_connection(h.message(lab, "create_connections", kConnection, true))
                      .has_value());
      // i % 3 cycles the deleted id through 0, 1 and 2.
      h.state.delete_connection(lab, static_cast<std::uint64_t>(i % 3));
    }
  });
  const auto entry = h.state.user_state(lab);
  // The mapping keeps each id as it was, so the keys stay the same while each call still runs a
  // full swap.
  for (int i = 0; i < 300; ++i) kx_app_lib::state::utils::swap_mode(entry, {{1, 1}, {2, 2}});
  creator.join();
  EXPECT_TRUE(h.state.session(lab).sandbox_data().has_value());
}

}  // namespace
}  // namespace setup_handlers_test
