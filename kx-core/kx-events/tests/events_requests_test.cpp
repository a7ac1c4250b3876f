/*
 * Tests the text side of requests. Each request name parses to its position in the enumeration and
 * formats back, while near misses become InvalidAction errors carrying the given text.
 * receive_request accepts an envelope written as an object or as a two-element array. The payload
 * tests run read_payload through a small helper for many message types, checking 8-bit id ranges,
 * user id forms, interface numbers and optional fields. They also check how
 * ClearStoredUserParamsMessage is written out and how an AddDevice request becomes an event.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-events/error/error.h"
#include "kx-core/kx-events/events/add_device.h"
#include "kx-core/kx-events/request/messages.h"
#include "kx-core/kx-events/request/request.h"

namespace events_requests_test {
namespace {

using namespace kx_events::request;
using namespace kx_events::request::messages;
using common::types::user::UserId;
using nlohmann::json;

// Names in enumeration order, which is alphabetical, so position i must equal the numeric Request
// value.
const std::vector<std::string> kAllNames = {
    "add_device", "clear_device_recordables", "clear_setup", "clear_user_recordables", "connect",
    "create_connections", "create_containers", "create_insert", "create_pid_controllers",
    "delete_connection", "delete_connections", "delete_containers", "delete_devices", "delete_inserts",
    "delete_pid_controllers", "device_action", "disconnect", "do_recipe_input", "do_recipe_prompt",
    "estop_recipe", "get_connections", "get_device", "get_device_live", "get_devices_inserts",
    "get_recipe_input", "get_recipe_input_value", "get_recipe_is_active", "get_recipe_prompt",
    "get_recipe_status", "get_recipe_stdout", "get_setup", "get_setup_is_loading",
    "get_stored_user_params", "join", "kill_recipe", "leave", "list_rooms", "missing_lab_device", "none",
    "pause_recipe", "refresh_devices", "refresh_setup", "register_process", "reset_action_queue",
    "run_recipe", "set_recipe_input", "set_recipe_prompt", "update_connections", "update_containers",
    "update_insert", "update_pid_controllers", "update_process", "update_sandbox_data",
    "update_user_params", "update_user_recordables"};

TEST(EventsRequestNames, EveryNameParsesToItsPositionAndDisplaysBack) {
  ASSERT_EQ(kAllNames.size(), request_count);
  for (std::size_t i = 0; i < kAllNames.size(); ++i) {
    auto parsed = request_from_text(kAllNames[i]);
    ASSERT_TRUE(parsed) << kAllNames[i];
    EXPECT_EQ(static_cast<std::size_t>(*parsed), i) << kAllNames[i];
    EXPECT_EQ(fmt::format("{}", *parsed), kAllNames[i]);
  }
  EXPECT_EQ(request_from_text("missing_lab_device"), Request::MissingLabDevice);
  // Pins MissingLabDevice at 37, so inserting a name before it fails here as well as in the loop.
  EXPECT_EQ(static_cast<int>(Request::MissingLabDevice), 37);
}

TEST(EventsRequestNames, NearMissesAreInvalidActionsCarryingTheText) {
  // Matching is exact: changed letter case, a leading or trailing space, a hyphen for an
  // underscore, the empty string and an unlisted word all fail.
  for (std::string text : {"Join", "joiN", "join ", " join", "", "add-device", "ok"}) {
    auto parsed = request_from_text(text);
    ASSERT_FALSE(parsed) << text;
    // The error carries the text unchanged, while to_string gives the same fixed text whatever the
    // input was.
    EXPECT_EQ(parsed.error(), (kx_events::error::Error{kx_events::error::InvalidAction{text}}));
    EXPECT_EQ(kx_events::error::to_string(parsed.error()), "Invalid Action");
  }
}

// One envelope input with its expected outcome; name becomes the test name through the
// instantiation lambda.
struct EnvelopeCase {
  std::string name;
  std::string text;
  std::optional<ReceivedRequest> expected;  // nullopt: InvalidAction
  std::string invalid_name;                 // the text the InvalidAction carries
};

class EventsReceiveRequest : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(EventsReceiveRequest, Cases) {
  const auto& c = GetParam();
  auto got = receive_request(c.text);
  if (c.expected) {
    // On failure, debug_string of the error is printed to show why parsing was refused.
    ASSERT_TRUE(got) << kx_events::error::debug_string(got.error());
    EXPECT_EQ(*got, *c.expected);
  } else {
    ASSERT_FALSE(got);
    // Most malformed envelopes give InvalidAction with empty text; only a well-formed envelope
    // whose name is unknown carries that name.
    EXPECT_EQ(got.error(), (kx_events::error::Error{kx_events::error::InvalidAction{c.invalid_name}}));
  }
}

// The expected parse of a join envelope: the enumeration value plus a message that keeps the raw
// name and the payload JSON as given.
const ReceivedRequest kJoin{Request::Join, {"join", json{{"user_id", "5"}}}};

// The object form takes its keys in any order and ignores extra keys and surrounding whitespace.
// The payload key must be present but may be null. A repeated key is refused, the array form needs
// exactly two elements, and the name must be a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsReceiveRequest,
    testing::Values(
        EnvelopeCase{"object", R"({"request":"join","payload":{"user_id":"5"}})", kJoin, ""},
        EnvelopeCase{"array", R"(["join",{"user_id":"5"}])", kJoin, ""},
        EnvelopeCase{"extra_key", R"({"payload":{"user_id":"5"},"other":[1,2],"request":"join"})", kJoin, ""},
        EnvelopeCase{"blanks_around", " \n\t{\"request\":\"join\",\"payload\":{\"user_id\":\"5\"}}\r\n ", kJoin, ""},
        EnvelopeCase{"null_payload", R"({"request":"leave","payload":null})",
                     ReceivedRequest{Request::Leave, {"leave", nullptr}}, ""},
        EnvelopeCase{"no_payload", R"({"request":"join"})", std::nullopt, ""},
        EnvelopeCase{"repeated_key", R"({"request":"join","request":"leave","payload":1})", std::nullopt, ""},
        EnvelopeCase{"array_too_short", R"(["join"])", std::nullopt, ""},
        EnvelopeCase{"array_too_long", R"(["join",1,2])", std::nullopt, ""},
        EnvelopeCase{"name_not_text", R"({"request":5,"payload":1})", std::nullopt, ""},
        EnvelopeCase{"not_json", "join please", std::nullopt, ""},
        EnvelopeCase{"empty", "", std::nullopt, ""},
        EnvelopeCase{"unknown_name", R"({"request":"Join","payload":{}})", std::nullopt, "Join"}),
    [](const auto& info) { return info.param.name; });

template <class T>
kx_json::Result<T> payload(const std::string& text) {
  // The name "x" is not checked by read_payload here. json::parse throws on invalid text, and
  // every text passed in is valid JSON.
  return read_payload<T>(RequestMessage{"x", json::parse(text)});
}

TEST(EventsRequestPayloads, RunRecipe) {
  // device_ids maps object keys, parsed as numbers, to lists; both keys and list entries must fit
  // in 8 bits, so key "256" and entry 300 are refused.
  auto full = payload<RunRecipeMessage>(R"({"device_ids":{"3":[0,1]},"force":true})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->device_ids, (std::map<std::uint8_t, std::vector<std::uint8_t>>{{3, {0, 1}}}));
  EXPECT_EQ(full->force, true);
  auto empty = payload<RunRecipeMessage>("{}");
  ASSERT_TRUE(empty);
  // With both fields absent the payload equals a default-built RunRecipeMessage.
  EXPECT_EQ(*empty, RunRecipeMessage{});
  EXPECT_FALSE(payload<RunRecipeMessage>(R"({"device_ids":{"256":[0]}})"));
  EXPECT_FALSE(payload<RunRecipeMessage>(R"({"device_ids":{"3":[300]}})"));
}

struct PayloadCase {
  std::string name;
  std::string text;
  bool ok;
};

class EventsDevicePayloads : public testing::TestWithParam<PayloadCase> {};

// Both message types accept device_id either as an object field or as a one-element array, and
// only integers from 0 to 255.
TEST_P(EventsDevicePayloads, DeviceIdsAreEightBit) {
  const auto& c = GetParam();
  EXPECT_EQ(payload<GetDeviceMessage>(c.text).has_value(), c.ok);
  EXPECT_EQ(payload<GetDeviceLiveMessage>(c.text).has_value(), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventsDevicePayloads,
                         testing::Values(PayloadCase{"zero", R"({"device_id":0})", true},
                                         PayloadCase{"max", R"({"device_id":255})", true},
                                         PayloadCase{"array", "[7]", true},
                                         PayloadCase{"too_large", R"({"device_id":256})", false},
                                         PayloadCase{"negative", R"({"device_id":-1})", false},
                                         PayloadCase{"fraction", R"({"device_id":1.5})", false},
                                         PayloadCase{"text", R"({"device_id":"1"})", false},
                                         PayloadCase{"missing", "{}", false}),
                         [](const auto& info) { return info.param.name; });

struct JoinCase {
  std::string name;
  // The raw JSON is spliced unquoted into the payload, so string cases carry their own quotes.
  std::string user_id;  // JSON text
  std::optional<UserId> expected;
  std::string error;
};

class EventsJoinPayload : public testing::TestWithParam<JoinCase> {};

TEST_P(EventsJoinPayload, UserIds) {
  const auto& c = GetParam();
  // app_user_id is given as the text "1" and must read back as user 1.
  auto got = payload<JoinMessage>(R"({"app_user_id":"1","user_id":)" + c.user_id + "}");
  if (c.expected) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->user_id, *c.expected);
    EXPECT_EQ(got->app_user_id, UserId::user(1));
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

// "L" means the lab and digits, as text or number, mean a user, so 0 is user 0 and not the lab.
// Number and type errors give descriptive messages, while bad text (a minus sign or a lowercase l)
// gives InvalidUserId.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsJoinPayload,
    testing::Values(JoinCase{"lab", R"("L")", UserId::lab(), ""},
                    JoinCase{"text", R"("42")", UserId::user(42), ""},
                    JoinCase{"number", "42", UserId::user(42), ""},
                    JoinCase{"zero_is_not_lab", "0", UserId::user(0), ""},
                    JoinCase{"negative_number", "-1", std::nullopt,
                             "invalid value: integer `-1`, expected user ID as a number or string"},
                    JoinCase{"negative_text", R"("-7")", std::nullopt, "InvalidUserId"},
                    JoinCase{"lower_l", R"("l")", std::nullopt, "InvalidUserId"},
                    JoinCase{"fraction", "4.2", std::nullopt,
                             "invalid type: floating point `4.2`, expected user ID as a number or string"},
                    JoinCase{"null", "null", std::nullopt, "invalid type: null, expected user ID as a number or string"},
                    JoinCase{"object", "{}", std::nullopt, "invalid type: map, expected user ID as a number or string"}),
    [](const auto& info) { return info.param.name; });

// interface must be an integer from 0 to 5, where 3 reads as Serial. A name string is an invalid
// type, and a kind of 65536 is refused. A missing name becomes nullopt.
TEST(EventsRequestPayloads, AddDeviceInterfaceNumbers) {
  auto ok = payload<AddDeviceMessage>(R"({"device_type":"balance","size":1,"kind":0,"interface":3})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->interface, common::interface::Interface::Serial);
  EXPECT_EQ(ok->name, std::nullopt);
  auto six = payload<AddDeviceMessage>(R"({"device_type":"balance","size":1,"kind":0,"interface":6})");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message, "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5");
  auto text = payload<AddDeviceMessage>(R"({"device_type":"balance","size":1,"kind":0,"interface":"Serial"})");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, kx_json::ErrorKind::invalid_type);
  auto big_kind = payload<AddDeviceMessage>(R"({"device_type":"balance","size":1,"kind":65536,"interface":0})");
  EXPECT_FALSE(big_kind);
}

TEST(EventsRequestPayloads, ListsAndValues) {
  // Device ids are 8-bit, so 256 is refused, and the ids field is required.
  EXPECT_EQ(payload<DeleteDevicesMessage>(R"({"ids":[1,254]})")->ids, (std::vector<std::uint8_t>{1, 254}));
  EXPECT_FALSE(payload<DeleteDevicesMessage>(R"({"ids":[256]})"));
  EXPECT_FALSE(payload<DeleteDevicesMessage>("{}"));
  // Container ids are 64-bit, so the largest unsigned 64-bit value is accepted.
  EXPECT_EQ(payload<DeleteContainersMessage>(R"({"ids":[18446744073709551615]})")->ids,
            (std::vector<std::uint64_t>{18446744073709551615ull}));
  // The array form wraps the ids list in an outer array.
  EXPECT_EQ(payload<DeleteConnectionsMessage>(R"([[0]])")->ids, (std::vector<std::uint64_t>{0}));
  // value must be present, but null is accepted as its value.
  EXPECT_EQ(payload<DoRecipeInputMessage>(R"({"value":null})")->value, json(nullptr));
  EXPECT_FALSE(payload<DoRecipeInputMessage>("{}"));
  EXPECT_EQ(payload<RegisterProcessMessage>(R"({"pid":4242})")->pid, 4242u);
  EXPECT_FALSE(payload<RegisterProcessMessage>(R"({"pid":-1})"));
  EXPECT_EQ(payload<RefreshDevicesMessage>("{}")->force, std::nullopt);
  EXPECT_EQ(payload<UpdateProcessStatusMessage>(R"({"status":"running"})")->status, "running");
  EXPECT_EQ(payload<AddContainerMessage>(R"({"containers":{"0":{}}})")->containers, json::parse(R"({"0":{}})"));
  // Each param entry needs its n, d, v and t keys, where t may be null; an entry with only n is
  // refused below.
  auto params = payload<UpdateUserParamsMessage>(R"({"params":[{"n":"a","d":"int","v":1,"t":null}]})");
  ASSERT_TRUE(params) << params.error().text();
  EXPECT_EQ(params->params, (std::vector<kx_param::Param>{{"a", "int", 1, std::nullopt}}));
  EXPECT_FALSE(payload<UpdateStoredUserParamsMessage>(R"({"params":[{"n":"a"}]})"));
  auto clear = payload<ClearDeviceRecordablesMessage>(R"({"ids":[3],"all":false})");
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->ids, (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(payload<ClearStoredUserParamsMessage>(R"({"params":["x"]})")->params, (std::vector<std::string>{"x"}));
}

TEST(EventsRequestPayloads, ClearStoredUserParamsWrittenWithNulls) {
  // Absent optionals are written as null instead of being left out, with all before params.
  EXPECT_EQ(to_text(ClearStoredUserParamsMessage{}), R"({"all":null,"params":null})");
  EXPECT_EQ(to_text(ClearStoredUserParamsMessage{true, std::vector<std::string>{"a"}}), R"({"all":true,"params":["a"]})");
}

TEST(EventsAddDevice, EventFromRequest) {
  AddDeviceMessage request{"ph_probe", 3, 0, std::nullopt, common::interface::Interface::Can};
  // The device type text "ph_probe" maps to PhProbe and keeps size 3 and kind 0; the boolean third
  // argument sets defaults.record.
  auto event = kx_events::events::messages::add_device_from_request(UserId::user(4), request, true);
  EXPECT_EQ(event.user_id, UserId::user(4));
  EXPECT_EQ(event.mapping, (common::device::DeviceMapping{common::device::kinds::Type::PhProbe, 3, 0}));
  EXPECT_EQ(event.name, std::nullopt);
  EXPECT_EQ(event.device_id, std::nullopt);
  EXPECT_EQ(event.virtual_device_id, std::nullopt);
  EXPECT_EQ(event.json, std::nullopt);
  EXPECT_EQ(event.interface, common::interface::Interface::Can);
  EXPECT_TRUE(event.defaults.record);

  // A wrongly cased type does not fail; it maps to Unknown with size and kind of 0. The settings
  // overload takes the record default from default_record.
  request.device_type = "Ph_probe";
  request.name = "probe";
  auto settings = common::system::SystemSettings::defaults();
  settings.settings.devices.default_record = false;
  auto unknown = kx_events::events::messages::add_device_from_request(UserId::lab(), request, settings);
  EXPECT_EQ(unknown.mapping, (common::device::DeviceMapping{common::device::kinds::Type::Unknown, 0, 0}));
  EXPECT_EQ(unknown.name, "probe");
  EXPECT_FALSE(unknown.defaults.record);
}

}  // namespace
}  // namespace events_requests_test
