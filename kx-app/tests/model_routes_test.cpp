// Stored models, downloads, accounts and the system log end to end through the server's request
// path (sealed cookie session, router, guard, error rule) with the executable's route table.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "kx-app/api/routes.h"
#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-db/pool.h"

namespace model_routes_test {
namespace {

namespace http = kx_app_lib::server::http;
namespace beast_http = boost::beast::http;
using beast_http::verb;

// The parts of a response the tests check. disposition and location stay empty when the header is
// absent.
struct Reply {
  unsigned status = 0;
  std::string body;
  std::string disposition;
  std::string location;
  // Parses leniently: a body that is not JSON gives a discarded value, so field checks fail as
  // assertions instead of throwing.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// An in-process client that calls http::serve directly and carries one session cookie across
// calls. Each test account has its own Browser.
class Browser {
 public:
  explicit Browser(const http::App& app) : app_(app) {}

  // raw sets its content type and body after the JSON ones, so it wins when both are given.
  Reply send(verb method, const std::string& target, std::optional<nlohmann::json> body = std::nullopt,
             std::optional<std::pair<std::string, std::string>> raw = std::nullopt) {
    http::Request request{method, target, 11};
    request.set(beast_http::field::host, "127.0.0.1:8080");
    if (cookie_) request.set(beast_http::field::cookie, *cookie_);
    if (body) {
      request.set(beast_http::field::content_type, "application/json");
      request.body() = body->dump();
    }
    if (raw) {
      request.set(beast_http::field::content_type, raw->first);
      request.body() = raw->second;
    }
    request.prepare_payload();
    const auto response = http::serve(app_, std::move(request), "127.0.0.1");
    if (const auto set = response.find(beast_http::field::set_cookie); set != response.end()) {
      const std::string value(set->value());
      // Only name=value before the first ';' is kept, and a newer Set-Cookie replaces the older
      // one.
      cookie_ = value.substr(0, value.find(';'));
    }
    Reply reply;
    reply.status = response.result_int();
    reply.body = response.body();
    if (auto d = response.find(beast_http::field::content_disposition); d != response.end()) {
      reply.disposition = std::string(d->value());
    }
    if (auto l = response.find(beast_http::field::location); l != response.end()) reply.location = std::string(l->value());
    return reply;
  }

  nlohmann::json json(verb method, const std::string& target, std::optional<nlohmann::json> body = std::nullopt) {
    return send(method, target, std::move(body)).json();
  }

  // ASSERT in a void helper returns only from login, so SetUp goes on after a failed login, though
  // the failure is still recorded.
  void login(const std::string& name) {
    // Every account is logged in with "secret".
    auto answer = json(verb::post, "/api/auth/login", nlohmann::json{{"username", name}, {"password", "secret"}});
    ASSERT_EQ(answer["data"]["login"], true) << answer.dump();
  }

