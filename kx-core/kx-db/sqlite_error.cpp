/*
 * Builds the layer's Error from a SQLite connection's last failure or from a SQLiteCpp exception,
 * keeping the message and the extended result code.
 */
#include "kx-core/kx-db/sqlite_error.h"

#include <sqlite3.h>

#include <SQLiteCpp/Exception.h>

namespace kx_db {

Error error_from_connection(sqlite3* db, ErrorKind kind) {
  if (db == nullptr) return Error{kind, "no database connection", SQLITE_MISUSE};
  return Error{kind, sqlite3_errmsg(db), sqlite3_extended_errcode(db)};
}

Error error_from_exception(const SQLite::Exception& exception, ErrorKind kind) {
  const int code = exception.getExtendedErrorCode();
  // A negative code is stored as 0.
  return Error{kind, exception.what(), code < 0 ? 0 : code};
}

}  // namespace kx_db
