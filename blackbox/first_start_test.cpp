// Journey 1: a first start on an empty root. The hub makes its database, creates the reserved
// accounts with the password of its installation settings, and the administrator logs in.

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"

namespace blackbox::first_start_test {
namespace {

namespace fs = std::filesystem;

nlohmann::json login(HttpClient& client, const std::string& username, const std::string& password) {
  return client.post("/api/auth/login", {{"username", username}, {"password", password}}).json();
}

TEST(FirstStart, MakesItsDatabaseAndReservedAccountsAndTheAdministratorLogsIn) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();

  // The path is built from hub.root(), the fresh temporary root this Hub runs in, so each test
  // checks a database of its own first start.
  const fs::path database = hub.root() / "local" / "app.db";
  ASSERT_TRUE(fs::is_regular_file(database)) << hub.log();
  std::ifstream in(database, std::ios::binary);
  // The file must begin with SQLite's 16-byte header, which ends in a NUL, so the expected string
  // is built with an explicit length of 16; without it the literal would stop at the NUL and
  // compare only 15 characters. A file shorter than 16 bytes leaves trailing zeros in `header`,
  // and the comparison fails.
  std::string header(16, '\0');
  in.read(header.data(), 16);
  EXPECT_EQ(header, std::string("SQLite format 3\0", 16));
  // The accounts' hashes live there: nobody but the hub's own user and group may read it.
  for (const fs::path& made : {database.parent_path(), database}) {
    // Masking with others_all keeps only the read, write and execute bits of other users, so the
    // check passes whatever the owner and group bits are.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::others_all, fs::perms::none) << made;
  }

  HttpClient stranger(hub.ports().http);
  const auto refused = stranger.post("/api/auth/login", {{"username", "admin"}, {"password", "not-the-password"}});
  EXPECT_EQ(refused.json()["data"]["login"], false) << refused.body;
  // `stranger` never logged in, so it sends no cookie.
  EXPECT_EQ(stranger.get("/api/users").json()["error"]["code"], 16) << "an anonymous caller is not logged in";

  HttpClient admin(hub.ports().http);
  // This is the password the Hub wrote into settings.toml; the login also stores the session
  // cookie in `admin`, so later requests on it act as the administrator.
  const auto admin_login = login(admin, "admin", kReservedUsersPassword);
  EXPECT_EQ(admin_login["data"]["login"], true) << admin_login.dump();
  EXPECT_EQ(admin_login["data"]["is_admin"], true) << admin_login.dump();
  // Both reserved accounts must appear on one page; holds() searches at any depth, so the list's
  // layout does not matter.
  const auto users = admin.get("/api/users?per_page=50");
  ASSERT_EQ(users.status, 200U) << users.body;
  EXPECT_TRUE(holds(users.json(), "username", "admin")) << users.body;
  EXPECT_TRUE(holds(users.json(), "username", "guest")) << users.body;

  HttpClient guest(hub.ports().http);
  // Each account uses its own client, so the session cookies never mix.
  const auto guest_login = login(guest, "guest", kReservedUsersPassword);
  EXPECT_EQ(guest_login["data"]["login"], true) << guest_login.dump();
  EXPECT_EQ(guest_login["data"]["is_admin"], false) << guest_login.dump();
  EXPECT_EQ(guest.get("/api/users").json()["error"]["code"], 1) << "a standard user is refused the users' list";

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::first_start_test