 private:
  const http::App& app_;
  std::optional<std::string> cookie_;
};

std::vector<std::pair<std::string, std::string>> zip_entries(const std::string& bytes) {
  zip_error_t problem;
  zip_error_init(&problem);
  // freep 0 leaves the buffer owned by bytes, which outlives the archive. If the open fails the
  // source is freed here; once the archive is open, zip_discard releases it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &problem);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &problem);
  std::vector<std::pair<std::string, std::string>> out;
  // A body that is not a readable zip yields no entries, as does an empty archive; the tests read
  // both as "nothing downloaded".
  if (!za) {
    zip_source_free(source);
    return out;
  }
  // Entries come out in archive order, each with its name and its full uncompressed content, read
  // in one zip_fread of st.size bytes.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, content.data(), content.size());
    zip_fclose(f);
    out.emplace_back(st.name, content);
  }
  zip_discard(za);
  return out;
}

std::string path_of(const std::string& link) { return link.substr(link.find("/api/")); }

class ModelRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so tests do not share files.
    // Anything left there from an earlier run is removed first.
    root = std::filesystem::temp_directory_path() /
           ("kx-model-routes-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // The app settings row exists before any request is served.
    ASSERT_TRUE(kx_app_lib::db::app_settings::get_or_create_app_settings(database.db(), "brindlow"));
    // Three accounts: the administrator "root", created with 2, and two standard users. Their
    // three logins become the first system log events.
    admin_id = kx_app_lib::testing::insert_user(database.db(), "root", 2).id;
    ann_id = kx_app_lib::testing::insert_user(database.db(), "ann").id;
    bob_id = kx_app_lib::testing::insert_user(database.db(), "bob").id;
    auto settings = common::system::SystemSettings::defaults();
    settings.root = root.string();
    // The App gets the executable's route table, and its state uses settings whose root is the
    // temporary folder, which is where the library routes look.
    app::api::configure(app.routes);
    app.own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(
      kx_app_lib::server::host::loopback_names(), 8080);
    app.sealing_key = *kx_app_lib::server::session::derive_sealing_key(
        kx_app_lib::server::session::choose_key(std::string(64, 'k'))->key);
    app.data.db = kx_db::Pool::open(database.file()).value();
    app.data.state = kx_app_lib::state::AppState::with_settings(std::move(settings), 64);
    // Logging in needs the database and the state above, so it comes last.
    ann.login("ann");
    bob.login("bob");
    admin.login("root");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // For example, users(7, "/setups/save") gives "/api/users/7/setups/save".
  std::string users(std::int32_t id, const std::string& rest) { return "/api/users/" + std::to_string(id) + rest; }

  kx_db::testing::Database database;
  std::filesystem::path root;
  http::App app;
  std::int32_t admin_id = 0, ann_id = 0, bob_id = 0;
  // Declared after app, so the browsers, which hold a reference to it, are destroyed first.
  // stranger never logs in.
  Browser ann{app}, bob{app}, admin{app}, stranger{app};
};

TEST_F(ModelRoutes, SaveListDownloadAndUploadSetups) {
  for (const char* name : {"Feed", "Wash"}) {
    auto saved = ann.json(verb::post, users(ann_id, "/setups/save"),
                          nlohmann::json{{"force", false}, {"name", name}, {"setup", {{"devices", {}}}}});
    EXPECT_EQ(saved["message"], std::string("successfully saved user Setups: ") + name);
  }
  // A second save of "Feed" without force is refused with 400, error code 3 and a message naming
  // the kind; "force": 0 counts as false.
  auto again = ann.send(verb::post, users(ann_id, "/setups/save"), nlohmann::json{{"force", 0}, {"name", "Feed"}});
  EXPECT_EQ(again.status, 400u);
  EXPECT_EQ(again.json()["message"], "Setups with name Feed already exists.");
  EXPECT_EQ(again.json()["error"], (nlohmann::json{{"code", 3}, {"message", nullptr}}));

  // Sorted by name with order 0, Feed comes before Wash, and both fit on one page.
  auto page = ann.json(verb::get, users(ann_id, "/setups?sort_key=name&sort_order=0"));
  ASSERT_EQ(page["data"]["setups"].size(), 2u) << page.dump();
  EXPECT_EQ(page["data"]["setups"][0]["name"], "Feed");
  EXPECT_EQ(page["data"]["total_records"], 2);
  EXPECT_EQ(page["data"]["total_pages"], 1);
  EXPECT_EQ(page["data"]["sort_order"], 0);
  const int feed = page["data"]["setups"][0]["id"];
  const int wash = page["data"]["setups"][1]["id"];

  // A batch download returns a link, not the file; the file itself comes from a later GET of that
  // link.
  auto link = ann.json(verb::post, users(ann_id, "/setups/batch"),
                       nlohmann::json{{"method", "download"}, {"ids", {feed, wash}}});
  const std::string url = link["data"]["link"];
  EXPECT_EQ(url.rfind("http://127.0.0.1:8080/api/users/" + std::to_string(ann_id) + "/setups/download?uuid=", 0), 0u);
  // The length after "uuid=" is 36 characters, the size of a UUID in its usual hyphenated text
  // form.
  EXPECT_EQ(url.size() - url.find("uuid=") - 5, 36u);
  auto zipped = ann.send(verb::get, path_of(url));
  EXPECT_EQ(zipped.status, 200u);
  // Several ids give a zip named setups.zip whose entries are "<name>.setup" files holding each
  // row as JSON.
  EXPECT_EQ(zipped.disposition, "attachment; filename=\"setups.zip\"; filename*=UTF-8''setups.zip");
  const auto entries = zip_entries(zipped.body);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "Feed.setup");
  EXPECT_EQ(nlohmann::json::parse(entries[0].second)["name"], "Feed");
  EXPECT_EQ(entries[1].first, "Wash.setup");
  // A link serves once.
  auto spent = ann.send(verb::get, path_of(url));
  // The spent link answers 400 with error code 5.
  EXPECT_EQ(spent.status, 400u);
  EXPECT_EQ(spent.json()["error"]["code"], 5);

