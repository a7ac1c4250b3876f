// The recipe link's message forms, the stream framing and the rule that picks a message's clients.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/tcp/command.h"
#include "kx-bg/src/tcp/framing.h"
#include "kx-bg/src/tcp/registered.h"

namespace tcp_command_test {
namespace {

using common::types::user::UserId;
using kx_bg::tcp::command::ClientCommand;
using kx_bg::tcp::command::read_client_message;
using kx_bg::tcp::server::RegisteredTCPServerResponses;
using kx_events::events::messages::SocketAddress;
using kx_events::events::messages::TxTcpSocketMessage;
using kx_events::response::Response;
using nlohmann::json;

// Acceptance requires a two-element JSON array whose first element is an integer command from 0 to
// 2 and whose second is any payload. White space may surround the array, but nothing else may.
// Strings, floats, out-of-range numbers, objects and a second array are all refused.
TEST(ClientMessage, ReadsTheValidFormsAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    std::optional<ClientCommand> command;
    // Defaults to JSON null, so cases that are refused need no payload, and the "[2,null]" case
    // checks that a null payload is kept as null.
    json payload = nullptr;
  };
  const std::vector<Case> cases{
      {R"([0,"L"])", ClientCommand::RegisterUser, "L"},
      {" \n\t[0, 7]\r\n ", ClientCommand::RegisterUser, 7},
      {R"([1,["get_device"]])", ClientCommand::RegisterEvents, json::array({"get_device"})},
      {R"([2,{"request":"get_setup","payload":null}])", ClientCommand::SocketMessage,
       json{{"request", "get_setup"}, {"payload", nullptr}}},
      {"[2,null]", ClientCommand::SocketMessage, nullptr},
      {R"(["RegisterUser","L"])", std::nullopt},
      {"[3,1]", std::nullopt},
      {"[-1,1]", std::nullopt},
      {"[256,1]", std::nullopt},
      {"[0.0,1]", std::nullopt},
      {"[0]", std::nullopt},
      {"[0,1,2]", std::nullopt},
      {"[]", std::nullopt},
      {R"({"command":0,"payload":"L"})", std::nullopt},
      {"0", std::nullopt},
      {R"(x[0,"L"])", std::nullopt},
      {R"([0,"L"]x)", std::nullopt},
      {R"([0,"L"][0,"L"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto message = read_client_message(c.bytes);
    // ASSERT ends the test at the first mismatch, because the lines below dereference c.command,
    // which is only set for accepted cases.
    ASSERT_EQ(message.has_value(), c.command.has_value()) << c.bytes;
    if (!message) continue;
    EXPECT_EQ(message->command, *c.command) << c.bytes;
    EXPECT_EQ(message->payload, c.payload) << c.bytes;
  }
}

// The event is built only when a user is present and the command is SocketMessage. Each failing
// call reports its own ConversionError.
TEST(ClientMessage, OnlyARegisteredSocketMessageBecomesARequest) {
  const SocketAddress peer{"127.0.0.1", 40312};
  const SocketAddress hub_end{"127.0.0.1", 59000};
  const json request{{"request", "get_setup"}, {"payload", nullptr}};
  using kx_bg::tcp::command::ConversionError;
  // Here no user is given, so the call fails with NoRegisteredUser even though the command is a
  // SocketMessage.
  const auto unregistered =
      kx_bg::tcp::command::to_global_event({std::nullopt, peer, request, ClientCommand::SocketMessage, hub_end.port});
  EXPECT_EQ(unregistered.error(), ConversionError::NoRegisteredUser);
  const auto not_a_request =
      kx_bg::tcp::command::to_global_event({UserId::lab(), peer, request, ClientCommand::RegisterUser, hub_end.port});
  EXPECT_EQ(not_a_request.error(), ConversionError::NotASocketMessage);
  const auto event =
      kx_bg::tcp::command::to_global_event({UserId::lab(), peer, request, ClientCommand::SocketMessage, hub_end.port});
  ASSERT_TRUE(event);
  const auto* rx = event->get_if<kx_events::events::GlobalEvent::RxTcpSocket>();
  ASSERT_NE(rx, nullptr);
  // The payload is re-serialized as text. nlohmann::json orders object keys, so "payload" comes
  // before "request", although the request was built the other way round.
  EXPECT_EQ(rx->message, (kx_events::events::messages::RxTcpSocketMessage{
                             peer, UserId::lab(), R"({"payload":null,"request":"get_setup"})", hub_end.port}));
}

// Each case feeds its reads in turn and expects the messages found in all of them, in order.
// Brackets inside JSON strings (escaped quotes included) do not end a value. Bad bytes throw away
// the rest of the current read, but the next read starts clean. A literal cut across reads, as in
// "tr" then "ue", waits for more bytes.
TEST(Framing, KeepsMessagesThatShareOrSplitReads) {
  using kx_bg::tcp::framing::PendingBytes;
  using kx_bg::tcp::framing::take_messages;
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Texts expected;
  };
  const std::vector<Case> cases{
      {"one message", {R"([0,"L"])"}, {R"([0,"L"])"}},
      {"two in one read", {R"([0,"L"] [1,[]])"}, {R"([0,"L"])", "[1,[]]"}},
      {"back to back", {R"([0,"L"][1,[]])"}, {R"([0,"L"])", "[1,[]]"}},
      {"split over two reads", {R"([0,)", R"("L"])"}, {R"([0,"L"])"}},
      {"split inside a string with brackets", {R"([2,{"a":"]x)", R"([\"]"}])"}, {R"([2,{"a":"]x[\"]"}])"}},
      {"garbage before a message drops the read", {R"(hello [0,"L"])", R"([0,"L"])"}, {R"([0,"L"])"}},
      {"garbage after a message drops the rest", {R"([0,"L"] x [1,[]])"}, {R"([0,"L"])"}},
      {"an object is no message start", {R"({"a":1} [0,"L"])", "[1,[]]"}, {"[1,[]]"}},
      {"broken syntax drops the read", {R"([0,,1] [0,"L"])", "[1,[]]"}, {"[1,[]]"}},
      {"a stray closer", {"[0,}", "[1,[]]"}, {"[1,[]]"}},
      {"broken syntax found while the value is open", {"[0 x", "[1,[]]"}, {"[1,[]]"}},
      {"a literal that may still complete waits", {"[1,tr", "ue]"}, {"[1,true]"}},
      {"white space only", {" \r\n\t "}, {}},
      {"an invalid command is still a whole value", {"[9,1][0,1]"}, {"[9,1]", "[0,1]"}},
  };
  for (const auto& c : cases) {
    // A fresh buffer for each case keeps bytes left over from one case out of the next.
    PendingBytes pending;
    Texts got;
    for (const auto& read : c.reads) {
      for (auto& text : take_messages(pending, read)) got.push_back(std::move(text));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Framing, DropsWhatOutgrowsTheLimit) {
  using kx_bg::tcp::framing::PendingBytes;
  using kx_bg::tcp::framing::take_messages;
  // 16 bytes keeps the sizes below small enough to count by hand.
  const std::size_t limit = 16;
  PendingBytes pending;
  // 4 bytes for `[2,"`, plus 10 a's, plus 2 bytes for `"]`, makes exactly 16, so a value of the
  // full limit is still taken.
  const std::string exact = R"([2,")" + std::string(limit - 6, 'a') + R"("])";
  ASSERT_EQ(exact.size(), limit);
  EXPECT_EQ(take_messages(pending, exact, limit), std::vector<std::string>{exact}) << "exactly the limit";

  // 4 + 16 = 20 bytes of a value that is still open exceed 16, so nothing is returned and the
  // pending bytes are cleared rather than kept.
  EXPECT_TRUE(take_messages(pending, R"([2,")" + std::string(limit, 'a'), limit).empty());
  EXPECT_TRUE(pending.bytes.empty()) << "an open value beyond the limit is dropped";
  // The rest of the dropped value arrives without its start. Its first byte is not '[', so the
  // whole read is dropped, including the valid [0,1] after it.
  EXPECT_TRUE(take_messages(pending, R"(aaa"] [0,1])", limit).empty()) << "its tail cannot begin a message";
  // After the read that was dropped, framing recovers.
  EXPECT_EQ(take_messages(pending, "[0,1]", limit), std::vector<std::string>{"[0,1]"});

  const std::string longer = R"([2,")" + std::string(limit, 'a') + R"("])";
  // The first 10 bytes, `[2,"aaaaaa`, are under the limit and stay pending.
  EXPECT_TRUE(take_messages(pending, longer.substr(0, 10), limit).empty());
  // The value closes at 4 + 16 + 2 = 22 bytes, which is over 16, so it is dropped. Dropping it
  // does not cost the [0,1] that follows in the same read.
  EXPECT_EQ(take_messages(pending, longer.substr(10) + "[0,1]", limit), std::vector<std::string>{"[0,1]"})
      << "a closed value longer than the limit is dropped, the next one kept";
}

// A message with an address goes only to a client at that exact address, port and IPv6 scope
// included, whatever the users are. A message without an address goes to a client whose registered
// user is equal to the message's user, and lab is not user 0. A message with a kind also needs
// that kind registered; a message with no kind passes even when none are registered.
TEST(SelectionRule, AddressUserAndKind) {
  const SocketAddress peer{"127.0.0.1", 40000};
  const SocketAddress other_port{"127.0.0.1", 40001};
  const SocketAddress v6{"fe80::1%2", 40000};
  const SocketAddress v6_other_scope{"fe80::1%3", 40000};
  auto only_get_device = RegisteredTCPServerResponses::none();
  only_get_device.set(Response::GetDevice);
  struct Case {
    const char* name;
    std::optional<SocketAddress> address;
    UserId user;
    std::optional<Response> kind;
    SocketAddress client;
    RegisteredTCPServerResponses registered;
    std::optional<UserId> client_user;
    bool sent;
  };
  const auto all = RegisteredTCPServerResponses::all();
  const auto none = RegisteredTCPServerResponses::none();
  const std::vector<Case> cases{
      {"same address, no user registered", peer, UserId::lab(), std::nullopt, peer, all, std::nullopt, true},
      {"same address, another user", peer, UserId::user(1), std::nullopt, peer, all, UserId::user(2), true},
      {"another port", other_port, UserId::lab(), std::nullopt, peer, all, UserId::lab(), false},
      {"IPv6, same scope", v6, UserId::lab(), std::nullopt, v6, all, std::nullopt, true},
      {"IPv6, another scope", v6_other_scope, UserId::lab(), std::nullopt, v6, all, std::nullopt, false},
      {"by user, lab and lab", std::nullopt, UserId::lab(), std::nullopt, peer, all, UserId::lab(), true},
      {"by user, same number", std::nullopt, UserId::user(7), std::nullopt, peer, all, UserId::user(7), true},
      {"by user, other number", std::nullopt, UserId::user(7), std::nullopt, peer, all, UserId::user(8), false},
      {"by user, lab and user 0", std::nullopt, UserId::lab(), std::nullopt, peer, all, UserId::user(0), false},
      {"by user, none registered", std::nullopt, UserId::lab(), std::nullopt, peer, all, std::nullopt, false},
      {"kind registered", std::nullopt, UserId::lab(), Response::GetDevice, peer, only_get_device, UserId::lab(), true},
      {"kind not registered", std::nullopt, UserId::lab(), Response::GetSetup, peer, only_get_device, UserId::lab(),
       false},
      {"no kinds, kindless message", peer, UserId::lab(), std::nullopt, peer, none, std::nullopt, true},
      {"no kinds, kind", peer, UserId::lab(), Response::GetSetup, peer, none, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The text "x" plays no part in selection. Only the address, the user and the kind vary across
    // the cases.
    const TxTcpSocketMessage message{c.address, c.user, "x", c.kind};
    EXPECT_EQ(kx_bg::tcp::server::socket_should_send(message, c.client, c.registered, c.client_user), c.sent) << c.name;
  }
}

// all() holds each kind listed by all_responses(). none() prints an empty event list.
TEST(SelectionRule, NewRegistrationsHoldEveryKind) {
  const auto all = RegisteredTCPServerResponses::all();
  for (const auto kind : kx_events::response::all_responses()) EXPECT_TRUE(all.has(kind));
  EXPECT_EQ(kx_bg::tcp::server::debug_string(RegisteredTCPServerResponses::none()),
            "RegisteredTCPServerResponses { events: [] }");
}

}  // namespace
}  // namespace tcp_command_test
