// Journey 5: a user keeps setups, layouts and recipes: saves them (the live setup among them),
// pages through them, downloads them as files and archives, uploads the files again and finds the
// same contents, activates an uploaded setup and recipe; an administrator keeps the shared python
// library; the audit log lists the journey's events and exports them as CSV.

#include <signal.h>
#include <sys/wait.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/zip_entries.h"

namespace blackbox::models_test {
namespace {

using Verb = boost::beast::http::verb;

// A user's stored rows of one kind, as the front-end's file dialogs reach them.
struct Shelf {
  HttpClient& client;
  std::string user;
  std::string kind;  // "setups", "layouts", "recipes"

  std::string base() const { return "/api/users/" + user + "/" + kind; }
  Response save(nlohmann::json body) {
    if (!body.contains("force")) body["force"] = false;
    return client.post(base() + "/save", body);
  }
  Response page(const std::string& query) { return client.get(base() + "?" + query); }
  // The row named `name` among the user's first hundred.
  std::optional<int> id_of(const std::string& name) {
    const auto rows = page("per_page=100").json()["data"][kind];
    for (const auto& row : rows) {
      if (row["name"] == name) return row["id"].get<int>();
    }
    return std::nullopt;
  }
  nlohmann::json row(int id) { return client.get(base() + "/" + std::to_string(id)).json()["data"]; }
  // Prepares a download of `ids` and fetches its link.
  Response download(const std::vector<int>& ids) {
    const auto link = client.post(base() + "/batch", {{"method", "download"}, {"ids", ids}}).json()["data"]["link"];
    if (!link.is_string()) return Response{0, "no download link"};
    return client.get(target_of(link));
  }
  Response upload(const std::string& file_name, const std::string& content) {
    return client.post_form(base() + "/upload", {{"file", file_name, "application/octet-stream", content}});
  }
};

// What a stored row keeps through a download and an upload: everything but the row's own id,
// time stamp and name (an upload names the row after its file, made unique).
nlohmann::json contents(nlohmann::json row) {
  for (const char* key : {"id", "timestamp", "name"}) row.erase(key);
  return row;
}

std::string attachment_name(const Response& response) {
  const std::string disposition = response.header("content-disposition");
  const auto start = disposition.find("filename=\"");
  if (start == std::string::npos) return {};
  const auto end = disposition.find('"', start + 10);
  return disposition.substr(start + 10, end - start - 10);
}

// The CSV export's lines, header first.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

bool any_line_has(const std::vector<std::string>& rows, const std::string& a, const std::string& b) {
  for (const auto& row : rows) {
    if (row.find(a) != std::string::npos && row.find(b) != std::string::npos) return true;
  }
  return false;
}

TEST(Models, AUserSavesPagesDownloadsAndUploadsSetupsLayoutsAndRecipes) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(hub.ports().http);
  ASSERT_EQ(log_in(admin, "admin", kReservedUsersPassword)["data"]["login"], true);
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "chemist");
  ASSERT_FALSE(me.id.empty()) << me.failure << "\n" << hub.log();

  // The live setup saved as it stands.
  const auto pump = browser.post("/api/app/device/add/" + me.id, {{"type", "peristaltic_pump"}});
  ASSERT_EQ(pump.status, 200U) << pump.body;
  const std::string pump_id = pump.json()["data"].begin().key();
  Shelf setups{browser, me.id, "setups"};
  const auto saved = setups.save({{"name", "feed line"}, {"description", "the pump alone"}, {"current", true},
                                  {"mode", "sim"}});
  ASSERT_EQ(saved.status, 200U) << saved.body;
  EXPECT_EQ(saved.json()["message"], "successfully saved user Setups: feed line") << saved.body;
  const auto again = setups.save({{"name", "feed line"}});
  EXPECT_EQ(again.status, 400U) << again.body;
  EXPECT_EQ(again.json()["error"]["code"], 3) << again.body;
  const auto feed_id = setups.id_of("feed line");
  ASSERT_TRUE(feed_id) << setups.page("").body;
  const auto feed = setups.row(*feed_id);
  EXPECT_TRUE(feed["setup"]["devices"].contains(pump_id)) << feed.dump();
  EXPECT_EQ(feed["description"], "the pump alone");

