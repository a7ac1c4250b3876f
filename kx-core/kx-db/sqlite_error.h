#pragma once
// Turning SQLite's failures into the layer's error (used inside the layer only).

#include "kx-core/kx-db/error.h"

struct sqlite3;
namespace SQLite {
class Exception;
}  // namespace SQLite

namespace kx_db {

// The connection's last failure: its message and extended result code.
Error error_from_connection(sqlite3* db, ErrorKind kind);
Error error_from_exception(const SQLite::Exception& exception, ErrorKind kind);

}  // namespace kx_db
