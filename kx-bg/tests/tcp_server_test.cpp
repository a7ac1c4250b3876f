// The recipe link with real clients on a loopback ephemeral port.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/log/capture.h"
#include "kx-bg/src/tcp/client.h"
#include "kx-bg/tests/tcp_fixture.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/tests/recipe_fixture.h"
#include "kx-core/kx-events/response/messages.h"

namespace tcp_server_test {
namespace {

using common::types::user::UserId;
using kx_bg::log::Capture;
using kx_bg::testing::ServerThread;
using kx_bg::testing::TestClient;
using kx_bg::testing::within_bound;
using kx_events::events::GlobalEvent;
using kx_events::events::messages::SocketAddress;
using kx_events::events::messages::TxTcpSocketMessage;
using kx_events::response::Response;

const std::string kAck = R"(["ok","ack"])";
const std::string kRegistered = kx_bg::tcp::server::registered_user_text("");
const std::string kRegisterEvents = R"([1,["get_device"]])";
const std::string kGetSetup = R"([2,{"request":"get_setup","payload":null}])";

common::system::SystemSettings loopback_settings() {
  auto settings = common::system::SystemSettings::defaults();
  settings.servers.tcp.ip = "127.0.0.1";
  settings.servers.tcp.port = 0;
  return settings;
}

kx_app_lib::state::AppState loopback_state() {
  return kx_app_lib::state::AppState::with_settings(loopback_settings(), 4096);
}

kx_bg::tcp::server::RecipeClientCheck allow_all() {
  return [](UserId, const SocketAddress&, const SocketAddress&) { return true; };
}

// The requests that reached the bus from `client`, in order.
std::vector<kx_events::events::messages::RxTcpSocketMessage> requests_from(kx_events::events::GlobalChannels& bus,
                                                                           const SocketAddress& client) {
  std::vector<kx_events::events::messages::RxTcpSocketMessage> found;
  for (const auto& event : kx_app_lib::testing::drain(bus)) {
    const auto* rx = event.get_if<GlobalEvent::RxTcpSocket>();
    if (rx && rx->message.client_address == client) found.push_back(rx->message);
  }
  return found;
}

bool logged(const Capture& capture, const std::string& text) {
  const auto texts = capture.texts("kx_bg::tcp::server");
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct Link {
  kx_app_lib::state::AppState state = loopback_state();
  kx_events::events::GlobalChannels bus = state.channels();
  ServerThread server{state, allow_all()};

  void push(TxTcpSocketMessage message) { ASSERT_TRUE(bus.send(GlobalEvent::TxTcpSocket{std::move(message)})); }
};

TEST(TcpServer, RegisterUserPayloads) {
  struct Case {
    std::string payload;
    std::optional<UserId> user;
  };
  const std::vector<Case> cases{
      {R"("L")", UserId::lab()},   {"7", UserId::user(7)},    {R"("7")", UserId::user(7)},
      {R"("x")", std::nullopt},   {"-1", std::nullopt},      {"1.5", std::nullopt},
      {"null", std::nullopt},     {R"("")", std::nullopt},   {R"("L ")", std::nullopt},
  };
  Link link;
  for (const auto& c : cases) {
    TestClient client(link.server.port());
    ASSERT_TRUE(client.connected());
    // The acknowledgement that follows shows whether anything was written before it.
    ASSERT_TRUE(client.send("[0," + c.payload + "]"));
    ASSERT_TRUE(client.send(kRegisterEvents));
    const std::string expected = (c.user ? kRegistered : "") + kAck;
    EXPECT_EQ(client.read(expected.size()), expected) << c.payload;
    ASSERT_TRUE(client.send(kGetSetup));
    ASSERT_TRUE(client.send(kRegisterEvents));
    EXPECT_EQ(client.read(kAck.size()), kAck);
    const auto requests = requests_from(link.bus, client.address());
    if (!c.user) {
      EXPECT_TRUE(requests.empty()) << c.payload << ": a request before any registration is dropped";
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << c.payload;
    EXPECT_EQ(requests[0].user_id, *c.user);
    EXPECT_EQ(requests[0].data, R"({"payload":null,"request":"get_setup"})");
  }
}

TEST(TcpServer, InvalidMessagesAreDroppedAndTheConnectionStays) {
  Link link;
  TestClient client(link.server.port());
  for (const std::string bad : {R"(["RegisterUser","L"])", "[3,\"L\"]", "[0]", R"({"0":"L"})", "nonsense"}) {
    ASSERT_TRUE(client.send(bad));
    // Bytes that cannot start a message drop the rest of their read; should TCP deliver the next
    // message in the same read, it goes too, and the one sent after the read's time-out stands.
    std::string answer;
    for (int attempt = 0; attempt < 2 && answer != kRegistered; ++attempt) {
      ASSERT_TRUE(client.send(R"([0,"L"])"));
      answer = client.read(kRegistered.size());
    }
    EXPECT_EQ(answer, kRegistered) << bad;
  }
}

TEST(TcpServer, RegisterEventsAcknowledgesEachRecognisedName) {
  Capture capture;
  Link link;
  TestClient client(link.server.port());
  ASSERT_TRUE(client.send(R"([0,"L"])"));
  ASSERT_EQ(client.read(kRegistered.size()), kRegistered);
  ASSERT_TRUE(client.send(R"([1,["get_device","no_such_event","recipe_status"]])"));
  EXPECT_EQ(client.read(2 * kAck.size()), kAck + kAck);
  const auto texts = capture.texts("kx_bg::tcp::server");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Unrecognized event: \"no_such_event\", "); }),
            1);
  EXPECT_TRUE(logged(capture, "Registered events: RegisteredTCPServerResponses { events: [get_device, recipe_status] }"));

