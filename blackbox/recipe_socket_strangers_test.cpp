// A hostile local program floods the recipe socket: it opens connection after connection and
// holds each one, more than the socket has places, while a user's recipe runs and registers. The
// hub ends every one of the hostile connections at once, the recipe gets its place and its answer,
// and the hub goes on serving and stops cleanly.

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/queued_recipe.h"
#include "blackbox/user.h"

namespace blackbox::recipe_socket_strangers_test {
namespace {

using nlohmann::json;

// More than the recipe socket has places.
constexpr int kHeldAtOnce = 200;

// What the flood saw of the hub.
struct FloodCount {
  int opened = 0;
  int ended_by_hub = 0;  // closed or reset before the hostile program let go of them
};

// A connection to the hub's recipe socket that the hostile program holds; its reads wait at most
// five seconds.
int open_held(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the hub has ended the connection (end of stream or reset), waiting at most the read
// limit; the descriptor is closed either way.
bool ended_by_hub(int fd) {
  char byte = 0;
  const auto got = ::recv(fd, &byte, 1, 0);
  const bool ended = got == 0 || (got < 0 && errno == ECONNRESET);
  ::close(fd);
  return ended;
}

// Opens and holds connections, kHeldAtOnce at a time, until `stop` (or a bound on the count);
// each is let go only after looking whether the hub has ended it. `opened` follows the count.
FloodCount flood(std::uint16_t port, const std::atomic<bool>& stop, std::atomic<int>& opened) {
  FloodCount count;
  std::deque<int> held;
  while (!stop.load() && count.opened < 20000) {
    const int fd = open_held(port);
    if (fd < 0) continue;
    opened.store(++count.opened);
    held.push_back(fd);
    if (held.size() > static_cast<std::size_t>(kHeldAtOnce)) {
      count.ended_by_hub += ended_by_hub(held.front()) ? 1 : 0;
      held.pop_front();
    }
  }
  for (const int fd : held) count.ended_by_hub += ended_by_hub(fd) ? 1 : 0;
  return count;
}

// Registers its user on the recipe socket and reports the answer as its first line, then stays.
const char* kRecipe = R"PY(import json, os, socket, time
s = socket.create_connection((os.environ["KX_TCP_ADDRESS"], int(os.environ["KX_TCP_PORT"])))
s.sendall(json.dumps([0, os.environ["KX_USER_ID"]]).encode())
answer = s.recv(65536).decode()
print(json.dumps({"step": "registered", "answer": answer}), flush=True)
time.sleep(120)
)PY";

TEST(RecipeSocketStrangers, AFloodOfHostileConnectionsIsEndedAtOnceWhileTheRecipeRegisters) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  const auto login = admin.post("/api/auth/login", {{"username", "admin"}, {"password", kReservedUsersPassword}}).json();
  ASSERT_TRUE(login["data"]["user_id"].is_string()) << login.dump();
  const std::string me = login["data"]["user_id"];

  // The flood starts before the recipe and goes on while it starts and registers.
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  FloodCount count;
  std::thread hostile([&] { count = flood(hub.ports().tcp, stop, opened); });
  for (int wait = 0; wait < 600 && opened.load() <= kHeldAtOnce; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto queued = queue_recipe(admin, me, kRecipe);
  const auto line = queued.status == 200 ? first_stdout_line(admin, me) : std::nullopt;
  stop.store(true);
  hostile.join();

  ASSERT_EQ(queued.status, 200U) << queued.body;
  ASSERT_TRUE(line) << hub.log();
  const auto report = json::parse(*line, nullptr, false);
  ASSERT_TRUE(report.is_object()) << *line;
  const auto answer = json::parse(report.value("answer", ""), nullptr, false);
  ASSERT_TRUE(answer.is_array()) << *line;
  EXPECT_EQ(answer[0], "registered_user") << *line;

  EXPECT_GT(count.opened, kHeldAtOnce) << "more hostile connections than the socket has places";
  EXPECT_EQ(count.ended_by_hub, count.opened) << "every hostile connection was ended, none kept";
  EXPECT_NE(hub.log().find("Refusing a client that is not a recipe process of this hub"), std::string::npos);

  // The hub is still whole: it answers and stops cleanly.
  EXPECT_EQ(admin.get("/api/app/recipe/status?user_id=" + me).status, 200U);
  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::recipe_socket_strangers_test