  // A hand-built multipart body with boundary XyZ: one file part carrying Feed's downloaded JSON,
  // then the closing --XyZ--.
  const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Feed.setup\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           entries[0].second + "\r\n--XyZ--\r\n";
  auto uploaded = ann.send(verb::post, users(ann_id, "/setups/upload"), std::nullopt,
                           std::pair<std::string, std::string>{"multipart/form-data; boundary=XyZ", form});
  // Feed already exists, so the upload is stored as "Feed.1" instead of replacing it, which makes
  // three rows.
  EXPECT_EQ(uploaded.json()["message"], "successfully uploaded setup 'Feed.1' to user files") << uploaded.body;
  EXPECT_EQ(ann.json(verb::get, users(ann_id, "/setups"))["data"]["total_records"], 3);

  // One id: the row as a JSON file named after it.
  auto one = ann.json(verb::post, users(ann_id, "/setups/batch"), nlohmann::json{{"method", "download"}, {"ids", {feed}}});
  auto file = ann.send(verb::get, path_of(one["data"]["link"]));
  EXPECT_EQ(file.disposition, "attachment; filename=\"Feed.setup\"; filename*=UTF-8''Feed.setup");
  // The single file holds the row itself, id included.
  EXPECT_EQ(nlohmann::json::parse(file.body)["id"], feed);
}

TEST_F(ModelRoutes, AnotherUserIsRefusedTheRows) {
  auto saved = ann.json(verb::post, users(ann_id, "/setups/save"), nlohmann::json{{"force", false}, {"name", "Mine"}});
  ASSERT_EQ(saved["status"], "success");
  const int mine = ann.json(verb::get, users(ann_id, "/setups"))["data"]["setups"][0]["id"];

  // Code 1 goes to a logged-in user asking for another user's row, whether through the owner's
  // path, through their own path with the other's id, or by the id alone.
  EXPECT_EQ(bob.json(verb::get, users(ann_id, "/setups"))["error"]["code"], 1);
  EXPECT_EQ(bob.json(verb::get, users(bob_id, "/setups/" + std::to_string(mine)))["error"]["code"], 1);
  EXPECT_EQ(bob.json(verb::get, "/api/setups/" + std::to_string(mine))["error"]["code"], 1);
  // Code 16 goes to a caller with no session at all.
  EXPECT_EQ(stranger.json(verb::get, "/api/setups/" + std::to_string(mine))["error"]["code"], 16);
  EXPECT_EQ(stranger.json(verb::get, users(ann_id, "/setups"))["error"]["code"], 16);
  // Updates and deletes through one's own path reach only one's own rows.
  EXPECT_EQ(bob.json(verb::post, users(bob_id, "/setups/save/" + std::to_string(mine)),
                     nlohmann::json{{"force", true}, {"name", "Taken"}})["error"]["code"],
            2);
  // Bob's delete of Ann's row does not fail; it counts 0 deletions.
  auto removed = bob.json(verb::post, users(bob_id, "/setups/batch"), nlohmann::json{{"method", "delete"}, {"ids", {mine}}});
  EXPECT_EQ(removed["data"]["deleted_count"], 0);
  // A prepared download is its maker's alone.
  auto link = ann.json(verb::post, users(ann_id, "/setups/batch"), nlohmann::json{{"method", "download"}, {"ids", {mine}}});
  const std::string url = link["data"]["link"];
  // Only the user who made the link can fetch it; anyone else gets code 1.
  EXPECT_EQ(bob.json(verb::get, path_of(url))["error"]["code"], 1);
  // A row in someone else's download selection is left out.
  auto bobs = bob.json(verb::post, users(bob_id, "/setups/batch"),
                       nlohmann::json{{"method", "download"}, {"ids", {mine, mine + 100}}});
  // Neither Ann's row nor the id 100 past it is Bob's, so his zip has no entries.
  EXPECT_TRUE(zip_entries(bob.send(verb::get, path_of(bobs["data"]["link"])).body).empty());

  // The owner and an administrator read it.
  EXPECT_EQ(ann.json(verb::get, "/api/setups/" + std::to_string(mine))["data"]["name"], "Mine");
  EXPECT_EQ(admin.json(verb::get, users(ann_id, "/setups/" + std::to_string(mine)))["data"]["name"], "Mine");
  // Made public, anyone reads it and the public list shows it.
  ann.json(verb::post, users(ann_id, "/setups/save/" + std::to_string(mine)),
           nlohmann::json{{"force", true}, {"name", "Mine"}, {"public", true}});
  // After the forced save with "public": true, a caller with no session can read the row and finds
  // it in the public list.
  EXPECT_EQ(stranger.json(verb::get, "/api/setups/" + std::to_string(mine))["data"]["name"], "Mine");
  auto listed = stranger.json(verb::get, "/api/setups");
  EXPECT_EQ(listed["data"]["setups"].size(), 1u);
  EXPECT_EQ(listed["message"], "successfully fetched public setups");
  // Other answers to a caller with no session: /api/info gives 400, an unknown path gives code 7
  // and a non-numeric id gives code 5.
  EXPECT_EQ(stranger.send(verb::get, "/api/info").status, 400u);
  EXPECT_EQ(stranger.json(verb::get, "/api/foo")["error"]["code"], 7);
  EXPECT_EQ(stranger.send(verb::get, "/api/setups/abc").json()["error"]["code"], 5);
  // The owner's batch delete removes the row, leaving none.
  ann.json(verb::post, users(ann_id, "/setups/batch"), nlohmann::json{{"method", "delete"}, {"ids", {mine}}});
  EXPECT_EQ(ann.json(verb::get, users(ann_id, "/setups"))["data"]["total_records"], 0);
}

TEST_F(ModelRoutes, ASecondSaveOfANameIsRefusedWithTheKindsDisplayText) {
  struct Case {
    const char* kind;
    const char* message;
  };
  // Each kind gives the same duplicate-name refusal, with the kind's capitalised name in the
  // message.
  const Case cases[] = {{"setups", "Setups with name a already exists."},
                        {"layouts", "Layouts with name a already exists."},
                        {"recipes", "Recipes with name a already exists."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string save = users(ann_id, std::string("/") + c.kind + "/save");
    EXPECT_EQ(ann.json(verb::post, save, nlohmann::json{{"force", false}, {"name", "a"}})["status"], "success");
    auto again = ann.send(verb::post, save, nlohmann::json{{"force", false}, {"name", "a"}});
    EXPECT_EQ(again.status, 400u);
    EXPECT_EQ(again.json()["message"], c.message);
    EXPECT_EQ(again.json()["error"], (nlohmann::json{{"code", 3}, {"message", nullptr}}));
  }
}

TEST_F(ModelRoutes, SaveSteps) {
  // A forced save of a name nobody has creates the row.
  auto forced = ann.json(verb::post, users(ann_id, "/layouts/save"), nlohmann::json{{"force", true}, {"name", "L1"}});
  EXPECT_EQ(forced["message"], "successfully saved user Layouts: L1");
  EXPECT_EQ(ann.json(verb::get, users(ann_id, "/layouts"))["data"]["total_records"], 1);
  // A forced save of the name overwrites it, and "user_id" moves nothing for a standard user.
  ann.json(verb::post, users(ann_id, "/layouts/save"),
           nlohmann::json{{"force", true}, {"name", "L1"}, {"description", "d"}, {"user_id", bob_id}});
  // The forced save replaced the row rather than adding one. It now has description "d" and stays
  // Ann's, even though "user_id" named Bob.
  auto listed = ann.json(verb::get, users(ann_id, "/layouts"));
  EXPECT_EQ(listed["data"]["total_records"], 1);
  EXPECT_EQ(listed["data"]["layouts"][0]["description"], "d");
  // An update of an id that does not exist.
  EXPECT_EQ(ann.json(verb::post, users(ann_id, "/layouts/save/99999"), nlohmann::json{{"force", true}})["error"]["code"],
            2);
  // The lab user: an administrator's, and never created without force.
  EXPECT_EQ(ann.json(verb::post, "/api/users/L/setups/save", nlohmann::json{{"force", false}})["error"]["code"], 1);
  // "L" is the lab user. A standard user gets code 1, and an administrator gets code 5 when force
  // is false.
  EXPECT_EQ(admin.json(verb::post, "/api/users/L/setups/save", nlohmann::json{{"force", false}})["error"]["code"], 5);
  // "info" has no save route of this kind, so the request gives code 7.
  EXPECT_EQ(ann.send(verb::post, users(ann_id, "/info/save"), nlohmann::json{{"force", false}}).json()["error"]["code"],
            7);
  // Recipe code needs the right to modify recipes.
  EXPECT_EQ(ann.json(verb::post, users(ann_id, "/recipes/save"),
                     nlohmann::json{{"force", false}, {"name", "r"}, {"code", "print(1)"}})["error"]["code"],
            1);
  // Without "code" the same recipe save succeeds for Ann, so the right is checked only when code
  // is sent.
  EXPECT_EQ(ann.json(verb::post, users(ann_id, "/recipes/save"), nlohmann::json{{"force", false}, {"name", "r"}})["status"],
            "success");
  // "current" with "sim" stores the user's live setup: an empty one, and no layout-editor data.
  ann.json(verb::post, users(ann_id, "/setups/save"),
           nlohmann::json{{"force", false}, {"name", "live"}, {"current", 1}, {"mode", "sim"}, {"setup", {{"x", 1}}}});
  // live is Ann's only setup, so it is at index 0.
  const int live = ann.json(verb::get, users(ann_id, "/setups"))["data"]["setups"][0]["id"];
  auto row = ann.json(verb::get, users(ann_id, "/setups/" + std::to_string(live)));
  // The stored setup is the live one, with a devices key, not the {"x": 1} that was sent, and
  // sandbox_data is null.
  EXPECT_TRUE(row["data"]["setup"].contains("devices")) << row.dump();
  EXPECT_FALSE(row["data"]["setup"].contains("x"));
  EXPECT_EQ(row["data"]["sandbox_data"], nullptr);
}

TEST_F(ModelRoutes, AccountRecordsAndRights) {
  // A standard user cannot change permissions, even her own, and gets code 1.
  EXPECT_EQ(ann.json(verb::post, users(ann_id, "/permissions"),
                     nlohmann::json{{"permissions", {{"can_modify_recipes", true}}}})["error"]["code"],
            1);
  auto changed = admin.json(verb::post, users(ann_id, "/permissions"),
                            nlohmann::json{{"permissions", {{"can_modify_recipes", true}}}});
  // The answer lists six permission entries in a fixed order, with can_modify_recipes at index 4;
  // entry 0 is still false.
  ASSERT_EQ(changed["data"]["permissions"].size(), 6u) << changed.dump();
  EXPECT_EQ(changed["data"]["permissions"][4]["column"], "can_modify_recipes");
  EXPECT_EQ(changed["data"]["permissions"][4]["value"], true);
  EXPECT_EQ(changed["data"]["permissions"][0]["value"], false);
  EXPECT_EQ(ann.json(verb::get, users(ann_id, "/permissions"))["data"]["permissions"][4]["value"], true);

  // Settings come back as an empty array even after "anything" was posted.
  auto settings = ann.json(verb::post, users(ann_id, "/settings"), nlohmann::json{{"settings", {{"anything", 1}}}});
  EXPECT_EQ(settings["data"], (nlohmann::json{{"settings", nlohmann::json::array()}}));
  // A body without "settings" gives 500.
  EXPECT_EQ(ann.send(verb::post, users(ann_id, "/settings"), nlohmann::json::object()).status, 500u);
  for (const char* kind : {"/settings", "/permissions", "/info"}) {
    // The truncated body is not JSON, and the reply is plain text rather than JSON, which is why
    // the raw body is checked instead of json().
    const auto not_json = admin.send(verb::post, users(ann_id, kind), std::nullopt,
                                     std::pair<std::string, std::string>{"application/json", "{\"settings\": "});
    EXPECT_EQ(not_json.status, 400u) << kind;
    EXPECT_TRUE(not_json.body.starts_with("Json deserialize error: ")) << kind << ": " << not_json.body;
  }
  EXPECT_EQ(bob.json(verb::post, users(ann_id, "/settings"), nlohmann::json{{"settings", {}}})["error"]["code"], 1);
  EXPECT_EQ(ann.send(verb::post, users(ann_id, "/setups"), nlohmann::json::object()).json()["error"]["code"], 65535);

  // A standard user may not change her own info, such as the role, and gets code 1.
  EXPECT_EQ(ann.json(verb::post, users(ann_id, "/info"), nlohmann::json{{"info", {{"role", 2}}}})["error"]["code"], 1);
  auto locked = admin.json(verb::post, users(bob_id, "/info"), nlohmann::json{{"info", {{"locked", true}}}});
  EXPECT_EQ(locked["data"]["info"]["locked"], true) << locked.dump();
  // The returned info leaves out password_hash.
  EXPECT_FALSE(locked["data"]["info"].contains("password_hash"));
  EXPECT_EQ(ann.json(verb::get, users(ann_id, "/info"))["data"]["info"]["username"], "ann");
}

TEST_F(ModelRoutes, TheSystemLogIsTheAdministratorsAndEachUserSeesTheirOwnEvents) {
  using kx_app_lib::db::log_event::UserLogEvent;
  using kx_app_lib::db::log_event::UserLogEventType;
  // Two events are written directly: Ann's with a detail holding quotes and a comma, and Bob's
  // with none, to exercise CSV quoting.
  ASSERT_TRUE((UserLogEvent{ann_id, UserLogEventType::CreatedSetup, "a \"quoted\", detail"}.log(database.db())));
  ASSERT_TRUE((UserLogEvent{bob_id, UserLogEventType::DeleteSetup, std::nullopt}.log(database.db())));

  EXPECT_EQ(ann.json(verb::get, "/api/system/logs")["error"]["code"], 1);
  // Sorted by event with order 0, "created setup" comes first.
  auto listed = admin.json(verb::get, "/api/system/logs?sort_key=event&sort_order=0");
  // The three logins of the set-up, then the two events written here.
  EXPECT_EQ(listed["data"]["events"].size(), 5u) << listed.dump();
  EXPECT_EQ(listed["data"]["events"][0]["event"], "created setup");
  EXPECT_EQ(listed["data"]["events"][0]["username"], "ann");
  // With aged=1 the answer gives a count, here 0, a unit word and a download link.
  auto aged = admin.json(verb::get, "/api/system/logs?aged=1");
  EXPECT_EQ(aged["data"]["count"], 0);
  EXPECT_EQ(aged["data"]["word"], "days");
  const std::string aged_link = aged["data"]["download_url"];
  EXPECT_EQ(aged_link.rfind("http://127.0.0.1:8080/api/system/logs/download?uuid=", 0), 0u);
  auto redirected = admin.send(verb::get, path_of(aged_link));
  // The system-log download link redirects with 307 to the lab user's log download and keeps its
  // query, while the batch redirect drops its query.
  EXPECT_EQ(redirected.status, 307u);
  EXPECT_EQ(redirected.location, "http://127.0.0.1:8080/api/users/L/logs/download" + aged_link.substr(aged_link.find('?')));
  EXPECT_EQ(admin.send(verb::post, "/api/system/logs/batch?x=1").location, "http://127.0.0.1:8080/api/users/L/logs/batch");

  // The administrator's download through the lab user includes every user's events, Bob's among
  // them.
  auto link = admin.json(verb::post, "/api/users/L/logs/batch", nlohmann::json{{"method", "download"}});
  auto csv = admin.send(verb::get, path_of(link["data"]["link"]));
  EXPECT_EQ(csv.disposition, "attachment; filename=\"log_events.csv\"; filename*=UTF-8''log_events.csv");
  EXPECT_EQ(csv.body.rfind("timestamp,event,username,detail\n", 0), 0u) << csv.body;
  // The detail is wrapped in double quotes with each inner quote doubled, as CSV needs for a field
  // holding quotes and a comma. Bob's empty detail leaves his line ending in a comma.
  EXPECT_NE(csv.body.find(",created setup,ann,\"a \"\"quoted\"\", detail\"\n"), std::string::npos) << csv.body;
  EXPECT_NE(csv.body.find(",delete setup,bob,\n"), std::string::npos);

  // A user's own log download holds only her own events.
  auto own = ann.json(verb::post, users(ann_id, "/logs/batch"), nlohmann::json{{"method", "download"}});
  auto ann_csv = ann.send(verb::get, path_of(own["data"]["link"]));
  EXPECT_NE(ann_csv.body.find("created setup"), std::string::npos);
  EXPECT_EQ(ann_csv.body.find("bob"), std::string::npos) << ann_csv.body;

  // Deleting log events needs an administrator, so Ann gets code 1.
  EXPECT_EQ(ann.json(verb::post, users(ann_id, "/logs/batch"), nlohmann::json{{"method", "delete"}, {"ids", {1, 2}}})
                ["error"]["code"],
            1);
  // Both ids exist among the five events, so both count as deleted.
  auto purged = admin.json(verb::post, "/api/users/L/logs/batch", nlohmann::json{{"method", "delete"}, {"ids", {1, 2}}});
  EXPECT_EQ(purged["message"], "successfully deleted system log events");
  EXPECT_EQ(purged["data"]["deleted_count"], 2);
}

TEST_F(ModelRoutes, BatchRefusals) {
  // A body without "method" gives 65535. A delete without ids, a method name in another case and a
  // kind without a batch route each give code 7, and a non-numeric user gives code 5.
  EXPECT_EQ(ann.send(verb::post, users(ann_id, "/setups/batch"), nlohmann::json::object()).json()["error"]["code"],
            65535);
  EXPECT_EQ(ann.send(verb::post, users(ann_id, "/setups/batch"), nlohmann::json{{"method", "delete"}}).json()["error"]["code"],
            7);
  EXPECT_EQ(ann.send(verb::post, users(ann_id, "/setups/batch"), nlohmann::json{{"method", "Delete"}}).json()["error"]["code"],
            7);
  EXPECT_EQ(ann.send(verb::post, users(ann_id, "/info/batch"), nlohmann::json{{"method", "download"}}).json()["error"]["code"],
            7);
  EXPECT_EQ(ann.send(verb::post, "/api/users/x/setups/batch", nlohmann::json{{"method", "download"}}).json()["error"]["code"],
            5);
  // The lab user's recipe logs need the flags as well as an administrator.
  EXPECT_EQ(ann.json(verb::get, "/api/users/L/recipe_logs")["error"]["code"], 1);
  // The administrator gets an empty list of the lab user's recipe logs, but gets code 1 after
  // losing can_download_recipe_logs.
  EXPECT_EQ(admin.json(verb::get, "/api/users/L/recipe_logs")["data"]["recipe_logs"], nlohmann::json::array());
  admin.json(verb::post, users(admin_id, "/permissions"),
             nlohmann::json{{"permissions", {{"can_download_recipe_logs", false}}}});
  EXPECT_EQ(admin.json(verb::get, "/api/users/L/recipe_logs")["error"]["code"], 1);
  // A user's own recipe logs need no such right.
  EXPECT_EQ(ann.json(verb::get, users(ann_id, "/recipe_logs"))["data"]["recipe_logs"], nlohmann::json::array());
}

// Builds one multipart part under field "f" with the given filename and type. The caller joins the
// parts and adds the closing "--XyZ--".
std::string part(const std::string& file_name, const std::string& type, const std::string& data) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + file_name +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
}

TEST_F(ModelRoutes, ALibraryNothingHasMadeYetListsEmpty) {
  // The library folder does not exist yet.
  ASSERT_FALSE(std::filesystem::exists(root / "local" / "lib"));
  auto tree = ann.json(verb::get, "/api/system/libraries");
  EXPECT_EQ(tree["status"], "success") << tree.dump();
  EXPECT_EQ(tree["data"]["name"], "lib") << tree.dump();
  EXPECT_EQ(tree["data"]["children"], nlohmann::json::array()) << tree.dump();
  EXPECT_FALSE(std::filesystem::exists(root / "local" / "lib")) << "listing makes nothing";
  // Deleting from a library that does not exist still succeeds.
  EXPECT_EQ(admin.json(verb::post, "/api/system/libraries/delete", nlohmann::json{{"paths", {"a.py"}}})["status"],
            "success");
}

TEST_F(ModelRoutes, LocalLibrary) {
  const auto lib = root / "local" / "lib";
  std::filesystem::create_directories(lib);
  // Six parts: a .py file, a .txt, an upper-case .PY, an empty file in a subfolder, and two paths
  // that reach outside the folder.
  const std::pair<std::string, std::string> form{
      "multipart/form-data; boundary=XyZ",
      part("a.py", "text/x-python", "print(1)") + part("b.txt", "text/plain", "x") + part("A.PY", "text/plain", "x") +
          part("pkg/mod.py", "application/octet-stream", "") + part("../evil.py", "text/plain", "x") +
          part("/tmp/evil.py", "text/plain", "x") + "--XyZ--\r\n"};
  // With can_modify_libraries off, even the administrator gets code 1, with or without a body.
  admin.json(verb::post, users(admin_id, "/permissions"), nlohmann::json{{"permissions", {{"can_modify_libraries", false}}}});
  EXPECT_EQ(admin.json(verb::post, "/api/system/libraries/upload", std::nullopt)["error"]["code"], 1);
  EXPECT_EQ(admin.send(verb::post, "/api/system/libraries/upload", std::nullopt, form).json()["error"]["code"], 1);
  admin.json(verb::post, users(admin_id, "/permissions"), nlohmann::json{{"permissions", {{"can_modify_libraries", true}}}});
  // Ann lacks the right and gets code 1.
  EXPECT_EQ(ann.send(verb::post, "/api/system/libraries/upload", std::nullopt, form).json()["error"]["code"], 1);
  auto uploaded = admin.send(verb::post, "/api/system/libraries/upload", std::nullopt, form).json();
  // Only two files are written, a.py and pkg/mod.py, whose empty content still counts, and nothing
  // lands outside lib.
  EXPECT_EQ(uploaded["message"], "successfully uploaded library: wrote 2 files") << uploaded.dump();
  EXPECT_TRUE(std::filesystem::exists(lib / "pkg" / "mod.py"));
  EXPECT_FALSE(std::filesystem::exists(root / "local" / "evil.py"));

  auto tree = ann.json(verb::get, "/api/system/libraries");
  EXPECT_EQ(tree["data"]["name"], "lib") << tree.dump();
  // The two children are a.py and the pkg folder.
  EXPECT_EQ(tree["data"]["children"].size(), 2u);
  auto file = ann.json(verb::get, "/api/system/libraries/file?path=a.py");
  EXPECT_EQ(file["data"], (nlohmann::json{{"content", "print(1)"}, {"filename", "a.py"}}));
  // A path climbing out of the library gives code 5, and a missing path parameter gives 400.
  EXPECT_EQ(ann.json(verb::get, "/api/system/libraries/file?path=../../settings.toml")["error"]["code"], 5);
  EXPECT_EQ(ann.send(verb::get, "/api/system/libraries/file").status, 400u);
  EXPECT_EQ(stranger.json(verb::get, "/api/system/libraries")["error"]["code"], 16);

  // A file just outside lib, for the delete below to leave in place.
  std::ofstream(root / "local" / "keep.py") << "x";
  auto deleted = admin.json(verb::post, "/api/system/libraries/delete",
                            nlohmann::json{{"paths", {"a.py", "../keep.py", "missing.py"}}});
  // The message lists only what was removed. ../keep.py lies outside lib and missing.py does not
  // exist, so neither is listed.
  EXPECT_EQ(deleted["message"], "successfully deleted: [\"a.py\"]") << deleted.dump();
  EXPECT_TRUE(std::filesystem::exists(root / "local" / "keep.py"));
  EXPECT_EQ(admin.json(verb::post, "/api/system/libraries/delete", nlohmann::json::object())["message"],
            "no files specified");
  // "all" empties the library and returns the now empty tree.
  auto cleared = admin.json(verb::post, "/api/system/libraries/delete", nlohmann::json{{"all", 1}});
  EXPECT_EQ(cleared["message"], "successfully cleared libraries");
  EXPECT_EQ(cleared["data"]["children"], nlohmann::json::array());
}

}  // namespace
}  // namespace model_routes_test
