#pragma once
// The three stored-model tables behind one face, so that each route is written once: their
// kind, name, list page, creation, change from a save or an upload, and the lookups the routes
// make. Every statement is parameterised; only these fixed table names enter SQL text.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/db/models/layout.h"
#include "kx-core/kx-app-lib/db/models/recipe.h"
#include "kx-core/kx-app-lib/db/models/setup.h"
#include "kx-core/kx-app-lib/db/models/stored_model.h"
#include "kx-core/kx-app-lib/web/users/models/models.h"
#include "kx-core/kx-db/query.h"

namespace kx_app_lib::routes::models {

using web::users::models::UserModel;

template <class M>
struct Table;

template <>
struct Table<kx_entity::setup::Model> {
  static constexpr UserModel kind = UserModel::Setups;
  static constexpr std::string_view name = "setup";
  using Small = kx_entity::setup::ModelSmall;
  static auto params(const auto& query) { return db::setup::parse_setup_query_params(query); }
  static auto page(std::int32_t user, const auto& params, kx_db::Connection& db) {
    return db::setup::get_user_setups(user, params, db);
  }
  static auto public_page(const auto& params, kx_db::Connection& db) {
    return db::setup::get_public_setups_from_db(params, db);
  }
  static auto create() { return db::setup::create(); }
  static void apply(const auto& source, kx_entity::setup::ActiveModel& changes) {
    db::setup::update_setup_model(source, changes);
  }
};

template <>
struct Table<kx_entity::layout::Model> {
  static constexpr UserModel kind = UserModel::Layouts;
  static constexpr std::string_view name = "layout";
  using Small = kx_entity::layout::ModelSmall;
  static auto params(const auto& query) { return db::layout::parse_layout_query_params(query); }
  static auto page(std::int32_t user, const auto& params, kx_db::Connection& db) {
    return db::layout::get_user_layouts(user, params, db);
  }
  static auto public_page(const auto& params, kx_db::Connection& db) {
    return db::layout::get_public_layouts_from_db(params, db);
  }
  static auto create() { return db::layout::create(); }
  static void apply(const auto& source, kx_entity::layout::ActiveModel& changes) {
    db::layout::update_layout_model(source, changes);
  }
};

template <>
struct Table<kx_entity::recipe::Model> {
  static constexpr UserModel kind = UserModel::Recipes;
  static constexpr std::string_view name = "recipe";
  using Small = kx_entity::setup::ModelSmall;
  static auto params(const auto& query) { return db::recipe::parse_recipe_query_params(query); }
  static auto page(std::int32_t user, const auto& params, kx_db::Connection& db) {
    return db::recipe::get_user_recipes(user, params, db);
  }
  static auto public_page(const auto& params, kx_db::Connection& db) {
    return db::recipe::get_public_recipes_from_db(params, db);
  }
  static auto create() { return db::recipe::create(); }
  static void apply(const auto& source, kx_entity::recipe::ActiveModel& changes) {
    db::recipe::update_recipe_model(source, changes);
  }
};

// The row of this owner with exactly this name; the first one when several carry it.
template <class M>
kx_db::Result<std::optional<M>> find_by_name(kx_db::Connection& db, const std::string& name, std::int32_t owner) {
  const std::string sql = "SELECT * FROM \"" + std::string(Table<M>::name) +
                          "\" WHERE \"name\" = ? AND \"user_id\" = ? ORDER BY \"id\" LIMIT 1";
  return kx_db::fetch_optional<M>(db, sql, {kx_entity::Value(std::string_view(name)), kx_entity::Value(owner)});
}

// The number of rows that are set in a numbered list, in slices SQLite's parameter limit takes.
inline constexpr std::size_t kIdSlice = 500;

inline std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// The rows with these ids, in the order the database gives them slice by slice.
template <class M>
kx_db::Result<std::vector<M>> find_by_ids(kx_db::Connection& db, const std::vector<std::int32_t>& ids) {
  std::vector<M> rows;
  for (std::size_t at = 0; at < ids.size(); at += kIdSlice) {
    const std::size_t n = std::min(kIdSlice, ids.size() - at);
    std::vector<kx_entity::Value> values;
    for (std::size_t i = 0; i < n; ++i) values.emplace_back(ids[at + i]);
    const std::string sql = "SELECT * FROM \"" + std::string(Table<M>::name) + "\" WHERE \"id\" IN (" +
                            placeholders(n) + ")";
    auto slice = kx_db::fetch_all<M>(db, sql, values);
    if (!slice) return std::unexpected(slice.error());
    for (auto& row : *slice) rows.push_back(std::move(row));
  }
  return rows;
}

// Deletes the owner's rows with these ids; rows of other owners are left alone. The number deleted.
template <class M>
kx_db::Result<std::int64_t> delete_owned(kx_db::Connection& db, const std::vector<std::int32_t>& ids,
                                         std::int32_t owner) {
  std::int64_t deleted = 0;
  for (std::size_t at = 0; at < ids.size(); at += kIdSlice) {
    const std::size_t n = std::min(kIdSlice, ids.size() - at);
    std::vector<kx_entity::Value> values{kx_entity::Value(owner)};
    for (std::size_t i = 0; i < n; ++i) values.emplace_back(ids[at + i]);
    const std::string sql = "DELETE FROM \"" + std::string(Table<M>::name) + "\" WHERE \"user_id\" = ? AND \"id\" IN (" +
                            placeholders(n) + ")";
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(values); !bound) return std::unexpected(bound.error());
    auto changed = statement->run();
    if (!changed) return std::unexpected(changed.error());
    deleted += *changed;
  }
  return deleted;
}

// Calls `f` with a default-made row of the kind's table; false for a kind with no table.
template <class F>
bool with_table(UserModel kind, F&& f) {
  switch (kind) {
    case UserModel::Setups: f(kx_entity::setup::Model{}); return true;
    case UserModel::Layouts: f(kx_entity::layout::Model{}); return true;
    case UserModel::Recipes: f(kx_entity::recipe::Model{}); return true;
    default: return false;
  }
}

}  // namespace kx_app_lib::routes::models
