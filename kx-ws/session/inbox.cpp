#include "kx-ws/session/inbox.h"

namespace kx_ws::session {

bool Inbox::offer(PushText text) {
  bool accepted = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (pending_.size() >= kInboxCapacity) {
      overflowed_ = true;
      closed_ = true;
    } else {
      pending_.push_back(std::move(text));
      accepted = true;
    }
  }
  if (wake_) wake_();
  return accepted;
}

std::optional<PushText> Inbox::take() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  auto text = std::move(pending_.front());
  pending_.pop_front();
  return text;
}

bool Inbox::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

void Inbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

}  // namespace kx_ws::session
