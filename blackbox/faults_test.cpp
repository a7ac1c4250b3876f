// Faults from outside: a hub killed in the middle of its writes, a recipe that floods its output,
// clients that hold sockets and send nothing, bodies far over the limits, broken JSON and
// multipart on every route family, and random bytes on all three doors. Each case gets its error
// or a closed socket, loses nothing it acknowledged, and leaves a hub that still answers.

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/queued_recipe.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::faults_test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using boost::beast::http::verb;

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(byte(generator));
  return bytes;
}

// What a raw connection got back: everything the hub sent, and whether it closed the socket.
struct RawAnswer {
  bool connected = false;
  bool closed = false;
  std::string received;
};

// Writes `bytes` on a fresh connection to `port` (half-closing it afterwards when asked) and
// reads until the hub closes it or stays silent for `silence`.
RawAnswer raw_exchange(std::uint16_t port, const std::string& bytes, bool half_close,
                       std::chrono::seconds silence = std::chrono::seconds(20)) {
  RawAnswer answer;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  if (error) return answer;
  answer.connected = true;
  timeval timeout{static_cast<time_t>(silence.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  asio::write(socket, asio::buffer(bytes), error);
  // A hub that closes early (its answer sent) makes the rest of the write fail: that is an answer.
  if (half_close && !error) socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  char buffer[4096];
  for (;;) {
    const auto got = socket.read_some(asio::buffer(buffer), error);
    answer.received.append(buffer, got);
    if (error == asio::error::eof || error == asio::error::connection_reset) {
      answer.closed = true;
      break;
    }
    if (error) break;  // silence: the receive timeout
  }
  return answer;
}

unsigned raw_status(const RawAnswer& answer) {
  // "HTTP/1.1 400 Bad Request": the code after the first blank.
  if (!answer.received.starts_with("HTTP/1.")) return 0;
  return static_cast<unsigned>(std::stoul(answer.received.substr(answer.received.find(' ') + 1, 3)));
}

// The output of python's sqlite3 on the hub's database, opened read-only; each row one line, its
// values joined by "|".
std::string read_only_query(const fs::path& database, const std::string& sql) {
  const std::string script =
      "import sqlite3, sys\n"
      "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
      "for row in db.execute(sys.argv[2]): print('|'.join(str(v) for v in row))\n";
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[0]);
    ::execl("/usr/bin/python3", "python3", "-c", script.c_str(), database.c_str(), sql.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

void collect_names(const nlohmann::json& value, std::set<std::string>& names) {
  if (value.is_object()) {
    if (const auto name = value.find("name"); name != value.end() && name->is_string()) names.insert(*name);
  }
  if (value.is_structured()) {
    for (const auto& item : value) collect_names(item, names);
  }
}

// The names of every stored setup of `user`, page by page (a page holds at most 100).
std::set<std::string> stored_setup_names(HttpClient& client, const std::string& user) {
  std::set<std::string> names;
  for (int page = 1;; ++page) {
    const auto listed = client.get("/api/users/" + user + "/setups?per_page=100&page=" + std::to_string(page));
    const auto before = names.size();
    collect_names(listed.json()["data"], names);
    if (listed.status != 200 || names.size() == before) return names;
  }
}

// An answer the hub gave on purpose: below 500 (the framework's refusal, an error envelope, or a
// route that reads no body), or the error rule's 500 envelope (a multipart body that does not
// parse, a record the handler reads itself); never no answer, never a bare failure.
bool handled(const Response& answer) {
  if (answer.status == 0) return false;
  if (answer.status < 500) return true;
  return answer.json().is_object() && answer.json()["status"] == "error";
}

bool logs_in(HttpClient& client, const std::string& username, const std::string& password) {
  return client.post("/api/auth/login", {{"username", username}, {"password", password}}).json()["data"]["login"] ==
         true;
}

// After a fault the hub still serves a user as before: a login and a read of the live setup.
void expect_still_answering(Hub& hub, const std::string& username, const std::string& id,
                            const std::string& password = "Abcdef1!") {
  HttpClient browser(hub.ports().http);
  EXPECT_TRUE(logs_in(browser, username, password)) << hub.log();
  const auto setup = browser.get("/api/app/setup/" + id);
  EXPECT_EQ(setup.status, 200U) << setup.body << "\n" << hub.log();
  EXPECT_TRUE(setup.json()["data"]["devices"].is_object()) << setup.body;
}

void expect_clean_stop(Hub& hub) {
  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

// The body `make` gives for `filler`, a run of one letter, which the JSON writer copies as it is.
// Writing 50 MB through the writer looks at every byte, seconds per body under the sanitizers: the
// body is written around a short run of the letter and the long run put in its place, which gives
// the writer's own text.
std::string with_long_filler(const std::function<std::string(const std::string&)>& make, const std::string& filler) {
  const std::string marker(16, filler.front());
  const std::string shape = make(marker);
  const auto at = shape.find(marker);
  if (at == std::string::npos) throw std::logic_error("the body does not hold its filler as it is");
  std::string body;
  body.reserve(shape.size() - marker.size() + filler.size());
  body.append(shape, 0, at).append(filler).append(shape, at + marker.size());
  return body;
}

TEST(Faults, AHubKilledWhileWritingRestartsIntactWithEveryAcknowledgedWrite) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient owner(hub.ports().http);
  const auto me = sign_up(owner, "writer");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // Two clients store setups and two log in over and over (each login is a log event); what the
  // hub acknowledged is noted, and the hub is killed while they are still at it.
  std::mutex mutex;
  std::vector<std::string> acknowledged_setups;
  std::atomic<int> acknowledged_logins = 0;
  std::atomic<bool> killed = false;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&, writer] {
      HttpClient client(hub.ports().http);
      if (!logs_in(client, "writer", "Abcdef1!")) return;
      ++acknowledged_logins;
      for (int step = 0; !killed; ++step) {
        const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(step);
        const auto saved = client.post("/api/users/" + me.id + "/setups/save",
                                       {{"force", false},
                                        {"name", name},
                                        {"description", "written before the kill"},
                                        {"setup", {{"writer", writer}, {"step", step}}}});
        if (saved.status == 0) return;
        if (saved.status == 200 && saved.json()["status"] == "success") {
          std::lock_guard lock(mutex);
          acknowledged_setups.push_back(name);
        }
      }
    });
    writers.emplace_back([&] {
      HttpClient client(hub.ports().http);
      while (!killed) {
        const auto login = client.post("/api/auth/login", {{"username", "writer"}, {"password", "Abcdef1!"}});
        if (login.status == 0) return;
        if (login.json()["data"]["login"] == true) ++acknowledged_logins;
      }
    });
  }
  const auto enough = [&] {
    std::lock_guard lock(mutex);
    return acknowledged_setups.size() >= 40 && acknowledged_logins >= 40;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!enough() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto status = hub.stop(SIGKILL);
  killed = true;
  for (auto& writer : writers) writer.join();
  ASSERT_TRUE(status && WIFSIGNALED(*status)) << hub.log();
  ASSERT_TRUE(enough()) << "the writers did not get far enough before the kill\n" << hub.log();

  ASSERT_TRUE(hub.restart());
  ASSERT_TRUE(hub.ready()) << hub.log();
  const fs::path database = hub.root() / "local" / "app.db";
  EXPECT_EQ(read_only_query(database, "PRAGMA integrity_check"), "ok");

  HttpClient reader(hub.ports().http);
  ASSERT_TRUE(logs_in(reader, "writer", "Abcdef1!")) << hub.log();
  const auto stored = stored_setup_names(reader, me.id);
  for (const auto& name : acknowledged_setups) EXPECT_TRUE(stored.contains(name)) << name;
  const auto logins = read_only_query(
      database, "SELECT count(*) FROM log_event WHERE event = 'login' AND user_id = " + me.id);
  // The sign-up's login and the reader's come on top of the acknowledged ones.
  EXPECT_GE(std::stoi(logins), acknowledged_logins + 2) << logins;

  expect_clean_stop(hub);
  EXPECT_EQ(read_only_query(database, "PRAGMA integrity_check"), "ok");
}

TEST(Faults, ARecipeThatFloodsItsOutputFillsOnlyItsOutputFile) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  // Recipe code from outside needs the right to change recipes, which the administrator has.
  HttpClient browser(hub.ports().http);
  const auto login = browser.post("/api/auth/login", {{"username", "admin"}, {"password", kReservedUsersPassword}});
  ASSERT_EQ(login.json()["data"]["login"], true) << login.body;
  const std::string admin_id = login.json()["data"]["user_id"];

  constexpr std::uint64_t kFlood = 16 * 1024 * 1024;
  const auto queued = queue_recipe(browser, admin_id,
                                   "import sys\n"
                                   "line = 'x' * 1023 + '\\n'\n"
                                   "for _ in range(16 * 1024):\n"
                                   "    sys.stdout.write(line)\n"
                                   "print('done')\n");
  ASSERT_EQ(queued.json()["status"], "success") << queued.body << "\n" << hub.log();

  // The tail after the flood comes once the recipe has written it all.
  std::optional<RecipeOutput> tail;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (std::chrono::steady_clock::now() < until) {
    tail = recipe_stdout(browser, admin_id, kFlood);
    if (tail && tail->text == "done\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(tail) << hub.log();
  EXPECT_EQ(tail->text, "done\n");
  EXPECT_EQ(tail->size, kFlood + 5);
  // The whole output still comes in one answer.
  const auto whole = recipe_stdout(browser, admin_id);
  ASSERT_TRUE(whole) << hub.log();
  EXPECT_EQ(whole->text.size(), kFlood + 5);

  expect_still_answering(hub, "admin", admin_id, kReservedUsersPassword);
  expect_clean_stop(hub);
}

TEST(Faults, TwoHundredSilentSocketsOnEachDoorLeaveTheHubServing) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "patient");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  for (const auto port : {hub.ports().http, hub.ports().ws, hub.ports().tcp}) {
    for (int i = 0; i < 200; ++i) {
      auto socket = std::make_unique<asio::ip::tcp::socket>(io);
      boost::system::error_code error;
      socket->connect({asio::ip::make_address("127.0.0.1"), port}, error);
      ASSERT_FALSE(error) << "socket " << i << " to " << port << ": " << error.message();
      idle.push_back(std::move(socket));
    }
  }
  expect_still_answering(hub, "patient", me.id);
  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  EXPECT_TRUE(socket.join(me.id, me.id)) << hub.log();
  EXPECT_TRUE(socket.next("setup_refreshed")) << hub.log();

  idle.clear();
  expect_still_answering(hub, "patient", me.id);
  expect_clean_stop(hub);
}

