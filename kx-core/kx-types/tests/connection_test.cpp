/*
 * Exercises ConnectionList and the connection JSON records. The request helper reads a
 * CreateConnectionMessage from text and records a failure if it cannot. The cases cover id
 * numbering and reuse, the mapping of type numbers to ConnectionType, reading records in object
 * and array form, restoring a stored connection under its own id, exact refusal texts, rewriting
 * device ids in ports, and writing the created-connection payload.
 */
#include "kx-core/kx-types/connection/connection_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"

namespace connection_test {
namespace {

using namespace kx_types::connection;
using nlohmann::json;

CreateConnectionMessage request(std::string_view text) {
  auto message = kx_json::from_text<CreateConnectionMessage>(text);
  // The error text is built only when reading failed.
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
  // A failed read yields a default message, so the calling case keeps running and its own
  // expectations report further.
  return message.value_or(CreateConnectionMessage{});
}

constexpr std::string_view device_to_container =
    R"({"type":0,"port_0_parent_id":3,"port_0_parent_type":0,"port_0_index":1,)"
    R"("port_1_parent_id":0,"port_1_parent_type":1,"port_1_index":2,"port_1_position":"top"})";

TEST(ConnectionList, AddsNumberFromZeroAndWritesEveryKey) {
  ConnectionList list;
  // Ids are numbered from 0 in order of addition.
  EXPECT_EQ(list.add_connection(request(device_to_container)), 0u);
  EXPECT_EQ(list.add_connection(request(device_to_container)), 1u);
  // t is written as a number and the lengths as floats. A port with no position gets "pos": null.
  EXPECT_EQ(kx_json::compact_text((*list.get(0))->to_json()),
            R"({"connection":{"type":"connection","t":0,"length_mm":0.0,"id_mm":0.0,"od_mm":0.0,)"
            R"("p0":{"pt":0,"pk":3,"i":1,"pos":null},"p1":{"pt":1,"pk":0,"i":2,"pos":"top"},"id":0}})");
  list.delete_connection(0);
  // Deleting an id that is not present changes nothing.
  list.delete_connection(9);
  // Once 0 is freed it is handed out again before 2, even though 1 is still taken.
  EXPECT_EQ(list.add_connection(request(device_to_container)), 0u);
}

TEST(CreateConnection, TypeNumbersOtherThanOneAndTwoAreUser) {
  // Only 1 and 2 name Device and Container; 0, 3, 7 and 255 all become User.
  const std::pair<int, ConnectionType> cases[] = {
      {0, ConnectionType::User}, {1, ConnectionType::Device}, {2, ConnectionType::Container},
      {3, ConnectionType::User}, {7, ConnectionType::User},   {255, ConnectionType::User}};
  for (auto [type, expected] : cases) {
    CreateConnectionMessage message;
    message.type = static_cast<std::uint8_t>(type);
    auto obj = create_connection(message);
    // The dynamic_cast to a reference throws std::bad_cast if the created connection is not a
    // ConnectionBase.
    EXPECT_EQ(dynamic_cast<ConnectionBase&>(*obj.connection).t, expected) << type;
  }
}

TEST(CreateConnectionMessageRecord, ReadRules) {
  auto missing_index = kx_json::from_value<CreateConnectionMessage>(json::parse(
      R"({"type":0,"port_0_parent_id":3,"port_0_parent_type":0,"port_0_index":1,"port_1_parent_id":0,"port_1_parent_type":1})"));
  ASSERT_FALSE(missing_index.has_value());
  // port_1_index is required, and the error names the first missing field.
  EXPECT_EQ(missing_index.error().text(), "missing field `port_1_index`");
  // The array form is positional in field order, so the ninth element "x" becomes port_1_position.
  auto as_array = kx_json::from_value<CreateConnectionMessage>(json::parse(R"([1,3,0,1,null,4,1,2,"x"])"));
  ASSERT_TRUE(as_array.has_value());
  EXPECT_EQ(as_array->port_1_position, std::optional<std::string>("x"));
}

TEST(GenerateConnection, RestoresUnderTheStoredIdOrRefuses) {
  ConnectionList list;
  list.add_connection(request(device_to_container));
  const std::string stored = R"({"t":2,"length_mm":250,"id_mm":1.5,"od_mm":3,"p0":null,"id":12})";
  // A bare stored object and one wrapped under "connection" are both accepted. The second, with
  // the same id 12, replaces the first, so the list holds 0 and 12.
  ASSERT_TRUE(list.generate_connection(json::parse(stored)).has_value());
  ASSERT_TRUE(list.generate_connection(json::parse(R"({"connection":{"type":"anything","t":1,"length_mm":5,)"
                                                   R"("id_mm":1,"od_mm":2,"id":12}})"))
                  .has_value());
  EXPECT_EQ(list.size(), 2u);
  // The stored "type" value is not kept; to_json always writes "connection".
  EXPECT_EQ(kx_json::compact_text((*list.get(12))->to_json()),
            R"({"connection":{"type":"connection","t":1,"length_mm":5.0,"id_mm":1.0,"od_mm":2.0,)"
            R"("p0":null,"p1":null,"id":12}})");

  auto missing_t = list.generate_connection(json::parse(R"({"length_mm":1,"id_mm":1,"od_mm":1,"id":4})"));
  ASSERT_FALSE(missing_t.has_value());
  // A record missing t is refused as a connection addition error, and nothing is added under its
  // id 4.
  EXPECT_EQ(error::display(missing_t.error()), "Connection Addition Error");
  EXPECT_FALSE(list.get(4).has_value());
}

// The stored object is read as a declared record: its "connection" may be in either record form.
TEST(GenerateConnection, StoredObjectFormsAreReadByTheRecordRules) {
  // The array order is t, length_mm, id_mm, od_mm, p0, p1, id. A null "connection" falls back to
  // the surrounding object. A missing id, or a "connection" that is not a record, is refused.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"connection":{"t":1,"length_mm":5,"id_mm":1,"od_mm":2,"id":3}})", true},
      {R"({"connection":[1,5,1,2,null,null,3]})", true},
      {R"([1,5,1,2,null,null,3])", true},
      {R"({"connection":null,"t":1,"length_mm":5,"id_mm":1,"od_mm":2,"id":3})", true},
      {R"({"connection":{"t":1,"length_mm":5,"id_mm":1,"od_mm":2}})", false},
      {R"({"connection":5})", false},
  };
  for (auto [text, read] : cases) {
    ConnectionList list;
    EXPECT_EQ(list.generate_connection(json::parse(text)).has_value(), read) << text;
    // Key 3 exists exactly when the read succeeded, so a refused read adds nothing.
    EXPECT_EQ(list.get(3).has_value(), read) << text;
  }
}

TEST(ConnectionBaseRecord, RefusalTexts) {
  // The first case shows t takes only 0 to 2, and the second shows pt takes only 0 or 1. A
  // 6-element array is too short and an 8-element one too long for the 7 fields.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"t":3,"length_mm":1,"id_mm":1,"od_mm":1,"id":0})", "invalid value: 3, expected one of: 0, 1, 2"},
      {R"({"t":0,"length_mm":1,"id_mm":1,"od_mm":1,"id":0,"p0":{"pt":2,"pk":0,"i":0}})",
       "invalid value: 2, expected 0 or 1"},
      {R"({"t":0,"length_mm":"250","id_mm":1,"od_mm":1,"id":0})", "invalid type: string \"250\", expected f32"},
      {R"({"t":0,"length_mm":1,"id_mm":1,"od_mm":1,"id":0,"p1":{}})", "missing field `pt`"},
      {R"([0,1,1,1,null,null])", "invalid length 6, expected struct ConnectionBase with 7 elements"},
      {R"([0,1,1,1,null,null,0,9])", "invalid length 8, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ConnectionBase"},
  };
  for (auto [text, expected] : cases) {
    auto read = kx_json::from_value<ConnectionBase>(json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().text(), expected) << text;
  }
}

