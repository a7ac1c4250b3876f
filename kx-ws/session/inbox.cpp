/*
 * A bounded, mutex-guarded queue of push texts between the main loop and a session: the main loop
 * offers texts and the session takes them on its own executor. The wake_owed_ flag makes only the
 * first offer after take() found the queue empty ask for a wake-up. wake_all groups inboxes by
 * executor and posts one call per executor, which runs each inbox's run_ready in turn.
 */
#include "kx-ws/session/inbox.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <boost/asio/post.hpp>

namespace kx_ws::session {

Offered Inbox::offer(PushText text) {
  std::lock_guard lock(mutex_);
  if (closed_) return {};
  // At capacity the inbox closes for good and marks the overflow. The wake it reports lets the
  // session see the overflow and close its socket.
  if (pending_.size() >= kInboxCapacity) {
    overflowed_ = true;
    closed_ = true;
    wake_owed_ = true;
    return {false, true};
  }
  pending_.push_back(std::move(text));
  // For example, offer A asks for a wake and offer B does not; once take() finds the queue empty
  // it clears the flag, and the next offer asks again.
  const bool wake = !wake_owed_;
  wake_owed_ = true;
  return {true, wake};
}

std::optional<PushText> Inbox::take() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) {
    wake_owed_ = false;
    return std::nullopt;
  }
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

void wake_all(const std::vector<Recipient>& inboxes) {
  std::vector<std::pair<boost::asio::any_io_executor, std::vector<Recipient>>> by_executor;
  for (const auto& inbox : inboxes) {
    auto found = std::find_if(by_executor.begin(), by_executor.end(),
                              [&](const auto& group) { return group.first == inbox->executor(); });
    if (found == by_executor.end()) {
      by_executor.emplace_back(inbox->executor(), std::vector<Recipient>{});
      found = std::prev(by_executor.end());
    }
    found->second.push_back(inbox);
  }
  for (auto& [executor, group] : by_executor) {
    boost::asio::post(executor, [group = std::move(group)] {
      for (const auto& inbox : group) inbox->run_ready();
    });
  }
}

}  // namespace kx_ws::session
