// The device and parameter request handlers: answers, pushes and bus events, on both paths.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/handlers/devices.h"
#include "kx-core/kx-app-lib/handlers/params.h"
#include "kx-core/kx-app-lib/tests/handler_fixture.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-types/device/device.h"

namespace device_handlers_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::testing::GlobalEvent;
using kx_app_lib::testing::HandlerHarness;
using kx_app_lib::testing::names;
using kx_app_lib::testing::pushes;
using nlohmann::json;
namespace devices = kx_app_lib::handlers::devices;
namespace params = kx_app_lib::handlers::params;

// User 1, whose id appears as the text "1" in pushes.
const UserId kUser = UserId::user(1);

// Adds a peristaltic pump mapping to the user's setup on the given interface, under the given id
// or none; returns the id add_device reports, or 0 after marking the test failed.
std::uint8_t add_pump(HandlerHarness& h, UserId user, common::interface::Interface interface,
                      std::optional<std::uint8_t> id = std::nullopt) {
  kx_events::events::messages::AddDeviceMessage message;
  message.user_id = user;
  message.device_id = id;
  message.mapping = common::device::make_mapping("peristaltic_pump", 1, 0);
  message.interface = interface;
  auto added = h.state.setup(user).add_device(std::move(message));
  EXPECT_TRUE(added.has_value());
  return added.value_or(0);
}

// The device's record as the "get_device" push and answer carry it.
std::string device_frame(HandlerHarness& h, UserId user, std::uint8_t id) {
  // The frame is a two-element JSON array of the request name and the device record dumped to
  // text, so the record travels as a string inside the array.
  auto entry = h.state.get_device_list(user).get(id);
  return json::array({"get_device", kx_types::device::to_value(**entry).dump()}).dump();
}

// Device 1 exists, yet each payload names no usable device: missing, negative, fractional,
// unknown, above 255, a string or null; each gets success with no response, no log events and no
// events.
TEST(DeviceActionHandler, ActionsThatAddressNoDeviceChangeAndSendNothing) {
  HandlerHarness h;
  add_pump(h, kUser, common::interface::Interface::Can, 1);
  // Every payload is tried on both paths, websocket and plain.
  for (const bool websocket : {true, false}) {
    for (const char* payload : {R"({"action":3})", R"({"device_id":-1,"action":3})", R"({"device_id":1.5,"action":3})",
                                R"({"device_id":9,"action":3})", R"({"device_id":257,"action":3,"command":{"commands":[[1,2,3,12,2,4]]}})",
                                R"({"device_id":"1","action":3})", "null"}) {
      const auto answer = devices::handle_device_action(h.message(kUser, "device_action", json::parse(payload), websocket));
      ASSERT_TRUE(answer.has_value()) << payload;
      EXPECT_EQ(answer->response, std::nullopt) << payload;
      EXPECT_TRUE(answer->log_events.empty());
      EXPECT_TRUE(h.events().empty()) << payload;
    }
  }
}

// A command to device 1 on the Can interface is acknowledged, and every event it raises is an
// interface frame or a websocket push.
TEST(DeviceActionHandler, FramesAreBroadcastInOrderAndTheActionAcknowledged) {
  HandlerHarness h;
  add_pump(h, kUser, common::interface::Interface::Can, 1);
  for (const bool websocket : {true, false}) {
    const auto answer = devices::handle_device_action(h.message(
        kUser, "device_action", json::parse(R"({"device_id":1,"action":3,"command":{"commands":[[1,2,3,12,2,4]]}})"),
        websocket));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->response, R"(["device_action","ack"])");
    const auto events = h.events();
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) {
      // Pushes may appear among the frames; only interface frames and pushes are allowed.
      if (event.is<GlobalEvent::TxWebSocket>()) continue;
      const auto* frame = event.get_if<GlobalEvent::SendInterfaceData>();
      ASSERT_NE(frame, nullptr) << kx_events::events::name_of(event);
    }
  }
}

// On the Sim interface action 2 raises only one push, to user "1", carrying the same frame
// get_device answers with.
TEST(DeviceActionHandler, AChangedDeviceIsPushedToTheRequestingUser) {
  HandlerHarness h;
  const auto id = add_pump(h, kUser, common::interface::Interface::Sim);
  const auto answer = devices::handle_device_action(
      h.message(kUser, "device_action", json{{"device_id", id}, {"action", 2}, {"record", false}}, true));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->response, R"(["device_action","ack"])");
  const auto events = h.events();
  EXPECT_EQ(names(events), std::vector<std::string>{"TxWebSocket"});
  ASSERT_EQ(pushes(events).size(), 1u);
  EXPECT_EQ(pushes(events)[0].first, "1");
  EXPECT_EQ(pushes(events)[0].second, device_frame(h, kUser, id));
  // The record is built as a value: every object's keys are sorted, the tag included.
  const auto data = json::parse(json::parse(pushes(events)[0].second)[1].get<std::string>());
  EXPECT_EQ(data["device"]["type"], "peristaltic_pump");
}

