// Journey 4: a user's python recipe. It is queued through the recipe route as the front-end queues
// it; the hub spawns it; it reads its environment, connects to the recipe socket, registers, asks
// for the setup and starts the user's pump, and writes to stdout and its log folder. The user
// reads its status, output and logs over HTTP, and pauses, resumes and kills it over the
// WebSocket; /proc shows each of these acting on the real child. A program that is not the spawned
// recipe cannot speak for the user on the recipe socket.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "blackbox/eventually.h"
#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/tree_paths.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::recipe_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The recipe status codes the hub answers with.
constexpr int kRunning = 3;
constexpr int kPaused = 4;
constexpr int kKilled = 8;
constexpr int kComplete = 9;

// The fields of /proc/<pid>/stat after the command name: state first, then the parent.
struct ProcStat {
  char state = '?';
  pid_t parent = 0;
};

// None once the process is gone, reaped by its parent.
std::optional<ProcStat> proc_stat(pid_t pid) {
  const std::string text = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(name_end + 1));
  ProcStat stat;
  rest >> stat.state >> stat.parent;
  return stat;
}

bool stopped(pid_t pid) {
  const auto stat = proc_stat(pid);
  return stat && stat->state == 'T';
}

bool running(pid_t pid) {
  const auto stat = proc_stat(pid);
  return stat && stat->state != 'T' && stat->state != 'Z' && stat->state != 'X';
}

// The recipe's status as the status route answers it: {"active", "status"}.
json recipe_status(HttpClient& client, const std::string& user) {
  return client.get("/api/app/recipe/status?user_id=" + user).json()["data"]["recipe"];
}

// The recipe's stdout, read the way the front-end follows it: each request names the size already
// read, and the hub answers what came after it.
class Output {
 public:
  Output(HttpClient& client, std::string user) : client_(&client), user_(std::move(user)) {}

  // Reads what is new; the answer's error body when the route failed.
  std::optional<std::string> poll() {
    const auto answer = client_->post("/api/app/recipe/data/" + user_,
                                      {{"stdout", {{"size", size_}, {"name", "recipe.stdout"}, {"modified", 0}}}});
    const auto data = answer.json()["data"];
    if (answer.status != 200 || !data["stdout"].is_string()) return answer.body;
    const std::string piece = data["stdout"];
    text_ += piece;
    pieces_ += piece.empty() ? 0 : 1;
    size_ = data["data"]["stdout"]["size"];
    return std::nullopt;
  }

  // The report line of `step` (the recipe writes one JSON object per line), the `nth` one.
  std::optional<json> step(const std::string& step, int nth = 1) const {
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
      const auto value = json::parse(line, nullptr, false);
      if (value.is_object() && value.value("step", "") == step && --nth == 0) return value;
    }
    return std::nullopt;
  }

  // Polls until the line of `step` arrives.
  std::optional<json> wait_for(const std::string& step, int nth = 1) {
    std::optional<json> found;
    eventually([&] {
      poll();
      found = this->step(step, nth);
      return found.has_value();
    });
    return found;
  }

  const std::string& text() const { return text_; }
  std::uint64_t size() const { return size_; }
  int pieces() const { return pieces_; }

 private:
  HttpClient* client_;
  std::string user_;
  std::string text_;
  std::uint64_t size_ = 0;
  int pieces_ = 0;
};

