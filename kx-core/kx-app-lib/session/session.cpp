/*
 * Reads of the shared session record take the shared lock and writes take the exclusive one, each
 * covering a single field.
 */
#include "kx-core/kx-app-lib/session/session.h"

#include <mutex>
#include <utility>

namespace kx_app_lib::session {

std::optional<web::sandbox::SandboxData> KxSession::sandbox_data() const {
  std::shared_lock lock(shared_->mutex);
  return shared_->record.sandbox_data;
}

void KxSession::update_sandbox_data(web::sandbox::SandboxData data) const {
  // The old value is swapped out under the lock so that its destruction runs after the lock is
  // dropped, which limits the hold to the swap.
  std::optional<web::sandbox::SandboxData> previous;
  {
    std::unique_lock lock(shared_->mutex);
    previous = std::exchange(shared_->record.sandbox_data, std::move(data));
  }
  // `previous` is released here, after the lock.
}

std::optional<std::int64_t> KxSession::session_timestamp() const {
  std::shared_lock lock(shared_->mutex);
  return shared_->record.session_timestamp;
}

void KxSession::set_session_timestamp(std::int64_t millis) const {
  std::unique_lock lock(shared_->mutex);
  shared_->record.session_timestamp = millis;
}

}  // namespace kx_app_lib::session
