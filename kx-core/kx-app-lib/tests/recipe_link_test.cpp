// Recipe processes talking to the hub over a loopback socket, as the recipe link carries them.
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/handlers/process.h"
#include "kx-core/kx-app-lib/handlers/recipe.h"
#include "kx-core/kx-app-lib/handlers/recipe_exchange.h"
#include "kx-core/kx-app-lib/state/recipe/client_check.h"
#include "kx-core/kx-app-lib/tests/recipe_fixture.h"
#include "kx-core/kx-app-lib/tests/recipe_tcp_fixture.h"
#include "kx-core/kx-events/response/messages.h"

namespace recipe_link_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::testing::eventually;
using kx_app_lib::testing::LineConnection;
using kx_app_lib::testing::LoopbackListener;
using kx_app_lib::testing::process_state;
using kx_app_lib::testing::RecipeHarness;
using kx_types::recipe::RecipeStatus;
using nlohmann::json;
namespace handlers = kx_app_lib::handlers;

// Connects, tells its process id, and lives until the test closes the connection.
std::string reporting_recipe(std::uint16_t port) {
  // The text returned is Python source. The script writes its pid and a newline, then blocks in
  // recv(1) until the test closes its end, so the process stays alive while the hub state is
  // checked. After the close, recv returns and the script ends normally, which the tests see as
  // CLD_EXITED.
  return "import os, socket\n"
         "s = socket.create_connection(('127.0.0.1', " +
         std::to_string(port) +
         "))\n"
         "s.sendall((str(os.getpid()) + '\\n').encode())\n"
         "s.recv(1)\n";
}

// The same, done by a process the recipe starts.
std::string recipe_with_reporting_child(std::uint16_t port) {
  // json(...).dump() writes the inner script as a double-quoted string with escaped newlines and
  // quotes, which Python reads as the same string literal for -c. subprocess.run waits for that
  // child, so the pid reported over the socket belongs to a descendant, not to the queued process.
  return "import subprocess, sys\n"
         "subprocess.run([sys.executable, '-c', " +
         json(reporting_recipe(port)).dump() + "])\n";
}

// The same, its socket bound first with SO_REUSEADDR, so that another connection may share its
// local port.
std::string reporting_recipe_on_a_shared_port(std::uint16_t port) {
  // Binding to port 0 takes an ephemeral local port before connect. Because SO_REUSEADDR is set
  // before the bind, connect_self_from can later bind that same local port for a second
  // connection.
  return "import os, socket\n"
         "s = socket.socket()\n"
         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
         "s.bind(('127.0.0.1', 0))\n"
         "s.connect(('127.0.0.1', " +
         std::to_string(port) +
         "))\n"
         "s.sendall((str(os.getpid()) + '\\n').encode())\n"
         "s.recv(1)\n";
}

// pid is 0 when the stream ended before a line arrived.
struct Reported {
  LineConnection connection;
  std::uint64_t pid = 0;
};

// accept blocks until the recipe connects. std::stoull throws if the first line is not a number.
Reported accept_report(LoopbackListener& listener) {
  auto connection = listener.accept();
  const auto line = connection.read_line();
  return {std::move(connection), line ? std::stoull(*line) : 0};
}

// client is passed through as the address the hub would report for the sender. Without one, the
// handler has no socket to match the pid against.
kx_app_lib::error::Result<handlers::HandlerResponse> register_pid(
    RecipeHarness& r, UserId user, std::uint64_t pid,
    std::optional<kx_events::events::messages::SocketAddress> client) {
  return handlers::process::handle_register_process(
      r.message(user, "register_process", {{"pid", pid}}, false, std::nullopt, std::move(client)));
}

// True only for an error whose value holds ResponseCode::Unauthorized. A success, or an error of
// any other kind, gives false.
bool unauthorized(const kx_app_lib::error::Result<handlers::HandlerResponse>& result) {
  if (result) return false;
  const auto* code = std::get_if<kx_app_lib::error::ResponseCode>(&result.error().value());
  return code && *code == kx_app_lib::error::ResponseCode::Unauthorized;
}

