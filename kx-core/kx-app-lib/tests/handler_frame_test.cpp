/*
 * Tests handler responses, websocket frames and log-event jobs. HandlerResponse::ack writes a
 * two-element JSON array of request name and "ack". generate_websocket_tx_message builds a [kind,
 * payload] array with the payload embedded as a JSON string, and send_websocket_tx_message sends
 * that frame to one user as a TxWebSocket event on the state's bus. Log events pushed onto a
 * response are queued as LogEventJob records through a JobQueueHandle. When those jobs run against
 * a JobState over a test database, they become rows in log_event.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/handlers/utils.h"
#include "kx-core/kx-app-lib/jobs/jobs.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace handler_frame_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::handlers::HandlerResponse;
using kx_app_lib::handlers::utils::generate_websocket_tx_message;
using kx_app_lib::handlers::utils::send_websocket_tx_message;
using kx_app_lib::jobs::JobQueueHandle;
using kx_app_lib::jobs::JobRecord;
using namespace kx_app_lib::db::log_event;

// ack overwrites whatever response text was there rather than appending. It takes the wire name
// from the request enum, so ClearSetup becomes "clear_setup".
TEST(HandlerResponseAck, AcknowledgesByRequestNameAndReplaces) {
  HandlerResponse response;
  response.response = "earlier";
  response.ack(kx_events::request::Request::ClearSetup);
  EXPECT_EQ(response.response, R"(["clear_setup","ack"])");
  response.ack(kx_events::request::Request::DeleteDevices);
  EXPECT_EQ(response.response, R"(["delete_devices","ack"])");
}

// Built like the handler fixture's messages, but on the websocket path with no client address and
// a default-constructed executor.
TEST(HandlerMessageFrame, CarriesTheRequestAndTheState) {
  kx_app_lib::testing::StateHarness h;
  const kx_app_lib::handlers::HandlerMessage message{
      UserId::user(1), std::nullopt, {"clear_setup", nlohmann::json::object()}, h.state, true, std::nullopt, 0, {}};
  EXPECT_EQ(message.request().request, "clear_setup");
  // The message keeps the same state handle it was given, checked by equality.
  EXPECT_EQ(message.state, h.state);
}

// The payload is placed as a JSON string, never parsed, so even JSON text ends up quoted inside
// the array.
TEST(WebSocketFrames, PayloadTravelsAsAJsonString) {
  struct Case {
    const char* name;
    std::string kind;
    std::string payload;
  };
  // Cases cover the characters JSON must escape (newline, quote, backslash, tab, CR, FF,
  // backspace), plus non-ASCII text and an empty payload.
  const std::vector<Case> passing{
      {"object", "joined", R"({"user_id":"3"})"},
      {"newline and quote", "error", "line one\nsaid \"two\""},
      {"backslash and tab", "error", "a\\b\tc\r\f\b"},
      {"non-ASCII", "error", "pH \u00b0C"},
      {"empty", "deleted_devices", ""},
  };
  for (const auto& c : passing) {
    const auto frame = generate_websocket_tx_message(c.kind, c.payload);
    ASSERT_TRUE(frame.has_value()) << c.name;
    // Parsing the frame back and comparing it with a built array checks that the escaping
    // round-trips, without fixing which escape spelling is used.
    const auto parsed = nlohmann::json::parse(*frame);
    EXPECT_EQ(parsed, nlohmann::json::array({c.kind, c.payload})) << c.name;
  }
  // One exact text: the inner quotes of the payload appear backslash-escaped inside the second
  // element.
  EXPECT_EQ(*generate_websocket_tx_message("joined", R"({"a":1})"), R"(["joined","{\"a\":1}"])");
}

TEST(WebSocketFrames, OtherControlCharactersFail) {
  // The literal is split after \x01 so that the following b is not read as another hex digit of
  // the escape.
  for (const std::string& payload : {std::string("a\x01" "b"), std::string("\x1f")}) {
    const auto frame = generate_websocket_tx_message("error", payload);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().variant_name(), "Unescape");
  }
  const auto invalid_utf8 = generate_websocket_tx_message("error", "\xff");
  ASSERT_FALSE(invalid_utf8.has_value());
  EXPECT_EQ(invalid_utf8.error().variant_name(), "Json");
}

// The listener takes its own receiver from the state's channels before sending, so the broadcast
// reaches it.
TEST(WebSocketFrames, SentToTheUsersRoomOverTheBus) {
  kx_app_lib::testing::StateHarness h;
  auto listener = h.state.channels();
  ASSERT_TRUE(send_websocket_tx_message("joined", "{}", UserId::user(2), listener.sender).has_value());
  auto received = listener.try_receive();
  ASSERT_TRUE(received.has_value());
  // The event's value is a variant; the TxWebSocket alternative carries the target user id and the
  // frame text.
  const auto* push = std::get_if<kx_events::events::GlobalEvent::TxWebSocket>(&(*received)->value);
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->message.user_id, UserId::user(2));
  EXPECT_EQ(push->message.payload, R"(["joined","{}"])");

  // A frame that cannot be built fails before anything is sent, so the bus stays empty.
  ASSERT_FALSE(send_websocket_tx_message("error", "\x01", UserId::user(2), listener.sender).has_value());
  EXPECT_FALSE(listener.try_receive().has_value());  // a failed frame sends nothing
}

// The harness inside the lambda, and every receiver it owns, is destroyed on return. This leaves a
// sender with no receivers, and sending through it fails as a KxEvents error.
TEST(WebSocketFrames, NoReceiverIsAnEventsError) {
  auto sender = [] {
    kx_app_lib::testing::StateHarness h;
    return h.state.channels().sender;
  }();
  const auto sent = send_websocket_tx_message("joined", "{}", UserId::user(2), sender);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().variant_name(), "KxEvents");
}

// Each test gets a fresh database file, a pool on it and a JobState. Members initialise in
// declaration order, so the file exists before the pool opens it; the open result is dereferenced
// without a check.
class Jobs : public ::testing::Test {
 protected:
  kx_db::testing::Database database;
  kx_db::Pool pool = *kx_db::Pool::open(database.file());
  kx_app_lib::jobs::JobState state = kx_app_lib::jobs::JobState::create("JobState", pool);
};

// The job accepts its arguments as an object or as a two-element array, and in either form writes
// nothing to log_event.
TEST_F(Jobs, SaveUserRecordablesFinishesAndChangesNothing) {
  EXPECT_TRUE(kx_app_lib::jobs::run_save_user_recordables_job(state, R"({"uid":3,"message":"m"})").has_value());
  EXPECT_TRUE(kx_app_lib::jobs::run_save_user_recordables_job(state, R"([3,"m"])").has_value());
  EXPECT_EQ(kx_app_lib::testing::count_rows(database.db(), "SELECT count(*) FROM log_event"), 0);
}

// Argument reading rejects a missing field, a wrong array length, a non-object value and a
// duplicate key, each with its own message text.
TEST_F(Jobs, SaveUserRecordablesArgumentReading) {
  using kx_app_lib::jobs::SaveUserRecordables;
  struct Case {
    const char* text;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"message":"m"})", "missing field `uid`"},
           {R"([1])", "invalid length 1, expected struct SaveUserRecordables with 2 elements"},
           {R"([1,"m",2])", "invalid length 3, expected fewer elements in array"},
           {R"("x")", "invalid type: string \"x\", expected struct SaveUserRecordables"},
       }) {
    const auto read = kx_json::from_value<SaveUserRecordables>(nlohmann::json::parse(c.text));
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.error) << c.text;
  }
  // A repeated key is an error instead of the later value winning.
  EXPECT_EQ(kx_json::from_text<SaveUserRecordables>(R"({"uid":1,"uid":2,"message":"m"})").error().message,
            "duplicate field `uid`");
  // An unknown field "x" is ignored and the record still reads as {1, "m"}.
  EXPECT_EQ(kx_json::from_text<SaveUserRecordables>(R"({"uid":1,"message":"m","x":0})"),
            (SaveUserRecordables{1, "m"}));
}

// Job errors come back as the error's debug text, so its prefix shows the source. User 999 does
// not exist in the fresh database and gives Orm; the unknown variant "Nobody" gives Json.
TEST_F(Jobs, LogEventJobFailsWithTheErrorsDebugText) {
  const auto missing_user = kx_app_lib::jobs::run_log_event_job(
      state, R"({"User":{"user_id":999,"kind":"Logout","detail":null}})");
  ASSERT_FALSE(missing_user.has_value());
  EXPECT_TRUE(missing_user.error().starts_with("Orm(")) << missing_user.error();
  const auto unreadable = kx_app_lib::jobs::run_log_event_job(state, R"({"Nobody":{}})");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().starts_with("Json(")) << unreadable.error();
}

// The whole path: events pushed on a response, queued as jobs, run, and stored as rows.
TEST_F(Jobs, AHandlersEventsQueuedAndRunLandAsRows) {
  const auto user = kx_app_lib::testing::insert_user(database.db(), "ada");
  HandlerResponse response;
  // One user event with a detail and one system event with no detail and no user.
  response.push_user_log_event(UserLogEvent{user.id, UserLogEventType::StartedRecipe, "r.py"});
  response.push_system_log_event(SystemLogEvent{SystemLogEventType::RecipeCompleted, std::nullopt});
  std::vector<JobRecord> queued;
  // The handle wraps a callback; here it only collects the queued records instead of scheduling
  // them.
  ASSERT_TRUE(response.queue_log_events(JobQueueHandle([&](JobRecord job) { queued.push_back(std::move(job)); }))
                  .has_value());
  // One job per pushed event, both under the same job name.
  ASSERT_EQ(queued.size(), 2U);
  for (const auto& job : queued) {
    ASSERT_EQ(job.name, "LogEventJob");
    ASSERT_TRUE(kx_app_lib::jobs::run_log_event_job(state, job.arguments).has_value());
  }
  auto& db = database.db();
  // A user event is stored with kind 0 and its user id; a system event with kind 1 and a null
  // user_id. The event text is the type written as spaced lower-case words.
  EXPECT_EQ(kx_app_lib::testing::count_rows(db, "SELECT count(*) FROM log_event"), 2);
  EXPECT_EQ(kx_app_lib::testing::count_rows(
                db, "SELECT count(*) FROM log_event WHERE kind = 0 AND event = 'started recipe' AND detail = 'r.py' "
                    "AND user_id = " + std::to_string(user.id)),
            1);
  EXPECT_EQ(kx_app_lib::testing::count_rows(
                db, "SELECT count(*) FROM log_event WHERE kind = 1 AND event = 'recipe completed' AND user_id IS NULL"),
            1);
}

}  // namespace
}  // namespace handler_frame_test
