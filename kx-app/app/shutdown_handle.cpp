/*
 * Every method locks the shared slot's mutex, so registering, stopping and querying from different
 * threads are serialised; shutdown calls the stop function while holding the lock.
 */
#include "kx-app/app/shutdown_handle.h"

namespace app {

void ServerShutdownHandle::register_stop(Stop stop) const {
  std::lock_guard lock(slot_->mutex);
  slot_->stop = std::move(stop);
}

void ServerShutdownHandle::shutdown() const {
  std::lock_guard lock(slot_->mutex);
  if (slot_->stop) (*slot_->stop)();
}

bool ServerShutdownHandle::registered() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->stop.has_value();
}

}  // namespace app