TEST(Faults, AFiftyMegabyteBodyIsRefusedAndLosesNothing) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "heavy");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // Each body is made just before it is sent and moved into the request, so only one 50 MB body
  // lives at a time and none is copied again.
  const std::string filler(50 * 1024 * 1024, 'x');
  struct Case {
    std::string target;
    std::function<std::string(const std::string&)> body;
    std::string content_type;
  };
  const std::vector<Case> cases{
      {"/api/auth/login",
       [](const std::string& fill) { return nlohmann::json{{"username", fill}, {"password", "x"}}.dump(); },
       "application/json"},
      {"/api/users/" + me.id + "/setups/save",
       [](const std::string& fill) {
         return nlohmann::json{{"force", false}, {"name", "huge"}, {"setup", fill}}.dump();
       },
       "application/json"},
      {"/api/app/recipe/input/" + me.id,
       [](const std::string& fill) {
         return "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"in.csv\"\r\nContent-Type: "
                "text/csv\r\n\r\n" +
                fill + "\r\n--b0--\r\n";
       },
       "multipart/form-data; boundary=b0"},
  };
  for (const auto& [target, body, content_type] : cases) {
    const auto answer = browser.send_raw(verb::post, target, with_long_filler(body, filler), content_type);
    // Refused with an error, or the socket closed under the client: never taken in.
    EXPECT_TRUE(answer.status == 0 || answer.status >= 400) << target << ": " << answer.status << " "
                                                            << answer.body.substr(0, 300);
  }
  EXPECT_FALSE(stored_setup_names(browser, me.id).contains("huge"));
  expect_still_answering(hub, "heavy", me.id);
  expect_clean_stop(hub);
}

