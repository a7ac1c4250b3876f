// The request payloads as the handlers read them: strict by key, lenient otherwise.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-events/request/messages.h"
#include "kx-core/kx-types/connection/connection.h"
#include "kx-core/kx-types/pid/messages.h"

namespace payload_records_test {
namespace {

using namespace kx_events::request::messages;
using namespace kx_types::pid::messages;
using kx_types::connection::CreateConnectionMessage;

// Reads the payload text as a handler does (a parsed value) and answers "ok" or the error text.
template <class T>
std::string read_as(const std::string& payload) {
  // The payload text is parsed into an nlohmann value before the read, so read_payload sees parsed
  // JSON just as a handler receives it. nlohmann's parse throws on malformed text, which no case
  // here uses.
  const kx_events::request::RequestMessage message{"x", nlohmann::json::parse(payload)};
  auto read = kx_events::request::read_payload<T>(message);
  // Folding success into "ok" lets one string comparison cover both outcomes.
  return read ? "ok" : read.error().text();
}

struct Case {
  const char* payload;
  // Each row carries its own reader, so a single table can mix target types; each read_as<T>
  // instantiation converts to this std::function.
  std::function<std::string(const std::string&)> read;
  std::string expected;  // "ok" or the exact error text
};

// The table fixes these rules. Unknown keys are ignored. Integers must fit the declared width: 300
// is not a u8, 65536 not a u16 and 4294967296 not a u32. Strings and floats such as "5" or 3.0 are
// never coerced to integers, and a top-level scalar is refused. A struct may also arrive as an
// array read in member order: DeleteDevicesMessage takes one element and DeleteControllersMessage
// two, and too many or too few are refused.
TEST(RequestPayloads, AcceptedAndRefusedAsTheFrontEndAndRecipesSendThem) {
  // Optional keys accept both absence and null, and AddContainerMessage takes any value in
  // containers as long as the key is present. In PID controllers, input and output each need kind,
  // units, device_id and index, while name may be left out. Updates require id and pid. Half of
  // output_limits may be null, but a point in process may not. SettableOption is a two-element
  // tuple. Connections require each parent type and reject anything but 0 or 1.
  const std::vector<Case> cases{
      // get_device
      {R"({"device_id":5,"extra":1})", read_as<GetDeviceMessage>, "ok"},
      {R"({"device_id":300})", read_as<GetDeviceMessage>, "invalid value: integer `300`, expected u8"},
      {R"({"device_id":"5"})", read_as<GetDeviceMessage>, "invalid type: string \"5\", expected u8"},
      {R"({"device_id":-1})", read_as<GetDeviceLiveMessage>, "invalid value: integer `-1`, expected u8"},
      {R"({"device_id":3.0})", read_as<GetDeviceLiveMessage>, "invalid type: floating point `3.0`, expected u8"},
      {R"(5)", read_as<GetDeviceMessage>, "invalid type: integer `5`, expected struct GetDeviceMessage"},
      // delete_devices
      {R"({})", read_as<DeleteDevicesMessage>, "missing field `ids`"},
      {R"({"ids":[]})", read_as<DeleteDevicesMessage>, "ok"},
      {R"([[1,2]])", read_as<DeleteDevicesMessage>, "ok"},
      {R"([[1,2],3])", read_as<DeleteDevicesMessage>, "invalid length 2, expected fewer elements in array"},
      {R"([])", read_as<DeleteDevicesMessage>,
       "invalid length 0, expected struct DeleteDevicesMessage with 1 element"},
      {R"({"ids":[1,256]})", read_as<DeleteDevicesMessage>, "invalid value: integer `256`, expected u8"},
      {R"({"ids":[18446744073709551615]})", read_as<DeleteContainersMessage>, "ok"},
      {R"({"ids":[-1]})", read_as<DeleteConnectionsMessage>, "invalid value: integer `-1`, expected u64"},
      // optional keys
      {R"({})", read_as<DeleteControllersMessage>, "ok"},
      {R"({})", read_as<ClearDeviceRecordablesMessage>, "ok"},
      {R"({"ids":null,"all":true})", read_as<ClearDeviceRecordablesMessage>, "ok"},
      {R"({"ids":null,"all":true})", read_as<DeleteControllersMessage>, "ok"},
      {R"({"ids":[1],"all":null})", read_as<DeleteControllersMessage>, "ok"},
      {R"({"ids":[1],"all":null})", read_as<ClearDeviceRecordablesMessage>, "ok"},
      {R"({"all":null,"params":null})", read_as<ClearStoredUserParamsMessage>, "ok"},
      {R"([[1]])", read_as<DeleteControllersMessage>,
       "invalid length 1, expected struct DeleteControllersMessage with 2 elements"},
      {R"({"ids":[65536]})", read_as<DeleteControllersMessage>, "invalid value: integer `65536`, expected u16"},
      {R"({"all":true,"params":["a"]})", read_as<ClearStoredUserParamsMessage>, "ok"},
      // parameters
      {R"({"params":[{"n":"a","d":"f64","v":{"x":[1]},"t":null}]})", read_as<UpdateUserParamsMessage>, "ok"},
      {R"({"params":[{"n":"a","d":"f64"}]})", read_as<UpdateStoredUserParamsMessage>, "missing field `v`"},
      {R"({"params":[{"d":"f64","v":1}]})", read_as<UpdateUserParamsMessage>, "missing field `n`"},
      {R"({"params":[{"n":"a","v":1}]})", read_as<UpdateUserParamsMessage>, "missing field `d`"},
      {R"({})", read_as<UpdateUserParamsMessage>, "missing field `params`"},
      // containers: any value
      {R"({"containers":[1,2]})", read_as<AddContainerMessage>, "ok"},
      {R"({})", read_as<AddContainerMessage>, "missing field `containers`"},
      // PID controllers
      {R"({"controllers":[{"output":{"kind":1,"units":2,"device_id":3,"index":4},"pid":{}}]})",
       read_as<CreatePidControllersMessage>, "missing field `input`"},
      // the first failing member in key order is reported before any missing key
      {R"({"controllers":[{"output":{},"pid":{}}]})", read_as<CreatePidControllersMessage>, "missing field `kind`"},
      {R"({"controllers":[{}]})", read_as<CreatePidControllersMessage>, "missing field `input`"},
      {R"({"controllers":[{"input":{"kind":1,"units":2,"device_id":3,"index":4},"pid":{}}]})",
       read_as<CreatePidControllersMessage>, "missing field `output`"},
      {R"({"controllers":[{"input":{"kind":1,"units":2,"device_id":3},"output":{},"pid":{}}]})",
       read_as<CreatePidControllersMessage>, "missing field `index`"},
      {R"({"controllers":[{"name":"t","input":{"kind":1,"units":2,"device_id":3,"index":4},)"
       R"("output":{"kind":1,"units":2,"device_id":3,"index":0},"pid":{}}]})",
       read_as<CreatePidControllersMessage>, "ok"},
      {R"({"controllers":[{"pid":{}}]})", read_as<UpdatePidControllersMessage>, "missing field `id`"},
      {R"({"controllers":[{"id":1}]})", read_as<UpdatePidControllersMessage>, "missing field `pid`"},
      {R"({"controllers":[{"id":1,"pid":{"output_limits":[null,10]}}]})", read_as<UpdatePidControllersMessage>, "ok"},
      {R"({"controllers":[{"id":1,"pid":{"update_interval_ms":4294967295}}]})", read_as<UpdatePidControllersMessage>,
       "ok"},
      {R"({"controllers":[{"id":1,"pid":{"update_interval_ms":4294967296}}]})", read_as<UpdatePidControllersMessage>,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"controllers":[{"id":1,"pid":{"schedule":[{"process":[0,null]}]}}]})",
       read_as<UpdatePidControllersMessage>, "invalid type: null, expected f64"},
      {R"({"controllers":[{"id":1,"pid":{"schedule":[{"p_limit":[5,true],"i_limit":null}]}}]})",
       read_as<UpdatePidControllersMessage>, "ok"},
      {R"({"controllers":[{"id":1,"pid":{"schedule":[{"p_limit":[5]}]}}]})", read_as<UpdatePidControllersMessage>,
       "invalid length 1, expected tuple struct SettableOption with 2 elements"},
      // connections
      {R"({"type":0,"port_0_parent_id":1,"port_0_parent_type":0,"port_0_index":0,)"
       R"("port_1_parent_id":2,"port_1_parent_type":1,"port_1_index":3,"port_1_position":"top"})",
       read_as<CreateConnectionMessage>, "ok"},
      {R"({"type":0,"port_0_parent_id":1,"port_0_parent_type":2,"port_0_index":0,)"
       R"("port_1_parent_id":2,"port_1_parent_type":1,"port_1_index":3})",
       read_as<CreateConnectionMessage>, "invalid value: 2, expected 0 or 1"},
      {R"({"type":0,"port_0_parent_id":1,"port_0_index":0,"port_1_parent_id":2,"port_1_index":3})",
       read_as<CreateConnectionMessage>, "missing field `port_0_parent_type`"},
  };
  // The payload is streamed into the failure message so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.payload), c.expected) << c.payload;
}