  // Paging: twelve setups in pages of ten, sorted by name.
  for (int i = 1; i <= 11; ++i) {
    const std::string name = "batch " + std::string(i < 10 ? "0" : "") + std::to_string(i);
    ASSERT_EQ(setups.save({{"name", name}, {"setup", {{"note", i}}}}).status, 200U) << name;
  }
  const auto first = setups.page("page=1&per_page=10&sort_key=name&sort_order=0").json()["data"];
  ASSERT_EQ(first["setups"].size(), 10U) << first.dump();
  EXPECT_EQ(first["setups"][0]["name"], "batch 01") << first.dump();
  EXPECT_EQ(first["total_records"], 12) << first.dump();
  EXPECT_EQ(first["total_pages"], 2) << first.dump();
  EXPECT_EQ(first["sort_key"], "name") << first.dump();
  const auto second = setups.page("page=2&per_page=10&sort_key=name&sort_order=0").json()["data"];
  ASSERT_EQ(second["setups"].size(), 2U) << second.dump();
  EXPECT_EQ(second["setups"][1]["name"], "feed line") << second.dump();
  EXPECT_EQ(second["prev_page"], 1) << second.dump();
  // The summary rows leave the stored contents out.
  EXPECT_FALSE(second["setups"][1].contains("setup")) << second.dump();

  // Layouts and recipes. Recipe code sent over HTTP needs the administrator's recipe flag: the
  // user's own save with code is refused, the administrator saves it on the user's shelf.
  Shelf layouts{browser, me.id, "layouts"};
  const nlohmann::json drawing = {{"items", {{{"x", 10}, {"y", 20}, {"label", "pump"}}}}};
  ASSERT_EQ(layouts.save({{"name", "bench"}, {"layout", drawing}, {"public", true}}).status, 200U);
  Shelf recipes{browser, me.id, "recipes"};
  const std::string code = "import os\nprint('feeding', os.getpid())\n";
  EXPECT_EQ(recipes.save({{"name", "feed"}, {"code", code}}).json()["error"]["code"], 1);
  EXPECT_FALSE(recipes.id_of("feed"));
  Shelf admin_recipes{admin, me.id, "recipes"};
  const auto recipe_saved = admin_recipes.save({{"name", "feed"}, {"code", code}, {"description", "ten lines"}});
  ASSERT_EQ(recipe_saved.status, 200U) << recipe_saved.body;
  const auto recipe_id = recipes.id_of("feed");
  ASSERT_TRUE(recipe_id);
  const auto recipe = recipes.row(*recipe_id);
  EXPECT_EQ(recipe["code"], code) << recipe.dump();
  EXPECT_EQ(recipe["user_id"], std::stoi(me.id)) << recipe.dump();

  // Another user reads the public layout and nothing private, and changes nothing.
  HttpClient neighbour(hub.ports().http);
  ASSERT_FALSE(sign_up(neighbour, "neighbour").id.empty());
  const auto public_layouts = neighbour.get("/api/layouts").json()["data"];
  EXPECT_TRUE(holds(public_layouts["layouts"], "name", "bench")) << public_layouts.dump();
  EXPECT_EQ(neighbour.get("/api/setups").json()["data"]["total_records"], 0);
  EXPECT_EQ(neighbour.get("/api/users/" + me.id + "/setups").json()["error"]["code"], 1);
  EXPECT_EQ(neighbour.post("/api/users/" + me.id + "/setups/batch", {{"method", "delete"}, {"ids", {*feed_id}}})
                .json()["error"]["code"],
            1);

  // One setup downloads as its JSON file; several as an archive of them.
  const auto one = setups.download({*feed_id});
  ASSERT_EQ(one.status, 200U) << one.body;
  EXPECT_EQ(attachment_name(one), "feed line.setup") << one.header("content-disposition");
  EXPECT_EQ(contents(nlohmann::json::parse(one.body, nullptr, false)), contents(feed)) << one.body;
  const auto batch_01 = setups.id_of("batch 01");
  const auto batch_02 = setups.id_of("batch 02");
  ASSERT_TRUE(batch_01 && batch_02);
  const auto several = setups.download({*feed_id, *batch_01, *batch_02});
  ASSERT_EQ(several.status, 200U) << several.body;
  EXPECT_EQ(attachment_name(several), "setups.zip") << several.header("content-disposition");
  const auto archive = unzip(several.body);
  ASSERT_EQ(archive.failure, "");
  std::set<std::string> names;
  for (const auto& entry : archive.entries) {
    names.insert(entry.name);
    EXPECT_EQ(entry.method, 8) << entry.name << " is not deflated";
  }
  EXPECT_EQ(names, (std::set<std::string>{"feed line.setup", "batch 01.setup", "batch 02.setup"}));
  std::string feed_entry;
  for (const auto& entry : archive.entries) {
    if (entry.name == "feed line.setup") feed_entry = entry.content;
  }
  EXPECT_EQ(contents(nlohmann::json::parse(feed_entry, nullptr, false)), contents(feed)) << feed_entry;