// A local program that is not the spawned recipe, speaking the recipe protocol on the recipe
// socket.
class Impostor {
 public:
  explicit Impostor(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket_.non_blocking(true);
  }
  // A hub that has ended the connection makes the write fail: then nothing was taken.
  void send(const json& message) {
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(message.dump()), ignored);
  }
  // Whatever the hub has written to it so far.
  std::string received() {
    std::string all;
    char buffer[4096];
    boost::system::error_code error;
    for (;;) {
      const auto n = socket_.read_some(boost::asio::buffer(buffer), error);
      if (error || n == 0) break;
      all.append(buffer, n);
    }
    return all;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

// Runs a python script of the repository to its end (at most a minute) and gives its stdout.
std::string run_python(const fs::path& script, const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::alarm(60);
    std::vector<std::string> words{"/usr/bin/python3", script.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return text;
}

// Should the journey end early, a recipe the hub had stopped would stay stopped after the hub is
// gone: it is killed first, while it is still the hub's child (so the id names no other process).
struct RecipeLeftover {
  const Hub& hub;
  pid_t pid = 0;
  ~RecipeLeftover() {
    const auto stat = pid > 1 ? proc_stat(pid) : std::nullopt;
    if (stat && stat->parent == hub.pid()) ::kill(pid, SIGKILL);
  }
};

std::string source(const fs::path& relative) { return read_file(fs::path(KX_SOURCE_DIR) / relative); }

TEST(Recipe, AQueuedPythonRecipeDrivesThePumpAndThePauseResumeAndKillReachTheRealChild) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "brewer");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  const auto pump = browser.post("/api/app/device/add/" + me.id, {{"type", "peristaltic_pump"}});
  ASSERT_EQ(pump.status, 200U) << pump.body;
  const std::string pump_id = pump.json()["data"].begin().key();
  const std::string code = source("blackbox/journey_recipe.py");
  ASSERT_FALSE(code.empty());

  // Recipe code runs on the hub: a standard user needs the permission an administrator grants.
  const auto refused = browser.post("/api/app/recipe/queue/" + me.id, {{"code", code}});
  EXPECT_EQ(refused.json()["error"]["code"], 1) << refused.body;
  HttpClient admin(hub.ports().http);
  ASSERT_EQ(admin.post("/api/auth/login", {{"username", "admin"}, {"password", kReservedUsersPassword}})
                .json()["data"]["login"],
            true);
  const auto granted =
      admin.post("/api/users/" + me.id + "/permissions", {{"permissions", {{"can_modify_recipes", true}}}});
  ASSERT_EQ(granted.status, 200U) << granted.body;

  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();

  const auto queued = browser.post("/api/app/recipe/queue/" + me.id, {{"code", code}});
  ASSERT_EQ(queued.json()["data"]["active_recipe"], 0) << queued.body;
  Output output(browser, me.id);

  // The recipe learns where it is from its environment, registers, and (the installation pauses
  // queued recipes) stops itself until the user runs it.
  const auto environment = output.wait_for("environment");
  ASSERT_TRUE(environment) << output.text() << hub.log();
  EXPECT_EQ((*environment)["user"], me.id);
  EXPECT_EQ((*environment)["pause_on_queue"], "1");
  EXPECT_EQ((*environment)["unbuffered"], "TRUE");
  EXPECT_EQ(fs::path((*environment)["log_folder"].get<std::string>()).filename(), me.id);
  EXPECT_EQ(fs::canonical((*environment)["cwd"].get<std::string>()), fs::canonical(hub.root() / "local" / "lib"));
  const auto registered = output.wait_for("process");
  ASSERT_TRUE(registered) << output.text() << hub.log();
  EXPECT_EQ((*registered)["answer"], json::array({"register_process", "ack"}));
  const auto hello = output.step("registered");
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["answer"][0], "registered_user");
  EXPECT_EQ(output.step("events").value_or(json())["answer"], json::array({"ok", "ack"}));
  const pid_t pid = (*registered)["pid"];
  ASSERT_GT(pid, 1);
  const RecipeLeftover leftover{hub, pid};
  ASSERT_TRUE(proc_stat(pid));
  EXPECT_EQ(proc_stat(pid)->parent, hub.pid()) << "the hub's own child";

  ASSERT_TRUE(output.wait_for("pausing")) << output.text();
  EXPECT_TRUE(eventually([&] { return stopped(pid); })) << "paused by its own request";
  EXPECT_EQ(recipe_status(browser, me.id)["status"], kPaused);

  // The user runs it: it goes on, finds the pump in the setup, starts it and writes its log.
  socket.request("run_recipe", json::object());
  const auto started = output.wait_for("pump");
  ASSERT_TRUE(started) << output.text() << hub.log();
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(output.step("notice").value_or(json())["request"], "run_recipe") << output.text();
  EXPECT_EQ(output.step("devices").value_or(json())["pumps"], json::array({std::stoi(pump_id)})) << output.text();
  EXPECT_EQ(output.step("start").value_or(json())["answer"], json::array({"device_action", "ack"}));
  // The pump's live record, in its compact keys: clockwise ("s" 1) at 12.5 mL/min ("mm").
  const auto channel = (*started)["live"]["live"][0];
  EXPECT_EQ(channel["s"], 1) << started->dump();
  EXPECT_EQ(channel["mm"], 12.5) << started->dump();
  const auto status = recipe_status(browser, me.id);
  EXPECT_EQ(status["status"], kRunning) << status.dump();
  EXPECT_EQ(status["active"], 1) << status.dump();

  // Each read answered only what was new; read again from the start, it is the same text, and
  // from its end there is nothing more.
  EXPECT_GT(output.pieces(), 1) << output.text();
  EXPECT_EQ(output.size(), output.text().size());
  const auto whole = browser.post("/api/app/recipe/data/" + me.id, {{"stdout", {{"size", 0}, {"modified", 0}}}});
  EXPECT_EQ(whole.json()["data"]["stdout"].get<std::string>().substr(0, output.text().size()), output.text());

  // Its log: listed among the user's recipe logs, read from the start, and read as a file.
  std::string log_text;
  ASSERT_TRUE(eventually([&] {
    const auto log = browser.post("/api/app/recipe/data/" + me.id, {{"log", {{"name", "journey.log"}, {"size", 0}, {"modified", 0}}}});
    const auto text = log.json()["data"]["log"];
    log_text = text.is_string() ? text.get<std::string>() : log.body;
    return log_text.find("started") != std::string::npos;
  })) << log_text;
  EXPECT_EQ(log_text, "pump " + pump_id + " started at 12.5 mL/min\n");
  const auto logs = browser.get("/api/users/" + me.id + "/recipe_logs");
  ASSERT_EQ(logs.status, 200U) << logs.body;
  EXPECT_TRUE(holds(logs.json(), "name", "journey.log")) << logs.body;
  const auto path = hub.root() / "local" / "logs" / me.id / "journey.log";
  const auto one = browser.get("/api/users/" + me.id + "/recipe_logs/log?path=" + fs::canonical(path).string());
  EXPECT_EQ(one.json()["data"]["content"], log_text) << one.body;

  // Another local program speaks the recipe protocol for this user: it is not the spawned recipe,
  // so its connection is ended at once, neither its registration nor its process registration is
  // taken, and the recipe stays.
  Impostor impostor(hub.ports().tcp);
  impostor.send(json::array({0, me.id}));
  impostor.send(json::array({2, {{"request", "register_process"}, {"payload", {{"pid", ::getpid()}}}}}));
  EXPECT_TRUE(eventually([&] {
    return hub.log().find("Refusing a client that is not a recipe process of this hub") != std::string::npos;
  })) << hub.log();
  impostor.send(json::array({2, {{"request", "register_process"}, {"payload", {{"pid", pid}}}}}));
  impostor.send(json::array({2, {{"request", "get_setup"}, {"payload", nullptr}}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(impostor.received(), "") << "no answer for a client the hub did not register";
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(recipe_status(browser, me.id)["status"], kRunning);

  // Pause and resume from the front-end reach the child, and the recipe hears of both.
  socket.request("pause_recipe", json::object());
  EXPECT_TRUE(eventually([&] { return stopped(pid); })) << hub.log();
  EXPECT_EQ(recipe_status(browser, me.id)["status"], kPaused);
  socket.request("run_recipe", json::object());
  EXPECT_TRUE(eventually([&] { return running(pid); })) << hub.log();
  EXPECT_EQ(recipe_status(browser, me.id)["status"], kRunning);
  const auto resumed = output.wait_for("notice", 3);
  ASSERT_TRUE(resumed) << output.text();
  EXPECT_EQ((*resumed)["request"], "run_recipe");
  EXPECT_EQ(output.step("notice", 2).value_or(json())["request"], "pause_recipe") << output.text();

  // Kill ends the child, and the hub reaps it.
  socket.request("kill_recipe", json::object());
  EXPECT_TRUE(eventually([&] { return !proc_stat(pid); })) << "still in /proc: " << proc_stat(pid).value_or(ProcStat{}).state;
  EXPECT_TRUE(eventually([&] { return recipe_status(browser, me.id)["status"] == kKilled; }))
      << recipe_status(browser, me.id).dump();
  EXPECT_EQ(recipe_status(browser, me.id)["active"], 0);

  const auto stop = hub.stop(SIGTERM);
  ASSERT_TRUE(stop) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*stop) && WEXITSTATUS(*stop) == 0) << hub.log();
}