  // Only the registered kinds, and kindless messages, reach the client.
  link.push({std::nullopt, UserId::lab(), "A", Response::GetSetup});
  link.push({std::nullopt, UserId::lab(), "B", Response::RecipeStatus});
  link.push({std::nullopt, UserId::lab(), "C", std::nullopt});
  EXPECT_EQ(client.read(2), "BC");
}

TEST(TcpServer, AnEmptyOrUnreadableEventsListLeavesNoKind) {
  Capture capture;
  for (const std::string list : {"[]", R"({"get_device":true})", R"(["get_device",1])"}) {
    Link link;
    TestClient client(link.server.port());
    ASSERT_TRUE(client.send("[1," + list + "]"));
    ASSERT_TRUE(client.send(R"([0,"L"])"));
    EXPECT_EQ(client.read(kRegistered.size()), kRegistered) << list << ": no acknowledgement before it";
    link.push({std::nullopt, UserId::lab(), "A", Response::GetDevice});
    link.push({std::nullopt, UserId::lab(), "B", std::nullopt});
    EXPECT_EQ(client.read(1), "B") << list;
  }
  const auto texts = capture.texts("kx_bg::tcp::server");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Invalid events list: "); }),
            2);
}

TEST(TcpServer, AnswersGoByAddressOrByUser) {
  Link link;
  TestClient lab(link.server.port());
  TestClient seven(link.server.port());
  TestClient other_lab(link.server.port());
  for (auto* client : {&lab, &other_lab}) ASSERT_TRUE(client->send(R"([0,"L"])"));
  ASSERT_TRUE(seven.send("[0,7]"));
  for (auto* client : {&lab, &seven, &other_lab}) ASSERT_EQ(client->read(kRegistered.size()), kRegistered);

  link.push({seven.address(), UserId::lab(), "1", std::nullopt});  // the address wins over the user
  link.push({std::nullopt, UserId::lab(), "2", std::nullopt});
  link.push({std::nullopt, UserId::user(7), "3", std::nullopt});
  link.push({lab.address(), UserId::user(7), "4", std::nullopt});
  // Written back to back, nothing between them.
  EXPECT_EQ(lab.read(2), "24");
  EXPECT_EQ(seven.read(2), "13");
  EXPECT_EQ(other_lab.read(1), "2");
}

TEST(TcpServer, MessagesThatShareOrSplitReadsAreAllHandled) {
  Link link;
  TestClient client(link.server.port());
  ASSERT_TRUE(client.send(std::string(R"([0,"L"])") + " \n" + kRegisterEvents));
  EXPECT_EQ(client.read(kRegistered.size() + kAck.size()), kRegistered + kAck);
  // Read in one piece or in two, the message is the same.
  ASSERT_TRUE(client.send(R"([0,)"));
  ASSERT_TRUE(client.send(R"("L"])"));
  EXPECT_EQ(client.read(kRegistered.size()), kRegistered);
}

