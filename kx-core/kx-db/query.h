#pragma once
// Typed reads and the change-set writes.
//
//   auto rows = kx_db::fetch_all<log_event::Model>(db, "SELECT * FROM \"log_event\" WHERE \"user_id\" = ?", {7});
//   auto row = kx_db::find_by_id<setup::Model>(db, 3);                 // std::optional<Model>
//   auto stored = kx_db::insert(db, change_set);                       // the row as stored
//   auto updated = kx_db::update(db, change_set);                      // only the set slots
//
// Every value is a bound parameter; statements come from the connection's cache.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-db/row.h"
#include "kx-core/kx-db/statements.h"
#include "kx-core/kx-entity/active_model.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/value.h"

namespace kx_db {

// Every row of the query's result as a record; `prefix` goes before each field's column name.
template <kx_entity::BoundRecord M>
Result<std::vector<M>> fetch_all(Connection& db, std::string_view sql, Params params = {},
                                 std::string_view prefix = {}) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(bound.error());
  auto reader = RowReader<M>::resolve(*statement, prefix);
  if (!reader) return std::unexpected(reader.error());
  std::vector<M> rows;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = reader->read(*statement);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The first row of the result, if any.
template <kx_entity::BoundRecord M>
Result<std::optional<M>> fetch_optional(Connection& db, std::string_view sql, Params params = {},
                                        std::string_view prefix = {}) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(bound.error());
  auto reader = RowReader<M>::resolve(*statement, prefix);
  if (!reader) return std::unexpected(reader.error());
  auto more = statement->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<M>{};
  auto row = reader->read(*statement);
  if (!row) return std::unexpected(row.error());
  return std::optional<M>{std::move(*row)};
}

// The first row of the result; RecordNotFound when there is none.
template <kx_entity::BoundRecord M>
Result<M> fetch_one(Connection& db, std::string_view sql, Params params = {}, std::string_view prefix = {}) {
  auto row = fetch_optional<M>(db, sql, params, prefix);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(record_not_found("no row was found"));
  return std::move(**row);
}

// The first column of the first row as an integer (a count); RecordNotFound without a row.
Result<std::int64_t> fetch_integer(Connection& db, std::string_view sql, Params params = {});

namespace detail {

// Which generated statement of a table: its kind, its options and the columns it writes.
enum class Generated : std::uint64_t { SelectById = 1, Insert = 2, Update = 3, DeleteById = 4 };
constexpr std::uint64_t variant(Generated kind, std::uint64_t columns = 0, OnConflict conflict = OnConflict::Fail,
                                bool returning = false) {
  return static_cast<std::uint64_t>(kind) << 40 | static_cast<std::uint64_t>(conflict) << 36 |
         static_cast<std::uint64_t>(returning) << 35 | columns;
}

// Reads the one row a generated statement gives back, then runs it to its end.
template <kx_entity::RowRecord M>
Result<std::optional<M>> read_single(Statement& statement) {
  const auto reader = RowReader<M>::in_table_order();
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<M>{};
  auto stored = reader.read(statement);
  if (!stored) return std::unexpected(stored.error());
  if (auto done = statement.step(); !done) return std::unexpected(done.error());
  return std::optional<M>{std::move(*stored)};
}

}  // namespace detail

template <kx_entity::RowRecord M>
Result<std::optional<M>> find_by_id(Connection& db, std::int32_t id) {
  const kx_entity::TableDef& table = kx_entity::Binding<M>::table;
  auto statement = db.prepare_generated(&table, detail::variant(detail::Generated::SelectById),
                                        [&] { return select_by_id_statement(table); });
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, kx_entity::Value(id)); !bound) return std::unexpected(bound.error());
  return detail::read_single<M>(*statement);
}

template <kx_entity::RowRecord M>
Result<std::int64_t> delete_by_id(Connection& db, std::int32_t id) {
  const kx_entity::TableDef& table = kx_entity::Binding<M>::table;
  auto statement = db.prepare_generated(&table, detail::variant(detail::Generated::DeleteById),
                                        [&] { return delete_by_id_statement(table); });
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, kx_entity::Value(id)); !bound) return std::unexpected(bound.error());
  return statement->run();
}

