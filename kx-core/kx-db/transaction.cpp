/*
 * Runs a transaction through BEGIN, COMMIT and ROLLBACK statements on one connection. connection_
 * is set while the handle still owns an open transaction; commit and rollback clear it, and the
 * destructor rolls back only when it is set and the connection is still in a transaction.
 */
#include "kx-core/kx-db/transaction.h"

#include <utility>

namespace kx_db {

Result<Transaction> Transaction::begin(Connection& connection, TransactionMode mode) {
  // Deferred maps to a plain BEGIN; the other two modes take their lock at the start.
  const char* sql = mode == TransactionMode::Immediate   ? "BEGIN IMMEDIATE"
                    : mode == TransactionMode::Exclusive ? "BEGIN EXCLUSIVE"
                                                         : "BEGIN";
  if (auto begun = connection.execute(sql); !begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

// The moved-from handle is cleared so only one destructor can issue the rollback.
Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // The result is discarded because a destructor cannot report it.
  if (connection_ != nullptr && connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
}

Result<void> Transaction::commit() {
  if (connection_ == nullptr) return std::unexpected(custom_error("the transaction has already ended"));
  auto done = connection_->execute("COMMIT");
  if (!done) {
    // A failed COMMIT (busy) leaves the transaction open: the destructor or a retry ends it.
    return std::unexpected(done.error());
  }
  // Cleared only after success, so a failed COMMIT is still rolled back by the destructor.
  connection_ = nullptr;
  return {};
}

Result<void> Transaction::rollback() {
  if (connection_ == nullptr) return std::unexpected(custom_error("the transaction has already ended"));
  // Cleared before the ROLLBACK runs, so even a failed rollback is not tried again by the
  // destructor.
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection->in_transaction()) return {};  // SQLite already rolled it back after an error
  auto done = connection->execute("ROLLBACK");
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace kx_db