TEST(TcpServer, ARefusedRegistrationIsSilentAndLogged) {
  Capture capture;
  auto state = loopback_state();
  auto bus = state.channels();
  ServerThread server(state, kx_bg::tcp::server::RecipeClientCheck(
                                 [](UserId user, const SocketAddress&, const SocketAddress&) { return user != UserId::lab(); }));
  TestClient client(server.port());
  ASSERT_TRUE(client.send(R"([0,"L"])"));
  ASSERT_TRUE(client.send(kGetSetup));
  ASSERT_TRUE(client.send(kRegisterEvents));
  EXPECT_EQ(client.read(kAck.size()), kAck) << "no registered_user answer";
  EXPECT_TRUE(requests_from(bus, client.address()).empty()) << "nothing registered";
  const auto records = capture.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const kx_bg::log::Record& r) {
                            return r.level == spdlog::level::warn && r.text.starts_with("Refused RegisterUser for Lab");
                          }),
            1);
}

TEST(TcpServer, ShutdownClosesEveryClientAndTheListener) {
  Capture capture;
  Link link;
  TestClient first(link.server.port());
  TestClient second(link.server.port());
  for (auto* client : {&first, &second}) {
    ASSERT_TRUE(client->send(R"([0,"L"])"));
    ASSERT_EQ(client->read(kRegistered.size()), kRegistered);
  }
  ASSERT_TRUE(link.bus.send(GlobalEvent::Shutdown{}));
  EXPECT_TRUE(first.closed_by_peer());
  EXPECT_TRUE(second.closed_by_peer());
  EXPECT_TRUE(within_bound([&] { return link.server.ended(); }));
  EXPECT_TRUE(logged(capture, "Socket server thread exiting..."));
  for (const auto* client : {&first, &second}) {
    const auto text = "Server closing input thread for: " + kx_events::events::messages::to_string(client->address());
    EXPECT_TRUE(within_bound([&] { return logged(capture, text); })) << text;
  }
  TestClient late(link.server.port());
  EXPECT_FALSE(late.connected());
}

TEST(TcpServer, AClientThatLeavesEndsItsTask) {
  Capture capture;
  Link link;
  TestClient client(link.server.port());
  ASSERT_TRUE(client.send(R"([0,"L"])"));
  ASSERT_EQ(client.read(kRegistered.size()), kRegistered);
  const auto address = client.address();
  EXPECT_TRUE(logged(capture, "Client connected: " + kx_events::events::messages::to_string(address)));
  client.close();
  EXPECT_TRUE(within_bound([&] {
    return logged(capture, "Server closing input thread for: " + kx_events::events::messages::to_string(address));
  }));
}

// A client that has not registered its user by the deadline, silent or refused, is closed; a
// registered one stays.
TEST(TcpServer, ClientsThatDoNotRegisterInTimeAreClosed) {
  struct Case {
    std::string name;
    std::string sent;
    bool closed;
  };
  const std::vector<Case> cases{
      {"silent", "", true},
      {"refused", "[0,9]", true},
      {"registered", R"([0,"L"])", false},
  };
  Capture capture;
  auto state = loopback_state();
  kx_bg::tcp::server::ServerLimits limits;
  limits.registration_deadline = std::chrono::milliseconds(100);
  ServerThread server(state,
                      kx_bg::tcp::server::RecipeClientCheck([](UserId user, const SocketAddress&, const SocketAddress&) { return user != UserId::user(9); }),
                      limits);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<TestClient>(server.port()));
    ASSERT_TRUE(clients.back()->connected());
    if (!c.sent.empty()) {
      ASSERT_TRUE(clients.back()->send(c.sent));
    }
  }
  ASSERT_EQ(clients[2]->read(kRegistered.size()), kRegistered);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].closed) {
      EXPECT_TRUE(clients[i]->closed_by_peer()) << cases[i].name;
    }
  }
  // Well past the deadline, the registered client is still served.
  ASSERT_TRUE(clients[2]->send(R"([0,"L"])"));
  EXPECT_EQ(clients[2]->read(kRegistered.size()), kRegistered);
  EXPECT_TRUE(logged(capture, "Closing client that did not register in time: " +
                                  kx_events::events::messages::to_string(clients[0]->address())));
}

// Whether a new client is accepted and served.
bool registers(std::uint16_t port) {
  TestClient client(port);
  return client.connected() && client.send(R"([0,"L"])") && client.read(kRegistered.size()) == kRegistered;
}

