/*
 * Brings the database file and its schema into being. A missing file gets its folders and an empty
 * file with restricted modes, then one connection runs every table, column and index statement.
 * Only a folder that cannot be made or a connection that cannot open ends in an error; each schema
 * step's outcome is only logged or dropped, so later steps still run.
 */
#include "kx-core/kx-db/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-entity/recordable.h"
#include "kx-core/kx-entity/schema.h"
#include "kx-core/kx-entity/tables.h"

namespace kx_db {

namespace {

// Each call clones the default logger under the name kx_db, taking its sinks and level at that
// moment.
std::shared_ptr<spdlog::logger> log() { return spdlog::default_logger()->clone("kx_db"); }

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0600;

// mkdir -p with the folder mode for every folder it creates; folders that exist are left as
// they are.
std::error_code create_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  // Walks up from the target until a path exists, collecting the missing ones; for a relative path
  // the walk ends when parent_path() turns empty. With only a existing, a/b/c collects a/b/c, then
  // a/b.
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return {errno, std::generic_category()};
    missing.push_back(p);
    // A root's parent is itself, so without this the loop would never end.
    if (p == p.parent_path()) break;
  }
  // Creates the outermost folder first, since mkdir makes only one level; EEXIST is accepted so a
  // folder made meanwhile is not a failure.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  return {};
}

std::error_code create_empty_file(const std::filesystem::path& file) {
  // The mode applies only when open creates the file, and the process umask can narrow it further.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return {errno, std::generic_category()};
  ::close(fd);
  return {};
}

}  // namespace

std::string to_string(const CreateError& error) {
  switch (error.kind) {
    case CreateError::Kind::FolderNotCreated: return "Cannot create the database folder: " + error.detail;
    case CreateError::Kind::ConnectionFailed: return "Unable to connect to database! " + error.detail;
  }
  return error.detail;
}

std::expected<void, CreateError> maybe_create_database(const common::system::SystemSettings& settings) {
  const std::filesystem::path file = settings.database_path();
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    log()->info("Database not found...creating empty file.");
    // A bare file name has an empty parent, which stat cannot take, so the working folder stands
    // in.
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (auto failed = create_folders(folder)) {
      return std::unexpected(CreateError{CreateError::Kind::FolderNotCreated,
                                         fmt::format("{}: {}", folder.string(), failed.message())});
    }
    // Here a failure is only logged, and the function returns success without trying to connect.
    if (auto failed = create_empty_file(file)) {
      log()->error("Error creating database: {}.", failed.message());
      return {};
    }
  }

  auto db = Connection::open(file);
  if (!db) return std::unexpected(CreateError{CreateError::Kind::ConnectionFailed, to_string(db.error())});
  create_tables(*db);
  return {};
}

void create_tables(Connection& db) {
  for (const kx_entity::TableDef* table : kx_entity::kTables) (void)create_table(db, *table);
  add_column_if_not_exists(db, kx_entity::app_settings::Entity.name, kx_entity::app_settings::kAddedColumn);
  for (const auto& index : kx_entity::recordable::kIndexes) {
    (void)create_index(db, index.name, kx_entity::recordable::name(index.column));
  }
}

Result<void> create_table(Connection& db, const kx_entity::TableDef& table) {
  auto done = db.execute(kx_entity::create_table_statement(table));
  if (!done) {
    log()->error("Error: {}", to_string(done.error()));
    return std::unexpected(done.error());
  }
  log()->info("Created or verified table: {}", table.name);
  return {};
}

void add_column_if_not_exists(Connection& db, std::string_view table, const kx_entity::ColumnDef& column) {
  (void)db.execute(kx_entity::add_column_statement(table, column));
}

Result<void> create_index(Connection& db, std::string_view index, std::string_view column) {
  const std::string_view table = kx_entity::recordable::Entity.name;
  auto done = db.execute(kx_entity::create_index_statement(index, table, column));
  if (!done) {
    log()->warn("Error creating index: {}", to_string(done.error()));
    return std::unexpected(done.error());
  }
  log()->info("Created index {} on table {}", index, table);
  return {};
}

}  // namespace kx_db
