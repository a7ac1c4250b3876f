/*
 * Reads and deletes the audit rows of log_event, each joined to its user's name. Listings bind
 * only their limit and offset to a statement built from a shared select, and the aged read takes
 * its age from the application settings. The CSV export and the deletion both take id lists,
 * remove duplicates, and run the ids as bound chunks inside one transaction. Every read goes
 * through detail::read_rows, which resolves the entity columns and "username" once per statement
 * before stepping.
 */
#include "kx-core/kx-app-lib/db/system/system_log.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>

#include <fmt/core.h>

#include "kx-core/kx-app-lib/csv/writer.h"
#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/paging/paging.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/row.h"
#include "kx-core/kx-db/transaction.h"
#include "kx-core/kx-json/date_time.h"

namespace kx_app_lib::db::system {

namespace {

using kx_entity::log_event::Column;
using Row = kx_entity::log_event::Model;

// Well below SQLite's limit on the parameters of one statement (999 in old builds).
constexpr std::size_t kIdsPerStatement = 500;

// Builds the placeholders for one chunk; in_list(3) gives "(?, ?, ?)". It is only called with
// counts from 1 to kIdsPerStatement.
std::string in_list(std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out + ")";
}

// Each id once, so rows in different chunks are never met twice.
std::vector<std::int32_t> distinct(std::vector<std::int32_t> ids) {
  // Sorting and then applying unique removes every repeat and returns the ids in ascending order;
  // for example, {5, 2, 5} becomes {2, 5}.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

template <class F>
kx_db::Result<void> for_each_chunk(const std::vector<std::int32_t>& ids, F&& f) {
  std::vector<kx_entity::Value> values;
  // 1,200 ids make three calls, of 500, 500 and 200 ids. An empty list makes no calls, and the
  // first call that fails ends the loop with its error.
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
    // The value list is reused from chunk to chunk and cleared first, so each call sees only its
    // own ids.
    values.clear();
    for (std::size_t i = 0; i < count; ++i) values.emplace_back(ids[start + i]);
    if (auto done = f(in_list(count), kx_db::Params(values)); !done) return done;
  }
  return {};
}

constexpr std::int32_t kDefaultPurgeDays = 30;

// now − days, or nothing when the age is negative or the cut-off falls before the clock's range.
std::optional<UtcTime> cut_off(UtcTime now, std::int32_t days) {
  if (days < 0) return std::nullopt;
  constexpr __int128 kNanosPerDay = 86'400'000'000'000;
  // Computed in 128 bits so that days × nanoseconds per day cannot overflow; 30 days is
  // 2,592,000,000,000,000 ns. Only the lower bound is checked, because a non-negative age never
  // moves the time forward.
  const __int128 at = static_cast<__int128>(now.time_since_epoch().count()) - days * kNanosPerDay;
  if (at < std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return UtcTime{std::chrono::nanoseconds{static_cast<std::int64_t>(at)}};
}

}  // namespace

Params parse_system_log_event_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query) {
  return web::pagination::make_pagination_params<Column>(query, [](const std::optional<std::string>& key) {
    // Only the exact key "event" sorts by event; any other key, or none, sorts by timestamp.
    return key && *key == "event" ? Column::Event : Column::Timestamp;
  });
}

namespace detail {

std::string select_with_username() {
  return "SELECT \"log_event\".\"id\", \"log_event\".\"kind\", \"log_event\".\"event\", \"log_event\".\"detail\", "
         "\"log_event\".\"timestamp\", \"log_event\".\"user_id\", \"user_alias\".\"username\" AS \"username\" "
         "FROM \"log_event\" LEFT JOIN \"user\" AS \"user_alias\" ON \"log_event\".\"user_id\" = \"user_alias\".\"id\"";
}

kx_db::Result<std::vector<SystemLogEvent>> read_rows(kx_db::Connection& db, std::string_view sql,
                                                     kx_db::Params params) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(bound.error());
  // The entity columns and the username column are resolved once, before the first step; a
  // statement missing any of them fails before any row is read.
  auto reader = kx_db::RowReader<Row>::resolve(*statement);
  if (!reader) return std::unexpected(reader.error());
  const auto username_column = statement->column_index("username");
  if (!username_column) return std::unexpected(kx_db::missing_column("username"));
  std::vector<SystemLogEvent> rows;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = reader->read(*statement);
    if (!row) return std::unexpected(row.error());
    // A user that is absent yields NULL here through the LEFT JOIN, and it is kept as an absent
    // username.
    auto username = kx_db::decode_text(*statement, *username_column);
    if (!username) return std::unexpected(kx_db::decode_error("username", username.error()));
    rows.push_back(SystemLogEvent{row->id, std::move(row->kind), std::move(row->event), std::move(row->detail),
                                  row->timestamp, row->user_id, std::move(*username)});
  }
  return rows;
}

}  // namespace detail