// Beyond the cap a new connection is closed at once and the open ones are served; a place that
// frees up is taken again.
TEST(TcpServer, ClientsBeyondTheCapAreRefused) {
  auto state = loopback_state();
  kx_bg::tcp::server::ServerLimits limits;
  limits.max_clients = 2;
  ServerThread server(state, allow_all(), limits);
  auto first = std::make_unique<TestClient>(server.port());
  TestClient second(server.port());
  for (auto* client : {first.get(), &second}) {
    ASSERT_TRUE(client->send(R"([0,"L"])"));
    ASSERT_EQ(client->read(kRegistered.size()), kRegistered);
  }
  TestClient third(server.port());
  ASSERT_TRUE(third.connected()) << "the kernel completes the connection; the server then closes it";
  EXPECT_TRUE(third.closed_by_peer());
  for (auto* client : {first.get(), &second}) {
    ASSERT_TRUE(client->send(R"([0,"L"])"));
    EXPECT_EQ(client->read(kRegistered.size()), kRegistered);
  }
  first.reset();
  EXPECT_TRUE(within_bound([&] { return registers(server.port()); }));
}

// Descriptors run out in the whole process (its limit lowered to what is open, and every hole
// below it filled) until `restore` is called.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &original_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = original_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) held_.push_back(fd);
  }
  ~DescriptorsExhausted() { restore(); }
  void restore() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &original_);
  }

 private:
  rlimit original_{};
  std::vector<int> held_;
};

// An accept that fails for want of descriptors pauses the loop instead of retrying at once: the
// open clients are served meanwhile, the failure is logged once, and the waiting client is taken
// once descriptors are free again.
TEST(TcpServer, TheAcceptLoopBacksOffWhenDescriptorsRunOut) {
  Capture capture;
  auto state = loopback_state();
  kx_bg::tcp::server::ServerLimits limits;
  limits.accept_backoff = std::chrono::milliseconds(20);
  ServerThread server(state, allow_all(), limits);
  TestClient open(server.port());
  ASSERT_TRUE(open.send(R"([0,"L"])"));
  ASSERT_EQ(open.read(kRegistered.size()), kRegistered);

  const int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(waiting, 0);
  {
    DescriptorsExhausted exhausted;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(within_bound([&] {
      const auto texts = capture.texts("kx_bg::tcp::server");
      return std::any_of(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.starts_with("Accepting a client failed: "); });
    }));
    // A spinning accept loop would hold the runtime's only thread: this answer would never come.
    ASSERT_TRUE(open.send(R"([0,"L"])"));
    EXPECT_EQ(open.read(kRegistered.size()), kRegistered);
  }
  const std::string registration = R"([0,"L"])";
  ASSERT_EQ(::send(waiting, registration.data(), registration.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(registration.size()));
  timeval limit{5, 0};
  ::setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer(kRegistered.size(), '\0');
  EXPECT_EQ(::recv(waiting, answer.data(), answer.size(), MSG_WAITALL), static_cast<ssize_t>(answer.size()));
  EXPECT_EQ(answer, kRegistered);
  ::close(waiting);
  const auto texts = capture.texts("kx_bg::tcp::server");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Accepting a client failed: "); }),
            1);
}