// The queued process reports its own pid from its own socket. Registration must acknowledge, store
// that pid and clear the prompt. Because the pid equals the one already stored, nothing is killed.
TEST(RegisterProcess, AcceptsTheSpawnedRecipeFromItsOwnSocket) {
  RecipeHarness r("python3");
  LoopbackListener listener;
  const auto user = UserId::user(1);
  const auto child = r.queue(user, reporting_recipe(listener.port()));
  ASSERT_TRUE(child);
  auto report = accept_report(listener);
  ASSERT_EQ(report.pid, static_cast<std::uint64_t>(child->pid()));
  const auto recipe = r.state().setup(user).recipe();
  // A prompt is set first so that the reset done by registration can be seen.
  recipe.set_prompt({"p", std::nullopt, 1, std::nullopt});

  const auto result = register_pid(r, user, report.pid, report.connection.peer());
  ASSERT_TRUE(result) << kx_app_lib::error::debug_string(result.error());
  EXPECT_EQ(result->response, R"(["register_process","ack"])");
  EXPECT_EQ(recipe.get_pid(), report.pid);
  EXPECT_EQ(recipe.get_prompt(), std::nullopt) << "reset";
  // A nonzero state means the process still exists.
  EXPECT_NE(process_state(child->pid()), 0) << "the id already stored: nothing killed";
  report.connection.close();
  EXPECT_EQ(child->wait_reaped().first, CLD_EXITED);
}

// The kernel lends one local port to several connections that lead to different places: here the
// hub holds a connection of its own to elsewhere from the recipe's very address. The registration
// is judged by the recipe's connection to the hub alone, named by both its ends.
TEST(RegisterProcess, JudgesTheRecipesOwnConnectionWhenAnotherSharesItsLocalPort) {
  // elsewhere stands for a second destination. The recipe's local address is then used by two
  // connections, and only the extra port argument of message tells them apart.
  RecipeHarness r("python3");
  LoopbackListener listener;
  LoopbackListener elsewhere;
  const auto user = UserId::user(1);
  const auto child = r.queue(user, reporting_recipe_on_a_shared_port(listener.port()));
  ASSERT_TRUE(child);
  auto report = accept_report(listener);
  ASSERT_EQ(report.pid, static_cast<std::uint64_t>(child->pid()));
  const auto peer = report.connection.peer();
  // This binds the recipe's own local port again and connects to elsewhere. It succeeds only
  // because both sockets set SO_REUSEADDR.
  auto shared = elsewhere.connect_self_from(peer.port);
  ASSERT_TRUE(shared) << "the kernel lent the port to a second connection";
  auto shared_accepted = elsewhere.accept();

  // The same client address paired with elsewhere's port names the hub's own connection, so it
  // must be refused. Paired with listener's port, it names the recipe's connection and is
  // accepted.
  EXPECT_TRUE(unauthorized(handlers::process::handle_register_process(r.message(
      user, "register_process", {{"pid", report.pid}}, false, std::nullopt, peer, elsewhere.port()))))
      << "the hub's own connection from that address";
  const auto result = handlers::process::handle_register_process(
      r.message(user, "register_process", {{"pid", report.pid}}, false, std::nullopt, peer, listener.port()));
  ASSERT_TRUE(result) << kx_app_lib::error::debug_string(result.error());
  EXPECT_EQ(r.state().setup(user).recipe().get_pid(), report.pid);
  report.connection.close();
  EXPECT_EQ(child->wait_reaped().first, CLD_EXITED);
}

// Every case must be refused, and must leave the stored pid and the Running status as they were.
TEST(RegisterProcess, RefusesEveryOtherProcessOrClient) {
  RecipeHarness r("python3");
  LoopbackListener listener;
  const auto user = UserId::user(1);
  const auto child = r.queue(user, reporting_recipe(listener.port()));
  ASSERT_TRUE(child);
  auto report = accept_report(listener);
  // connect_self plus accept gives both ends inside this process, so own_accepted.peer() is an
  // address whose socket the hub itself holds.
  auto own = listener.connect_self();
  auto own_accepted = listener.accept();
  const auto recipe = r.state().setup(user).recipe();
  // The status is set to Running so that a wrongful kill would show up as a change of status.
  recipe.update_status("running");
  struct Case {
    const char* name;
    UserId user;
    std::uint64_t pid;
    std::optional<kx_events::events::messages::SocketAddress> client;
  };
  const auto peer = report.connection.peer();
  // 1 << 40 is beyond any pid_t value. Port 1 on loopback has no connection behind it. The user-2
  // case names a real recipe pid and socket, but under the wrong user.
  const std::vector<Case> cases{
      {"pid 1", user, 1, peer},
      {"pid 0", user, 0, peer},
      {"the hub", user, static_cast<std::uint64_t>(::getpid()), peer},
      {"an unrelated process", user, static_cast<std::uint64_t>(::getppid()), peer},
      {"a pid beyond the range", user, std::uint64_t{1} << 40, peer},
      {"a socket the hub owns", user, report.pid, own_accepted.peer()},
      {"no client address", user, report.pid, std::nullopt},
      {"an address no socket has", user, report.pid, kx_events::events::messages::SocketAddress{"127.0.0.1", 1}},
      {"another user's recipe", UserId::user(2), report.pid, peer},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(unauthorized(register_pid(r, c.user, c.pid, c.client))) << c.name;
    EXPECT_EQ(recipe.get_pid(), report.pid) << c.name << ": nothing stored";
    EXPECT_EQ(recipe.get_status(), RecipeStatus::Running) << c.name << ": nothing killed";
  }
  // The child is still alive after all the refused requests.
  EXPECT_NE(process_state(child->pid()), 0);
  report.connection.close();
  child->wait_reaped();
  // Once the child is reaped, the same pid and address are refused, since neither the process nor
  // its socket exists any more.
  EXPECT_TRUE(unauthorized(register_pid(r, user, report.pid, peer))) << "an ended recipe";
}

