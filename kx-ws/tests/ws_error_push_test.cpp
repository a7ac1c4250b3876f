// What a failed request pushes to its room as "error": the error's debug rendering, which names
// the cause, except where that rendering would carry database or file-system details; those push
// the generic text of an HTTP 500 and leave the details to the log.

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kx-core/kx-events/events/global_event.h"
#include "kx-ws/session/dispatch.h"
#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_error_push_test {
namespace {

using kx_events::events::GlobalEvent;

// Keeps the "Response Error: " lines of the sessions' log target.
class ResponseErrors : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != "kx_ws::session" ||
        !text.starts_with("Response Error: ")) {
      return;
    }
    lines_.emplace_back(text);
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// The service's loggers copy the default logger's sinks when they first log, so the sink joins it
// before any test runs.
std::shared_ptr<ResponseErrors> response_errors() {
  static const auto sink = [] {
    auto made = std::make_shared<ResponseErrors>();
    spdlog::default_logger()->sinks().push_back(made);
    return made;
  }();
  return sink;
}

class ResponseErrorsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { response_errors(); }
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ResponseErrorsEnvironment);

// The data of an "error" push: the JSON string inside ["error", "<data as JSON text>"].
std::string push_data(const std::string& push) {
  const auto wire = nlohmann::json::parse(push);
  return nlohmann::json::parse(wire.at(1).get<std::string>()).get<std::string>();
}

TEST(WsErrorPush, ARefusedPumpStartPushesTheCauseNotJustTheKind) {
  Service service;
  const auto ann = UserId::user(static_cast<std::uint64_t>(service.user_id));
  const auto pump = service.state.setup(ann).add_sim_device("peristaltic_pump", ann, false);
  ASSERT_TRUE(pump);
  const auto id = std::to_string(service.user_id);
  Client client(service.port(), cookie_for(id));
  client.read();
  client.send(R"({"request":"join","payload":{"user_id":)" + id + R"(,"app_user_id":)" + id + "}}");
  client.read_until("[\"joined\"");

  // A finite run counted in revolutions: the simulated pump has no scaling for it.
  client.send(R"({"request":"device_action","payload":{"device_id":)" + std::to_string(*pump) +
              R"(,"action":3,"command":{"commands":[[1,1,3,1,2,6]]}}})");
  const auto data = push_data(client.read_until("[\"error\""));
  EXPECT_NE(data.find("ProtocolDevice("), std::string::npos) << data;
  EXPECT_NE(data.find("InvalidFiniteParams"), std::string::npos) << data;
  const auto lines = response_errors()->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line == "Response Error: " + data;
  })) << "the log line carries the same rendering";
}

struct StorageCase {
  std::string name;
  kx_app_lib::error::Error error;
  std::string pushed;
  std::string logged_detail;  // what the log line holds and the push does not
};

TEST(WsErrorPush, DatabaseAndFileErrorsPushTheGenericTextAndLogTheDetails) {
  const std::vector<StorageCase> cases = {
      {"database", kx_db::Error{kx_db::ErrorKind::Query, "no such column: secret_hash in SELECT secret_hash FROM user", 1},
       "Orm(internal error)", "secret_hash"},
      {"operating system", kx_app_lib::error::StdIO{std::make_error_code(std::errc::permission_denied)},
       "StdIO(internal error)", "Permission denied"},
      {"file inside a common error",
       common::error::Error{common::error::StdIo{std::make_error_code(std::errc::no_such_file_or_directory)}},
       "Common(internal error)", "No such file or directory"},
      {"settings file", common::error::Error{common::error::TomlDe{"/srv/hub/settings.toml: expected '='"}},
       "Common(internal error)", "/srv/hub/settings.toml"},
      {"driver text", kx_app_lib::error::Database{"disk I/O error at /srv/hub/local/app.db"}, "Database(internal error)",
       "/srv/hub/local/app.db"},
  };
  auto state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096);
  asio::io_context io;
  const session::RequestContext context{UserId::user(3), UserId::user(3), state,
                                        kx_app_lib::jobs::JobQueueHandle([](kx_app_lib::jobs::JobRecord) {}),
                                        io.get_executor()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bus = state.channels();
    session::report_failure(c.error, context);
    const auto event = bus.try_receive();
    ASSERT_TRUE(event);
    const auto* tx = std::get_if<GlobalEvent::TxWebSocket>(&(*event)->value);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->message.user_id, UserId::user(3));
    EXPECT_EQ(push_data(tx->message.payload), c.pushed);
    const auto lines = response_errors()->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.logged_detail), std::string::npos) << lines.back();
  }
}

TEST(WsErrorPush, OtherErrorsPushTheirDebugRendering) {
  const std::vector<std::pair<kx_app_lib::error::Error, std::string>> cases = {
      {kx_app_lib::error::Generic{"no recipe"}, R"(Generic("no recipe"))"},
      {kx_app_lib::error::ResponseCode::RecipeIsActive, "ResponseError(RecipeIsActive)"},
  };
  for (const auto& [error, rendering] : cases) EXPECT_EQ(session::error_push_data(error), rendering);
}

}  // namespace
}  // namespace kx_ws::testing::ws_error_push_test