TEST(Faults, MalformedJsonAndTruncatedMultipartGetTheirErrorOnEveryRouteFamily) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "sloppy");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  HttpClient admin(hub.ports().http);
  ASSERT_TRUE(logs_in(admin, "admin", kReservedUsersPassword));

  // One route of each family and every JSON body route besides, each sent as the user it is for.
  const std::string u = me.id;
  const std::vector<std::pair<HttpClient*, std::string>> json_routes{
      {&browser, "/api/auth/login"},
      {&browser, "/api/auth/register"},
      {&browser, "/api/auth/registration/code"},
      {&browser, "/api/auth/password/reset"},
      {&browser, "/api/app/device/add/" + u},
      {&browser, "/api/app/device/sim/" + u},
      {&browser, "/api/app/container/create/" + u},
      {&browser, "/api/app/params/" + u},
      {&browser, "/api/app/recipe/queue/" + u},
      {&browser, "/api/app/recipe/data/" + u},
      {&browser, "/api/app/recipe/activate"},
      {&browser, "/api/app/sandbox/" + u + "/update"},
      {&browser, "/api/app/setup/activate"},
      {&browser, "/api/app/setup/clear/" + u},
      {&admin, "/api/system/application/settings"},
      {&admin, "/api/system/libraries/delete"},
      {&admin, "/api/system/datetime/update"},
      {&admin, "/api/system/networks/connect"},
      {&admin, "/api/system/admin/password/reset"},
      {&browser, "/api/users/" + u + "/setups"},
      {&browser, "/api/users/" + u + "/setups/save"},
      {&browser, "/api/users/" + u + "/setups/batch"},
      {&admin, "/api/users/" + u + "/permissions"},
  };
  const std::vector<std::string> broken_json{
      "{\"username\": \"sloppy\", \"password\": ",
      "not json at all",
      "{\"force\": true}{\"force\": false}",
      "{\"name\": \"\xff\xfe\xfd\"}",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const auto& [client, target] : json_routes) {
    for (const auto& body : broken_json) {
      const auto answer = client->send_raw(verb::post, target, body, "application/json");
      EXPECT_TRUE(handled(answer)) << target << " with " << body.substr(0, 40) << ": " << answer.status << " "
                                   << answer.body.substr(0, 300);
    }
  }

  // Multipart routes: a part cut off before its closing boundary, sent as a whole request.
  const std::vector<std::pair<HttpClient*, std::string>> multipart_routes{
      {&browser, "/api/app/recipe/input/" + u},
      {&browser, "/api/users/" + u + "/setups/upload"},
      {&admin, "/api/system/libraries/upload"},
      {&admin, "/api/system/application/update/source"},
  };
  const std::string cut =
      "--b1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.csv\"\r\nContent-Type: text/csv\r\n\r\n"
      "a,b\r\n1,2\r\n";
  for (const auto& [client, target] : multipart_routes) {
    for (const auto& body : {cut, cut.substr(0, 20), std::string("--b1--")}) {
      const auto answer = client->send_raw(verb::post, target, body, "multipart/form-data; boundary=b1");
      EXPECT_TRUE(handled(answer)) << target << " with " << body.size() << " bytes: " << answer.status << " "
                                   << answer.body.substr(0, 300);
    }
    // A body shorter than its announced length, then the end of the connection: no answer is
    // due, and the hub goes on.
    const auto headers = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(hub.ports().http) + "\r\n" +
                         (client->cookie() ? "Cookie: " + *client->cookie() + "\r\n" : std::string()) +
                         "Content-Type: multipart/form-data; boundary=b1\r\nContent-Length: 100000\r\n\r\n";
    EXPECT_TRUE(raw_exchange(hub.ports().http, headers + cut, true).closed) << target;
  }

  expect_still_answering(hub, "sloppy", me.id);
  expect_clean_stop(hub);
}