// Beyond acceptance, the read values must match what was sent: null and absent keys stay nullopt,
// and set values keep their numbers.
TEST(RequestPayloads, ValuesReadAsSent) {
  const kx_events::request::RequestMessage both{"x", nlohmann::json::parse(R"({"ids":null,"all":true})")};
  const auto clear = kx_events::request::read_payload<ClearDeviceRecordablesMessage>(both);
  ASSERT_TRUE(clear.has_value());
  // A null ids reads as nullopt, not as an empty list.
  EXPECT_EQ(clear->ids, std::nullopt);
  EXPECT_EQ(clear->all, true);

  const kx_events::request::RequestMessage update{
      "x", nlohmann::json::parse(R"({"controllers":[{"id":1,"pid":{"output_limits":[null,10],)"
                                 R"("schedule":[{"p_limit":[5,true],"i_limit":null}]}}]})")};
  const auto controllers = kx_events::request::read_payload<UpdatePidControllersMessage>(update);
  ASSERT_TRUE(controllers.has_value());
  // at(0) throws if the controllers list came back empty, which fails the test instead of reading
  // out of range.
  const auto& pid = controllers->controllers.at(0).pid;
  ASSERT_TRUE(pid.output_limits.has_value());
  // output_limits is a pair of optionals: the null half reads as nullopt and 10 reads as 10.0.
  EXPECT_EQ(pid.output_limits->first, std::nullopt);
  EXPECT_EQ(pid.output_limits->second, 10.0);
  // schedule holds optional entries, so each entry is checked before its fields are read.
  const auto& entry = pid.schedule->at(0);
  ASSERT_TRUE(entry.has_value());
  // p_limit [5,true] becomes SettableOption{5.0, true}, and the null i_limit stays nullopt.
  EXPECT_EQ(entry->p_limit, (SettableOption{5.0, true}));
  EXPECT_EQ(entry->i_limit, std::nullopt);

  const kx_events::request::RequestMessage param{"x", nlohmann::json::parse(R"({"params":[{"n":"a","d":"f64","v":1,"t":null}]})")};
  const auto params = kx_events::request::read_payload<UpdateUserParamsMessage>(param);
  ASSERT_TRUE(params.has_value());
  // The short key t is exposed as the timestamp member, and its null reads as nullopt.
  EXPECT_EQ(params->params.at(0).timestamp, std::nullopt);
}

}  // namespace
}  // namespace payload_records_test
