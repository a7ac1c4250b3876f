#pragma once
// A session's inbox of pushes: at most 16 waiting, offered without ever blocking the offering
// thread. The rooms actor offers from its own loop; the session takes them on its worker.
//
// A refused offer marks the inbox overflowed for good: a session that leaves that many pushes
// untaken is closed (the browser reconnects and joins again) instead of being left open with a
// frozen page.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kx_ws::session {

using PushText = std::shared_ptr<const std::string>;

inline constexpr std::size_t kInboxCapacity = 16;

class Inbox {
 public:
  // `wake` runs on the offering thread after each accepted offer and after the overflow; it
  // must only post to the session's own executor.
  explicit Inbox(std::function<void()> wake) : wake_(std::move(wake)) {}

  // False when the session has ended or kInboxCapacity pushes are still waiting.
  bool offer(PushText text);
  std::optional<PushText> take();
  bool overflowed() const;
  // After this every offer is refused.
  void close();

 private:
  mutable std::mutex mutex_;
  std::deque<PushText> pending_;
  bool closed_ = false;
  bool overflowed_ = false;
  std::function<void()> wake_;
};

using Recipient = std::shared_ptr<Inbox>;

}  // namespace kx_ws::session
