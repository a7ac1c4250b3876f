#pragma once
// The accounts registry: what the route guard and the WebSocket service need to know of each
// account (role, lock, permission flags, when the password last changed), kept in memory, and the
// one place where a change of those is announced.
//
// The database stays the store. An account's entry is read from it on first use and then kept;
// every change of role, lock, permissions or password goes through state/accounts/changes.h,
// which writes the database, refreshes the entry and publishes the change. A write that went
// round that file would leave the entry stale until the process restarts, so nothing else writes
// those columns.
//
// Thread safety: every member may be called from any thread. Subscribers are called on the
// thread that publishes, with no lock held; they must only hand the change on (post it to their
// own executor), never block.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/state/accounts/reset_requests.h"
#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-entity/user_permissions.h"

namespace kx_db {
class Connection;
}

namespace kx_app_lib::state::accounts {

// How long a login lasts at most, whatever the browser does with the cookie. Long enough for an
// experiment that runs over a working week with the browser left open, short enough that a copied
// cookie stops working on its own.
inline constexpr std::chrono::hours kSessionMaxAge{24 * 7};

// What the guard decides on.
struct GuardData {
  std::int32_t id = 0;
  std::optional<std::uint8_t> role;
  bool locked = false;
  std::optional<db::UtcTime> password_changed;
  // The stored row; an account without one holds no flag.
  kx_entity::user_permissions::Model permissions;

  friend bool operator==(const GuardData&, const GuardData&) = default;
};

// One account's change, as published.
struct AccountChange {
  std::int32_t user_id = 0;
  bool role = false;
  bool lock = false;
  bool password = false;
  bool permissions = false;
  bool removed = false;

  // A change after which what a session was allowed no longer holds.
  bool ends_sessions() const { return role || lock || password || removed; }
  bool any() const { return role || lock || password || permissions || removed; }
};

using ChangeHandler = std::function<void(const AccountChange&)>;

class Accounts;

// Keeps a handler subscribed while it lives.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<Accounts> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

 private:
  void release();
  std::weak_ptr<Accounts> registry_;
  std::uint64_t id_ = 0;
};

class Accounts : public std::enable_shared_from_this<Accounts> {
 public:
  explicit Accounts(std::chrono::nanoseconds session_max_age = kSessionMaxAge) : session_max_age_(session_max_age) {}

  std::chrono::nanoseconds session_max_age() const { return session_max_age_.load(); }
  // Tests shorten it; the hub keeps the default.
  void set_session_max_age(std::chrono::nanoseconds age) { session_max_age_.store(age); }

  // ---- the guard data ----

  // The account's entry, read from the database when it is not held yet; none when the account
  // does not exist (that is not remembered: an account created later is found then).
  error::Result<std::optional<GuardData>> guard_data(std::int32_t id, kx_db::Connection& db);
  // The entry as held, without reading the database.
  std::optional<GuardData> cached(std::int32_t id) const;

  // Called by the change functions after the database was written: the entry takes the stored
  // rows' values (when it is held) and the change is published.
  void apply_user_row(const kx_entity::user::Model& row, const AccountChange& change);
  void apply_permissions_row(const kx_entity::user_permissions::Model& row);
  // Drops the entry, so it is read again on next use; publishes the change when there is one.
  void forget(std::int32_t id, const AccountChange& change = {});

  // ---- account changes ----

  Subscription subscribe(ChangeHandler handler);
  void publish(const AccountChange& change);

  // ---- password-reset requests filed without a session ----

  ResetRequests& reset_requests() { return reset_requests_; }

 private:
  friend class Subscription;
  void unsubscribe(std::uint64_t id);

  std::atomic<std::chrono::nanoseconds> session_max_age_;

  mutable std::shared_mutex entries_mutex_;
  std::unordered_map<std::int32_t, GuardData> entries_;
  // Counts the changes: an entry read from the database while a change was written is not kept,
  // since it may hold the values from before the change.
  std::uint64_t changes_ = 0;

  std::mutex subscribers_mutex_;
  std::map<std::uint64_t, std::shared_ptr<const ChangeHandler>> subscribers_;
  std::uint64_t next_subscriber_ = 1;

  ResetRequests reset_requests_;
};

// The guard data of a stored user row and its permissions row.
GuardData guard_data_from(const kx_entity::user::Model& user,
                          const std::optional<kx_entity::user_permissions::Model>& permissions);

// Read straight from the database, without any registry: none when the account does not exist.
error::Result<std::optional<GuardData>> read_guard_data(std::int32_t id, kx_db::Connection& db);

}  // namespace kx_app_lib::state::accounts
