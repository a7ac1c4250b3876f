/*
 * Checks how JSONResponse envelopes become JSON text and value trees, and how render::json turns
 * an error code into an HTTP answer. The expected texts show the rules: data, message and error
 * are written only when present and in that order, and status always comes last. Error codes are
 * written as unsigned numbers, and an empty error message is written as null. Probe is registered
 * as a kx_json record so that it can serve as a data payload.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-json/json.h"

namespace json_response_test {
namespace {

using namespace kx_app_lib::web::response;
using kx_app_lib::error::ResponseCode;

// A payload with one plain field and one optional field. The expected texts show the uint8_t id
// written as a number (7), not as a character, and an absent id written as null.
struct Probe {
  std::string name;
  std::optional<std::uint8_t> id;
};

}  // namespace
}  // namespace json_response_test

// The order of the field tuple sets the key order of the written object, so name comes before id.
template <>
struct kx_json::Record<json_response_test::Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields = std::tuple{kx_json::field("name", &json_response_test::Probe::name), kx_json::field("id", &json_response_test::Probe::id)};
};

namespace json_response_test {
namespace {

constexpr auto kSuccess = JSONResponseStatus::Success;
constexpr auto kError = JSONResponseStatus::Error;

// Every case is turned into text while the table is built. An exception from to_text therefore
// fails the whole test, not only its own case.
TEST(JsonResponse, WritesOnlyThePresentPartsInOrderThenStatus) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  };
  // The case with code 65535 guards the sign. Read as a signed 16-bit value it would print as -1,
  // but here it must stay 65535. refusal maps ResponseCode::Unknown to 65535 and RecordExists to
  // 3, both with a null message.
  const std::vector<Case> cases{
      {"nothing, success", kx_json::to_text(JSONResponse<>{.status = kSuccess}), R"({"status":"success"})"},
      {"nothing, error", kx_json::to_text(JSONResponse<>{.status = kError}), R"({"status":"error"})"},
      {"message only", kx_json::to_text(success_message(std::string("saved"))), R"({"message":"saved","status":"success"})"},
      {"error only: error before status",
       kx_json::to_text(JSONResponse<Empty, std::string, std::string>{
           .error = JSONResponseError<std::string>{5, "invalid request content"}, .status = kError}),
       R"({"error":{"code":5,"message":"invalid request content"},"status":"error"})"},
      {"code above 32767 stays positive",
       kx_json::to_text(JSONResponse<Empty, std::string, Empty>{.error = JSONResponseError<Empty>{65535, {}}, .status = kError}),
       R"({"error":{"code":65535,"message":null},"status":"error"})"},
      {"unknown response code as 65535", kx_json::to_text(refusal(ResponseCode::Unknown)),
       R"({"error":{"code":65535,"message":null},"status":"error"})"},
      {"empty error message as null", kx_json::to_text(refusal(ResponseCode::RecordExists)),
       R"({"error":{"code":3,"message":null},"status":"error"})"},
      {"present empty data as null", kx_json::to_text(JSONResponse<Empty>{.data = Empty{}, .status = kSuccess}),
       R"({"data":null,"status":"success"})"},
      {"record data in declared order, absent optional as null",
       kx_json::to_text(success(Probe{"pump", std::nullopt}, std::string("ok"))),
       R"({"data":{"name":"pump","id":null},"message":"ok","status":"success"})"},
      {"all three parts",
       kx_json::to_text(JSONResponse<Probe, std::string, std::string>{
           Probe{"a", 7}, "m", JSONResponseError<std::string>{1, "unauthorized"}, kError}),
       R"({"data":{"name":"a","id":7},"message":"m","error":{"code":1,"message":"unauthorized"},"status":"error"})"},
      {"a JSON value message is written as the value, not quoted",
       kx_json::to_text(JSONResponse<Empty, nlohmann::json, Empty>{.message = nlohmann::json{{"uid", 1}}, .status = kSuccess}),
       R"({"message":{"uid":1},"status":"success"})"},
      {"texts are escaped", kx_json::to_text(success_message(std::string("a \"quoted\"\nline"))),
       R"({"message":"a \"quoted\"\nline","status":"success"})"},
  };
  // The case label is streamed into the failure output, so a mismatch names its case.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

// The expected dump puts name before id, which is not alphabetical. The value tree must therefore
// keep the record's field order, just as the text writer does.
TEST(JsonResponse, ValueTreeKeepsTheSameKeysAndOrder) {
  const auto tree = kx_json::to_value(JSONResponse<Probe, std::string, Empty>{Probe{"x", 1}, "m", std::nullopt, kSuccess});
  EXPECT_EQ(tree.dump(), R"({"data":{"name":"x","id":1},"message":"m","status":"success"})");
}

// Only codes 400 and 404 pass through as the HTTP status. Every other code here, including 401,
// 403, 500, 0 and 65535, gives 200. Content type and body do not change.
TEST(RenderJson, OnlyFourHundredAndFourHundredFourChangeTheStatus) {
  struct Case {
    std::uint16_t code;
    unsigned status;
  };
  for (const Case& c : {Case{200, 200}, Case{400, 400}, Case{404, 404}, Case{401, 200}, Case{403, 200}, Case{500, 200},
                        Case{0, 200}, Case{65535, 200}}) {
    // The envelope stays the same in every round, so only the code can affect the status.
    const auto answer = kx_app_lib::web::request::render::json(c.code, JSONResponse<>{.status = kError});
    EXPECT_EQ(answer.status, c.status) << c.code;
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, R"({"status":"error"})");
  }
  // The envelope's status word plays no part in the HTTP status.
  EXPECT_EQ(kx_app_lib::web::request::render::json(400, success_message(std::string("x"))).status, 400u);
}

}  // namespace
}  // namespace json_response_test
