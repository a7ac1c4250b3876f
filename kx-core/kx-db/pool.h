#pragma once
// A small thread-safe pool of connections to one database file. Each server (HTTP, WebSocket,
// background worker) opens its own; a caller borrows one connection for one piece of work and
// the handle gives it back.
//
//   auto pool = kx_db::Pool::open_url(settings.database_url());
//   auto db = pool->acquire();                 // waits for a free connection
//   if (!db) return std::unexpected(db.error());
//   auto row = get_or_create_app_settings(**db, code);

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"

namespace kx_db {

struct PoolOptions {
  std::size_t max_connections = 8;
  // How long acquire() waits for a connection another caller holds.
  std::chrono::milliseconds acquire_timeout{30000};
  ConnectionOptions connection;
};

// The database file a connection string names: "sqlite:///" followed by the path, as the
// settings build it. Any other string is a connection error.
Result<std::filesystem::path> path_from_url(std::string_view url);

class PooledConnection;

class Pool {
 public:
  // Opens one connection at once, so a file that cannot be opened is reported here.
  static Result<Pool> open(const std::filesystem::path& file, const PoolOptions& options = {});
  static Result<Pool> open_url(std::string_view url, const PoolOptions& options = {});

  // A free connection, opening a new one while fewer than max_connections exist; waits up to
  // acquire_timeout otherwise.
  Result<PooledConnection> acquire() const;

  // Connections opened so far, and of those the ones not lent out.
  std::size_t size() const;
  std::size_t idle() const;

  struct Shared;

 private:
  explicit Pool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// A connection borrowed from a pool; back to the pool when destroyed (a transaction left open
// is rolled back first). It keeps the pool alive.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool::Shared> pool, std::unique_ptr<Connection> connection);
  std::shared_ptr<Pool::Shared> pool_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kx_db
