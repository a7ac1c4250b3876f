/*
 * Drives the recipe handlers (run, pause, e-stop, kill, process status, prompt and input exchange)
 * against a RecipeHarness whose recipe child is a shell. Each handler is checked on its returned
 * response and log events, the recipe status stored in the state, the events it puts on the bus,
 * and the child's /proc state. Every case builds a fresh harness, queues a child, and only then
 * opens a bus receiver, so drain sees only what the handler under test sent. FakePump devices
 * supply e-resume choices and identifiable frames, so the forced run can be checked event by
 * event.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/handlers/process.h"
#include "kx-core/kx-app-lib/handlers/recipe.h"
#include "kx-core/kx-app-lib/handlers/recipe_exchange.h"
#include "kx-core/kx-app-lib/tests/recipe_fixture.h"
#include "kx-core/kx-types/device/device.h"

namespace recipe_handlers_test {
namespace {

using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_app_lib::db::log_event::UserLogEvent;
using kx_app_lib::db::log_event::UserLogEventType;
using kx_app_lib::testing::drain;
using kx_app_lib::testing::eventually;
using kx_app_lib::testing::process_state;
using kx_app_lib::testing::RecipeHarness;
using kx_events::events::GlobalEvent;
using kx_types::recipe::RecipeStatus;
using nlohmann::json;
namespace handlers = kx_app_lib::handlers;

// exec makes the shell become sleep, so the tracked PID is the sleeping process that stop and kill
// signals reach. Sixty seconds outlasts any case here, and the harness kills whatever is left.
constexpr const char* kSleep = "exec sleep 60";

// A two-channel pump whose first channel has an action to resume and whose second has none.
class FakePump : public kx_types::device::Device {
 public:
  // The id is used three times: as the device id, as the name suffix ("pump_3"), and as the
  // seconds of the frame that handle_action returns.
  FakePump(std::uint8_t id, bool routable) {
    base_.device_id = id;
    base_.set_name("pump_" + std::to_string(id));
    // A virtual node without its parent cannot be routed: the routing's error.
    if (!routable) base_.interface = common::interface::Interface::Virtual;
  }
  nlohmann::ordered_json into_live() const override { return nlohmann::ordered_json::object(); }
  const common::device::DeviceBase& base() const override { return base_; }
  common::device::DeviceBase& base_mut() override { return base_; }
  std::int16_t kind() const override { return 0; }
  // Two channels, matching the two entries that get_eresume_actions offers.
  std::size_t size() const override { return 2; }
  std::string_view registry_name() const override { return "fake_pump"; }
  void write_fields(kx_json::TextSink&) const override {}
  void write_fields(kx_json::ValueSink&) const override {}

  // Every pump offers the same two choices with action codes {1, 0}. These appear verbatim, per
  // pump, in the confirmation JSON that RunRecipe expects.
  std::optional<kx_types::recipe::RecipeStatusPayloadMessage> get_eresume_actions() override {
    return kx_types::recipe::RecipeStatusPayloadMessage{
        base_.device_id, base_.owned_name(), {"resume pumping", "no action"}, {1, 0}};
  }
  // Only the first number of the selection counts. A selection starting with 1 yields one action
  // for channel 0, while null, empty or a leading 0 yield none. So {0, 0} for pump 3 resumes
  // nothing, and {1, 1} for pump 7 resumes it once.
  std::vector<nlohmann::json> do_eresume_actions(const std::vector<std::uint8_t>* selection) override {
    std::vector<nlohmann::json> actions;
    if (selection && !selection->empty() && (*selection)[0] == 1) {
      actions.push_back({{"device_id", base_.device_id}, {"channel", 0}});
    }
    return actions;
  }
  // The action is ignored and the reply is frame_of(id), so each resumed pump shows up on the bus
  // as a SendInterfaceData event naming it.
  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json&,
                                                                           std::uint8_t id) override {
    return kx_types::device::ActionResponse::from_message(frame_of(id));
  }

  // Encodes the id as a simulated time point of id seconds, so frames of pumps 3 and 7 compare
  // unequal and their order on the bus can be checked.
  static InterfaceMessage frame_of(std::uint8_t id) {
    return InterfaceMessage{InterfaceMessage::Sim{std::chrono::steady_clock::time_point(std::chrono::seconds(id))}};
  }

 private:
  common::device::DeviceBase base_;
};

void add_pump(RecipeHarness& r, UserId user, std::uint8_t id, bool routable = true) {
  // The pump is stored in the user's device list under its id, which is the key that device_ids
  // strings such as "3" select.
  r.state().get_device_list(user).insert(id, kx_types::device::DeviceObj{std::make_unique<FakePump>(id, routable)});
}

GlobalEvent notice(UserId user, const std::string& request) {
  // The request name is JSON-encoded a second time inside the array text, e.g. "run_recipe" gives
  // ["recipe_status","\"run_recipe\""].
  return GlobalEvent::TxTcpSocket{{std::nullopt, user, R"(["recipe_status","\")" + request + R"(\""])",
                                   kx_events::response::Response::RecipeStatus}};
}

GlobalEvent push(UserId user, const std::string& data) {
  // The data string becomes the second array element, so its quotes are escaped by dump().
  return GlobalEvent::TxWebSocket{{user, json::array({"recipe_status", data}).dump()}};
}

GlobalEvent estop(UserId user) { return GlobalEvent::Estop{{user, std::nullopt}}; }

// ---- run_recipe ----

TEST(RunRecipe, OutsideAnEstopContinuesWhateverTheStatus) {
  // Every status is crossed with both transports, and each combination gets a fresh harness so no
  // status or child carries over.
  for (const auto status : {RecipeStatus::Fresh, RecipeStatus::Paused, RecipeStatus::Complete, RecipeStatus::Running}) {
    for (const bool websocket : {true, false}) {
      RecipeHarness r;
      const auto user = UserId::user(1);
      const auto child = r.queue(user, kSleep);
      ASSERT_TRUE(child);
      // Forces the prior status; the log detail must end by naming it through to_text, and the run
      // must still end in Running.
      r.state().setup(user).recipe().update_status_and_file_data(status, {});
      // The receiver is made after setup, so events from queueing and status changes are not
      // drained.
      auto bus = r.state().channels();
      const auto result = handlers::recipe::handle_run_recipe(
          r.message(user, "run_recipe", json::object(), websocket, UserId::user(5)));
      ASSERT_TRUE(result) << kx_types::recipe::to_text(status);
      EXPECT_FALSE(result->response);
      ASSERT_EQ(result->log_events.size(), 1u);
      EXPECT_EQ(std::get<UserLogEvent>(result->log_events.front()).detail,
                "resumed recipe in sim mode with PID " + std::to_string(child->pid()) + " from the " +
                    std::string(to_text(status)) + " state");
      EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Running);
      // Only the WebSocket path publishes the run_recipe notice; the other path sends nothing on
      // the bus.
      EXPECT_EQ(drain(bus),
                websocket ? std::vector<GlobalEvent>{notice(user, "run_recipe")} : std::vector<GlobalEvent>{});
    }
  }
}

// With no child queued there is nothing to resume: no log event and the status stays Fresh, yet
// the WebSocket notice still goes out.
TEST(RunRecipe, WithoutAProcessOnlyTheNoticeGoesOut) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  auto bus = r.state().channels();
  const auto result =
      handlers::recipe::handle_run_recipe(r.message(user, "run_recipe", json::object(), true, UserId::user(5)));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->log_events.empty());
  EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Fresh);
  EXPECT_EQ(drain(bus), std::vector<GlobalEvent>{notice(user, "run_recipe")});
}

TEST(RunRecipe, FirstRunAfterAnEstopOnlyAsksForConfirmation) {
  for (const bool with_pumps : {true, false}) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    if (with_pumps) {
      add_pump(r, user, 3);
      add_pump(r, user, 7);
    }
    const auto child = r.queue(user, kSleep);
    (void)r.state().estop_recipe(std::nullopt, user);
    auto bus = r.state().channels();
    // A missing force, false and null all count as unforced. Each of the three calls pushes one
    // confirmation, which gives the three identical events checked below.
    for (const auto& payload : {json::object(), json{{"force", false}}, json{{"force", nullptr}}}) {
      const auto result =
          handlers::recipe::handle_run_recipe(r.message(user, "run_recipe", payload, true, UserId::user(5)));
      ASSERT_TRUE(result);
      EXPECT_TRUE(result->log_events.empty());
      EXPECT_FALSE(result->response);
    }
    // With pumps, the action is "confirm" and each pump's choices are listed in id order, 3 then
    // 7. Without pumps, the action and the message list are empty.
    const std::string confirmation =
        with_pumps ? R"({"action":"confirm","status":"","error":null,"messages":[)"
                     R"({"device_id":3,"name":"pump_3","messages":["resume pumping","no action"],"actions":[1,0]},)"
                     R"({"device_id":7,"name":"pump_7","messages":["resume pumping","no action"],"actions":[1,0]}]})"
                   : R"({"action":"","status":"","error":null,"messages":[]})";
    EXPECT_EQ(drain(bus), std::vector<GlobalEvent>(3, push(user, confirmation)));
    EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Estopped);
    // eventually polls because the stop is delivered asynchronously; 'T' shows the child is still
    // stopped and was not resumed.
    EXPECT_TRUE(eventually([&] { return process_state(child->pid()) == 'T'; })) << "still stopped";
  }
}

TEST(RunRecipe, ForcedRunReissuesTheChosenActionsThenContinues) {
  struct Case {
    const char* name;
    json device_ids;
    std::vector<std::uint8_t> resumed;
  };
  // device_ids maps device-id strings to selections. The id 9 has no device and is skipped without
  // error, and a null map resumes nothing but still runs.
  const std::vector<Case> cases{
      {"both pumps", json{{"3", {1, 0}}, {"7", {1, 1}}}, {3, 7}},
      {"one pump", json{{"7", {1, 0}}, {"3", {0, 0}}}, {7}},
      {"unknown device ignored", json{{"9", {1}}, {"3", {1}}}, {3}},
      {"no selection", nullptr, {}},
  };
  for (const auto& c : cases) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    add_pump(r, user, 3);
    add_pump(r, user, 7);
    const auto child = r.queue(user, kSleep);
    (void)r.state().estop_recipe(std::nullopt, user);
    auto bus = r.state().channels();
    const auto result = handlers::recipe::handle_run_recipe(
        r.message(user, "run_recipe", {{"force", true}, {"device_ids", c.device_ids}}, true, UserId::user(5)));
    ASSERT_TRUE(result) << c.name;
    std::vector<GlobalEvent> expected;
    // Expected order: one frame per resumed pump in id order, then the push that clears the
    // confirmation, then the run notice.
    for (const auto id : c.resumed) expected.push_back(GlobalEvent::SendInterfaceData{FakePump::frame_of(id)});
    expected.push_back(push(user, R"({"action":"","status":"","error":null,"messages":[]})"));
    expected.push_back(notice(user, "run_recipe"));
    EXPECT_EQ(drain(bus), expected) << c.name;
    ASSERT_EQ(result->log_events.size(), 1u) << c.name;
    EXPECT_EQ(std::get<UserLogEvent>(result->log_events.front()).detail,
              "resumed recipe in sim mode with PID " + std::to_string(child->pid()) + " from the estopped state");
    EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Running) << c.name;
  }
}

TEST(RunRecipe, ARoutingErrorSendsNothingAndStaysStopped) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  add_pump(r, user, 3);
  // Pump 7 gets the Virtual interface and so cannot be routed.
  add_pump(r, user, 7, false);
  (void)r.queue(user, kSleep);
  (void)r.state().estop_recipe(std::nullopt, user);
  auto bus = r.state().channels();
  const auto result = handlers::recipe::handle_run_recipe(
      r.message(user, "run_recipe", {{"force", true}, {"device_ids", {{"3", {1}}, {"7", {1}}}}}, true));
  // The whole call fails with a Common error. Nothing reaches the bus, not even pump 3's routable
  // frame, and the recipe stays Estopped.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().variant_name(), "Common");
  EXPECT_TRUE(drain(bus).empty());
  EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Estopped);
}

TEST(RunRecipe, UnreadablePayloadChangesNothing) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  auto bus = r.state().channels();
  // force must be a bool or null; a string is a Json error and nothing is published.
  const auto result = handlers::recipe::handle_run_recipe(r.message(user, "run_recipe", {{"force", "yes"}}, true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().variant_name(), "Json");
  EXPECT_TRUE(drain(bus).empty());
}

// ---- pause, e-stop, kill ----

TEST(PauseRecipe, BothPathsAcknowledgeOnlyTheWebSocketNotifies) {
  for (const bool websocket : {true, false}) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    const auto child = r.queue(user, kSleep);
    auto bus = r.state().channels();
    // Only the WebSocket case carries an app user, and only that case yields a log event, while
    // both paths get the ack.
    const auto app_user = websocket ? std::optional<UserId>(UserId::user(5)) : std::nullopt;
    const auto result =
        handlers::recipe::handle_pause_recipe(r.message(user, "pause_recipe", nullptr, websocket, app_user));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->response, R"(["pause_recipe","ack"])");
    EXPECT_EQ(result->log_events.size(), websocket ? 1u : 0u);
    EXPECT_EQ(drain(bus),
              websocket ? std::vector<GlobalEvent>{notice(user, "pause_recipe")} : std::vector<GlobalEvent>{});
    EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Paused);
    // Pausing stops the child ('T') in addition to setting Paused.
    EXPECT_TRUE(eventually([&] { return process_state(child->pid()) == 'T'; }));
  }
}

TEST(EstopRecipe, StopsTheRecipeAndTwiceTheDevices) {
  for (const bool with_process : {true, false}) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    std::shared_ptr<kx_app_lib::state::recipe::TrackedProcess> child;
    if (with_process) child = r.queue(user, kSleep);
    auto bus = r.state().channels();
    const auto result =
        handlers::recipe::handle_estop_recipe(r.message(user, "estop_recipe", nullptr, true, UserId::user(5)));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->response);
    // One Estop event goes out before the notice and one after, with or without a process, which
    // is why the devices are stopped twice.
    EXPECT_EQ(drain(bus), (std::vector<GlobalEvent>{estop(user), notice(user, "estop_recipe"), estop(user)}));
    if (with_process) {
      ASSERT_EQ(result->log_events.size(), 1u);
      EXPECT_EQ(std::get<UserLogEvent>(result->log_events.front()).kind, UserLogEventType::EstoppedRecipe);
      EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Estopped);
      EXPECT_TRUE(eventually([&] { return process_state(child->pid()) == 'T'; })) << "stopped, not killed";
    } else {
      // With no child, the e-stop still signals the devices but logs nothing and leaves the status
      // Fresh.
      EXPECT_TRUE(result->log_events.empty());
      EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Fresh);
    }
  }
}

TEST(KillRecipe, KillsResetsAndNeitherNotifiesNorAcknowledges) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  const auto child = r.queue(user, kSleep);
  // A pending prompt is set so the test can show that the kill clears it.
  r.state().setup(user).recipe().set_prompt({"p", std::nullopt, 1, std::nullopt});
  auto bus = r.state().channels();
  const auto result =
      handlers::recipe::handle_kill_recipe(r.message(user, "kill_recipe", nullptr, true, UserId::user(5)));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->response);
  ASSERT_EQ(result->log_events.size(), 1u);
  EXPECT_EQ(std::get<UserLogEvent>(result->log_events.front()).kind, UserLogEventType::KilledRecipe);
  // Unlike the other handlers, kill publishes no notice at all.
  EXPECT_TRUE(drain(bus).empty());
  // The second element of wait_reaped is the signal that ended the child, so SIGKILL shows it was
  // killed and not just stopped.
  EXPECT_EQ(child->wait_reaped().second, SIGKILL);
  EXPECT_EQ(r.state().setup(user).recipe().get_prompt(), std::nullopt);
}

// ---- update_process ----

TEST(UpdateProcess, OnlyExactStatusTextsCount) {
  struct Case {
    json payload;
    // Every case starts from Queued, so "none" means the status is still Queued afterwards.
    std::optional<RecipeStatus> status;  // none: unchanged
    bool readable = true;
  };
  // Texts must match exactly: "Complete" or " running" are acknowledged but ignored. A bare array
  // ["failed"] is accepted, while a wrong key or a number is a Json error.
  const std::vector<Case> cases{
      {{{"status", "running"}}, RecipeStatus::Running},
      {{{"status", "compilation error"}}, RecipeStatus::CompilationError},
      {{{"status", "complete"}}, RecipeStatus::Complete},
      {{{"status", "Complete"}}, std::nullopt},
      {{{"status", " running"}}, std::nullopt},
      {{{"status", "done"}}, std::nullopt},
      {json::array({"failed"}), RecipeStatus::Failed},
      {{{"state", "running"}}, std::nullopt, false},
      {{{"status", 3}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    r.state().setup(user).recipe().update_status("queued");
    const auto result =
        handlers::process::handle_update_process_status(r.message(user, "update_process", c.payload, false));
    ASSERT_EQ(result.has_value(), c.readable) << c.payload;
    if (c.readable)
      EXPECT_EQ(result->response, R"(["update_process","ack"])");
    else
      EXPECT_EQ(result.error().variant_name(), "Json");
    EXPECT_EQ(r.state().setup(user).recipe().get_status(), c.status.value_or(RecipeStatus::Queued)) << c.payload;
  }
}

// ---- prompt and input exchange ----

const json kPrompt = {{"message", "Add buffer"}, {"start_time", 12}, {"pause_recipe", true}};
const json kInput = {{"message", "How many?"}, {"start_time", 12},      {"input_type", "dropdown"},
                     {"options", {1, 2}},      {"rows", json::array()}, {"dtype", "int"}};

// The prompt round trip: none pending, set, read back, answer, then none pending again.
TEST(RecipePrompt, SetGetAndAnswer) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  const auto msg = [&](const char* request, json payload, bool ws = false) {
    return r.message(user, request, std::move(payload), ws);
  };

  auto got = handlers::recipe::handle_get_recipe_prompt(msg("get_recipe_prompt", nullptr));
  ASSERT_TRUE(got);
  // With no prompt pending, the handler returns no response text, so the client gets only the
  // acknowledgement.
  EXPECT_FALSE(got->response) << "none pending: the client gets the acknowledgement";

  auto set = handlers::recipe::handle_set_recipe_prompt(msg("set_recipe_prompt", {{"prompt", kPrompt}}));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->response, R"(["set_recipe_prompt","ack"])");
  got = handlers::recipe::handle_get_recipe_prompt(msg("get_recipe_prompt", nullptr));
  ASSERT_TRUE(got);
  // The stored prompt reads back with keys in alphabetical order and a timeout_s of null that the
  // request never sent.
  EXPECT_EQ(
      got->response,
      R"(["get_recipe_prompt","{\"prompt\":{\"message\":\"Add buffer\",\"pause_recipe\":true,\"start_time\":12,\"timeout_s\":null}}"])");

  const auto done = handlers::recipe::handle_do_recipe_prompt(msg("do_recipe_prompt", nullptr, true));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->response, R"(["do_recipe_prompt","ack"])");
  EXPECT_FALSE(handlers::recipe::handle_get_recipe_prompt(msg("get_recipe_prompt", nullptr))->response);
  EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Fresh) << "no process: nothing resumed";
}

TEST(RecipePrompt, UnreadablePromptsAreRefusedAndKeepTheOldOne) {
  // Each payload is paired with a word the error text must contain. The null start_time case has
  // an empty word, so only its refusal is checked.
  const std::vector<std::pair<json, std::string>> cases{
      {{{"prompt", {{"message", "m"}}}}, "start_time"},
      {{{"prompt", {{"message", "m"}, {"start_time", nullptr}}}}, ""},
      {{{"prompt", {{"start_time", 1}}}}, "message"},
      {json::object(), "prompt"},
  };
  for (const auto& [payload, missing] : cases) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    r.state().setup(user).recipe().set_prompt({"old", std::nullopt, 1, std::nullopt});
    const auto result =
        handlers::recipe::handle_set_recipe_prompt(r.message(user, "set_recipe_prompt", payload, false));
    ASSERT_FALSE(result) << payload;
    EXPECT_EQ(result.error().variant_name(), "Json");
    if (!missing.empty()) {
      EXPECT_NE(kx_app_lib::error::to_string(result.error()).find(missing), std::string::npos);
    }
    // A refused set leaves the previous prompt in place.
    EXPECT_EQ(r.state().setup(user).recipe().get_prompt()->message, "old");
  }
}

TEST(RecipePrompt, AnsweringAPausingPromptContinuesTheRecipe) {
  for (const bool pauses : {true, false}) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    const auto child = r.queue(user, kSleep);
    (void)r.state().pause_recipe(std::nullopt, user);
    // The last field is the pause flag this loop varies. The answer resumes the paused recipe only
    // when it is true.
    r.state().setup(user).recipe().set_prompt({"p", std::nullopt, 1, pauses});
    auto bus = r.state().channels();
    const auto done =
        handlers::recipe::handle_do_recipe_prompt(r.message(user, "do_recipe_prompt", nullptr, true, UserId::user(5)));
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->log_events.empty());
    // Continuing the recipe publishes nothing and logs nothing.
    EXPECT_TRUE(drain(bus).empty()) << "the recipe is not told";
    EXPECT_EQ(r.state().setup(user).recipe().get_status(), pauses ? RecipeStatus::Running : RecipeStatus::Paused);
  }
}

TEST(RecipeInput, SetAnswerAndHandOver) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  const auto msg = [&](const char* request, json payload, bool ws = false) {
    return r.message(user, request, std::move(payload), ws);
  };
  const auto value_answer = [&] {
    return handlers::recipe::handle_get_recipe_input_value(msg("get_recipe_input_value", nullptr))->response;
  };

  EXPECT_FALSE(handlers::recipe::handle_get_recipe_input(msg("get_recipe_input", nullptr))->response);
  // The value query always gets a response, with null when no input is pending.
  EXPECT_EQ(value_answer(), R"(["get_recipe_input_value","{\"value\":null}"])") << "always answered";

  auto in = kInput;
  // "Dropdown" is not the exact text, and the input reads back with input_type text_input.
  // pause_recipe, timeout_s and value also come back null.
  in["input_type"] = "Dropdown";
  ASSERT_EQ(handlers::recipe::handle_set_recipe_input(msg("set_recipe_input", {{"input", in}}))->response,
            R"(["set_recipe_input","ack"])");
  EXPECT_EQ(
      handlers::recipe::handle_get_recipe_input(msg("get_recipe_input", nullptr))->response,
      R"(["get_recipe_input","{\"input\":{\"dtype\":\"int\",\"input_type\":\"text_input\",\"message\":\"How many?\",)"
      R"(\"options\":[1,2],\"pause_recipe\":null,\"rows\":[],\"start_time\":12,\"timeout_s\":null,\"value\":null}}"])");

  // Read before the user answered: null, and the input is over; a late answer is ignored.
  EXPECT_EQ(value_answer(), R"(["get_recipe_input_value","{\"value\":null}"])");
  ASSERT_TRUE(handlers::recipe::handle_do_recipe_input(msg("do_recipe_input", {{"value", 3}}, true)));
  EXPECT_EQ(r.state().setup(user).recipe().get_input(), std::nullopt);

  ASSERT_TRUE(handlers::recipe::handle_set_recipe_input(msg("set_recipe_input", {{"input", kInput}})));
  const auto done = handlers::recipe::handle_do_recipe_input(msg("do_recipe_input", {{"value", nullptr}}, true));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->response, R"(["do_recipe_input","ack"])");
  // A null answer is stored as JSON null, which counts as an answer.
  EXPECT_EQ(r.state().setup(user).recipe().get_input_value(), json(nullptr)) << "null is an answer";
  EXPECT_EQ(value_answer(), R"(["get_recipe_input_value","{\"value\":null}"])");

  ASSERT_TRUE(handlers::recipe::handle_set_recipe_input(msg("set_recipe_input", {{"input", kInput}})));
  ASSERT_TRUE(handlers::recipe::handle_do_recipe_input(msg("do_recipe_input", {{"value", {{"n", 2}}}}, true)));
  // The first read hands the answer over and clears it, so the second read below gets null.
  EXPECT_EQ(value_answer(), R"(["get_recipe_input_value","{\"value\":{\"n\":2}}"])");
  EXPECT_EQ(value_answer(), R"(["get_recipe_input_value","{\"value\":null}"])") << "handed over once";

  // An answer without a value key is a Json error.
  const auto missing = handlers::recipe::handle_do_recipe_input(msg("do_recipe_input", json::object(), true));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant_name(), "Json");
  // A csv input without dtype is refused, and the error names the missing dtype.
  const auto no_dtype =
      handlers::recipe::handle_set_recipe_input(msg("set_recipe_input", {{"input",
                                                                          {{"message", "m"},
                                                                           {"start_time", 1},
                                                                           {"input_type", "csv"},
                                                                           {"options", json::array()},
                                                                           {"rows", json::array()}}}}));
  ASSERT_FALSE(no_dtype);
  EXPECT_NE(kx_app_lib::error::to_string(no_dtype.error()).find("dtype"), std::string::npos);
}

TEST(RecipeInput, AnAnswerContinuesTheRecipeOnlyWhenTheInputPausesIt) {
  for (const bool pauses : {true, false}) {
    RecipeHarness r;
    const auto user = UserId::user(1);
    (void)r.queue(user, kSleep);
    (void)r.state().pause_recipe(std::nullopt, user);
    auto in = kInput;
    in["pause_recipe"] = pauses;
    ASSERT_TRUE(handlers::recipe::handle_set_recipe_input(r.message(user, "set_recipe_input", {{"input", in}}, false)));
    ASSERT_TRUE(handlers::recipe::handle_do_recipe_input(r.message(user, "do_recipe_input", {{"value", "7"}}, true)));
    // The answer is stored whether or not the input pauses; only the status change depends on
    // pause_recipe.
    EXPECT_EQ(r.state().setup(user).recipe().get_input_value(), json("7"));
    EXPECT_EQ(r.state().setup(user).recipe().get_status(), pauses ? RecipeStatus::Running : RecipeStatus::Paused);
  }
}

}  // namespace
}  // namespace recipe_handlers_test
