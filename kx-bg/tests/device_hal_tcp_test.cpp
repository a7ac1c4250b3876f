/*
 * Checks answer_tcp_request, which turns a TCP client's request into the text answered to it, and
 * the dispatch of an RxTcpSocket event. Requests come from one client address and user 2. The
 * table pairs each request text with the expected answer, where nullopt means none, and with the
 * number of device_hal log lines it leaves.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/device_hal/device_hal.h"
#include "kx-bg/src/device_hal/tcp_request.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/hal_fixture.h"

namespace device_hal_tcp_test {
namespace {

namespace device_hal = kx_bg::device_hal;
using common::types::user::UserId;
using device_hal::GlobalEvent;
using kx_bg::testing::HalFixture;
using kx_events::events::messages::RxTcpSocketMessage;

RxTcpSocketMessage from_client(std::string data) { return {{"127.0.0.1", 4000}, UserId::user(2), std::move(data)}; }

TEST(TcpRequestTest, Answers) {
  struct Case {
    std::string name;
    std::string data;
    std::optional<std::string> answer;
    std::size_t errors;
  };
  // Both the object form with request and payload and the array form are read. An unreadable or
  // unknown request is still acknowledged under the name read, empty for non-JSON, and logs one
  // error. Only add_device with a payload missing fields gets no answer.
  const std::vector<Case> cases = {
      {"request of the other path is acknowledged", R"({"request":"run_recipe","payload":null})",
       R"(["run_recipe","ack"])", 0},
      {"white space around is ignored", "  \n[\"join\", null]\r\n", R"(["join","ack"])", 0},
      {"not JSON: the empty name", "not json", R"(["","ack"])", 1},
      {"unknown name acknowledged as sent", R"({"request":"fly","payload":1})", R"(["fly","ack"])", 1},
      {"add_device", R"({"request":"add_device","payload":{"device_type":"balance","size":1,"kind":0,"name":null,"interface":0}})",
       R"(["add_device","ack"])", 0},
      {"add_device with an incomplete payload", R"({"request":"add_device","payload":{"device_type":"balance"}})",
       std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kx_bg::log::Capture capture;
    HalFixture hal;
    // Each case has its own capture and fixture, so log counts are per request.
    EXPECT_EQ(device_hal::answer_tcp_request(hal.context(), from_client(c.data)), c.answer);
    EXPECT_EQ(capture.texts("kx_bg::device_hal").size(), c.errors);
  }
}

TEST(TcpRequestTest, UnreadableRequestIsLoggedWithTheMessage) {
  kx_bg::log::Capture capture;
  HalFixture hal;
  device_hal::answer_tcp_request(hal.context(), from_client("x"));
  // The error names the event, the whole message and a parse error carrying an empty name.
  EXPECT_EQ(capture.texts("kx_bg::device_hal"),
            (std::vector<std::string>{"DeviceHal: GlobalEvent::RxTcpSocket error for msg RxTcpSocketMessage { "
                                      "client_address: 127.0.0.1:4000, user_id: User(2), data: \"x\" }: "
                                      "InvalidAction(\"\")"}));
}

TEST(TcpRequestTest, AddDeviceAddsToTheUsersSetupAndAnswersTheClient) {
  HalFixture hal;
  device_hal::dispatch(hal.context(),
                       GlobalEvent::RxTcpSocket{from_client(
                           R"({"request":"add_device","payload":{"device_type":"balance","size":1,"kind":0,"name":"b","interface":0}})")});
  // Checked after run_tasks has run what dispatch scheduled.
  hal.run_tasks();
  EXPECT_EQ(hal.state.get_device_list(UserId::user(2)).size(), 1u);
  const auto answers = hal.bus_events_of<GlobalEvent::TxTcpSocket>();
  ASSERT_EQ(answers.size(), 1u);
  // The answer goes to the request's address and user, acknowledges add_device and leaves the last
  // field unset.
  EXPECT_EQ(answers[0].message,
            (kx_events::events::messages::TxTcpSocketMessage{
                kx_events::events::messages::SocketAddress{"127.0.0.1", 4000}, UserId::user(2), R"(["add_device","ack"])",
                std::nullopt}));
}

}  // namespace
}  // namespace device_hal_tcp_test