namespace detail {

// The slots an insert writes (set or unchanged) or an update writes (set), with their values.
template <kx_entity::RowRecord M>
struct Written {
  std::array<std::size_t, kx_entity::field_count<M>> columns{};
  std::array<kx_entity::Value, kx_entity::field_count<M> + 1> values{};  // + the id of an update
  std::size_t count = 0;
  std::uint64_t mask = 0;  // bit i: column i is written
};

template <kx_entity::RowRecord M>
Written<M> written(const kx_entity::ActiveModel<M>& changes, bool set_only) {
  Written<M> out;
  for (std::size_t i = 0; i < kx_entity::field_count<M>; ++i) {
    const auto column = static_cast<typename kx_entity::ActiveModel<M>::Column>(i);
    const kx_entity::SlotState state = changes.state(column);
    if (state == kx_entity::SlotState::NotSet || (set_only && state != kx_entity::SlotState::Set)) continue;
    out.columns[out.count] = i;
    out.values[out.count] = *changes.get(column);
    out.mask |= std::uint64_t{1} << i;
    ++out.count;
  }
  return out;
}

template <kx_entity::RowRecord M>
Result<Statement> prepared_insert(Connection& db, const Written<M>& w, OnConflict conflict, bool returning) {
  const kx_entity::TableDef& table = kx_entity::Binding<M>::table;
  auto statement = db.prepare_generated(&table, variant(Generated::Insert, w.mask, conflict, returning), [&] {
    return insert_statement(table, std::span<const std::size_t>(w.columns.data(), w.count), conflict, returning);
  });
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(std::span<const kx_entity::Value>(w.values.data(), w.count)); !bound) {
    return std::unexpected(bound.error());
  }
  return statement;
}

}  // namespace detail

// Inserts every set or unchanged slot (an `id` not set is chosen by the database) and returns
// the row as stored.
template <kx_entity::RowRecord M>
Result<M> insert(Connection& db, const kx_entity::ActiveModel<M>& changes) {
  const auto w = detail::written(changes, false);
  auto statement = detail::prepared_insert(db, w, OnConflict::Fail, true);
  if (!statement) return std::unexpected(statement.error());
  auto stored = detail::read_single<M>(*statement);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(record_not_found("the inserted row was not returned"));
  return std::move(**stored);
}

// As insert, returning only the new row's id (nothing is read back).
template <kx_entity::RowRecord M>
Result<std::int64_t> insert_id(Connection& db, const kx_entity::ActiveModel<M>& changes) {
  const auto w = detail::written(changes, false);
  auto statement = detail::prepared_insert(db, w, OnConflict::Fail, false);
  if (!statement) return std::unexpected(statement.error());
  if (auto done = statement->run(); !done) return std::unexpected(done.error());
  return db.last_insert_rowid();
}

// Inserts unless a row with the same key exists; true when a row was inserted.
template <kx_entity::RowRecord M>
Result<bool> insert_or_ignore(Connection& db, const kx_entity::ActiveModel<M>& changes) {
  const auto w = detail::written(changes, false);
  auto statement = detail::prepared_insert(db, w, OnConflict::Ignore, false);
  if (!statement) return std::unexpected(statement.error());
  auto changed = statement->run();
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// Writes the set slots to the row whose id the change set holds and returns the row as stored
// afterwards; with nothing set, the row is only read. RecordNotFound when no such row exists.
template <kx_entity::RowRecord M>
Result<M> update(Connection& db, const kx_entity::ActiveModel<M>& changes) {
  const std::int32_t id = changes.values().id;
  auto w = detail::written(changes, true);
  if (w.count == 0) {
    auto row = find_by_id<M>(db, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(record_not_found("no row to update was found"));
    return std::move(**row);
  }
  w.values[w.count] = kx_entity::Value(id);
  const kx_entity::TableDef& table = kx_entity::Binding<M>::table;
  auto statement = db.prepare_generated(&table, detail::variant(detail::Generated::Update, w.mask), [&] {
    return update_statement(table, std::span<const std::size_t>(w.columns.data(), w.count));
  });
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(std::span<const kx_entity::Value>(w.values.data(), w.count + 1)); !bound) {
    return std::unexpected(bound.error());
  }
  auto stored = detail::read_single<M>(*statement);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(record_not_found("no row to update was found"));
  return std::move(**stored);
}

}  // namespace kx_db
