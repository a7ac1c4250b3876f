/*
 * Lends out connections to one file under one mutex. acquire reuses an idle connection, else opens
 * a new one while the count allows, else waits on a condition variable that each returned or
 * failed connection signals. The counters and the idle list live in Shared, held by the pool and
 * by every handle, so a handle can give its connection back after the Pool object is gone.
 */
#include "kx-core/kx-db/pool.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kx_db {

struct Pool::Shared {
  std::filesystem::path file;
  PoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable returned;
  std::vector<std::unique_ptr<Connection>> idle;
  // Counts connections lent out or idle, plus any being opened; acquire never lets it pass
  // max_connections.
  std::size_t opened = 0;
};

Result<std::filesystem::path> path_from_url(std::string_view url) {
  constexpr std::string_view prefix = "sqlite:///";
  if (!url.starts_with(prefix) || url.size() == prefix.size()) {
    return std::unexpected(
        Error{ErrorKind::Connection, "the connection string names no SQLite database file: " + std::string(url), 0});
  }
  return std::filesystem::path(std::string(url.substr(prefix.size())));
}

Result<Pool> Pool::open(const std::filesystem::path& file, const PoolOptions& options) {
  auto first = Connection::open(file, options.connection);
  if (!first) return std::unexpected(first.error());
  auto shared = std::make_shared<Shared>();
  shared->file = file;
  shared->options = options;
  // Zero would leave no room for the connection already opened, so it becomes one.
  if (shared->options.max_connections == 0) shared->options.max_connections = 1;
  shared->idle.push_back(std::make_unique<Connection>(std::move(*first)));
  shared->opened = 1;
  return Pool(std::move(shared));
}

Result<Pool> Pool::open_url(std::string_view url, const PoolOptions& options) {
  auto file = path_from_url(url);
  if (!file) return std::unexpected(file.error());
  return open(*file, options);
}

Result<PooledConnection> Pool::acquire() const {
  std::unique_lock lock(shared_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + shared_->options.acquire_timeout;
  while (true) {
    if (!shared_->idle.empty()) {
      // Takes the most recently returned connection.
      auto connection = std::move(shared_->idle.back());
      shared_->idle.pop_back();
      return PooledConnection(shared_, std::move(connection));
    }
    if (shared_->opened < shared_->options.max_connections) {
      // The slot is reserved before the lock is dropped, so concurrent callers cannot open past
      // the limit.
      ++shared_->opened;
      lock.unlock();  // opening touches the file; others may take and return meanwhile
      auto opened = Connection::open(shared_->file, shared_->options.connection);
      if (!opened) {
        std::lock_guard relock(shared_->mutex);
        --shared_->opened;
        // Freeing the reserved slot lets one waiter try to open a connection itself.
        shared_->returned.notify_one();
        return std::unexpected(opened.error());
      }
      return PooledConnection(shared_, std::make_unique<Connection>(std::move(*opened)));
    }
    // The deadline is fixed once, so wake-ups that find nothing do not extend the wait. A timeout
    // that still sees a free connection or room goes round the loop instead.
    if (shared_->returned.wait_until(lock, deadline) == std::cv_status::timeout && shared_->idle.empty() &&
        shared_->opened >= shared_->options.max_connections) {
      return std::unexpected(Error{ErrorKind::Connection, "timed out waiting for a free database connection", 0});
    }
  }
}

std::size_t Pool::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->opened;
}

std::size_t Pool::idle() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle.size();
}

PooledConnection::PooledConnection(std::shared_ptr<Pool::Shared> pool, std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)) {}

PooledConnection::~PooledConnection() {
  // A moved-from handle holds nothing and gives nothing back.
  if (!connection_ || !pool_) return;
  // The next borrower must not find itself inside someone else's transaction.
  if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
  std::lock_guard lock(pool_->mutex);
  pool_->idle.push_back(std::move(connection_));
  pool_->returned.notify_one();
}

}  // namespace kx_db
