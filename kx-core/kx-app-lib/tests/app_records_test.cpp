// The records of the routes under "/api/app": how their bodies and queries read, and how their
// answers are written.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/routes/app/recipe.h"
#include "kx-core/kx-app-lib/web/cast/cast_to_i64.h"
#include "kx-core/kx-app-lib/web/containers/containers.h"
#include "kx-core/kx-app-lib/web/devices/devices.h"
#include "kx-core/kx-app-lib/web/params/params.h"
#include "kx-core/kx-app-lib/web/recipe/recipe.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/sandbox/update.h"
#include "kx-core/kx-app-lib/web/setup/activate.h"

namespace app_records_test {
namespace {

namespace web = kx_app_lib::web;

// "ok" or the reader's error text (without its position), reading the body as the route does.
template <class T>
std::string read_text(const std::string& body) {
  // Parses the body with the same reader the routes use, so these cases show what a route accepts
  // or refuses before its handler runs.
  auto read = kx_json::from_text<T>(body);
  // The error's message carries no position, so a case can match on the start of the text alone.
  return read ? "ok" : read.error().message;
}

// One body, the reader to apply to it, and the outcome expected.
struct ReadCase {
  const char* body;
  std::function<std::string(const std::string&)> read;
  std::string expected;  // "ok", or the start of the error text
};

// Shown by the cases: extra keys are ignored, and the array form is read by position. Duplicate
// keys, missing required fields and values out of range are refused, each with its own message.
TEST(AppRecords, BodiesReadOrAreRefused) {
  using web::containers::AddContainerRequestPayload;
  using web::devices::AddDeviceRequestPayload;
  using web::devices::UpdateSimParamsPayload;
  using web::params::GetUserParamsFromDbRequestPayload;
  using web::recipe::QueueRecipeRequestPayload;
  using web::sandbox::UpdateUserSandboxRequestPayload;
  using web::setup::ActivateModelRequestPayload;
  // Device id 3 reads but 256 is refused, and model_id 2147483648 (one past the largest 32-bit
  // signed value) is refused. older_than may be negative while limit may not. The array [3, 2] is
  // read against all 5 fields of the activation record.
  const std::vector<ReadCase> cases{
      {R"({"type":"balance","extra":1})", read_text<AddDeviceRequestPayload>, "ok"},
      {R"(["balance"])", read_text<AddDeviceRequestPayload>, "ok"},
      {R"({})", read_text<AddDeviceRequestPayload>, "missing field `type`"},
      {R"({"type":"a","type":"b"})", read_text<AddDeviceRequestPayload>, "duplicate field `type`"},
      {R"({"type":"50 mL beaker"})", read_text<AddContainerRequestPayload>, "ok"},
      {R"({"type":null})", read_text<AddContainerRequestPayload>, "invalid type: null"},
      {R"({"device_id":3,"params":[]})", read_text<UpdateSimParamsPayload>, "ok"},
      {R"({"device_id":256,"params":[]})", read_text<UpdateSimParamsPayload>, "invalid value: integer `256`"},
      {R"({"device_id":3})", read_text<UpdateSimParamsPayload>, "missing field `params`"},
      {R"({"params":{},"request_id":"r"})", read_text<GetUserParamsFromDbRequestPayload>, "ok"},
      {R"({"params":{"device":{"older_than":-5}},"request_id":"r"})", read_text<GetUserParamsFromDbRequestPayload>,
       "ok"},
      {R"({"params":{"device":{"limit":-1}},"request_id":"r"})", read_text<GetUserParamsFromDbRequestPayload>,
       "invalid value: integer `-1`"},
      {R"({"request_id":"r"})", read_text<GetUserParamsFromDbRequestPayload>, "missing field `params`"},
      {R"({"sandbox_data":null,"session_timestamp":5})", read_text<UpdateUserSandboxRequestPayload>, "ok"},
      {R"({"sandbox_data":{"devices":{"x":{"nodes":{}}}}})", read_text<UpdateUserSandboxRequestPayload>,
       "invalid value: expected key to be a number in quotes"},
      {R"({"sandbox_data":{"devices":{"300":{"nodes":{}}}}})", read_text<UpdateUserSandboxRequestPayload>,
       "invalid value"},
      {R"({"sandbox_data":{"containers":{"1":{"centroid":{"x":1,"y":2},"dragEnabled":true,"rotation":0,)"
       R"("selected":false,"x":1,"y":2}}}})",
       read_text<UpdateUserSandboxRequestPayload>, "missing field `display`"},
      {R"({"sandbox_data":{"containers":{"1":{"centroid":{"x":1,"y":2},"display":null,"dragEnabled":true,)"
       R"("rotation":0,"selected":false,"x":1,"y":2}}}})",
       read_text<UpdateUserSandboxRequestPayload>, "ok"},
      {R"({})", read_text<ActivateModelRequestPayload>, "ok"},
      {R"({"user_id":"3","model_id":2,"force":"yes","device_links":null,"mode":"sim"})",
       read_text<ActivateModelRequestPayload>, "ok"},
      {R"({"model_id":2147483648})", read_text<ActivateModelRequestPayload>, "invalid value"},
      {R"({"device_links":[{"lab_device":{"device_id":1,"name":"a","type":"balance"}}]})",
       read_text<ActivateModelRequestPayload>, "missing field `sim_device`"},
      {R"([3, 2])", read_text<ActivateModelRequestPayload>,
       "invalid length 3, expected struct ActivateModelRequestPayload with 5 elements"},
      {R"({"mode":"sim","mode":"lab"})", read_text<ActivateModelRequestPayload>, "duplicate field `mode`"},
      {R"({})", read_text<QueueRecipeRequestPayload>, "ok"},
      {R"x(["print(1)"])x", read_text<QueueRecipeRequestPayload>, "ok"},
      {R"({"code":"a","code":"b"})", read_text<QueueRecipeRequestPayload>, "duplicate field `code`"},
      {R"({"code":5})", read_text<QueueRecipeRequestPayload>, "invalid type: integer `5`"},
  };
  // Each case runs alone, so one failure does not hide the others; the body is streamed with the
  // failure to show which case it was.
  for (const auto& c : cases) {
    const auto got = c.read(c.body);
    // "ok" must match exactly. Any other expectation is a prefix: rfind with position 0 only finds
    // the text at the start, so a result of 0 means the message begins with it.
    if (c.expected == "ok") EXPECT_EQ(got, "ok") << c.body;
    else EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.body << " gave " << got;
  }
}

// Both records that carry a force flag read it the same lenient way. The body still reads when the
// flag is not one of the accepted forms; the flag is then left absent rather than refusing the
// request.
TEST(AppRecords, LenientFlags) {
  struct Case {
    const char* force;
    std::optional<bool> expected;
  };
  // Only the numbers 1 and 0 and the booleans give a value. Another number, a quoted "1", null or
  // an array all leave the flag absent.
  const std::vector<Case> cases{{"1", true},         {"true", true},     {"0", false}, {"false", false},
                                {"7", std::nullopt}, {"\"1\"", std::nullopt}, {"null", std::nullopt},
                                {"[1]", std::nullopt}};
  for (const auto& c : cases) {
    // The case's text goes in raw, so {"force":"1"} tests a JSON string and {"force":1} a number.
    const std::string body = std::string(R"({"force":)") + c.force + "}";
    const auto queue = kx_json::from_text<web::recipe::QueueRecipeRequestPayload>(body);
    const auto activate = kx_json::from_text<web::setup::ActivateModelRequestPayload>(body);
    // Asserted before the comparisons, because dereferencing a failed read would be invalid.
    ASSERT_TRUE(queue.has_value()) << body;
    ASSERT_TRUE(activate.has_value()) << body;
    EXPECT_EQ(queue->force, c.expected) << body;
    EXPECT_EQ(activate->force, c.expected) << body;
  }
  // In the array form the flag comes after the code; one element leaves it absent.
  const auto positional = kx_json::from_text<web::recipe::QueueRecipeRequestPayload>(R"(["x"])");
  // A one-element array fills only the code, the first positional field.
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->code, "x");
  EXPECT_EQ(positional->force, std::nullopt);
}

// Query strings are read by the same per-record rules. Unknown keys are ignored, while a repeated
// key is refused, as is a value that does not fit the field's type or range.
TEST(AppRecords, QueriesOfTheSimParamsAndStatusRoutes) {
  using web::devices::GetSimParamsPayload;
  using web::recipe::GetRecipeStatusQuery;
  namespace query = web::request::query;
  EXPECT_EQ(query::read<GetSimParamsPayload>("device_id=5&other=1").value().device_id, 5);
  // In order: out of range, not a number, missing entirely, given twice, negative.
  for (const char* refused : {"device_id=256", "device_id=x", "", "device_id=1&device_id=2", "device_id=-1"}) {
    EXPECT_FALSE(query::read<GetSimParamsPayload>(refused).has_value()) << refused;
  }
  // user_id stays text here, so "L" is kept as it is and not taken as a number.
  EXPECT_EQ(query::read<GetRecipeStatusQuery>("user_id=L").value().user_id, "L");
  // An absent user_id is read as "not given", not as a refusal; the route decides what to do with
  // it.
  EXPECT_EQ(query::read<GetRecipeStatusQuery>("x=1").value().user_id, std::nullopt);
  EXPECT_FALSE(query::read<GetRecipeStatusQuery>("user_id=1&user_id=2").has_value());
}

// Optional and empty values are written out as null or {} instead of being dropped, so a client
// always finds every key.
TEST(AppRecords, AnswersAreWrittenWithEveryKey) {
  EXPECT_EQ(kx_json::to_text(web::recipe::QueueRecipeResponsePayload{1}), R"({"active_recipe":1})");
  EXPECT_EQ(kx_json::to_text(web::recipe::GetRecipeStatusResponsePayload{{1, 3}}),
            R"({"recipe":{"active":1,"status":3}})");
  EXPECT_EQ(kx_json::to_text(web::sandbox::UpdateUserSandboxResponsePayload{0}), R"({"session_timestamp":0})");
  EXPECT_EQ(kx_json::to_text(web::devices::GetSimParamsResponsePayload{nullptr}), R"({"params":null})");
  EXPECT_EQ(kx_json::to_text(web::devices::AddDeviceResponsePayload{}), "{}");
  // A map keyed by number writes its keys as quoted strings, as JSON object keys must be.
  EXPECT_EQ(kx_json::to_text(web::devices::AddDeviceResponsePayload{{{12, nullptr}}}), R"({"12":null})");
  EXPECT_EQ(kx_json::to_text(web::containers::AddContainerResponsePayload{{{0, nullptr}}}), R"({"0":null})");

  // With nothing but the mode set, the other four keys still appear as null, in declaration order
  // rather than sorted.
  web::setup::ActivateModelResponsePayload empty;
  empty.mode = "sim";
  EXPECT_EQ(kx_json::to_text(empty), R"({"model":null,"lab":null,"device_links":null,"recipe":null,"mode":"sim"})");
  web::setup::ActivateModelResponsePayload full;
  full.mode = "lab";
  full.lab = nlohmann::ordered_json::object();
  full.recipe = kx_types::recipe::RecipeStatusData{"running", true};
  full.device_links = web::setup::DeviceLinks{{{{5, "lab", "balance"}, {1, "sim", "balance"}}}};
  kx_entity::setup::Model row;
  row.id = 4;
  row.name = "mine";
  full.model = kx_entity::ActivatableModel{row};
  // ordered_json keeps the keys in the order they appear in the text, so the key list below checks
  // the order in which they were written.
  const auto written = nlohmann::ordered_json::parse(kx_json::to_text(full));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "lab", "device_links", "recipe", "mode"}));
  EXPECT_EQ(written["model"]["id"], 4);
  EXPECT_EQ(written["model"]["name"], "mine");
  EXPECT_EQ(written["device_links"][0]["lab_device"]["device_id"], 5);
  EXPECT_EQ(written["recipe"]["active"], true);
}

