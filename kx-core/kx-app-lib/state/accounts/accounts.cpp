/*
 * Keeps an in-memory map of each account's guard data, filled lazily from the database by
 * guard_data and patched by apply_user_row, apply_permissions_row and forget. Each of those three
 * raises a change counter under the exclusive lock and then publishes to subscribers outside it. A
 * read that overlapped a change is returned but not stored, because the counter it saw before
 * reading no longer matches. Subscribers are shared handlers kept in a map under an increasing id,
 * and a Subscription removes its id on destruction through a weak pointer, so it may outlive the
 * registry.
 */
#include "kx-core/kx-app-lib/state/accounts/accounts.h"

#include <vector>

#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-db/query.h"

namespace kx_app_lib::state::accounts {

// Id 0 marks an empty Subscription; the moved-from one is zeroed so its destructor unsubscribes
// nothing.
Subscription::Subscription(Subscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // This subscription's own handler is released before the other's is taken over, so assigning
    // over a live Subscription leaves no handler registered with no owner.
    release();
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Subscription::~Subscription() { release(); }

void Subscription::release() {
  if (id_ == 0) return;
  // When the registry is already destroyed the lock yields null and there is nothing to remove.
  if (auto registry = registry_.lock()) registry->unsubscribe(id_);
  id_ = 0;
}

GuardData guard_data_from(const kx_entity::user::Model& user,
                          const std::optional<kx_entity::user_permissions::Model>& permissions) {
  GuardData data;
  data.id = user.id;
  data.role = user.role;
  data.locked = user.locked.value_or(false);
  data.password_changed = user.password_last_updated;
  if (permissions) data.permissions = *permissions;
  return data;
}

error::Result<std::optional<GuardData>> read_guard_data(std::int32_t id, kx_db::Connection& db) {
  auto user = db::user::get_user_by_id_from_db(id, db);
  if (!user) return std::unexpected(user.error());
  // An unknown account is an empty optional, not an error, and the permissions table is not
  // queried for it.
  if (!*user) return std::optional<GuardData>{};
  // Read, never created: looking at an account changes nothing.
  auto permissions = kx_db::fetch_optional<kx_entity::user_permissions::Model>(
      db, "SELECT * FROM \"user_permissions\" WHERE \"user_id\" = ? LIMIT 1", {id});
  if (!permissions) return std::unexpected(permissions.error());
  return std::optional<GuardData>{guard_data_from(**user, *permissions)};
}

// Example: the miss sees changes_ at 5, and an apply_permissions_row during the read makes it 6;
// the possibly stale row goes back to this caller but is not kept, and the next call reads again.
error::Result<std::optional<GuardData>> Accounts::guard_data(std::int32_t id, kx_db::Connection& db) {
  std::uint64_t seen = 0;
  {
    std::shared_lock lock(entries_mutex_);
    if (auto found = entries_.find(id); found != entries_.end()) return std::optional<GuardData>{found->second};
    seen = changes_;
  }
  auto read = read_guard_data(id, db);
  // Errors and unknown accounts pass through without touching the map.
  if (!read || !*read) return read;
  std::unique_lock lock(entries_mutex_);
  // insert_or_assign rather than insert: another caller may have stored the same id meanwhile, and
  // this fresher read replaces it.
  if (changes_ == seen) entries_.insert_or_assign(id, **read);
  return read;
}

std::optional<GuardData> Accounts::cached(std::int32_t id) const {
  std::shared_lock lock(entries_mutex_);
  if (auto found = entries_.find(id); found != entries_.end()) return found->second;
  return std::nullopt;
}

void Accounts::apply_user_row(const kx_entity::user::Model& row, const AccountChange& change) {
  {
    std::unique_lock lock(entries_mutex_);
    // The counter rises even when no entry is held, so a read still in flight for this account is
    // not kept.
    ++changes_;
    if (auto found = entries_.find(row.id); found != entries_.end()) {
      found->second.role = row.role;
      found->second.locked = row.locked.value_or(false);
      found->second.password_changed = row.password_last_updated;
    }
  }
  // The change is published after entries_mutex_ is released, so handlers run with no lock held;
  // an empty change is not published.
  if (change.any()) publish(change);
}

void Accounts::apply_permissions_row(const kx_entity::user_permissions::Model& row) {
  // A permissions row with no user id belongs to no account: nothing changes and nothing is
  // published.
  if (!row.user_id) return;
  {
    std::unique_lock lock(entries_mutex_);
    ++changes_;
    if (auto found = entries_.find(*row.user_id); found != entries_.end()) found->second.permissions = row;
  }
  AccountChange change;
  change.user_id = *row.user_id;
  change.permissions = true;
  publish(change);
}

void Accounts::forget(std::int32_t id, const AccountChange& change) {
  {
    std::unique_lock lock(entries_mutex_);
    ++changes_;
    // Erasing an id that is not held does nothing, but the counter still rises.
    entries_.erase(id);
  }
  if (change.any()) publish(change);
}

Subscription Accounts::subscribe(ChangeHandler handler) {
  std::lock_guard lock(subscribers_mutex_);
  // Ids start at 1 and only grow, so 0 stays free to mean an empty Subscription.
  const auto id = next_subscriber_++;
  subscribers_.emplace(id, std::make_shared<const ChangeHandler>(std::move(handler)));
  // weak_from_this is empty unless this Accounts is owned by a shared_ptr, and then the
  // Subscription never unsubscribes.
  return Subscription(weak_from_this(), id);
}

void Accounts::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(subscribers_mutex_);
  subscribers_.erase(id);
}

void Accounts::publish(const AccountChange& change) {
  // Handlers are copied under the lock and called after it, so a handler may subscribe or drop a
  // Subscription without deadlock, and a handler removed meanwhile is still kept alive by its
  // copy.
  std::vector<std::shared_ptr<const ChangeHandler>> handlers;
  {
    std::lock_guard lock(subscribers_mutex_);
    handlers.reserve(subscribers_.size());
    for (const auto& [id, handler] : subscribers_) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) (*handler)(change);
}

}  // namespace kx_app_lib::state::accounts