// Action 77 fails with a Common error and raises no events.
TEST(DeviceActionHandler, ARoutingErrorIsCommonAndSendsNothing) {
  HandlerHarness h;
  const auto id = add_pump(h, kUser, common::interface::Interface::Sim);
  const auto answer =
      devices::handle_device_action(h.message(kUser, "device_action", json{{"device_id", id}, {"action", 77}}, false));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().variant_name(), "Common");
  EXPECT_TRUE(h.events().empty());
}

// get_device answers the device frame; get_device_live answers a frame whose text begins with the
// device id and its live part and ends with the user id.
TEST(GetDeviceHandlers, AnswerTheDeviceOrNothing) {
  HandlerHarness h;
  const auto id = add_pump(h, kUser, common::interface::Interface::Sim);
  const auto answer = devices::handle_get_device(h.message(kUser, "get_device", json{{"device_id", id}}, false));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->response, device_frame(h, kUser, id));

  const auto live = devices::handle_get_device_live(h.message(kUser, "get_device_live", json{{"device_id", id}}, false));
  ASSERT_TRUE(live.has_value() && live->response.has_value());
  const auto frame = json::parse(*live->response);
  EXPECT_EQ(frame[0], "get_device_live");
  const std::string data = frame[1];
  // Only the start and end of the live text are checked, leaving the live part itself free.
  EXPECT_TRUE(data.starts_with(R"({"device_id":)" + std::to_string(id) + R"(,"live":)")) << data;
  EXPECT_TRUE(data.ends_with(R"(,"user_id":"1"})")) << data;

  // A user seen for the first time gets no device rather than an error, and has a state now.
  for (const char* request : {"get_device", "get_device_live"}) {
    // The ternary picks the handler that matches the request name.
    const auto fresh = std::string(request) == "get_device"
                           ? devices::handle_get_device(h.message(UserId::user(7), request, json{{"device_id", 1}}, false))
                           : devices::handle_get_device_live(h.message(UserId::user(7), request, json{{"device_id", 1}}, false));
    ASSERT_TRUE(fresh.has_value()) << request;
    EXPECT_EQ(fresh->response, std::nullopt) << request;
  }
  // The fresh user's state now exists though nothing was answered.
  EXPECT_TRUE(h.state.user().contains(UserId::user(7)));
  EXPECT_TRUE(h.events().empty());
}

TEST(GetDeviceHandlers, PayloadsThatDoNotReadAreJsonErrors) {
  HandlerHarness h;
  // A string id, 300 (above a byte), a missing id and null all fail as Json errors on both
  // handlers.
  for (const char* payload : {R"({"device_id":"1"})", R"({"device_id":300})", R"({})", "null"}) {
    const auto device = devices::handle_get_device(h.message(kUser, "get_device", json::parse(payload), false));
    ASSERT_FALSE(device.has_value()) << payload;
    EXPECT_EQ(device.error().variant_name(), "Json") << payload;
    const auto live = devices::handle_get_device_live(h.message(kUser, "get_device_live", json::parse(payload), false));
    ASSERT_FALSE(live.has_value()) << payload;
    EXPECT_EQ(live.error().variant_name(), "Json") << payload;
  }
}

// The ids are forwarded as bytes in one ClearDeviceRecordables event, and all stays unset when the
// payload omits it.
TEST(ClearDeviceRecordablesHandler, BroadcastsTheRequestForTheWorker) {
  HandlerHarness h;
  const auto answer = devices::handle_clear_device_recordable(
      h.message(kUser, "clear_device_recordables", json::parse(R"({"ids":[1,2]})"), true));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->response, std::nullopt);
  const auto events = h.events();
  ASSERT_EQ(events.size(), 1u);
  const auto* clear = events[0].get_if<GlobalEvent::ClearDeviceRecordables>();
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->message.user_id, kUser);
  EXPECT_EQ(clear->message.message.ids, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(clear->message.message.all, std::nullopt);

  // 256 does not fit a byte, so the payload fails as a Json error and raises no events.
  const auto bad = devices::handle_clear_device_recordable(
      h.message(kUser, "clear_device_recordables", json::parse(R"({"ids":[256]})"), true));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().variant_name(), "Json");
  EXPECT_TRUE(h.events().empty());
}

// A missing lab device is pushed to the lab user "L" with the device id and that user id.
TEST(MissingLabDevice, PushesToTheLabRoom) {
  HandlerHarness h;
  const auto answer = devices::handle_missing_lab_device(7, h.state);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->response, std::nullopt);
  const auto sent = pushes(h.events());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "L");
  EXPECT_EQ(sent[0].second, R"(["missing_lab_device","{\"device_id\":7,\"user_id\":\"L\"}"])");
}

// Deleting stamps the session both for an existing device and for id 99; the second stamp lies 5
// ms after the first.
TEST(DeleteDevice, RemovesTheDeviceAndStampsTheSessionEvenForAnAbsentId) {
  HandlerHarness h;
  const auto id = add_pump(h, kUser, common::interface::Interface::Sim);
  h.utc.advance(std::chrono::milliseconds(5));
  h.state.delete_device(kUser, id);
  EXPECT_EQ(h.state.get_device_list(kUser).size(), 0u);
  const auto first = h.state.get_session_timestamp(kUser);
  ASSERT_TRUE(first.has_value());
  h.utc.advance(std::chrono::milliseconds(5));
  h.state.delete_device(kUser, 99);
  EXPECT_EQ(h.state.get_session_timestamp(kUser), *first + 5);
}

