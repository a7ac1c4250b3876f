/*
 * Wraps an SQLite database handle with a cache of prepared statements keyed by their SQL text, and
 * with a store of generated SQL texts. prepare hands out a Statement that borrows a cached SQLite
 * statement and marks its slot in use. The Statement's destructor resets it, clears its bindings
 * and frees the slot, so a later prepare of the same text reuses it. Failures come back as Result
 * values: query errors for statements whose first word reads, execution errors for the rest, and
 * connection errors from open. Statements hold raw pointers into the connection's cache, so the
 * connection must outlive them.
 */
#include "kx-core/kx-db/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_map>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "kx-core/kx-db/sqlite_error.h"

namespace kx_db {

namespace detail {

// in_use is true while a Statement borrows this slot. make_room only drops slots that are not in
// use, so a borrower's pointers stay valid. reads keeps the is_read result so reuse does not
// compute it again.
struct StatementSlot {
  std::unique_ptr<SQLite::Statement> statement;
  bool in_use = false;
  bool reads = false;
};

}  // namespace detail

namespace {

// Statements that only read report their failures as query errors.
bool is_read(std::string_view sql) {
  // Skips leading whitespace and upper-cases the leading letters. "  select 1" gives SELECT and
  // counts as a read, while "INSERT … RETURNING" does not. Text starting with a comment or a
  // parenthesis gives an empty word and counts as a write.
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
    ++i;
  }
  return word == "SELECT" || word == "WITH" || word == "VALUES" || word == "EXPLAIN";
}

}  // namespace

// ---- Statement ---------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, SQLite::Statement* statement, detail::StatementSlot* slot,
                     std::unique_ptr<SQLite::Statement> owned, bool reads)
    : db_(db), statement_(statement), slot_(slot), owned_(std::move(owned)), reads_(reads) {}

// The moved-from object's pointers become null, so its destructor returns at once and does not
// free the slot a second time.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)),
      owned_(std::move(other.owned_)),
      reads_(other.reads_) {}

Statement::~Statement() {
  if (statement_ == nullptr) return;
  // The reset leaves the statement ready to run from the start for its next borrower.
  statement_->tryReset();
  try {
    statement_->clearBindings();
  } catch (const SQLite::Exception&) {
    // Clearing never fails for a prepared statement; nothing to report from a destructor.
  }
  // A private statement has no slot; owned_ deletes it after this body, once the reset has already
  // run.
  if (slot_ != nullptr) slot_->in_use = false;
}

Error Statement::failure() const {
  return error_from_connection(db_, reads_ ? ErrorKind::Query : ErrorKind::Execution);
}

// An empty optional binds NULL, a bool binds 1 or 0, a Time binds its stored text, and JsonText
// binds its text. Every other held type is cast to std::int64_t.
Result<void> Statement::bind(int index, const kx_entity::Value& value) {
  try {
    std::visit(
        [&](const auto& held) {
          using T = typename std::decay_t<decltype(held)>::value_type;
          if (!held) {
            statement_->bind(index);
          } else if constexpr (std::is_same_v<T, std::string>) {
            statement_->bind(index, *held);
          } else if constexpr (std::is_same_v<T, bool>) {
            statement_->bind(index, *held ? 1 : 0);
          } else if constexpr (std::is_same_v<T, kx_entity::Time>) {
            statement_->bind(index, kx_entity::stored_time_text(*held));
          } else if constexpr (std::is_same_v<T, kx_entity::JsonText>) {
            statement_->bind(index, held->text);
          } else {
            statement_->bind(index, static_cast<std::int64_t>(*held));
          }
        },
        value.data());
  } catch (const SQLite::Exception& e) {
    return std::unexpected(error_from_exception(e, reads_ ? ErrorKind::Query : ErrorKind::Execution));
  }
  return {};
}

Result<void> Statement::bind_all(Params params) {
  // SQLite numbers parameters from 1. Binding stops at the first failure, leaving later parameters
  // unbound.
  int index = 1;
  for (const kx_entity::Value& value : params.values()) {
    if (auto ok = bind(index++, value); !ok) return ok;
  }
  return {};
}

