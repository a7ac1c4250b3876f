#pragma once
// Fixtures of the data-function tests: a clock the test moves, cheap password hashes, users.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::testing {

using namespace std::chrono_literals;
using kx_app_lib::db::UtcClock;
using kx_app_lib::db::UtcTime;

inline const UtcTime kEpoch = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h;

// A clock standing at a time the test sets; copies share it.
class TestClock {
 public:
  TestClock() : now_(std::make_shared<UtcTime>(kEpoch)) {}
  UtcClock clock() const {
    auto now = now_;
    return UtcClock([now] { return *now; });
  }
  void set(UtcTime t) { *now_ = t; }
  void advance(std::chrono::nanoseconds d) { *now_ += d; }
  UtcTime now() const { return *now_; }

 private:
  std::shared_ptr<UtcTime> now_;
};

// A hash text the checker accepts, made with one PBKDF2 round so tests stay fast.
inline std::string cheap_hash(const std::string& password) {
  return "pbkdf2:sha256:1$salt$" + kx_util::password::hash_pbkdf2_sha256(password, "salt", 1).value();
}

// Inserts a user row directly.
inline kx_entity::user::Model insert_user(kx_db::Connection& db, const std::string& name, std::uint8_t role = 1,
                                          const std::string& password = "secret") {
  kx_entity::user::ActiveModel user;
  user.set(&kx_entity::user::Model::username, name);
  user.set(&kx_entity::user::Model::password_hash, cheap_hash(password));
  user.set(&kx_entity::user::Model::role, role);
  user.set(&kx_entity::user::Model::failed_login_count, 0);
  user.set(&kx_entity::user::Model::locked, false);
  auto stored = kx_db::insert(db, user);
  if (!stored) throw std::runtime_error(kx_db::to_string(stored.error()));
  return *stored;
}

inline std::int64_t count_rows(kx_db::Connection& db, const std::string& sql) {
  return kx_db::fetch_integer(db, sql).value_or(-1);
}

// The response code of an application error, if it is one.
inline std::optional<error::ResponseCode> code_of(const error::Error& e) {
  if (const auto* code = std::get_if<error::ResponseCode>(&e.value())) return *code;
  return std::nullopt;
}

inline std::optional<kx_db::Error> db_error_of(const error::Error& e) {
  if (const auto* db = std::get_if<kx_db::Error>(&e.value())) return *db;
  return std::nullopt;
}

}  // namespace kx_app_lib::testing