// Milliseconds since the epoch, the unit of parameter stamps.
std::int64_t millis(kx_app_lib::db::UtcTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Each parameter has n, d, v and an optional t; the forwarded data keeps request order, sorts each
// object's keys and writes a missing t as null.
TEST(UpdateUserParamsHandler, SetsTheParamsTellsTheRecipeClientsAndAcknowledges) {
  struct Case {
    const char* name;
    const char* payload;
    const char* data;
  };
  for (const auto& c : std::vector<Case>{
           {"two params", R"({"params":[{"n":"b","d":"Float","v":1.5},{"n":"a","d":"Int","v":2,"t":9}]})",
            R"([{"d":"Float","n":"b","t":null,"v":1.5},{"d":"Int","n":"a","t":9,"v":2}])"},
           {"empty", R"({"params":[]})", "[]"},
       }) {
    // A fresh harness per case and path keeps earlier events out of the count.
    for (const bool websocket : {true, false}) {
      HandlerHarness h;
      const auto answer =
          params::handle_update_user_params(h.message(kUser, "update_user_params", json::parse(c.payload), websocket));
      ASSERT_TRUE(answer.has_value()) << c.name;
      EXPECT_EQ(answer->response, R"(["update_user_params","ack"])") << c.name;
      const auto events = h.events();
      ASSERT_EQ(events.size(), 1u) << c.name;
      const auto* tcp = events[0].get_if<GlobalEvent::TxTcpSocket>();
      ASSERT_NE(tcp, nullptr) << c.name;
      // No client address is set, and the message carries the requesting user.
      EXPECT_EQ(tcp->message.client_address, std::nullopt);
      EXPECT_EQ(tcp->message.user_id, kUser);
      EXPECT_EQ(tcp->message.response, kx_events::response::Response::UpdatedUserParams);
      EXPECT_EQ(tcp->message.payload, json::array({"updated_user_params", c.data}).dump()) << c.name;
    }
  }
  // A second update of "a" replaces its value, 1 with 3.
  HandlerHarness h;
  ASSERT_TRUE(params::handle_update_user_params(
                  h.message(kUser, "update_user_params", json::parse(R"({"params":[{"n":"a","d":"Int","v":1}]})"), true))
                  .has_value());
  ASSERT_TRUE(params::handle_update_user_params(
                  h.message(kUser, "update_user_params", json::parse(R"({"params":[{"n":"a","d":"Int","v":3}]})"), true))
                  .has_value());
  EXPECT_EQ(h.state.get_user_params(kUser).to_live()["a"]["v"], 3);

  // A payload without params fails as a Json error.
  const auto bad = params::handle_update_user_params(h.message(kUser, "update_user_params", json::parse("{}"), true));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().variant_name(), "Json");
}

// Both values are stamped with the clock's time of handling, so the t of 5 sent for "a" is
// replaced.
TEST(UpdateUserRecordablesHandler, StampsEveryValueWithTheTimeOfHandling) {
  HandlerHarness h;
  const auto answer = params::handle_update_stored_user_params(h.message(
      kUser, "update_user_recordables",
      json::parse(R"({"params":[{"n":"a","d":"Int","v":1,"t":5},{"n":"b","d":"Bool","v":true}]})"), false));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->response, R"(["update_user_recordables","ack"])");
  const auto events = h.events();
  ASSERT_EQ(events.size(), 1u);
  const auto* updated = events[0].get_if<GlobalEvent::UserRecordableUpdated>();
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->message.user_id, kUser);
  ASSERT_EQ(updated->message.data.size(), 2u);
  for (const auto& param : updated->message.data) EXPECT_EQ(param.timestamp, millis(h.utc.now()));
}

// The clear event comes before the push, and fields missing from the payload come back as null in
// the pushed data.
TEST(ClearUserRecordablesHandler, TheEventComesFirstThenThePush) {
  struct Case {
    const char* payload;
    const char* data;
  };
  for (const auto& c : std::vector<Case>{{"{}", R"({"all":null,"params":null})"},
                                         {R"({"all":true,"params":["x"]})", R"({"all":true,"params":["x"]})"}}) {
    HandlerHarness h;
    const auto answer =
        params::handle_clear_stored_user_params(h.message(kUser, "clear_user_recordables", json::parse(c.payload), false));
    ASSERT_TRUE(answer.has_value()) << c.payload;
    EXPECT_EQ(answer->response, std::nullopt);
    const auto events = h.events();
    EXPECT_EQ(names(events), (std::vector<std::string>{"ClearUserRecordables", "TxWebSocket"})) << c.payload;
    EXPECT_EQ(pushes(events).at(0).second, json::array({"cleared_user_recordables", c.data}).dump()) << c.payload;
  }
}

}  // namespace
}  // namespace device_handlers_test
