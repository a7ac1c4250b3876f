#pragma once
// A session's inbox of pushes: at most 16 waiting, offered without ever blocking the offering
// thread. The rooms actor offers from its own loop; the session takes them on its worker.
//
// A refused offer marks the inbox overflowed for good: a session that leaves that many pushes
// untaken is closed (the browser reconnects and joins again) instead of being left open with a
// frozen page.
//
// Waking the session is the offerer's part, and is owed only once per batch: an offer says whether
// it made the inbox need a wake (the first push since the session last found it empty, or the
// overflow); pushes offered before the session has drained ride on that same wake. So the pushes
// of one turn of the rooms actor (a room's live state and its recordables fall due together) cost
// the session one wake-up, and `wake_all` posts once per worker, not once per session.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace kx_ws::session {

using PushText = std::shared_ptr<const std::string>;

inline constexpr std::size_t kInboxCapacity = 16;

struct Offered {
  bool accepted = false;
  // The session must be woken (through `wake_all`) for this offer to be seen.
  bool wake = false;
};

class Inbox {
 public:
  // `ready` runs on `executor` (the session's worker) when pushes wait or the inbox overflowed.
  Inbox(boost::asio::any_io_executor executor, std::function<void()> ready)
      : executor_(std::move(executor)), ready_(std::move(ready)) {}

  // Refused when the session has ended or kInboxCapacity pushes are still waiting.
  Offered offer(PushText text);
  // None when nothing waits; the next offer then owes a wake again.
  std::optional<PushText> take();
  bool overflowed() const;
  // After this every offer is refused.
  void close();

  const boost::asio::any_io_executor& executor() const { return executor_; }
  // Runs on the session's executor only.
  void run_ready() const {
    if (ready_) ready_();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<PushText> pending_;
  bool closed_ = false;
  bool overflowed_ = false;
  bool wake_owed_ = false;  // a wake was asked for and the session has not yet found the inbox empty
  boost::asio::any_io_executor executor_;
  std::function<void()> ready_;
};

using Recipient = std::shared_ptr<Inbox>;

// Wakes every inbox given, with one post per distinct executor.
void wake_all(const std::vector<Recipient>& inboxes);

}  // namespace kx_ws::session