// Both values of force_kill_on_queue run the same steps, and they differ only in what happens to
// the earlier stored process.
TEST(RegisterProcess, AcceptsADescendantAndSignalsItFromThenOn) {
  for (const bool force_kill : {true, false}) {
    // The "/" root is replaced just below with the harness folder, so both harnesses share one
    // directory.
    auto settings = kx_app_lib::testing::recipe_settings("/", "python3");
    RecipeHarness r("python3");
    // Same folder, the switch as the case wants it.
    settings.root = r.root.path().string();
    settings.settings.recipe.force_kill_on_queue = force_kill;
    // h is built from these settings and queues the recipe. r supplies the folder and keeps the
    // root process in r.started.
    kx_app_lib::testing::StateHarness h(settings);
    LoopbackListener listener;
    const auto user = UserId::user(1);
    auto queued = h.state.queue_recipe(std::nullopt, user, recipe_with_reporting_child(listener.port()));
    ASSERT_TRUE(queued);
    const auto root = h.state.recipe_processes().get(user).spawned;
    r.started.push_back(root);
    auto report = accept_report(listener);
    // The reporting pid must differ from the root pid and still descend from it, so the case
    // really covers a descendant.
    ASSERT_NE(report.pid, static_cast<std::uint64_t>(root->pid()));
    ASSERT_TRUE(kx_app_lib::state::recipe::is_same_or_descendant(root->pid(), static_cast<pid_t>(report.pid)));

    const auto result = handlers::process::handle_register_process(handlers::HandlerMessage{
        user, std::nullopt, {"register_process", {{"pid", report.pid}}}, h.state, false, report.connection.peer(), 0,
        {}});
    ASSERT_TRUE(result) << kx_app_lib::error::debug_string(result.error());
    const auto recipe = h.state.setup(user).recipe();
    EXPECT_EQ(recipe.get_pid(), report.pid);
    // With force_kill on, registering a new pid sends SIGKILL to the earlier stored process and
    // marks the recipe Killed. With it off, the root keeps running.
    if (force_kill) {
      EXPECT_EQ(root->wait_reaped().second, SIGKILL) << "the earlier stored process is killed";
      EXPECT_EQ(recipe.get_status(), RecipeStatus::Killed);
    } else {
      EXPECT_NE(process_state(root->pid()), 0);
    }
    // Signals now go to the registered process.
    (void)h.state.pause_recipe(std::nullopt, user);
    // 'T' is the stopped state, so the pause signal reached the registered pid rather than the
    // root.
    EXPECT_TRUE(eventually([&] { return process_state(static_cast<pid_t>(report.pid)) == 'T'; }));
    EXPECT_EQ(recipe.get_status(), RecipeStatus::Paused);
    (void)h.state.kill_recipe(std::nullopt, user);
    // After the kill, the registered process is either gone (0) or a zombie ('Z').
    EXPECT_TRUE(eventually([&] {
      const auto state = process_state(static_cast<pid_t>(report.pid));
      return state == 0 || state == 'Z';
    }));
    // Once the registered child is dead, subprocess.run returns and the root exits, so wait_reaped
    // can return.
    report.connection.close();
    root->wait_reaped();
  }
}

