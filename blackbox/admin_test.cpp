// Journey 6: administration. Every administration route refuses a standard user and a caller
// without a session; the administrator changes the application settings, a user's role and
// permission flags; failed logins lock an account out; an expired password and a forgotten one
// are reset through their tokens; the administrator's password goes back to its installation value.

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/tree_paths.h"
#include "blackbox/user.h"

namespace blackbox::admin_test {
namespace {

using Verb = boost::beast::http::verb;

// One administration request as the front-end sends it, with a body good enough to pass every
// reader before the route's own check.
struct AdminRequest {
  Verb verb;
  std::string path;  // as the route table writes it, "{me}" for the caller's own id
  nlohmann::json body = nullptr;
  std::vector<FormPart> form = {};
};

std::vector<FormPart> chunk_form(const std::string& file_name) {
  return {{"file_name", std::nullopt, "", file_name}, {"start", std::nullopt, "", "0"},
          {"end", std::nullopt, "", "4"},             {"size", std::nullopt, "", "8"},
          {"chunk", std::nullopt, "", "0"},           {"chunks", std::nullopt, "", "2"},
          {"chunk_size", std::nullopt, "", "4"},      {"file", "blob", "application/octet-stream", "PK\x03\x04"}};
}

// The administration rows of the route table (the whole "api/system" scope and the users' list),
// and the users' model kinds that only an administrator may change.
std::vector<AdminRequest> admin_requests() {
  return {
      {Verb::get, "/api/users"},
      {Verb::get, "/api/system"},
      {Verb::post, "/api/system/application/settings", {{"app_settings", {{"allowed_failed_login_attempts", 99}}}}},
      {Verb::post, "/api/system/application/quit", nlohmann::json::object()},
      {Verb::post, "/api/system/application/restart", nlohmann::json::object()},
      {Verb::post, "/api/system/application/update/source", nullptr, chunk_form("app-update.zip")},
      {Verb::post, "/api/system/python/package/upload", nullptr, chunk_form("blackbox_pkg-1.0-py3-none-any.whl")},
      {Verb::get, "/api/system/python/packages"},
      {Verb::get, "/api/system/networks/available"},
      {Verb::post, "/api/system/networks/connect", {{"essid", "lab"}, {"passkey", "secret-passkey"}}},
      {Verb::post, "/api/system/datetime/update",
       {{"datetime", "2031-01-02 03:04:05"}, {"year", 2031}, {"month", 1}, {"day", 2}, {"hour", 3}, {"minute", 4},
        {"second", 5}}},
      {Verb::post, "/api/system/shutdown", nlohmann::json::object()},
      {Verb::post, "/api/system/restart", nlohmann::json::object()},
      {Verb::get, "/api/system/logs"},
      {Verb::post, "/api/system/logs/batch", {{"method", "delete"}, {"ids", {1, 2, 3}}}},
      {Verb::get, "/api/system/logs/download"},
      {Verb::post, "/api/system/libraries/upload", nullptr, {{"file", "evil.py", "text/x-python", "print(1)\n"}}},
      {Verb::post, "/api/system/libraries/delete", {{"all", true}}},
      {Verb::post, "/api/users/{me}/info", {{"info", {{"role", 2}}}}},
      {Verb::post, "/api/users/{me}/permissions", {{"permissions", {{"can_update_application", true}}}}},
      {Verb::post, "/api/users/{me}/logs/batch", {{"method", "delete"}, {"ids", {1, 2, 3}}}},
      {Verb::get, "/api/users/L/setups"},
  };
}

// Rows of the "api/system" scope that are no administration: reading the shared library is open
// to every logged-in user, and the administrator's password goes back to its installation value
// from the hub's own machine without a session.
const std::set<std::string> kOpenSystemRows{"GET /api/system/libraries", "GET /api/system/libraries/file",
                                            "POST /api/system/admin/password/reset"};

std::string replace_me(std::string path, const std::string& me) {
  if (const auto at = path.find("{me}"); at != std::string::npos) path.replace(at, 4, me);
  return path;
}

// Sends `request`, following the redirects the system log routes answer with.
Response send(HttpClient& client, const AdminRequest& request, const std::string& me) {
  std::string target = replace_me(request.path, me);
  for (int hop = 0; hop < 3; ++hop) {
    Response answer = !request.form.empty() ? client.post_form(target, request.form)
                      : request.body.is_null() ? client.send(request.verb, target)
                                               : client.send(request.verb, target, request.body);
    if (answer.status != 307) return answer;
    target = target_of(answer.header("location"));
  }
  return Response{0, "redirected in circles"};
}

// The "value" of the settings row of `column`, wherever it sits in `data`.
nlohmann::json setting(const nlohmann::json& data, const std::string& column) {
  if (data.is_object() && data.contains("column") && data["column"] == column) return data["value"];
  if (data.is_structured()) {
    for (const auto& item : data) {
      if (auto found = setting(item, column); !found.is_null()) return found;
    }
  }
  return nullptr;
}

// The answer's error code; null when the answer is no JSON envelope (a framework refusal).
nlohmann::json error_code(const Response& answer) {
  const auto body = answer.json();
  if (!body.is_object() || !body.contains("error") || !body["error"].is_object()) return nullptr;
  return body["error"].value("code", nlohmann::json());
}

nlohmann::json settings_change(HttpClient& admin, const nlohmann::json& values) {
  return admin.post("/api/system/application/settings", {{"app_settings", values}}).json();
}

TEST(Administration, EveryAdministrationRowOfTheRouteTableIsInTheRefusalTable) {
  std::ifstream in(std::filesystem::path(KX_SOURCE_DIR) / "kx-core/kx-app-lib/server/router/route_table.cpp");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(text.empty());
  std::set<std::string> covered;
  for (const auto& request : admin_requests()) {
    covered.insert(std::string(boost::beast::http::to_string(request.verb)) + " " + request.path);
  }
  const std::regex row(R"re(RouteRow\{"(api/system|api/users)", "([^"]*)", "([A-Z]+)")re");
  int rows = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
    const std::string scope = (*it)[1];
    const std::string pattern = (*it)[2];
    if (scope == "api/users" && !pattern.empty()) continue;
    const std::string key = std::string((*it)[3]) + " /" + scope + pattern;
    ++rows;
    EXPECT_TRUE(covered.contains(key) || kOpenSystemRows.contains(key)) << key << " is in no table";
  }
  EXPECT_GT(rows, 15);
}

TEST(Administration, SettingsPermissionsLockOutExpiryAndResetsAndNoStandardUserAdministers) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  const auto admin_login = log_in(admin, "admin", kReservedUsersPassword);
  ASSERT_EQ(admin_login["data"]["login"], true) << admin_login.dump();
  const std::string admin_id = admin_login["data"]["user_id"];
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure << "\n" << hub.log();
  const auto settings_before = settings_change(admin, nlohmann::json::object());
  ASSERT_EQ(setting(settings_before, "allowed_failed_login_attempts"), 5) << settings_before.dump();

  // Every administration route: no session answers 16, a standard user 1, and nothing happens.
  HttpClient anonymous(hub.ports().http);
  for (const auto& request : admin_requests()) {
    const std::string what = std::string(boost::beast::http::to_string(request.verb)) + " " + request.path;
    const auto as_user = send(browser, request, me.id);
    EXPECT_EQ(error_code(as_user), 1) << what << ": " << as_user.status << " " << as_user.body;
    EXPECT_NE(as_user.status, 500U) << what;
    const auto as_nobody = send(anonymous, request, me.id);
    EXPECT_EQ(error_code(as_nobody), 16) << what << ": " << as_nobody.status << " " << as_nobody.body;
  }
  EXPECT_EQ(settings_change(admin, nlohmann::json::object()), settings_before);
  EXPECT_EQ(log_in(browser, "chemist", "Abcdef1!")["data"]["is_admin"], false);
  EXPECT_FALSE(std::filesystem::exists(hub.root() / "local" / "lib" / "evil.py"));
  EXPECT_FALSE(std::filesystem::exists(hub.root() / "temp" / ".update"));
  EXPECT_EQ(admin.get("/api/users?per_page=50").status, 200U) << "the hub stopped";

  // A role and a permission flag, read from the database at each request.
  const auto promoted = admin.post("/api/users/" + me.id + "/info", {{"info", {{"role", 2}}}});
  EXPECT_EQ(promoted.json()["data"]["info"]["role"], 2) << promoted.body;
  EXPECT_EQ(browser.get("/api/system").json()["status"], "success");
  const std::vector<FormPart> library{{"file", "dosing.py", "text/x-python", "RATE = 2\n"}};
  EXPECT_EQ(browser.post_form("/api/system/libraries/upload", library).json()["error"]["code"], 1)
      << "an administrator without the library flag";
  const auto granted = admin.post("/api/users/" + me.id + "/permissions",
                                  {{"permissions", {{"can_modify_libraries", true}}}});
  EXPECT_EQ(setting(granted.json()["data"], "can_modify_libraries"), true) << granted.body;
  EXPECT_EQ(setting(granted.json()["data"], "can_update_application"), false) << granted.body;
  EXPECT_EQ(browser.post_form("/api/system/libraries/upload", library).json()["status"], "success");
  admin.post("/api/users/" + me.id + "/info", {{"info", {{"role", 1}}}});
  EXPECT_EQ(browser.get("/api/system").json()["error"]["code"], 1);
  EXPECT_EQ(admin.post("/api/users/" + admin_id + "/info", {{"info", {{"role", 1}}}}).json()["data"]["info"]["role"], 2)
      << "the reserved administrator keeps its role";

  // Lock-out: two failures allowed, then even the right password is refused until the lock-out
  // time has passed; the administrator's lock refuses every login until lifted.
  const auto changed = settings_change(admin, {{"allowed_failed_login_attempts", 2}, {"failed_login_lockout_min", 60}});
  EXPECT_EQ(setting(changed, "allowed_failed_login_attempts"), 2) << changed.dump();
  HttpClient door(hub.ports().http);
  EXPECT_EQ(log_in(door, "chemist", "wrong-1")["error"]["code"], 6);
  EXPECT_EQ(log_in(door, "chemist", "wrong-2")["error"]["code"], 6);
  const auto locked_out = log_in(door, "chemist", "Abcdef1!");
  EXPECT_EQ(locked_out["error"]["code"], 11) << locked_out.dump();
  EXPECT_EQ(locked_out["error"]["message"], "user account locked") << locked_out.dump();
  const auto events = admin.get("/api/users/" + me.id + "/logs?per_page=100").json();
  EXPECT_TRUE(holds(events, "detail", "failed login 2 of 2 allowed attempts")) << events.dump();
  settings_change(admin, {{"failed_login_lockout_min", 0}});
  EXPECT_EQ(log_in(door, "chemist", "Abcdef1!")["data"]["login"], true);
  admin.post("/api/users/" + me.id + "/info", {{"info", {{"locked", true}}}});
  EXPECT_EQ(log_in(door, "chemist", "Abcdef1!")["error"]["code"], 11);
  admin.post("/api/users/" + me.id + "/info", {{"info", {{"locked", false}}}});
  EXPECT_EQ(log_in(door, "chemist", "Abcdef1!")["data"]["login"], true);

  // An expired password: the login hands out a reset token, the new password logs in.
  settings_change(admin, {{"password_expiration_days", 0}});
  HttpClient expired(hub.ports().http);
  const auto refused = log_in(expired, "chemist", "Abcdef1!");
  ASSERT_EQ(refused["error"]["code"], 22) << refused.dump();
  EXPECT_EQ(refused["data"]["username"], "chemist");
  const auto reset = expired.post("/api/auth/password/reset", {{"username", "chemist"},
                                                               {"password", "Newpass1!"},
                                                               {"password2", "Newpass1!"},
                                                               {"token", refused["data"]["token"]}});
  EXPECT_EQ(reset.json()["data"]["code"], 1) << reset.body;
  settings_change(admin, {{"password_expiration_days", 365}});
  EXPECT_EQ(log_in(expired, "chemist", "Abcdef1!")["error"]["code"], 6);
  EXPECT_EQ(log_in(expired, "chemist", "Newpass1!")["data"]["login"], true);

  // A forgotten password: the request waits for the administrator's grant.
  HttpClient forgetful(hub.ports().http);
  const auto asked = forgetful.get("/api/auth/password/reset?username=chemist").json();
  EXPECT_EQ(asked["data"]["code"], 2) << asked.dump();
  EXPECT_EQ(admin.get("/api/users/" + me.id + "/info").json()["data"]["info"]["password_update_requested"], true);
  admin.post("/api/users/" + me.id + "/info", {{"info", {{"password_update_granted", true}}}});
  const auto grant = forgetful.get("/api/auth/password/reset?username=chemist").json();
  ASSERT_EQ(grant["data"]["code"], 1) << grant.dump();
  const auto renewed = forgetful.post("/api/auth/password/reset", {{"username", "chemist"},
                                                                  {"password", "Third-pass3"},
                                                                  {"password2", "Third-pass3"},
                                                                  {"token", grant["data"]["token"]}});
  EXPECT_EQ(renewed.json()["data"]["code"], 1) << renewed.body;
  EXPECT_EQ(log_in(forgetful, "chemist", "Third-pass3")["data"]["login"], true);
  // A token serves one change.
  EXPECT_EQ(forgetful.post("/api/auth/password/reset", {{"username", "chemist"},
                                                        {"password", "Fourth-pass4"},
                                                        {"password2", "Fourth-pass4"},
                                                        {"token", grant["data"]["token"]}})
                .json()["error"]["code"],
            16);

  // The administrator's own password, changed, then put back to the installation's value.
  const auto own = admin.get("/api/auth/password/reset?username=admin").json();
  ASSERT_EQ(own["data"]["code"], 0) << own.dump();
  admin.post("/api/auth/password/reset",
             {{"username", "admin"}, {"password", "Admin-new-4"}, {"password2", "Admin-new-4"}, {"token", own["data"]["token"]}});
  HttpClient fresh(hub.ports().http);
  EXPECT_EQ(log_in(fresh, "admin", "Admin-new-4")["data"]["login"], true);
  EXPECT_EQ(anonymous.post("/api/system/admin/password/reset", nlohmann::json::object()).json()["data"]["code"], 1);
  EXPECT_EQ(log_in(fresh, "admin", kReservedUsersPassword)["data"]["login"], true);

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::admin_test
