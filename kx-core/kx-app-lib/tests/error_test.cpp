/*
 * Checks how response codes and application errors turn into text and into HTTP replies. A
 * ResponseCode has a wire number, a debug name and a human text. An Error wraps one of many source
 * errors (database, password hashing, containers, events, JSON, I/O, free text) and renders both a
 * display string and a nested debug string. error_response turns a bare response code into a 200
 * JSON error object carrying its wire number and text. Any other error becomes a 500 reply naming
 * only the variant, and the full debug text goes to the error log.
 */
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace error_test {
namespace {

using namespace kx_app_lib::error;

// Pins the wire number, debug name and text of each code. Unknown sits at 65535, the largest
// uint16_t, far from the small numbers the others use. A text need not follow its name:
// PasswordResetTokenExpired reads "reset password token expired".
TEST(ResponseCodes, TextsAndWireNumbers) {
  struct Case {
    ResponseCode code;
    std::uint16_t wire;
    const char* debug;
    const char* text;
  };
  for (const Case& c : {
           Case{ResponseCode::Unknown, 65535, "Unknown", "unknown"},
           Case{ResponseCode::UserNotFound, 0, "UserNotFound", "user not found"},
           Case{ResponseCode::Unauthorized, 1, "Unauthorized", "unauthorized"},
           Case{ResponseCode::DatabaseError, 10, "DatabaseError", "database error"},
           Case{ResponseCode::UserSessionNotFound, 16, "UserSessionNotFound", "user session not found"},
           Case{ResponseCode::PasswordResetTokenExpired, 18, "PasswordResetTokenExpired", "reset password token expired"},
           Case{ResponseCode::UsernameAlreadyExists, 21, "UsernameAlreadyExists", "username already exists"},
           Case{ResponseCode::PasswordExpired, 22, "PasswordExpired", "password expired"},
       }) {
    // wire_code is the number clients receive, so renumbering an enumerator breaks this check and
    // any client matching on it.
    EXPECT_EQ(wire_code(c.code), c.wire);
    EXPECT_EQ(debug_name(c.code), c.debug);
    EXPECT_EQ(text(c.code), c.text);
  }
}

// Display text is what to_string shows. Debug text wraps the inner error's debug form in its
// variant name, as in Orm(Query("...")).
TEST(ApplicationErrors, DisplayAndDebugTexts) {
  struct Case {
    Error error;
    const char* display;
    const char* debug;
  };
  // Built once outside the table so the database error can be passed as one of the Error cases.
  const kx_db::Error query{kx_db::ErrorKind::Query, "error occurred while decoding public: Null", 0};
  for (const Case& c : {
           // Generic quotes its string and escapes the inner quote and newline in both forms; only
           // the framing differs ("Generic: " versus parentheses).
           Case{Generic{"say \"hi\"\n"}, "Generic: \"say \\\"hi\\\"\\n\"", "Generic(\"say \\\"hi\\\"\\n\")"},
           Case{ResponseCode::UserNotFound, "0", "ResponseError(UserNotFound)"},
           Case{ResponseCode::Unknown, "65535", "ResponseError(Unknown)"},
           Case{query, "Query Error: error occurred while decoding public: Null",
                "Orm(Query(\"error occurred while decoding public: Null\"))"},
           Case{kx_util::password::PasswordHashError::BadHash, "PasswordHasher: BadHash", "PasswordHasher(BadHash)"},
           Case{kx_types::container::error::Error::InvalidContainerType, "Invalid Container Type",
                "KxContainers(InvalidContainerType)"},
           Case{kx_events::error::Error{kx_events::error::InvalidWebSocketPayload{}}, "Invalid WebSocket Payload",
                "KxEvents(InvalidWebSocketPayload)"},
           Case{common::error::Error{common::error::Custom{"x"}}, "Error: x", "Common(Custom(\"x\"))"},
           Case{kx_json::missing_field("id"), "missing field `id`", "Json(Error(\"missing field `id`\"))"},
           Case{StdIO{std::make_error_code(std::errc::no_such_file_or_directory)}, "No such file or directory (os error 2)",
                "StdIO(Os { code: 2, message: \"No such file or directory\" })"},
           Case{Other{"job queue full"}, "job queue full", "Other(\"job queue full\")"},
           Case{Multipart{"bad boundary"}, "bad boundary", "Multipart(\"bad boundary\")"},
       }) {
    // Both renderers take any Error. For StdIO the display is an OS-style message with the error
    // number, and the debug form spells out the code and message fields.
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

// Only a ResponseCode gets a 200 reply; the failure is reported in the body through
// "status":"error".
TEST(ApplicationErrors, AResponseCodeRendersAsAnErrorObjectWithStatus200) {
  struct Case {
    ResponseCode code;
    const char* body;
  };
  for (const Case& c : {
           Case{ResponseCode::UserNotFound, R"j({"error":{"code":0,"message":"user not found"},"status":"error"})j"},
           Case{ResponseCode::Unknown, R"j({"error":{"code":65535,"message":"unknown"},"status":"error"})j"},
           Case{ResponseCode::Unauthorized, R"j({"error":{"code":1,"message":"unauthorized"},"status":"error"})j"},
       }) {
    const HttpResponse response = error_response(c.code);
    // The HTTP status stays 200 even though the body reports an error, so a client must read the
    // body's status field.
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(response.body, c.body);
  }
}

// A non-code error must not leak its details to the client, only to the log.
TEST(ApplicationErrors, AnyOtherErrorRendersAGenericMessageAndLogsTheDetails) {
  // Collects log lines while the capture object lives, so only what error_response writes below is
  // seen.
  kx_db::testing::LogCapture log;
  const Error error = kx_db::Error{kx_db::ErrorKind::Execution, "no such table: user (SELECT * FROM \"user\")", 1};
  const HttpResponse response = error_response(error);
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.content_type, "application/json");
  // The body names only the outer variant plus "internal error"; the SQL text of the database
  // error stays out of the reply.
  EXPECT_EQ(response.body, R"j({"message":"Orm(internal error)","status":"error"})j");
  const auto lines = log.lines();
  // Exactly one log line per rendered error.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].target, "kx_app_lib::error");
  // The log line must contain the complete debug string, SQL included; the streamed text prints
  // the line if the check fails.
  EXPECT_NE(lines[0].text.find(debug_string(error)), std::string::npos) << lines[0].text;

  // A Generic holding a file path is reduced the same way, so the path never reaches the client.
  EXPECT_EQ(error_response(Generic{"/srv/hub/local/app.db"}).body, R"j({"message":"Generic(internal error)","status":"error"})j");
}

}  // namespace
}  // namespace error_test