TEST(Faults, RandomBytesOnEveryDoorCloseTheirSocketAndTheHubGoesOn) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "noisy");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // The HTTP door answers 400 or closes; the recipe door drops what is no message and closes at
  // the end; the WebSocket door refuses them before and after the upgrade.
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const auto noise = random_bytes(64 * 1024, seed);
    const auto http = raw_exchange(hub.ports().http, noise, false);
    EXPECT_TRUE(http.closed) << "HTTP, seed " << seed;
    const auto status = raw_status(http);
    EXPECT_TRUE(status == 0 || status == 400) << http.received.substr(0, 200);
    EXPECT_TRUE(raw_exchange(hub.ports().tcp, noise, true).closed) << "TCP, seed " << seed;
    EXPECT_TRUE(raw_exchange(hub.ports().ws, noise, false).closed) << "WebSocket upgrade, seed " << seed;
  }
  // A message that never ends is not kept whole: the hub still takes the next client.
  EXPECT_TRUE(raw_exchange(hub.ports().tcp, "[" + std::string(4 * 1024 * 1024, '1'), true).closed);

  {
    WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
    ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();
    socket.send_raw(random_bytes(4096, 7));
    EXPECT_TRUE(socket.closed_within(std::chrono::seconds(20))) << "noise under the framing";
  }
  {
    WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
    ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();
    // Not UTF-8, so no text frame: the protocol closes the socket.
    socket.send_frame(random_bytes(4096, 8), true);
    EXPECT_TRUE(socket.closed_within(std::chrono::seconds(20))) << "noise in a text frame";
  }
  {
    WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
    ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();
    socket.send_frame(random_bytes(4096, 9), false);
    socket.send_frame("{\"request\": \"join\", \"payload\": ", true);
    socket.send_frame("[\"not\", \"a request\"]", true);
    // Whether the socket is closed or kept, what it gets from now on is still its own user's.
    if (const auto live = socket.next("setup_refreshed", std::chrono::seconds(5))) {
      EXPECT_TRUE(live->data["devices"].is_object()) << live->data.dump();
    }
  }

  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  EXPECT_TRUE(socket.join(me.id, me.id)) << hub.log();
  expect_still_answering(hub, "noisy", me.id);
  expect_clean_stop(hub);
}

}  // namespace
}  // namespace blackbox::faults_test