  // A download link serves once, and only its maker.
  const auto link = browser.post(setups.base() + "/batch", {{"method", "download"}, {"ids", {*batch_01, *batch_02}}})
                        .json()["data"]["link"];
  ASSERT_TRUE(link.is_string());
  EXPECT_EQ(neighbour.get(target_of(link)).json()["error"]["code"], 1);
  const auto fetched = browser.get(target_of(link));
  EXPECT_EQ(attachment_name(fetched), "setups.zip") << fetched.body;
  const auto used = browser.get(target_of(link));
  EXPECT_EQ(used.status, 400U) << used.body;
  EXPECT_EQ(used.json()["error"]["code"], 5) << used.body;

  // The downloaded files uploaded again: the same contents under a name made unique.
  const auto uploaded = setups.upload("feed line.setup", feed_entry);
  ASSERT_EQ(uploaded.status, 200U) << uploaded.body;
  EXPECT_EQ(uploaded.json()["message"], "successfully uploaded setup 'feed line.1' to user files") << uploaded.body;
  const auto copy_id = setups.id_of("feed line.1");
  ASSERT_TRUE(copy_id);
  EXPECT_EQ(contents(setups.row(*copy_id)), contents(feed));
  EXPECT_EQ(setups.upload("broken.setup", "{not json").status, 500U);

  const auto layout_file = layouts.download({layouts.id_of("bench").value_or(-1)});
  EXPECT_EQ(attachment_name(layout_file), "bench.layout");
  ASSERT_EQ(layouts.upload("bench.layout", layout_file.body).status, 200U);
  const auto layout_copy = layouts.id_of("bench.1");
  ASSERT_TRUE(layout_copy);
  EXPECT_EQ(layouts.row(*layout_copy)["layout"], drawing);

  const auto recipe_file = recipes.download({*recipe_id});
  EXPECT_EQ(attachment_name(recipe_file), "feed.recipe");
  EXPECT_EQ(recipes.upload("feed.recipe", recipe_file.body).json()["error"]["code"], 1)
      << "recipe code from a standard user";
  ASSERT_EQ(admin_recipes.upload("feed.recipe", recipe_file.body).status, 200U);
  const auto recipe_copy = recipes.id_of("feed.1");
  ASSERT_TRUE(recipe_copy);
  EXPECT_EQ(contents(recipes.row(*recipe_copy)), contents(recipe));
  // The uploaded recipe is the one the recipe page activates.
  const auto recipe_active = browser.post(
      "/api/app/recipe/activate", {{"user_id", me.id}, {"model_id", *recipe_copy}, {"force", true}, {"mode", "sim"}});
  EXPECT_EQ(recipe_active.json()["status"], "success") << recipe_active.body;
  EXPECT_TRUE(holds(recipe_active.json()["data"], "code", code)) << recipe_active.body;

  // The uploaded setup, activated on a cleared bench, brings its pump back.
  ASSERT_EQ(browser.post("/api/app/setup/clear/" + me.id, nlohmann::json::object()).status, 200U);
  EXPECT_TRUE(browser.get("/api/app/setup/" + me.id).json()["data"]["devices"].empty());
  const auto activated = browser.post(
      "/api/app/setup/activate", {{"user_id", me.id}, {"model_id", *copy_id}, {"force", true}, {"mode", "sim"}});
  EXPECT_EQ(activated.status, 200U) << activated.body;
  EXPECT_EQ(browser.get("/api/app/setup/" + me.id).json()["data"]["devices"].size(), 1U) << activated.body;

