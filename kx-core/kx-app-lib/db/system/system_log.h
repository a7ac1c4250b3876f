#pragma once
// The system log: every audit row with the name of the user it concerns, listed a page at a
// time, the rows older than the purge age, their CSV export and their deletion.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/web/pagination/pagination.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/log_event.h"

namespace kx_app_lib::db::system {

// One row of the listing: the log_event columns and the user's name (absent for system events
// and for users no longer there).
struct SystemLogEvent {
  std::int32_t id = 0;
  std::optional<std::uint8_t> kind;
  std::optional<std::string> event;
  std::optional<std::string> detail;
  std::optional<UtcTime> timestamp;
  std::optional<std::int32_t> user_id;
  std::optional<std::string> username;

  friend bool operator==(const SystemLogEvent&, const SystemLogEvent&) = default;
};

// One line of the CSV export.
struct CsvRowSystemLogEvent {
  std::optional<UtcTime> timestamp;
  std::optional<std::string> event;
  std::optional<std::string> username;
  std::optional<std::string> detail;
};

using Params = web::pagination::PaginationParams<kx_entity::log_event::Column>;

// Ordered by "event" when the query's sort_key is exactly "event", by "timestamp" otherwise.
Params parse_system_log_event_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query);

// One page, and the number of all rows of the log.
kx_db::Result<std::pair<std::vector<SystemLogEvent>, std::int32_t>> get_system_logs(const Params& params,
                                                                                  kx_db::Connection& db);

// Every row stamped strictly before now minus the purge age of the application settings (30 days
// when the row holds none), and that age. A negative age, or one whose cut-off falls outside the
// clock's range, selects nothing.
kx_db::Result<std::pair<std::vector<SystemLogEvent>, std::int32_t>> get_aged_system_logs(
    kx_db::Connection& db, std::string_view registration_code, const UtcClock& clock = UtcClock{});

// The CSV bytes of the rows with these ids: a header line, then one line per row, each ended by
// a line feed; nothing at all for no rows. Lists of any length are read in chunks within one
// transaction.
kx_db::Result<std::string> download_system_logs_to_csv(const std::vector<std::int32_t>& ids, kx_db::Connection& db);

// Appends the rows to `out` (header first, unless there are no rows).
void write_system_log_events_to_csv(std::string& out, std::vector<SystemLogEvent> rows);

// Deletes the rows with these ids (those that exist) in one transaction; the number deleted.
kx_db::Result<std::int64_t> delete_log_events(const std::vector<std::int32_t>& ids, kx_db::Connection& db);

namespace detail {

// The statements' shared part: every log_event column and "username" from the left-joined user.
std::string select_with_username();
// Reads every row of a statement made on select_with_username().
kx_db::Result<std::vector<SystemLogEvent>> read_rows(kx_db::Connection& db, std::string_view sql,
                                                     kx_db::Params params);

}  // namespace detail

}  // namespace kx_app_lib::db::system
