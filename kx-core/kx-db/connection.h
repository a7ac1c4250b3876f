#pragma once
// One SQLite connection with its cache of prepared statements.
//
// Every connection enforces foreign keys and waits up to its busy time-out for a lock held by
// another connection; journal mode, page size and synchronous mode stay SQLite's defaults. A
// connection is used by one thread at a time (the pool hands it out); its statements must not
// outlive it.
//
//   auto statement = connection.prepare("SELECT \"id\" FROM \"user\" WHERE \"username\" = ?");
//   statement->bind_all({kx_entity::Value("admin")});
//   while (auto row = statement->step()) { if (!*row) break; ... statement->column_int64(0) ... }

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/value.h"

struct sqlite3;
namespace SQLite {
class Statement;
}  // namespace SQLite

namespace kx_db {

namespace detail {
struct StatementSlot;
}  // namespace detail

struct ConnectionOptions {
  // How long a statement waits for a lock another connection holds before it fails as busy.
  std::chrono::milliseconds busy_timeout{5000};
  // Create the file when it does not exist; start-up creates it itself, so by default a missing
  // file is an error.
  bool create_if_missing = false;
  // Prepared statements kept per connection; statements not in use are dropped beyond this.
  std::size_t statement_cache_capacity = 128;
};

// The statement parameters, bound in order to the "?" placeholders. Built from a braced list,
// a span or a vector; the values must live until the call that takes them returns.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<kx_entity::Value> values) : values_(values.begin(), values.size()) {}  // NOLINT
  Params(std::span<const kx_entity::Value> values) : values_(values) {}                              // NOLINT
  Params(const std::vector<kx_entity::Value>& values) : values_(values) {}                           // NOLINT
  std::span<const kx_entity::Value> values() const { return values_; }

 private:
  std::span<const kx_entity::Value> values_;
};

// SQLite's storage class of a value in a result row.
enum class StoredType : std::uint8_t { Integer, Float, Text, Blob, Null };

class Connection;

// A prepared statement borrowed from its connection's cache; returned (reset, bindings cleared)
// when the handle is destroyed.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds parameter `index` (1-based).
  Result<void> bind(int index, const kx_entity::Value& value);
  Result<void> bind_all(Params params);

  // Runs to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs to completion, ignoring rows; the number of rows changed.
  Result<std::int64_t> run();

  int column_count() const;
  std::string_view column_name(int index) const;
  // The index of the result column of that name, if there is one.
  std::optional<int> column_index(std::string_view name) const;

  // The current row's values.
  StoredType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string_view column_text(int index) const;

  std::string_view sql() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, SQLite::Statement* statement, detail::StatementSlot* slot,
            std::unique_ptr<SQLite::Statement> owned, bool reads);
  Error failure() const;

  sqlite3* db_ = nullptr;
  SQLite::Statement* statement_ = nullptr;
  detail::StatementSlot* slot_ = nullptr;     // the cache entry it came from, if any
  std::unique_ptr<SQLite::Statement> owned_;  // a statement outside the cache
  bool reads_ = false;                        // failures are query errors rather than execution errors
};

class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& file, const ConnectionOptions& options = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // A prepared statement for `sql` (one statement), from the cache when it is there and free.
  Result<Statement> prepare(std::string_view sql);

  // A statement whose text the layer makes from a table description: found again by (table,
  // variant) without making the text again.
  template <class Make>
  Result<Statement> prepare_generated(const void* table, std::uint64_t variant, Make&& make) {
    if (const std::string* sql = generated_sql(table, variant)) return prepare(*sql);
    return prepare(remember_generated_sql(table, variant, make()));
  }

  // Runs one statement with its parameters to completion; the number of rows changed.
  Result<std::int64_t> execute(std::string_view sql, Params params = {});

  // Runs a text of several statements without parameters (schema scripts in tests).
  Result<void> execute_script(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  const std::filesystem::path& file() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  const std::string* generated_sql(const void* table, std::uint64_t variant) const;
  const std::string& remember_generated_sql(const void* table, std::uint64_t variant, std::string sql);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx_db
