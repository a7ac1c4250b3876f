#pragma once
// One user's session record: the layout-editor data of the user's setup and the time the setup
// last changed through an operation that stamps it.
//
// Lock rule: the session lock is a leaf. Nothing else is locked while it is held, it is held for
// one operation only, and never across a co_await; a caller that holds the guard of `read()`
// takes no other lock until it lets the guard go.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "kx-core/kx-app-lib/web/sandbox/sandbox.h"

namespace kx_app_lib::session {

struct SessionRecord {
  std::optional<web::sandbox::SandboxData> sandbox_data;
  std::optional<std::int64_t> session_timestamp;  // UTC milliseconds
  std::optional<bool> setup_loading;              // carried into the user-setup answer only
  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

// A shared handle: every copy reaches the same record.
class KxSession {
 public:
  class ReadGuard {
   public:
    const SessionRecord& operator*() const { return *record_; }
    const SessionRecord* operator->() const { return record_; }

   private:
    friend class KxSession;
    ReadGuard(std::shared_mutex& mutex, const SessionRecord& record) : lock_(mutex), record_(&record) {}
    std::shared_lock<std::shared_mutex> lock_;
    const SessionRecord* record_;
  };

  KxSession() : shared_(std::make_shared<Shared>()) {}

  // The record under the read lock, for reading several fields consistently.
  ReadGuard read() const { return {shared_->mutex, shared_->record}; }

  std::optional<web::sandbox::SandboxData> sandbox_data() const;
  void update_sandbox_data(web::sandbox::SandboxData data) const;
  std::optional<std::int64_t> session_timestamp() const;
  void set_session_timestamp(std::int64_t millis) const;

  friend bool operator==(const KxSession& a, const KxSession& b) { return a.shared_ == b.shared_; }

 private:
  struct Shared {
    mutable std::shared_mutex mutex;
    SessionRecord record;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kx_app_lib::session