// A NaN or infinite rotation has no JSON number form and is written as null. Unset optional fields
// such as dragStart and session_timestamp are also written as null, not left out.
TEST(AppRecords, LayoutWritersKeepNullsAndNonFiniteRotations) {
  web::sandbox::NodeData node;
  node.rotation = std::numeric_limits<float>::quiet_NaN();
  node.x = 0.1f;
  node.display = nullptr;
  web::sandbox::SandboxData layout;
  layout.containers.emplace();
  (*layout.containers)[7] = node;
  const auto text = kx_json::to_text(web::sandbox::UpdateUserSandboxRequestPayload{layout, std::nullopt});
  EXPECT_NE(text.find(R"("rotation":null)"), std::string::npos) << text;
  // 0.1f written in its shortest round-trip form, not as its longer exact float expansion.
  EXPECT_NE(text.find(R"("x":0.1,)"), std::string::npos) << text;  // shortest form of the float
  EXPECT_NE(text.find(R"("dragStart":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("session_timestamp":null)"), std::string::npos) << text;
  // Infinity is checked on a single node so the same null rule is shown outside a whole layout.
  node.rotation = std::numeric_limits<float>::infinity();
  EXPECT_NE(kx_json::to_text(node).find(R"("rotation":null)"), std::string::npos);

  // Stored with a saved model (a JSON value), a connecting point's keys are in byte order.
  web::sandbox::ConnectingPoint point{1, 2, 3};
  // to_sorted_value orders keys by byte and writes float coordinates with a decimal point, so 1
  // becomes 1.0.
  EXPECT_EQ(kx_json::to_sorted_value(point).dump(), R"({"node":3,"x":1.0,"y":2.0})");
}