TEST(SwapDeviceId, RewritesOnlyMappedDeviceEnds) {
  ConnectionBase connection;
  connection.p0 = Port{PortParentType::Device, 3, 0, std::nullopt};
  connection.p1 = Port{PortParentType::Container, 3, 1, std::nullopt};
  ConnectionBase unchanged = connection;

  // An empty mapping leaves both ports as they were.
  connection.swap_device_id({});
  EXPECT_EQ(connection, unchanged);
  // Only the Device-type port is rewritten: p0 goes from 3 to 40, while the Container port with
  // the same pk 3 keeps it.
  connection.swap_device_id({{3, 40}});
  EXPECT_EQ(connection.p0->pk, 40u);
  EXPECT_EQ(connection.p1->pk, 3u);
  // The low 8 bits of a wide key are what the mapping is looked up by.
  connection.p0->pk = 0x105;
  // 0x105 is 261, whose low byte is 5, so the mapping 5 to 6 applies and pk becomes 6.
  connection.swap_device_id({{5, 6}});
  EXPECT_EQ(connection.p0->pk, 6u);
}

TEST(CreatedConnectionPayload, IsWrittenWithTheTimestampOrNull) {
  ConnectionList list;
  auto id = list.add_connection(request(device_to_container));
  CreatedConnectionPayloadMessage payload;
  payload.connections[id] = (*list.get(id))->to_json();
  // Connections are keyed by their id written as a string, here "0".
  EXPECT_TRUE(kx_json::compact_text(payload.to_json()).starts_with(R"({"connections":{"0":{"connection":)"));
  // An unset session_timestamp is written as null, and once set it is written as the number.
  EXPECT_TRUE(payload.to_json()["session_timestamp"].is_null());
  payload.session_timestamp = 17;
  EXPECT_EQ(payload.to_json()["session_timestamp"], 17);
}

}  // namespace
}  // namespace connection_test
