/*
 * Checks the events response layer: each response converts to and from its text, any other text
 * fails as an InvalidResponse, and a message goes on the wire as a two-string JSON array of the
 * response text and the data's JSON text. It also pins the key order of the payload records, the
 * compact text of the recordables payload, the ack texts and the display texts of the error kinds.
 * Each test builds its own values, so they share no state and may run in any order.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-events/error/error.h"
#include "kx-core/kx-events/response/messages.h"
#include "kx-core/kx-events/response/response.h"

namespace events_responses_test {
namespace {

using namespace kx_events::response;
using common::types::user::UserId;
using nlohmann::json;

// Position matters: the test below compares this list with all_responses() index by index, so a
// new response needs its text inserted here at the same position it takes there.
const std::vector<std::string> kAllNames = {
    "cleared_user_recordables", "created_connections", "created_pid_controllers", "deleted_connections",
    "deleted_containers", "deleted_devices", "deleted_pid_controllers", "device_recordable_updated",
    "error", "get_device", "get_device_live", "get_recipe_input", "get_recipe_input_value",
    "get_recipe_prompt", "get_setup", "joined", "missing_lab_device", "recipe_status",
    "recordables_updated", "registered_user", "setup_refreshed", "updated_containers",
    "updated_pid_controllers", "updated_user_params"};

// Both directions are checked per entry (response to text, and text back to the same response),
// and the first and last entries are pinned separately.
TEST(EventsResponseNames, EveryNameReadsBackAndTheListIsInOrder) {
  const auto& all = all_responses();
  // ASSERT rather than EXPECT, so a size mismatch stops the test before the loop indexes past the
  // shorter list.
  ASSERT_EQ(all.size(), kAllNames.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(to_text(all[i]), kAllNames[i]);
    EXPECT_EQ(response_from_text(kAllNames[i]), all[i]);
  }
  EXPECT_EQ(all.front(), Response::ClearedUserRecordables);
  EXPECT_EQ(all.back(), Response::UpdatedUserParams);
}

TEST(EventsResponseNames, OthersAreInvalidResponses) {
  // Matching is exact: a change of case ("Joined"), a trailing space and the empty string are all
  // refused.
  for (std::string text : {"ok", "ack", "Joined", "joined ", ""}) {
    auto got = response_from_text(text);
    ASSERT_FALSE(got) << text;
    // The error carries the refused text, but its formatted display below leaves that text out.
    EXPECT_EQ(got.error(), (kx_events::error::Error{kx_events::error::InvalidResponse{text}}));
    EXPECT_EQ(fmt::format("{}", got.error()), "Invalid Response");
  }
}

// One wire case: name becomes the test's suffix, message is the data and its response, and wire is
// the exact expected text.
struct WireCase {
  std::string name;
  ResponseMessage message;
  std::string wire;
};

class EventsWireText : public testing::TestWithParam<WireCase> {};

TEST_P(EventsWireText, TwoStrings) {
  auto text = to_wire_text(GetParam().message);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().wire);
  // Every message reads back as two strings, the second being the data's JSON text.
  auto parsed = json::parse(*text);
  // The outer layer must be exactly a two-element array, and its second string must parse back to
  // the original data.
  ASSERT_TRUE(parsed.is_array() && parsed.size() == 2);
  EXPECT_EQ(json::parse(parsed[1].get<std::string>()), GetParam().message.data);
}

// Null data is written as the text "null"; keys come out in byte order ("10", then "a", then "b")
// whatever order they were given in; the escapes case shows the data escaped twice, once in its
// own JSON text and again when that text becomes a string; 2.0 keeps its ".0".
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsWireText,
    testing::Values(
        WireCase{"null_data", {nullptr, Response::GetRecipeInputValue}, R"(["get_recipe_input_value","null"])"},
        WireCase{"joined", {json{{"user_id", "7"}}, Response::Joined}, R"(["joined","{\"user_id\":\"7\"}"])"},
        WireCase{"keys_in_byte_order", {json{{"b", 1}, {"a", json::array({1.5, true})}, {"10", "x"}}, Response::GetSetup},
                 R"(["get_setup","{\"10\":\"x\",\"a\":[1.5,true],\"b\":1}"])"},
        WireCase{"escapes", {json("line\n\"q\"\\"), Response::Error}, R"(["error","\"line\\n\\\"q\\\"\\\\\""])"},
        WireCase{"integral_float", {json(2.0), Response::RecipeStatus}, R"(["recipe_status","2.0"])"}),
    [](const auto& info) { return info.param.name; });

// Infinity and NaN are both written as null, so the data text stays valid JSON.
TEST(EventsWireText, NonFiniteNumbersAreNull) {
  auto text = to_wire_text({json::array({std::numeric_limits<double>::infinity(), std::nan("")}), Response::Error});
  EXPECT_EQ(*text, R"(["error","[null,null]"])");
}

// The 0xff byte is not valid UTF-8; the test only requires that writing does not fail and that the
// result parses, not how the byte is written.
TEST(EventsWireText, InvalidUtf8NeverThrows) {
  auto text = to_wire_text({json(std::string("a\xff")), Response::Error});
  ASSERT_TRUE(text);
  EXPECT_TRUE(json::accept(*text));
}

// This overload takes data that is already JSON text and only escapes it as the second string,
// without parsing it again.
TEST(EventsWireText, AlreadyWrittenDataIsWrappedUnchanged) {
  EXPECT_EQ(to_wire_text(Response::DeletedDevices, R"({"device_ids":[1],"session_timestamp":null})"),
            R"(["deleted_devices","{\"device_ids\":[1],\"session_timestamp\":null}"])");
}

// The given name is escaped as a JSON string, so the quote in "a\"b" stays inside the first
// element.
TEST(EventsAck, Texts) {
  EXPECT_EQ(ack("join"), R"(["join","ack"])");
  EXPECT_EQ(ack("device_action"), R"(["device_action","ack"])");
  EXPECT_EQ(ack("a\"b"), R"(["a\"b","ack"])");
  EXPECT_EQ(ack_ok(), R"(["ok","ack"])");
}

// to_json_value keeps each record's declared field order rather than byte order: the prompt writes
// message, timeout_s, start_time, pause_recipe. An empty optional becomes null, UserId::lab()
// writes "L" and UserId::user(12) writes "12".
TEST(EventsResponsePayloads, RecordsInTheirKeyOrder) {
  EXPECT_EQ(to_json_value(RegisteredUserPayload{"0.1.0"}).dump(), R"({"application_version":"0.1.0"})");
  EXPECT_EQ(to_json_value(JoinedPayloadMessage{UserId::lab()}).dump(), R"({"user_id":"L"})");
  EXPECT_EQ(to_json_value(GetRecipeInputValueMessage{}).dump(), R"({"value":null})");
  EXPECT_EQ(to_json_value(GetRecipeInputValueMessage{json{1}}).dump(), R"({"value":[1]})");
  EXPECT_EQ(to_json_value(GetRecipePromptMessage{{"m", std::nullopt, 1, true}}).dump(),
            R"({"prompt":{"message":"m","timeout_s":null,"start_time":1,"pause_recipe":true}})");
  EXPECT_EQ(to_json_value(DeletedDevicesPayloadMessage{{1, 2}, std::nullopt}).dump(),
            R"({"device_ids":[1,2],"session_timestamp":null})");
  EXPECT_EQ(to_json_value(DeletedContainersPayloadMessage{{5}, -4}).dump(),
            R"({"container_ids":[5],"session_timestamp":-4})");
  EXPECT_EQ(to_json_value(DeletedConnectionsPayloadMessage{{}, 3}).dump(),
            R"({"connection_ids":[],"session_timestamp":3})");
  EXPECT_EQ(to_json_value(MissingLabDevicePayloadMessage{UserId::user(12), 9}).dump(),
            R"({"device_id":9,"user_id":"12"})");
  // A default-constructed input message already carries input_type "text_input".
  EXPECT_EQ(to_json_value(GetRecipeInputMessage{}).at("input").at("input_type"), "text_input");
}

// The same payload in two forms: to_json_value writes device_id, user_id, live, while the wire
// text sorts the keys, so "live" moves ahead of "user_id".
TEST(EventsResponsePayloads, DeviceLiveMessageHasItsDataKeysInByteOrder) {
  GetDeviceLivePayloadMessage payload{4, UserId::user(2), json{{"speed", 3}}};
  EXPECT_EQ(to_json_value(payload).dump(), R"({"device_id":4,"user_id":"2","live":{"speed":3}})");
  auto message = to_response_message(payload);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->response, Response::GetDeviceLive);
  EXPECT_EQ(*to_wire_text(*message),
            R"(["get_device_live","{\"device_id\":4,\"live\":{\"speed\":3},\"user_id\":\"2\"}"])");
}

// to_text writes this payload by hand in a compact form; an empty payload still writes both
// arrays.
TEST(EventsRecordablesPayload, CompactHandWrittenForm) {
  RecordablesUpdatedPayload payload;
  EXPECT_TRUE(payload.empty());
  EXPECT_EQ(to_text(payload), R"({"u":[],"d":[]})");

  payload.u.push_back({"a", "float", 1.5, std::nullopt});
  payload.u.push_back({"b\"", "int", json::array({1}), -7});
  payload.d.push_back({{3, json{{"g0", json::array({1000, 2.5})}}}});
  // The integer keys were inserted as 12 then 4 but are expected as "4" then "12": numeric order,
  // not byte order.
  payload.d.push_back({{12, json::object()}, {4, nullptr}});
  EXPECT_EQ(to_text(payload),
            R"({"u":[{"n":"a","d":"float","v":1.5,"t":null},{"n":"b\"","d":"int","v":[1],"t":-7}],)"
            R"("d":[{"3":{"g0":[1000,2.5]}},{"4":null,"12":{}}]})");
  // The hand-written text must also be valid JSON, including the escaped quote in the name "b\"".
  EXPECT_TRUE(json::accept(to_text(payload)));

  // clear() must empty both lists but keep u's allocated storage, so a payload reused between
  // sends does not allocate again.
  const auto capacity = payload.u.capacity();
  payload.clear();
  EXPECT_TRUE(payload.empty());
  EXPECT_EQ(payload.u.capacity(), capacity) << "storage kept for the next push";
}

// to_string gives a fixed text per error kind and drops the carried value ("x"). The JSON kind
// shows its inner message, while debug_string shows both the kind and its value.
TEST(EventsErrors, DisplayTextsLeaveThePayloadOut) {
  using namespace kx_events::error;
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error{InvalidAction{"x"}}, "Invalid Action"},
      {Error{InvalidMessage{"x"}}, "Invalid Message"},
      {Error{InvalidResponse{"x"}}, "Invalid Response"},
      {Error{InvalidWebSocketPayload{}}, "Invalid WebSocket Payload"},
      {Error{ChannelSend{kx_events::events::GlobalEvent::Shutdown{}}}, "channel closed"},
      {Error{Json{kx_json::missing_field("n")}}, "missing field `n`"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(to_string(error), text);
  EXPECT_EQ(debug_string(Error{InvalidAction{"Join"}}), R"(InvalidAction("Join"))");
}

}  // namespace
}  // namespace events_responses_test
