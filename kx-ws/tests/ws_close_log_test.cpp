// What a session's end writes to the error log: a fault of the peer's framing is an error; a close
// the session started itself (a refused join) is not.

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_close_log_test {
namespace {

// Keeps the error lines of the sessions' log target.
class SessionErrors : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level != spdlog::level::err || std::string_view(msg.logger_name.data(), msg.logger_name.size()) != "kx_ws::session") {
      return;
    }
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// The service's loggers copy the default logger's sinks when they first log, so the sink joins it
// before any test runs.
std::shared_ptr<SessionErrors> session_errors() {
  static const auto sink = [] {
    auto made = std::make_shared<SessionErrors>();
    spdlog::default_logger()->sinks().push_back(made);
    return made;
  }();
  return sink;
}

class SessionErrorsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_errors(); }
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionErrorsEnvironment);

struct CloseCase {
  std::string name;
  std::string frame;
  bool error_logged;
};

TEST(WsCloseLog, OnlyAFaultOfThePeersFramingIsLoggedAsAnError) {
  const auto errors = session_errors();
  const std::vector<CloseCase> cases = {
      {"a refused join", R"({"request":"join","payload":{"user_id":7,"app_user_id":7}})", false},
      {"a frame over 65536 bytes", std::string(70000, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    errors->clear();
    Client client(service.port());
    client.read();
    client.send(c.frame);
    client.read_close();
    // The session has left its room only after its read loop ended and logged.
    ASSERT_TRUE(service.await_sessions(UserId::user(0), 0));
    const auto lines = errors->lines();
    EXPECT_EQ(!lines.empty(), c.error_logged) << (lines.empty() ? std::string() : lines.front());
  }
}

}  // namespace
}  // namespace kx_ws::testing::ws_close_log_test
