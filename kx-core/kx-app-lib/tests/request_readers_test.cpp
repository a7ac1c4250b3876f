/*
 * Tests the JSON request-body reader and the CORS decision with table-driven cases. A local probe
 * record is registered with kx_json under the name that the error messages quote. That gives
 * json_body::read a one-field target, so each refusal's status and text can be compared exactly.
 * The CORS test builds the hub's own host-name set and checks each request's decision kind and
 * whether credentials are granted. It then compares one preflight's full header list.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/server/cors/cors.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"
#include "kx-core/kx-json/json.h"

namespace request_readers_test {
namespace {

// Target for json_body::read whose only field, "type", must be present or the read fails.
struct AddProbe {
  std::string type;
};

}  // namespace
}  // namespace request_readers_test

// Registers AddProbe with kx_json; the name given here is the one deserialize errors quote, as in
// "expected struct AddDeviceRequestPayload with 1 element".
template <>
struct kx_json::Record<request_readers_test::AddProbe> {
  static constexpr std::string_view name = "AddDeviceRequestPayload";
  static constexpr auto fields = std::tuple{kx_json::field("type", &request_readers_test::AddProbe::type)};
};

namespace request_readers_test {
namespace {

namespace json_body = kx_app_lib::web::request::json_body;
namespace cors = kx_app_lib::server::cors;

// As these cases show, matching ignores case and any parameters after ';'. The subtype must be
// json, or end in +json with something before the '+'. A missing header is not JSON.
TEST(JsonBody, ContentTypes) {
  struct Case {
    std::optional<std::string_view> type;
    bool json;
  };
  for (const Case& c : {Case{"application/json", true}, Case{"application/json; charset=utf-8", true},
                        Case{"Application/JSON", true}, Case{"application/problem+json", true},
                        Case{"text/json", true}, Case{"text/plain", false}, Case{"application/+json", false},
                        Case{"application/jsonx", false}, Case{"json", false}, Case{"", false},
                        Case{std::nullopt, false}, Case{"multipart/form-data; boundary=json", false}}) {
    // The nullopt case prints "(none)" so a failing row can still be told apart.
    EXPECT_EQ(json_body::is_json_content_type(c.type), c.json) << c.type.value_or("(none)");
  }
}

// Every case is refused by read itself. Positions are 1-based columns: in {"type":"a","type":"b"}
// column 18 is the closing quote of the second key, and in the trailing case column 14 is the
// second object's brace.
TEST(JsonBody, RefusalsBeforeTheHandler) {
  struct Case {
    std::optional<std::string_view> type;
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::vector<Case> cases{
      {"text/plain", R"({"type":"x"})", 400, "Content type error"},
      {std::nullopt, R"({"type":"x"})", 400, "Content type error"},
      {"application/json", "[]", 400,
       "Json deserialize error: invalid length 0, expected struct AddDeviceRequestPayload with 1 element at line 1 column 2"},
      {"application/json", R"({"type":"a","type":"b"})", 400, "Json deserialize error: duplicate field `type` at line 1 column 18"},
      {"application/json", R"({"extra":1})", 400, "Json deserialize error: missing field `type` at line 1 column 11"},
      {"application/json", R"({"type":"a"} {"type":"b"})", 400, "Json deserialize error: trailing characters at line 1 column 14"},
      {"application/json", std::string(8'000'001, ' '), 413, json_body::too_large().text},
  };
  for (const Case& c : cases) {
    auto read = json_body::read<AddProbe>(c.type, c.body, "/api/app/device/add/1");
    // Only the first 40 characters are logged, so the 8,000,001-space body does not flood the
    // output.
    ASSERT_FALSE(read) << c.body.substr(0, 40);
    EXPECT_EQ(read.error().status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(read.error().text, c.text) << c.body.substr(0, 40);
  }
  // Exactly at the limit, the body is read.
  std::string at_limit = R"({"type":"peristaltic_pump","extra":[1,2]})";
  // Padding with spaces to exactly kBodyLimit bytes. Trailing whitespace is accepted and the
  // unknown "extra" field is ignored, so only the size decides.
  at_limit.resize(json_body::kBodyLimit, ' ');
  auto read = json_body::read<AddProbe>("application/json", at_limit, "/");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->type, "peristaltic_pump");
  // An array is read positionally into the fields, so one element fills "type"; the empty array
  // above fails on its length instead.
  EXPECT_EQ(json_body::read<AddProbe>("application/json", R"(["peristaltic_pump"])", "/")->type, "peristaltic_pump");
}

// By these cases, an origin is own only with scheme http, one of the own names and port 5000,
// compared case-insensitively. A foreign origin is refused for POST, DELETE and preflights, but a
// GET passes without credentials.
TEST(Cors, OnlyTheHubsOwnOriginGetsCredentials) {
  using Kind = cors::Decision::Kind;
  auto own = kx_app_lib::server::host::loopback_names();
  // After these additions "hub.local" and "h" count as own hosts beside the loopback names, while
  // rebind.example stays foreign.
  for (const char* name : {"hub.local", "h"}) ASSERT_TRUE(kx_app_lib::server::host::add_configured(own, name));
  struct Case {
    const char* what;
    cors::RequestView request;
    Kind kind;
    bool grants;
  };
  const std::vector<Case> cases{
      {"no origin, POST", {"POST", std::nullopt, std::nullopt, std::nullopt}, Kind::Pass, false},
      {"own origin, POST", {"POST", "http://127.0.0.1:5000", std::nullopt, std::nullopt}, Kind::Pass, true},
      {"own origin, other case", {"GET", "HTTP://hub.LOCAL:5000", std::nullopt, std::nullopt}, Kind::Pass, true},
      {"foreign origin, POST", {"POST", "http://evil.example", std::nullopt, std::nullopt}, Kind::Refuse, false},
      {"foreign origin, DELETE", {"DELETE", "http://evil.example", std::nullopt, std::nullopt}, Kind::Refuse, false},
      {"foreign origin, GET", {"GET", "http://evil.example", std::nullopt, std::nullopt}, Kind::Pass, false},
      {"a re-pointed name is foreign", {"POST", "http://rebind.example:5000", std::nullopt, std::nullopt}, Kind::Refuse, false},
      {"other port is another origin", {"POST", "http://127.0.0.1:5001", std::nullopt, std::nullopt}, Kind::Refuse, false},
      {"other scheme is another origin", {"POST", "https://h:5000", std::nullopt, std::nullopt}, Kind::Refuse, false},
      {"a prefix is not the origin", {"POST", "http://h:5000.evil", std::nullopt, std::nullopt}, Kind::Refuse, false},
      {"null origin", {"POST", "null", std::nullopt, std::nullopt}, Kind::Refuse, false},
      {"own preflight", {"OPTIONS", "http://h:5000", "POST", "content-type"}, Kind::Preflight, true},
      {"foreign preflight", {"OPTIONS", "http://evil", "POST", std::nullopt}, Kind::Refuse, false},
  };
  for (const Case& c : cases) {
    // 5000 is the port the origin must carry; 5001 makes another origin.
    const auto decision = cors::decide(c.request, own, 5000);
    EXPECT_EQ(decision.kind, c.kind) << c.what;
    // Credentials count as granted only if the exact pair Access-Control-Allow-Credentials: true
    // is among the headers.
    const bool grants = std::find(decision.headers.begin(), decision.headers.end(),
                                  std::pair<std::string, std::string>{"Access-Control-Allow-Credentials", "true"}) !=
                        decision.headers.end();
    EXPECT_EQ(grants, c.grants) << c.what;
  }
  // The own preflight echoes the origin, the requested method and the requested headers, and adds
  // Vary: Origin and a 3600-second max age, in exactly this order.
  const auto preflight = cors::decide({"OPTIONS", "http://h:5000", "POST", "content-type"}, own, 5000);
  EXPECT_EQ(preflight.headers, (cors::Headers{{"Access-Control-Allow-Origin", "http://h:5000"},
                                              {"Access-Control-Allow-Credentials", "true"},
                                              {"Vary", "Origin"},
                                              {"Access-Control-Allow-Methods", "POST"},
                                              {"Access-Control-Allow-Headers", "content-type"},
                                              {"Access-Control-Max-Age", "3600"}}));
}

}  // namespace
}  // namespace request_readers_test