// The README's first steps, as the administrator: a device, the example recipe queued and run to its
// end, and the example WebSocket client watching the user's room. They must keep working.
TEST(Recipe, TheExampleRecipeOfTheFirstStepsRunsToItsEnd) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  const auto login = admin.post("/api/auth/login", {{"username", "admin"}, {"password", kReservedUsersPassword}});
  ASSERT_TRUE(login.json()["data"]["user_id"].is_string()) << login.status << " " << login.body << hub.log();
  const std::string id = login.json()["data"]["user_id"];
  const auto pump = admin.post("/api/app/device/add/" + id, {{"type", "peristaltic_pump"}});
  ASSERT_EQ(pump.status, 200U) << pump.body;
  const std::string pump_id = pump.json()["data"].begin().key();
  const std::string code = source("examples/first_recipe.py");
  ASSERT_FALSE(code.empty());

  const auto queued = admin.post("/api/app/recipe/queue/" + id, {{"code", code}});
  ASSERT_EQ(queued.json()["data"]["active_recipe"], 0) << queued.body;
  EXPECT_TRUE(eventually([&] { return recipe_status(admin, id)["status"] == kComplete; }))
      << recipe_status(admin, id).dump() << hub.log();

  const auto output = admin.post("/api/app/recipe/data/" + id, {{"stdout", {{"size", 0}, {"modified", 0}}}, {"stderr", {{"size", 0}, {"modified", 0}}}});
  const auto data = output.json()["data"];
  EXPECT_EQ(data["stderr"], "") << output.body;
  const std::string text = data["stdout"].is_string() ? data["stdout"].get<std::string>() : output.body;
  EXPECT_NE(text.find("['registered_user'"), std::string::npos) << text;
  EXPECT_NE(text.find("['register_process', 'ack']"), std::string::npos) << text;
  EXPECT_NE(text.find("devices: ['" + pump_id + "']"), std::string::npos) << text;

  // The README's WebSocket client, given the login's cookie the way curl keeps it, joins the room
  // and prints the pushes: the two "joined" and then the live state with the pump and the recipe.
  const auto jar = hub.root() / "cookies.txt";
  const auto cookie = admin.cookie().value_or("sessionid=");
  std::ofstream(jar) << "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsessionid\t" << cookie.substr(cookie.find('=') + 1)
                     << "\n";
  const auto pushes = run_python(fs::path(KX_SOURCE_DIR) / "examples" / "live.py",
                                 {jar.string(), id, std::to_string(hub.ports().ws), std::to_string(hub.ports().http), "3"});
  std::istringstream lines(pushes);
  std::vector<json> frames;
  for (std::string line; std::getline(lines, line);) frames.push_back(json::parse(line, nullptr, false));
  ASSERT_EQ(frames.size(), 3U) << pushes << hub.log();
  EXPECT_EQ(frames[1], json::array({"joined", json{{"user_id", id}}.dump()})) << pushes;
  EXPECT_EQ(frames[2][0], "setup_refreshed") << pushes;
  const auto live = json::parse(frames[2][1].get<std::string>(), nullptr, false);
  EXPECT_TRUE(live["devices"].contains(pump_id)) << pushes;
  EXPECT_EQ(live["recipe"]["status"], "complete") << pushes;

  const auto stop = hub.stop(SIGTERM);
  ASSERT_TRUE(stop) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*stop) && WEXITSTATUS(*stop) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::recipe_test
