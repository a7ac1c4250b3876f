#pragma once
// A transaction on one connection; rolled back when the handle goes without a commit.
//
// Immediate takes the write lock at once: a read-then-write sequence that must not interleave
// with another connection's (a count compared and written, a name tested and inserted) starts
// this way, so the second caller waits instead of failing on the lock upgrade.

#include <cstdint>

#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"

namespace kx_db {

enum class TransactionMode : std::uint8_t { Deferred, Immediate, Exclusive };

class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, TransactionMode mode = TransactionMode::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();

  Connection& connection() const { return *connection_; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_ = nullptr;  // null once committed or rolled back
};

}  // namespace kx_db