  // A batch delete takes the user's own rows.
  const auto removed = browser.post(setups.base() + "/batch", {{"method", "delete"}, {"ids", {*batch_01, *batch_02}}});
  EXPECT_EQ(removed.json()["data"]["deleted_count"], 2) << removed.body;
  EXPECT_EQ(setups.page("").json()["data"]["total_records"], 11);

  // The shared python library: the administrator uploads, everyone logged in reads.
  const std::string helper = "def dose(ml):\n    return ml * 2\n";
  const auto empty_library = browser.get("/api/system/libraries");
  EXPECT_EQ(empty_library.json()["status"], "success") << empty_library.status << " " << empty_library.body;
  EXPECT_EQ(browser.post_form("/api/system/libraries/upload", {{"file", "kx/helpers.py", "text/x-python", helper}})
                .json()["error"]["code"],
            1);
  const auto library = admin.post_form("/api/system/libraries/upload",
                                       {{"file", "kx/helpers.py", "text/x-python", helper},
                                        {"file", "../escape.py", "text/x-python", "print('out')\n"}});
  EXPECT_EQ(library.json()["message"], "successfully uploaded library: wrote 1 files") << library.body;
  EXPECT_FALSE(std::filesystem::exists(hub.root() / "local" / "escape.py"));
  const auto tree = browser.get("/api/system/libraries");
  EXPECT_NE(tree.body.find("helpers.py"), std::string::npos) << tree.body;
  const auto file = browser.get("/api/system/libraries/file?path=kx/helpers.py").json()["data"];
  EXPECT_EQ(file["content"], helper) << file.dump();
  EXPECT_EQ(browser.get("/api/system/libraries/file?path=../settings.toml").json()["error"]["code"], 5);
  const auto cleared = admin.post("/api/system/libraries/delete", {{"paths", {"kx"}}});
  EXPECT_EQ(cleared.status, 200U) << cleared.body;
  EXPECT_EQ(browser.get("/api/system/libraries").body.find("helpers.py"), std::string::npos);

  // The audit log: the user's own events, and everyone's for the administrator, as CSV too.
  ASSERT_EQ(browser.post("/api/auth/logout", nlohmann::json::object()).status, 200U);
  EXPECT_EQ(log_in(browser, "chemist", "not-it")["error"]["code"], 6);
  ASSERT_EQ(log_in(browser, "chemist", "Abcdef1!")["data"]["login"], true);
  const auto mine = browser.get("/api/users/" + me.id + "/logs?per_page=100").json()["data"];
  for (const char* event : {"create account", "login", "logout", "failed login attempt"}) {
    EXPECT_TRUE(holds(mine, "event", event)) << event << ": " << mine.dump();
  }
  EXPECT_EQ(browser.get("/api/system/logs").json()["error"]["code"], 1);
  const auto own_csv = browser.get(target_of(browser.post("/api/users/" + me.id + "/logs/batch", {{"method", "download"}})
                                                 .json()["data"]["link"]));
  ASSERT_EQ(own_csv.status, 200U) << own_csv.body;
  EXPECT_EQ(attachment_name(own_csv), "log_events.csv");
  const auto own_rows = lines(own_csv.body);
  ASSERT_FALSE(own_rows.empty());
  EXPECT_EQ(own_rows.front(), "timestamp,event,username,detail");
  EXPECT_TRUE(any_line_has(own_rows, "create account", "chemist")) << own_csv.body;
  EXPECT_FALSE(any_line_has(own_rows, "neighbour", "")) << "another user's events: " << own_csv.body;

  const auto system_logs = admin.get("/api/system/logs?per_page=100").json()["data"];
  EXPECT_TRUE(holds(system_logs, "event", "create account")) << system_logs.dump();
  const auto redirect = admin.get("/api/system/logs/download");
  ASSERT_EQ(redirect.status, 307U) << redirect.body;
  const auto all_csv = admin.get(target_of(redirect.header("location")));
  ASSERT_EQ(all_csv.status, 200U) << all_csv.body;
  const auto all_rows = lines(all_csv.body);
  EXPECT_TRUE(any_line_has(all_rows, "failed login attempt", "chemist")) << all_csv.body;
  EXPECT_TRUE(any_line_has(all_rows, "create account", "neighbour")) << all_csv.body;
  EXPECT_TRUE(any_line_has(all_rows, "login", "admin")) << all_csv.body;

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::models_test