kx_db::Result<std::pair<std::vector<SystemLogEvent>, std::int32_t>> get_system_logs(const Params& params,
                                                                                  kx_db::Connection& db) {
  // The count covers every row of the log and does not depend on the page requested.
  auto count = paging::fetch_count(
      db, paging::count_statement({"SELECT count(*) AS _count", "FROM (SELECT log_event.id AS log_event_id",
                                   "FROM log_event) AS anon_1"}));
  if (!count) return std::unexpected(count.error());
  const std::string sql =
      detail::select_with_username() +
      paging::order_and_page_clause("log_event", kx_entity::log_event::name(params.sort_key), params.sort_order);
  std::vector<kx_entity::Value> values;
  // LIMIT and OFFSET are the only values bound in the page statement.
  paging::append_page_values(values, params.page, params.per_page);
  auto rows = detail::read_rows(db, sql, values);
  if (!rows) return std::unexpected(rows.error());
  return std::pair{std::move(*rows), *count};
}

kx_db::Result<std::pair<std::vector<SystemLogEvent>, std::int32_t>> get_aged_system_logs(
    kx_db::Connection& db, std::string_view registration_code, const UtcClock& clock) {
  auto settings = app_settings::get_or_create_app_settings(db, registration_code);
  if (!settings) return std::unexpected(settings.error());
  // A settings row without a purge age falls back to 30 days.
  const std::int32_t days = settings->log_file_purge_days.value_or(kDefaultPurgeDays);
  const std::optional<UtcTime> before = cut_off(timestamp(clock), days);
  // For example, days = −1 returns an empty list paired with −1, and no query is run.
  if (!before) return std::pair{std::vector<SystemLogEvent>{}, days};
  const std::vector<kx_entity::Value> values{kx_entity::Value(*before)};
  // The comparison is strict, so a row stamped exactly at the cut-off is left out.
  auto rows = detail::read_rows(db, detail::select_with_username() + " WHERE \"log_event\".\"timestamp\" < ?", values);
  if (!rows) return std::unexpected(rows.error());
  return std::pair{std::move(*rows), days};
}

void write_system_log_events_to_csv(std::string& out, std::vector<SystemLogEvent> rows) {
  if (rows.empty()) return;
  csv::append_record(out, {"timestamp", "event", "username", "detail"});
  for (SystemLogEvent& row : rows) {
    const CsvRowSystemLogEvent line{row.timestamp, std::move(row.event), std::move(row.username),
                                    std::move(row.detail)};
    // An absent timestamp or text field becomes an empty field, so every line has four fields.
    const std::string time = line.timestamp ? kx_json::format_date_time(*line.timestamp) : std::string{};
    csv::append_record(out, {time, line.event.value_or(""), line.username.value_or(""), line.detail.value_or("")});
  }
}

kx_db::Result<std::string> download_system_logs_to_csv(const std::vector<std::int32_t>& ids, kx_db::Connection& db) {
  // Duplicates are removed first, so an id listed twice yields one CSV line.
  const std::vector<std::int32_t> wanted = distinct(ids);
  // One read transaction, so the chunks see one state of the table.
  auto transaction = kx_db::Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  std::vector<SystemLogEvent> rows;
  // Rows are appended chunk by chunk over ascending id ranges. Within a chunk the statement has no
  // ORDER BY, so row order is whatever the database returns.
  auto read = for_each_chunk(wanted, [&](const std::string& list, kx_db::Params params) -> kx_db::Result<void> {
    std::string sql = detail::select_with_username();
    sql.append(" WHERE \"log_event\".\"id\" IN ").append(list);
    auto chunk = detail::read_rows(db, sql, params);
    if (!chunk) return std::unexpected(chunk.error());
    std::move(chunk->begin(), chunk->end(), std::back_inserter(rows));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // An empty id list still begins and commits the transaction, and it returns an empty string.
  if (auto done = transaction->commit(); !done) return std::unexpected(done.error());
  std::string out;
  write_system_log_events_to_csv(out, std::move(rows));
  return out;
}

kx_db::Result<std::int64_t> delete_log_events(const std::vector<std::int32_t>& ids, kx_db::Connection& db) {
  const std::vector<std::int32_t> wanted = distinct(ids);
  // Opened in Immediate mode, unlike the export's transaction, because every chunk here writes.
  auto transaction = kx_db::Transaction::begin(db, kx_db::TransactionMode::Immediate);
  if (!transaction) return std::unexpected(transaction.error());
  std::int64_t deleted = 0;
  auto done = for_each_chunk(wanted, [&](const std::string& list, kx_db::Params params) -> kx_db::Result<void> {
    auto changed = db.execute("DELETE FROM \"log_event\" WHERE \"id\" IN " + list, params);
    if (!changed) return std::unexpected(changed.error());
    // Each statement's change count is added up, so ids with no matching row add nothing; for
    // example, 3 ids of which 2 exist give 2.
    deleted += *changed;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return deleted;
}

}  // namespace kx_app_lib::db::system
