/*
 * Checks maybe_create_database, which is given settings pointing at a folder. On a first start it
 * makes a "local" folder and an "app.db" file with owner-only write modes, then creates or
 * verifies each stored table and creates each index, logging one line per step. Later starts and
 * files left by earlier runs are checked against the expected schema, including a settings column
 * added to old tables. A folder that cannot be made or a database that cannot be opened stops the
 * start-up with an error value; a file that cannot be created, or failing tables and indexes, are
 * only logged.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-db/create.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-entity/tests/expected_schema.h"

namespace create_test {
namespace {

namespace fs = std::filesystem;
using kx_db::testing::LogCapture;
using kx_db::testing::settings_at;
using kx_db::testing::TempDir;
using kx_entity::test_schema::kStoredIndexes;
using kx_entity::test_schema::kStoredTables;

// One entry of sqlite_schema.
struct SchemaRow {
  std::string type, name, sql;
};

// Reads every schema entry in rowid order, so tables and indexes can be compared by position with
// the expected lists.
std::vector<SchemaRow> stored_schema(const fs::path& file) {
  auto db = kx_db::Connection::open(file);
  EXPECT_TRUE(db.has_value());
  std::vector<SchemaRow> rows;
  auto statement = db->prepare("SELECT \"type\", \"name\", \"sql\" FROM sqlite_schema ORDER BY \"rowid\"");
  EXPECT_TRUE(statement.has_value());
  while (statement->step().value_or(false)) {
    rows.push_back({std::string(statement->column_text(0)), std::string(statement->column_text(1)),
                    std::string(statement->column_text(2))});
  }
  return rows;
}

// The "not found" line comes only when the file was missing, then one line per table and one per
// index, each index line naming table recordable.
std::vector<std::string> expected_first_start_lines(bool file_missing) {
  std::vector<std::string> lines;
  if (file_missing) lines.push_back("Database not found...creating empty file.");
  for (const auto& table : kStoredTables) lines.push_back("Created or verified table: " + std::string(table.name));
  for (const auto& [name, sql] : kStoredIndexes) lines.push_back("Created index " + std::string(name) + " on table recordable");
  return lines;
}

// Masks off the file type bits, keeping the permission and special bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(DatabaseCreation, FirstStartCreatesTheFolderTheFileTheTablesAndTheIndexes) {
  TempDir dir;
  LogCapture log;
  ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());

  EXPECT_EQ(log.texts(), expected_first_start_lines(true));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.target, "kx_db");
    EXPECT_EQ(line.level, spdlog::level::info);
  }
  // 0750 lets only the owner write to the folder and the group read and enter it; 0600 gives the
  // file to the owner alone.
  EXPECT_EQ(mode_of(dir.path() / "local"), 0750u);
  EXPECT_EQ(mode_of(dir.path() / "local" / "app.db"), 0600u);

  const auto schema = stored_schema(dir.path() / "local" / "app.db");
  ASSERT_EQ(schema.size(), kStoredTables.size() + kStoredIndexes.size());
  for (std::size_t i = 0; i < kStoredTables.size(); ++i) {
    EXPECT_EQ(schema[i].type, "table");
    EXPECT_EQ(schema[i].name, kStoredTables[i].name);
    // stored_sql is the exact text SQLite keeps for the table, compared character by character.
    EXPECT_EQ(schema[i].sql, kStoredTables[i].stored_sql());
  }
  for (std::size_t i = 0; i < kStoredIndexes.size(); ++i) {
    const auto& row = schema[kStoredTables.size() + i];
    EXPECT_EQ(row.type, "index");
    EXPECT_EQ(row.name, kStoredIndexes[i].first);
    EXPECT_EQ(row.sql, kStoredIndexes[i].second);
  }
}

TEST(DatabaseCreation, SecondStartVerifiesTheTablesAndWarnsAboutTheIndexes) {
  TempDir dir;
  ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());
  const auto before = stored_schema(dir.path() / "local" / "app.db");

  LogCapture log;
  ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), kStoredTables.size() + kStoredIndexes.size());
  for (std::size_t i = 0; i < kStoredTables.size(); ++i) {
    EXPECT_EQ(lines[i].text, "Created or verified table: " + std::string(kStoredTables[i].name));
  }
  for (std::size_t i = kStoredTables.size(); i < lines.size(); ++i) {
    // Indexes are created again on a second start and fail with "already exists"; these failures
    // are only warnings, the run still succeeds and the stored schema stays unchanged.
    EXPECT_EQ(lines[i].level, spdlog::level::warn);
    EXPECT_TRUE(lines[i].text.starts_with("Error creating index: ")) << lines[i].text;
    EXPECT_NE(lines[i].text.find("already exists"), std::string::npos) << lines[i].text;
  }
  const auto after = stored_schema(dir.path() / "local" / "app.db");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].sql, before[i].sql);
}

// Databases left by earlier builds or earlier failures.
TEST(DatabaseCreation, ExistingFilesOfEarlierStarts) {
  struct Case {
    const char* name;
    const char* script;  // run on the file before the start; empty: a zero-length file
  };
  for (const Case& c : {
           // An empty file exists, so no "not found" line is logged, and SQLite treats it as an
           // empty database.
           Case{"zero-length file", ""},
           Case{"settings table without the migration column",
                "CREATE TABLE \"app_settings\" ( \"id\" integer NOT NULL PRIMARY KEY, \"registration_code\" text );"
                "INSERT INTO \"app_settings\" VALUES (1, 'abc'), (2, NULL);"},
           Case{"user table with other columns", "CREATE TABLE \"user\" ( \"id\" integer PRIMARY KEY, \"nick\" text );"},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "local" / "app.db";
    fs::create_directories(file.parent_path());
    // The file is made before the start in every case, so the expected log never has the "not
    // found" line.
    std::ofstream(file).close();
    // An empty script stands for the zero-length case and opens no connection.
    if (*c.script != '\0') {
      auto db = kx_db::Connection::open(file);
      ASSERT_TRUE(db.has_value());
      ASSERT_TRUE(db->execute_script(c.script).has_value());
    }

    LogCapture log;
    ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), kStoredTables.size() + kStoredIndexes.size());
    EXPECT_EQ(texts, expected_first_start_lines(false));

    auto db = kx_db::Connection::open(file);
    ASSERT_TRUE(db.has_value());
    // The added column must be nullable text with no default, whichever case its SQL type was
    // written in.
    auto column = db->prepare(
        "SELECT \"type\", \"notnull\", \"dflt_value\" IS NULL FROM pragma_table_info('app_settings') WHERE \"name\" = "
        "'time_sync_address'");
    ASSERT_TRUE(column.has_value());
    ASSERT_EQ(column->step(), true);
    EXPECT_TRUE(column->column_text(0) == "text" || column->column_text(0) == "TEXT") << column->column_text(0);
    EXPECT_EQ(column->column_int64(1), 0);
    EXPECT_EQ(column->column_int64(2), 1);
  }
}

TEST(DatabaseCreation, AnAddedColumnIsNullInExistingRowsAndAForeignUserTableIsKept) {
  TempDir dir;
  const fs::path file = dir.path() / "local" / "app.db";
  fs::create_directories(file.parent_path());
  {
    // create_if_missing is needed because the file does not exist yet, and a plain open of a
    // missing file fails.
    kx_db::ConnectionOptions create;
    create.create_if_missing = true;
    auto db = kx_db::Connection::open(file, create);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->execute_script("CREATE TABLE \"app_settings\" ( \"id\" integer NOT NULL PRIMARY KEY, \"x\" text );"
                                   "INSERT INTO \"app_settings\" VALUES (1, 'a');"
                                   "CREATE TABLE \"user\" ( \"id\" integer PRIMARY KEY, \"nick\" text );")
                    .has_value());
  }
  ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());
  auto db = kx_db::Connection::open(file);
  ASSERT_TRUE(db.has_value());
  // The one existing row gets NULL in the added column.
  EXPECT_EQ(kx_db::fetch_integer(*db, "SELECT count(*) FROM \"app_settings\" WHERE \"time_sync_address\" IS NULL"), 1);
  auto settings_sql = db->prepare("SELECT \"sql\" FROM sqlite_schema WHERE \"name\" = 'app_settings'");
  ASSERT_TRUE(settings_sql.has_value());
  ASSERT_EQ(settings_sql->step(), true);
  // SQLite writes the added column into the stored statement in its own way.
  EXPECT_EQ(settings_sql->column_text(0),
            "CREATE TABLE \"app_settings\" ( \"id\" integer NOT NULL PRIMARY KEY, \"x\" text , \"time_sync_address\" text)");
  auto user_sql = db->prepare("SELECT \"sql\" FROM sqlite_schema WHERE \"name\" = 'user'");
  ASSERT_TRUE(user_sql.has_value());
  ASSERT_EQ(user_sql->step(), true);
  // The user table of another shape keeps its own definition.
  EXPECT_EQ(user_sql->column_text(0), "CREATE TABLE \"user\" ( \"id\" integer PRIMARY KEY, \"nick\" text )");
}

TEST(DatabaseCreation, AFileThatIsNoDatabaseIsReportedTableByTable) {
  TempDir dir;
  const fs::path file = dir.path() / "local" / "app.db";
  fs::create_directories(file.parent_path());
  // 4096 bytes of 'x' make a file that exists but is not a SQLite database.
  std::ofstream(file) << std::string(4096, 'x');

  LogCapture log;
  // The start still succeeds: each table step is logged as an error and each index step as a
  // failed index, all with the same message.
  ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), kStoredTables.size() + kStoredIndexes.size());
  for (std::size_t i = 0; i < kStoredTables.size(); ++i) {
    EXPECT_EQ(lines[i].level, spdlog::level::err);
    EXPECT_EQ(lines[i].text, "Error: Execution Error: file is not a database");
  }
  for (std::size_t i = kStoredTables.size(); i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, "Error creating index: Execution Error: file is not a database");
  }
}

TEST(DatabaseCreation, AFolderThatCannotBeCreatedStopsTheStartUp) {
  TempDir dir;
  // A plain file named "local" stands where the folder must be created.
  std::ofstream(dir.path() / "local") << "a file where the folder should be";
  LogCapture log;
  auto created = kx_db::maybe_create_database(settings_at(dir.path()));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, kx_db::CreateError::Kind::FolderNotCreated);
  EXPECT_TRUE(kx_db::to_string(created.error()).starts_with("Cannot create the database folder: "));
  // The "not found" line is logged before the folder creation fails, and nothing follows it.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Database not found...creating empty file."});
}

TEST(DatabaseCreation, AFileThatCannotBeCreatedIsLoggedAndTheStartUpGoesOn) {
  TempDir dir;
  fs::create_directories(dir.path() / "local");
  // A link into a folder that does not exist: the file is missing, and creating it fails even
  // for root, whom permissions would not stop.
  fs::create_symlink(dir.path() / "nowhere" / "app.db", dir.path() / "local" / "app.db");
  LogCapture log;
  ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Database not found...creating empty file.");
  EXPECT_EQ(lines[1].level, spdlog::level::err);
  // The system message is logged with a trailing period.
  EXPECT_EQ(lines[1].text, "Error creating database: No such file or directory.");
  // Creating the file makes none of the missing folders along the link's target.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(DatabaseCreation, AnUnwritableFolderIsLoggedAndTheStartUpGoesOn) {
  // Root passes permission checks, so this case would not fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root; the link case above covers it";
  TempDir dir;
  fs::create_directories(dir.path() / "local");
  // Read and exec without write: the folder can be entered and listed, but no file can be made in
  // it.
  fs::permissions(dir.path() / "local", fs::perms::owner_read | fs::perms::owner_exec);
  LogCapture log;
  ASSERT_TRUE(kx_db::maybe_create_database(settings_at(dir.path())).has_value());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Database not found...creating empty file.",
                                                   "Error creating database: Permission denied."}));
}

TEST(DatabaseCreation, ADatabaseThatCannotBeOpenedStopsTheStartUp) {
  TempDir dir;
  // Opening a folder as the database fails, which stops the start-up with ConnectionFailed.
  fs::create_directories(dir.path() / "local" / "app.db");  // a folder where the file should be
  auto created = kx_db::maybe_create_database(settings_at(dir.path()));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, kx_db::CreateError::Kind::ConnectionFailed);
  EXPECT_TRUE(kx_db::to_string(created.error()).starts_with("Unable to connect to database! Connection Error: "))
      << kx_db::to_string(created.error());
}

}  // namespace
}  // namespace create_test