// into_mapping keys the result by the simulated device id and maps it to a lab id.
TEST(AppRecords, DeviceLinksAndLayoutReKeying) {
  using web::setup::DeviceLinks;
  using Map = std::map<std::uint8_t, std::uint8_t>;
  const auto link = [](std::uint8_t lab, std::uint8_t sim) {
    return web::setup::Link{{lab, "l", "balance"}, {sim, "s", "balance"}};
  };
  // Two links to the same simulated id 1: the later link (lab 6) replaces the earlier one.
  EXPECT_EQ((DeviceLinks{{link(5, 1), link(6, 1)}}.into_mapping()), (Map{{1, 6}}));
  // One lab device may stand behind several simulated ids.
  EXPECT_EQ((DeviceLinks{{link(5, 1), link(5, 2)}}.into_mapping()), (Map{{1, 5}, {2, 5}}));
  EXPECT_EQ(DeviceLinks{}.into_mapping(), Map{});

  // Re-keying a layout that has no devices still leaves an empty devices map present afterwards.
  web::sandbox::SandboxData none;
  none.swap_device_id({{1, 7}});
  ASSERT_TRUE(none.devices.has_value());
  EXPECT_TRUE(none.devices->empty());
}

// Text must be an optional sign followed only by digits, with no spaces or decimal point, and it
// must fit in 64 bits. A JSON value must be an integer within the signed range; floats, booleans,
// null and arrays give nothing.
TEST(CastToI64, TextsAndNumbers) {
  using web::cast::cast_to_i64;
  struct Case {
    nlohmann::json value;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases{
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"4.0", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"L", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {42, 42},
      {-3, -3},
      {4.0, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {nlohmann::json::array({1}), std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
  };
  // The value is dumped in the failure message so each failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(cast_to_i64(c.value), c.expected) << c.value.dump();
}

// A part counts as a CSV file only with both a filename and a media type of text/csv. The type is
// compared case-insensitively, parameters after ';' are ignored, and a longer type such as
// text/csvx does not count.
TEST(RecipeInputParts, OnlyCsvFiles) {
  using kx_app_lib::routes::app::recipe::is_csv_file_part;
  struct Case {
    std::optional<std::string> filename;
    std::optional<std::string> type;
    bool csv;
  };
  const std::vector<Case> cases{
      {"a.csv", "text/csv", true},
      {"a.csv", "Text/CSV; charset=utf-8", true},
      {"a.csv", "text/plain", false},
      {"a.csv", std::nullopt, false},
      {std::nullopt, "text/csv", false},
      {"a.csv", "text/csvx", false},
  };
  for (const auto& c : cases) {
    // value_or("-") marks an absent filename or type in the failure message.
    EXPECT_EQ(is_csv_file_part(c.filename, c.type), c.csv) << c.filename.value_or("-") << " " << c.type.value_or("-");
  }
}

}  // namespace
}  // namespace app_records_test