// True while a row is available, false once the statement is done. Any other code becomes an error
// read from the connection's last error.
Result<bool> Statement::step() {
  const int rc = statement_->tryExecuteStep();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failure());
}

// Steps through to the end, discarding rows. sqlite3_changes64 counts the rows changed by the
// connection's most recent INSERT, UPDATE or DELETE, so a SELECT returns whatever an earlier write
// left there.
Result<std::int64_t> Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

int Statement::column_count() const { return statement_->getColumnCount(); }

// An out-of-range index gives an empty view instead of throwing. The column readers below fall
// back the same way, to Null, 0 or empty.
std::string_view Statement::column_name(int index) const {
  try {
    return statement_->getColumnName(index);
  } catch (const SQLite::Exception&) {
    return {};
  }
}

std::optional<int> Statement::column_index(std::string_view name) const {
  const int count = column_count();
  for (int i = 0; i < count; ++i) {
    if (column_name(i) == name) return i;
  }
  return std::nullopt;
}

StoredType Statement::column_type(int index) const {
  try {
    switch (statement_->getColumn(index).getType()) {
      case SQLITE_INTEGER: return StoredType::Integer;
      case SQLITE_FLOAT: return StoredType::Float;
      case SQLITE_TEXT: return StoredType::Text;
      case SQLITE_BLOB: return StoredType::Blob;
      default: return StoredType::Null;
    }
  } catch (const SQLite::Exception&) {
    return StoredType::Null;
  }
}

std::int64_t Statement::column_int64(int index) const {
  try {
    return statement_->getColumn(index).getInt64();
  } catch (const SQLite::Exception&) {
    return 0;
  }
}

double Statement::column_double(int index) const {
  try {
    return statement_->getColumn(index).getDouble();
  } catch (const SQLite::Exception&) {
    return 0;
  }
}

// The view points into SQLite's own buffer and stays valid only until the next step, reset or
// finalisation. The length comes from getBytes, so embedded zero bytes are kept; NULL gives an
// empty view.
std::string_view Statement::column_text(int index) const {
  try {
    const SQLite::Column column = statement_->getColumn(index);
    const char* text = column.getText(nullptr);
    if (text == nullptr) return {};
    return std::string_view(text, static_cast<std::size_t>(column.getBytes()));
  } catch (const SQLite::Exception&) {
    return {};
  }
}

std::string_view Statement::sql() const { return statement_->getQuery(); }

// ---- Connection --------------------------------------------------------------------------------

struct Connection::Impl {
  Impl(std::filesystem::path path, SQLite::Database database, ConnectionOptions opts)
      : file(std::move(path)), db(std::move(database)), options(opts) {}

  // Drops the cached statements that are not in use once the cache is full.
  void make_room() {
    // Nothing is dropped until the cache reaches capacity; then every unused slot goes at once. If
    // all slots are in use, the cache grows past capacity.
    if (cache.size() < options.statement_cache_capacity) return;
    std::erase_if(cache, [](const auto& entry) { return !entry.second->in_use; });
  }

  // Finds a cached statement by a string_view of its text, without copying the text.
  struct TextHash {
    using is_transparent = void;
    // Together with std::equal_to<>, this transparent hash lets cache.find take a string_view
    // without building a std::string.
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  std::filesystem::path file;
  SQLite::Database db;
  ConnectionOptions options;
  std::unordered_map<std::string, std::unique_ptr<detail::StatementSlot>, TextHash, std::equal_to<>> cache;

