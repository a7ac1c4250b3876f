// Journey 8, continued: a stop leaves no child of the hub behind, and a second start on the same
// root finds the users, stored setups and settings of the first.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/queued_recipe.h"
#include "blackbox/user.h"

namespace blackbox::restart_test {
namespace {

bool logs_in(HttpClient& client, const std::string& username, const std::string& password) {
  return client.post("/api/auth/login", {{"username", username}, {"password", password}}).json()["data"]["login"] ==
         true;
}

// The "value" of the application settings row named `column` on the system page.
nlohmann::json app_setting(HttpClient& admin, const std::string& column) {
  const auto page = admin.get("/api/system").json();
  for (const auto& row : page["data"]["app_settings"]) {
    if (row.value("column", "") == column) return row["value"];
  }
  return nullptr;
}

std::size_t count_named(const nlohmann::json& users, const std::string& username) {
  std::size_t count = 0;
  if (users.is_object() && users.value("username", "") == username) ++count;
  if (users.is_structured()) {
    for (const auto& item : users) count += count_named(item, username);
  }
  return count;
}

void expect_clean_stop(Hub& hub) {
  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

TEST(Restart, ASecondStartKeepsTheUsersStoredSetupsAndSettingsOfTheFirst) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  ASSERT_TRUE(logs_in(admin, "admin", kReservedUsersPassword));
  const auto changed = admin.post("/api/system/application/settings",
                                  {{"app_settings", {{"log_file_purge_days", 42}, {"failed_login_lockout_min", 7}}}});
  ASSERT_EQ(changed.json()["status"], "success") << changed.body;

  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "returning");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  const nlohmann::json kept{{"devices", {{"1", {{"note", "kept across starts"}}}}}};
  const auto saved = browser.post("/api/users/" + me.id + "/setups/save",
                                  {{"force", false}, {"name", "bench"}, {"description", "first start"}, {"setup", kept}});
  ASSERT_EQ(saved.json()["status"], "success") << saved.body;
  const auto permissions = browser.get("/api/users/" + me.id + "/permissions").json()["data"];
  ASSERT_TRUE(permissions.is_object()) << permissions.dump();

  expect_clean_stop(hub);
  ASSERT_TRUE(hub.restart());
  ASSERT_TRUE(hub.ready()) << hub.log();

  // Sessions end with the process (a fresh installation draws a new session key); the accounts stay.
  HttpClient admin_again(hub.ports().http);
  ASSERT_TRUE(logs_in(admin_again, "admin", kReservedUsersPassword)) << hub.log();
  EXPECT_EQ(app_setting(admin_again, "log_file_purge_days"), 42);
  EXPECT_EQ(app_setting(admin_again, "failed_login_lockout_min"), 7);
  const auto users = admin_again.get("/api/users?per_page=50").json();
  // The second start made no second set of reserved accounts.
  EXPECT_EQ(count_named(users, "admin"), 1U) << users.dump();
  EXPECT_EQ(count_named(users, "guest"), 1U) << users.dump();
  EXPECT_EQ(count_named(users, "returning"), 1U) << users.dump();

  HttpClient browser_again(hub.ports().http);
  const auto login = browser_again.post("/api/auth/login", {{"username", "returning"}, {"password", "Abcdef1!"}});
  ASSERT_EQ(login.json()["data"]["login"], true) << login.body;
  EXPECT_EQ(login.json()["data"]["user_id"], me.id);
  EXPECT_EQ(browser_again.get("/api/users/" + me.id + "/permissions").json()["data"], permissions);
  const auto listed = browser_again.get("/api/users/" + me.id + "/setups").json();
  ASSERT_TRUE(holds(listed, "name", "bench")) << listed.dump();
  std::string setup_id;
  for (const auto& item : listed["data"].items()) {
    if (!item.value().is_array()) continue;
    for (const auto& row : item.value()) {
      if (row.value("name", "") == "bench") setup_id = std::to_string(row["id"].get<long long>());
    }
  }
  ASSERT_FALSE(setup_id.empty()) << listed.dump();
  const auto stored = browser_again.get("/api/users/" + me.id + "/setups/" + setup_id).json()["data"];
  EXPECT_EQ(stored["description"], "first start") << stored.dump();
  // The setup column holds JSON; whether it comes back as a value or as its text, it is the same.
  const auto setup = stored["setup"].is_string() ? nlohmann::json::parse(stored["setup"].get<std::string>()) : stored["setup"];
  EXPECT_EQ(setup, kept) << stored.dump();

  expect_clean_stop(hub);
}

// The parent of a process, from /proc; -1 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return -1;
}

TEST(Shutdown, ARunningRecipeIsEndedAndReapedByTheStop) {
  // Orphans of the hub come to this process instead of init, so a child the hub left running or
  // unreaped shows up here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Unset {
    ~Unset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unset;
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  // Recipe code from outside needs the right to change recipes, which the administrator has.
  HttpClient browser(hub.ports().http);
  const auto login = browser.post("/api/auth/login", {{"username", "admin"}, {"password", kReservedUsersPassword}});
  ASSERT_EQ(login.json()["data"]["login"], true) << login.body;
  const std::string admin_id = login.json()["data"]["user_id"];
  const auto queued = queue_recipe(browser, admin_id, "import os, time\nprint(os.getpid(), flush=True)\ntime.sleep(600)\n");
  ASSERT_EQ(queued.json()["status"], "success") << queued.body << "\n" << hub.log();
  const auto line = first_stdout_line(browser, admin_id);
  ASSERT_TRUE(line) << hub.log();
  const auto recipe = static_cast<pid_t>(std::stol(*line));
  ASSERT_EQ(parent_of(recipe), hub.pid()) << "the recipe is the hub's own child";

  expect_clean_stop(hub);
  const pid_t waited = ::waitpid(recipe, nullptr, WNOHANG);
  const int error = errno;
  if (waited == 0) {
    ::kill(recipe, SIGKILL);
    ::waitpid(recipe, nullptr, 0);
  }
  EXPECT_NE(waited, 0) << "the recipe outlived the hub\n" << hub.log();
  EXPECT_NE(waited, recipe) << "the hub ended the recipe but left it unreaped\n" << hub.log();
  if (waited == -1) {
    EXPECT_EQ(error, ECHILD);
  }
}

}  // namespace
}  // namespace blackbox::restart_test