// The hub's own rule: a real recipe child registers its user; the test's own socket may not.
TEST(TcpServer, OnlyTheUsersRecipeProcessMayRegisterAsIt) {
  kx_app_lib::testing::TempRoot root;
  auto settings = kx_app_lib::testing::recipe_settings(root.path(), "python3");
  settings.servers.tcp.ip = "127.0.0.1";
  settings.servers.tcp.port = 0;
  kx_app_lib::testing::StateHarness h(settings, 4096);
  auto& state = h.state;
  auto bus = state.channels();
  ServerThread server(state, std::nullopt);
  ASSERT_NE(server.port(), 0);
  const auto user = UserId::user(3);
  const std::string code = "import socket, sys\n"
                           "s = socket.create_connection(('127.0.0.1', " +
                           std::to_string(server.port()) +
                           "))\n"
                           "s.sendall(b'[0,3]')\n"
                           "answer = s.recv(4096)\n"
                           "s.sendall(b'[2,{\"request\":\"get_setup\",\"payload\":null}]')\n"
                           "s.recv(1)\n";
  ASSERT_TRUE(state.queue_recipe(std::nullopt, user, code));
  const auto child = state.recipe_processes().get(user).spawned;
  ASSERT_TRUE(child);
  // Whatever happens below, the child goes and is reaped.
  const std::unique_ptr<void, std::function<void(void*)>> reap(reinterpret_cast<void*>(1), [child](void*) {
    (void)child->send_signal(SIGKILL);
    child->wait_reaped();
  });
  kx_events::events::messages::RxTcpSocketMessage request;
  ASSERT_TRUE(within_bound([&] {
    for (const auto& event : kx_app_lib::testing::drain(bus)) {
      if (const auto* rx = event.get_if<GlobalEvent::RxTcpSocket>()) {
        request = rx->message;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(request.user_id, user);
  // With the hub's end of its connection, which alone tells it from another of the same address.
  EXPECT_EQ(request.hub_port, server.port());

  // This process is no recipe: it does not get as far as registering.
  TestClient stranger(server.port());
  (void)stranger.send("[0,3]");
  EXPECT_TRUE(stranger.closed_or_reset_by_peer());

  // The answer goes to the child by its address; it then ends.
  ASSERT_TRUE(bus.send(GlobalEvent::TxTcpSocket{{request.client_address, user, "x", std::nullopt}}));
  EXPECT_EQ(child->wait_reaped().first, CLD_EXITED);
}

// The hub's own rules over a state whose recipes run python3: the recipes queued through it are
// killed and reaped when the fixture goes, whatever happened.
class OwnRulesLink {
 public:
  explicit OwnRulesLink(kx_bg::tcp::server::ServerLimits limits = {}) {
    auto settings = kx_app_lib::testing::recipe_settings(root_.path(), "python3");
    settings.servers.tcp.ip = "127.0.0.1";
    settings.servers.tcp.port = 0;
    harness_.emplace(settings, 4096);
    bus_.emplace(harness_->state.channels());
    server_.emplace(harness_->state, std::nullopt, limits);
  }
  ~OwnRulesLink() {
    for (const auto& recipe : recipes_) {
      (void)recipe->send_signal(SIGKILL);
      recipe->wait_reaped();
    }
  }
  OwnRulesLink(const OwnRulesLink&) = delete;
  OwnRulesLink& operator=(const OwnRulesLink&) = delete;

  std::uint16_t port() const { return server_->port(); }

  // Queues `code` as the user's recipe; false when nothing was spawned.
  bool run_recipe(UserId user, const std::string& code) {
    if (!harness_->state.queue_recipe(std::nullopt, user, code)) return false;
    const auto child = harness_->state.recipe_processes().get(user).spawned;
    if (child) recipes_.push_back(child);
    return child != nullptr;
  }

  // Waits until requests from `count` distinct clients have reached the bus; their users.
  std::vector<UserId> users_of_requests(std::size_t count) {
    within_bound([&] {
      for (const auto& event : kx_app_lib::testing::drain(*bus_)) {
        if (const auto* rx = event.get_if<GlobalEvent::RxTcpSocket>()) requesters_[rx->message.client_address] = rx->message.user_id;
      }
      return requesters_.size() >= count;
    });
    std::vector<UserId> users;
    for (const auto& [address, user] : requesters_) users.push_back(user);
    return users;
  }

 private:
  kx_app_lib::testing::TempRoot root_;
  std::optional<kx_app_lib::testing::StateHarness> harness_;
  std::optional<kx_events::events::GlobalChannels> bus_;
  std::optional<ServerThread> server_;
  std::vector<std::shared_ptr<kx_app_lib::state::recipe::TrackedProcess>> recipes_;
  std::map<SocketAddress, UserId> requesters_;
};

// A recipe client in python: connects (from `bind_port` when given, sharing it with whoever holds
// it), registers user 3 and asks for the setup; with `fork_first` a forked child of the recipe
// does the same beside it. Each then waits for the hub to end the connection.
std::string strangers_test_recipe(std::uint16_t port, bool fork_first, std::uint16_t bind_port = 0) {
  return "import os, socket\n"
         "if " + std::string(fork_first ? "True" : "False") + ":\n"
         "    os.fork()\n"
         "s = socket.socket()\n"
         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
         "s.bind(('127.0.0.1', " + std::to_string(bind_port) + "))\n"
         "s.connect(('127.0.0.1', " + std::to_string(port) + "))\n"
         "s.sendall(b'[0,3]')\n"
         "if s.recv(4096).startswith(b'[\"registered_user\"'):\n"
         "    s.sendall(b'[2,{\"request\":\"get_setup\",\"payload\":null}]')\n"
         "s.recv(1)\n";
}

// Opens `count` connections from this process and says how many of them the server ended at
// once (closed or reset) instead of keeping them.
int strangers_ended_at_once(std::uint16_t port, int count) {
  std::vector<std::unique_ptr<TestClient>> strangers;
  for (int i = 0; i < count; ++i) strangers.push_back(std::make_unique<TestClient>(port));
  int ended = 0;
  for (const auto& stranger : strangers) ended += stranger->closed_or_reset_by_peer() ? 1 : 0;
  return ended;
}

// The same from a child of this process that is no recipe: its exit status is the count.
int strangers_ended_at_once_from_a_child(std::uint16_t port, int count) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Nothing but system calls in the child of a process with threads.
    int fds[64];
    int opened = 0;
    for (int i = 0; i < count && i < 64; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) fds[opened++] = fd;
    }
    int ended = 0;
    for (int i = 0; i < opened; ++i) {
      char byte = 0;
      const auto got = ::recv(fds[i], &byte, 1, 0);
      ended += got == 0 || (got < 0 && errno == ECONNRESET) ? 1 : 0;
    }
    ::_exit(ended);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Connections from programs that are no recipe of the hub (the hub's own process, or a child of
// it that it did not spawn as a recipe) are ended at once and take no place, before a recipe
// runs and while it runs; the recipe and a forked child of it register although more strangers
// came than there are places. Unregistered clients would otherwise be kept for an hour.
TEST(TcpServerStrangers, AreEndedAtOnceAndTheRecipeGetsItsPlaces) {
  struct Case {
    std::string name;
    std::function<int(std::uint16_t, int)> strangers_ended;
  };
  const std::vector<Case> cases{
      {"the hub's own process", strangers_ended_at_once},
      {"a child of the hub that is no recipe", strangers_ended_at_once_from_a_child},
  };
  for (const auto& c : cases) {
    Capture capture;
    kx_bg::tcp::server::ServerLimits limits;
    limits.max_clients = 4;
    limits.registration_deadline = std::chrono::hours(1);
    OwnRulesLink link(limits);
    ASSERT_NE(link.port(), 0) << c.name;
    // Strangers take nothing, neither before any recipe runs nor beside a running one.
    EXPECT_EQ(c.strangers_ended(link.port(), 8), 8) << c.name;
    // Held open while the recipe starts: had they been given places, the recipe would find none.
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<TestClient>(link.port()));
    ASSERT_TRUE(link.run_recipe(UserId::user(3), strangers_test_recipe(link.port(), true))) << c.name;
    EXPECT_EQ(c.strangers_ended(link.port(), 8), 8) << c.name;
    EXPECT_EQ(link.users_of_requests(2), (std::vector<UserId>{UserId::user(3), UserId::user(3)}))
        << c.name << ": the recipe and its child are both served";
    for (const auto& stranger : held) EXPECT_TRUE(stranger->closed_or_reset_by_peer()) << c.name;
    const auto texts = capture.texts("kx_bg::tcp::server");
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.starts_with("Refusing a client that is not a recipe process of this hub: ");
    }))
        << c.name;
  }
}

// The kernel gives a local port to several connections that lead to different places. A recipe
// whose connection shares its port with another program's connection elsewhere is still the only
// owner of its own connection: it is admitted and registers.
TEST(TcpServerStrangers, ARecipeSharingItsLocalPortWithAnotherConnectionRegisters) {
  OwnRulesLink link;
  ASSERT_NE(link.port(), 0);
  // This process holds a connection from a port to a listener of its own...
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int elsewhere = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::unique_ptr<void, std::function<void(void*)>> close_both(reinterpret_cast<void*>(1), [=](void*) {
    ::close(elsewhere);
    ::close(listener);
  });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int reuse = 1;
  ASSERT_EQ(::setsockopt(elsewhere, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
  // A port below the kernel's ephemeral range: one the kernel picked could be shared at the same
  // time by a connection of another process (tests run in parallel) that did not allow reuse, and
  // the recipe could then not bind it.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = false;
  for (int port = 20000 + static_cast<int>(::getpid() % 6000), tries = 0; !bound && tries < 6000; ++tries) {
    from.sin_port = htons(static_cast<std::uint16_t>(port));
    bound = ::bind(elsewhere, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
    port = port + 1 < 32000 ? port + 1 : 20000;
  }
  ASSERT_TRUE(bound);
  ASSERT_EQ(::connect(elsewhere, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  sockaddr_in shared{};
  length = sizeof shared;
  ASSERT_EQ(::getsockname(elsewhere, reinterpret_cast<sockaddr*>(&shared), &length), 0);
  // ...and the recipe connects to the hub from the same port.
  ASSERT_TRUE(link.run_recipe(UserId::user(3), strangers_test_recipe(link.port(), false, ntohs(shared.sin_port))));
  EXPECT_EQ(link.users_of_requests(1), std::vector<UserId>{UserId::user(3)});
}

}  // namespace
}  // namespace tcp_server_test