  struct GeneratedKey {
    const void* table;
    std::uint64_t variant;
    bool operator==(const GeneratedKey&) const = default;
  };
  struct GeneratedHash {
    std::size_t operator()(const GeneratedKey& key) const noexcept {
      return std::hash<const void*>{}(key.table) ^ (std::hash<std::uint64_t>{}(key.variant) * 0x9e3779b97f4a7c15ULL);
    }
  };
  // A few texts per table: bounded by the tables and the slot combinations callers use.
  std::unordered_map<GeneratedKey, std::string, GeneratedHash> generated;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() {
  // Statements must go before the database handle they were prepared on.
  if (impl_) impl_->cache.clear();
}

Result<Connection> Connection::open(const std::filesystem::path& file, const ConnectionOptions& options) {
  // SQLite's no-mutex mode: the connection must not be used from several threads at the same time.
  int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX;
  if (options.create_if_missing) flags |= SQLite::OPEN_CREATE;
  try {
    SQLite::Database db(file, flags, static_cast<int>(options.busy_timeout.count()));
    // Set through the C interface: it reads nothing from the file, so a file that is no
    // database still opens and each statement reports that on its own.
    int enabled = 0;
    // Foreign key enforcement is turned on; opening fails if the setting does not read back as 1.
    if (const int rc = sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
        rc != SQLITE_OK || enabled != 1) {
      return std::unexpected(error_from_connection(db.getHandle(), ErrorKind::Connection));
    }
    return Connection(std::make_unique<Impl>(file, std::move(db), options));
  } catch (const SQLite::Exception& e) {
    return std::unexpected(error_from_exception(e, ErrorKind::Connection));
  }
}

// Returns null when nothing is stored for this key. The pointer stays valid until
// remember_generated_sql clears the store or overwrites this entry.
const std::string* Connection::generated_sql(const void* table, std::uint64_t variant) const {
  auto found = impl_->generated.find(Impl::GeneratedKey{table, variant});
  return found == impl_->generated.end() ? nullptr : &found->second;
}

const std::string& Connection::remember_generated_sql(const void* table, std::uint64_t variant, std::string sql) {
  // Once the store reaches four times the statement cache capacity, it is dropped whole. With a
  // capacity of 16, the 65th text finds 64 entries, clears them, and is stored alone.
  if (impl_->generated.size() >= 4 * impl_->options.statement_cache_capacity) impl_->generated.clear();
  return impl_->generated.insert_or_assign(Impl::GeneratedKey{table, variant}, std::move(sql)).first->second;
}

// A free cached statement is borrowed. A busy cached one leads to a private, uncached copy.
// Otherwise the text is prepared, room is made, and it is cached already marked in use.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3* handle = impl_->db.getHandle();
  auto found = impl_->cache.find(sql);
  if (found != impl_->cache.end() && !found->second->in_use) {
    found->second->in_use = true;
    return Statement(handle, found->second->statement.get(), found->second.get(), nullptr, found->second->reads);
  }
  const bool reads = is_read(sql);
  try {
    auto prepared = std::make_unique<SQLite::Statement>(impl_->db, std::string(sql));
    if (found != impl_->cache.end()) {
      // The cached one is busy (a statement run inside another's loop): use a private one.
      SQLite::Statement* raw = prepared.get();
      return Statement(handle, raw, nullptr, std::move(prepared), reads);
    }
    impl_->make_room();
    auto slot = std::make_unique<detail::StatementSlot>();
    slot->statement = std::move(prepared);
    slot->in_use = true;
    slot->reads = reads;
    detail::StatementSlot* raw = slot.get();
    // The slot is owned through a unique_ptr, so raw stays valid however the map rehashes.
    impl_->cache.emplace(std::string(sql), std::move(slot));
    return Statement(handle, raw->statement.get(), raw, nullptr, reads);
  } catch (const SQLite::Exception& e) {
    return std::unexpected(error_from_exception(e, reads ? ErrorKind::Query : ErrorKind::Execution));
  }
}

// Returns the changed-row count from run; the statement goes back to the cache when it leaves this
// scope.
Result<std::int64_t> Connection::execute(std::string_view sql, Params params) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(bound.error());
  return statement->run();
}

// Runs text that may hold several statements, without parameters and outside the cache. Its
// failures always count as execution errors, even for reads.
Result<void> Connection::execute_script(std::string_view sql) {
  try {
    impl_->db.exec(std::string(sql));
  } catch (const SQLite::Exception& e) {
    return std::unexpected(error_from_exception(e, ErrorKind::Execution));
  }
  return {};
}

// Connection-wide: the rowid of the most recent successful insert on this connection, whichever
// statement made it.
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db.getHandle()); }

// Autocommit is off only while a transaction begun on this connection is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db.getHandle()) == 0; }

const std::filesystem::path& Connection::file() const { return impl_->file; }

}  // namespace kx_db