// The recipe link's part in the test: one request a line, answered with the handler's text or
// the acknowledgement, as the device runtime answers a recipe client.
void serve(LineConnection& connection, kx_app_lib::state::AppState state, UserId user) {
  using Handler = std::function<kx_app_lib::error::Result<handlers::HandlerResponse>(const handlers::HandlerMessage&)>;
  // Only these five request names reach a handler. Any other name is answered with a plain ack.
  const std::map<std::string, Handler> served{
      {"register_process", handlers::process::handle_register_process},
      {"update_process", handlers::process::handle_update_process_status},
      {"pause_recipe", handlers::recipe::handle_pause_recipe},
      {"set_recipe_input", handlers::recipe::handle_set_recipe_input},
      {"get_recipe_input_value", handlers::recipe::handle_get_recipe_input_value},
  };
  const auto peer = connection.peer();
  // The loop ends when read_line returns nothing, that is, when the recipe closes its socket or
  // exits.
  while (const auto line = connection.read_line()) {
    // json::parse and at() throw on a malformed line or on a missing "request" or "payload" key.
    const auto request = json::parse(*line);
    const auto name = request.at("request").get<std::string>();
    const handlers::HandlerMessage message{
        user, std::nullopt, {name, request.at("payload")}, state, false, peer, 0, {}};
    const auto found = served.find(name);
    std::optional<std::string> answer;
    // A handler error is sent back as ["error", text] rather than ending the link, so the recipe
    // always gets one line per request.
    if (found != served.end()) {
      auto result = found->second(message);
      if (result)
        answer = result->response;
      else
        answer = json::array({"error", kx_app_lib::error::debug_string(result.error())}).dump();
    }
    // answer is left empty only for names outside served, which then get ack(name).
    connection.write_line(answer.value_or(kx_events::response::ack(name)));
  }
}

// The recipe asks for an int input with pause_recipe true and then pauses. The test waits until
// the recipe is Paused, has an input and is stopped, then answers as another user, and expects the
// recipe to read 42 and complete.
TEST(RecipeLink, ARecipeWaitsForItsUsersAnswer) {
  RecipeHarness r("python3");
  LoopbackListener listener;
  const auto user = UserId::user(3);
  const std::string code =
      "import json, os, socket\n"
      "s = socket.create_connection(('127.0.0.1', " +
      std::to_string(listener.port()) +
      "))\n"
      "f = s.makefile('rw')\n"
      "def req(name, payload=None):\n"
      "    f.write(json.dumps({'request': name, 'payload': payload}) + '\\n')\n"
      "    f.flush()\n"
      "    return f.readline().strip()\n"
      "print(req('register_process', {'pid': os.getpid()}))\n"
      "print(req('update_process', {'status': 'running'}))\n"
      "print(req('set_recipe_input', {'input': {'message': 'How many?', 'start_time': 1, 'pause_recipe': True,"
      " 'input_type': 'text_input', 'options': [], 'rows': [], 'dtype': 'int'}}))\n"
      "print(req('pause_recipe'))\n"
      "print(req('get_recipe_input_value'))\n"
      "print(req('update_process', {'status': 'complete'}))\n";
  const auto child = r.queue(user, code);
  ASSERT_TRUE(child);
  auto connection = listener.accept();
  // The link thread runs until the recipe exits and closes the stream. It is joined only after the
  // child is reaped.
  std::thread link([&] { serve(connection, r.state(), user); });

  const auto recipe = r.state().setup(user).recipe();
  const bool waiting = eventually([&] {
    return recipe.get_status() == RecipeStatus::Paused && recipe.get_input() && process_state(child->pid()) == 'T';
  });
  EXPECT_TRUE(waiting);
  // The answer must also resume the stopped process; otherwise the reaping below would not return.
  const auto answered = handlers::recipe::handle_do_recipe_input(
      r.message(user, "do_recipe_input", {{"value", 42}}, true, UserId::user(8)));
  ASSERT_TRUE(answered);
  const auto [code_kind, status] = child->wait_reaped();
  link.join();
  EXPECT_EQ(code_kind, CLD_EXITED);
  EXPECT_EQ(status, 0);
  // The recipe's stdout is kept under temp/<user id>, here 3.
  std::ifstream out(r.root.path() / "temp" / "3" / "recipe.stdout");
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{R"(["register_process","ack"])", R"(["update_process","ack"])",
                                             R"(["set_recipe_input","ack"])", R"(["pause_recipe","ack"])",
                                             R"(["get_recipe_input_value","{\"value\":42}"])",
                                             R"(["update_process","ack"])"}));
  // The final update_process sets Complete, and the answered input has been cleared.
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Complete);
  EXPECT_EQ(recipe.get_input(), std::nullopt);
}

}  // namespace
}  // namespace recipe_link_test
