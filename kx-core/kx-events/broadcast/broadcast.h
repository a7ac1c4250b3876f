#pragma once

// A bounded multi-producer, multi-consumer broadcast channel.
//
// Every receiver sees each value sent after it subscribed, in one total order shared by all
// receivers. The channel keeps the last `capacity` values in a ring; a receiver that falls further
// behind skips ahead to the oldest value still held and is told how many it missed (values it
// already took from the ring, a few at a time, are its own and are not missed). Senders never
// wait for receivers. Each value is stored once and handed to every receiver as a shared read-only
// view, so a large value (a 4 KiB device frame) is never copied per receiver.
//
// A receiver may be given a filter: values it does not pass are never handed to it and never wake
// it, so a worker that cares for two kinds of event among thousands a second sleeps until one of
// those comes. While it waits, the senders test each value against its filter, so the values they
// let pass by do not count as missed when the ring moves on: only a value the filter passes can be
// lost to a lag.
//
// This header is free of Asio on purpose: it is included by every holder of the event bus. The
// awaitable side lives in broadcast_wait.h.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kx_events::broadcast {

// A received value: shared by every receiver, read-only. A receiver that wants to change it takes
// its own copy (`T mine = *value;`), which leaves the other receivers' view untouched.
template <class T>
using Shared = std::shared_ptr<const T>;

enum class RecvStatus {
  Empty,      // nothing new yet (only from try_receive)
  Lagged,     // the receiver fell behind; `missed` values were dropped for it
  Closed,     // every sender is gone and every held value was received
  Cancelled,  // the wait was cancelled before anything arrived
};

struct RecvError {
  RecvStatus status = RecvStatus::Empty;
  std::uint64_t missed = 0;  // meaningful for Lagged only

  friend bool operator==(const RecvError&, const RecvError&) = default;
};

template <class T>
using RecvResult = std::expected<Shared<T>, RecvError>;

enum class OpenError { ZeroCapacity };

inline const char* to_text(OpenError e) {
  switch (e) {
    case OpenError::ZeroCapacity:
      return "channel capacity must be at least 1";
  }
  return "unknown channel error";
}

namespace detail {

template <class T>
struct Core {
  // Called once, outside the lock: with false when the receiver may have something to read (a
  // value, a lag or the close), with true when the wait was cancelled.
  using Wake = std::move_only_function<void(bool cancelled)>;
  using Filter = bool (*)(const T&);
  // A filter that also sees what its receiver is for (a client's own address, say).
  using ContextFilter = bool (*)(const T&, const void* context);

  // A receiver's filter, either kind; none when both functions are null.
  struct Test {
    Filter plain = nullptr;
    ContextFilter with_context = nullptr;
    std::shared_ptr<const void> context;  // shared, since a pending wait may outlive the receiver

    explicit operator bool() const { return plain != nullptr || with_context != nullptr; }
    bool operator()(const T& value) const { return plain ? plain(value) : with_context(value, context.get()); }
  };

  struct Waiter {
    std::uint64_t id;
    Wake wake;
    // A filtered waiter is woken by a value its filter passes only; `passed_over` then holds the
    // sequence number up to which the senders found nothing for it (guarded by the mutex).
    Test filter;
    std::shared_ptr<std::uint64_t> passed_over;
  };

  explicit Core(std::size_t capacity) : slots(capacity) {}

  std::mutex mutex;
  std::vector<Shared<T>> slots;  // slot of sequence number s is s % capacity
  std::uint64_t next_seq = 0;    // sequence number the next sent value gets
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<Waiter> waiters;
  std::uint64_t next_waiter_id = 1;

  std::uint64_t oldest_held() const {
    return next_seq > slots.size() ? next_seq - slots.size() : 0;
  }

  static void wake_all(std::vector<Waiter>& ws) {
    for (auto& w : ws) w.wake(false);
  }

  // Under the lock, after the value of sequence number `seq` was stored: moves the waiters it
  // concerns into `woken`; a filtered waiter that does not want it stays, knowing it was passed.
  void take_woken(const T& value, std::uint64_t seq, std::vector<Waiter>& woken) {
    auto kept = waiters.begin();
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (it->filter && !it->filter(value)) {
        *it->passed_over = seq + 1;
        if (kept != it) *kept = std::move(*it);
        ++kept;
        continue;
      }
      if (it->filter) *it->passed_over = seq;
      woken.push_back(std::move(*it));
    }
    waiters.erase(kept, waiters.end());
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // A sender of a closed-off, moved-from handle: every send fails.
  Sender() = default;

  Sender(const Sender& other) : core_(other.core_) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Stores the value for every current receiver and returns how many there are. Never blocks on
  // receivers. Fails, giving the value back, only when no receiver exists.
  std::expected<std::size_t, T> send(T value) const {
    if (!core_) return std::unexpected(std::move(value));
    auto shared = std::make_shared<T>(std::move(value));
    Shared<T> overwritten;  // released outside the lock
    std::vector<typename detail::Core<T>::Waiter> woken;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(core_->mutex);
      receivers = core_->receivers;
      if (receivers == 0) {
        // Nobody else holds the value: hand it back untouched.
        return std::unexpected(std::move(*shared));
      }
      auto& slot = core_->slots[core_->next_seq % core_->slots.size()];
      overwritten = std::exchange(slot, shared);
      if (!core_->waiters.empty()) core_->take_woken(*shared, core_->next_seq, woken);
      ++core_->next_seq;
    }
    detail::Core<T>::wake_all(woken);
    return receivers;
  }

  // A new receiver that sees every value sent from now on.
  Receiver<T> subscribe() const;

  std::size_t receiver_count() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }

 private:
  template <class U>
  friend std::expected<std::pair<Sender<U>, Receiver<U>>, OpenError> open(std::size_t);

  explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }

  void release() {
    if (!core_) return;
    std::vector<typename detail::Core<T>::Waiter> woken;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) woken.swap(core_->waiters);
    }
    detail::Core<T>::wake_all(woken);
    core_.reset();
  }

  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept { take_over(other); }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      take_over(other);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value not yet seen, without waiting. After a Lagged report the following calls go on
  // with the oldest value still held. Closed is reported only once everything held was received.
  // Values already taken from the ring are handed out first; several values found ready are taken
  // under one lock, so a receiver that keeps up with a busy channel locks it once per batch.
  RecvResult<T> try_receive() {
    if (taken_next_ != taken_end_) return std::move(taken_[taken_next_++]);
    if (!core_) return std::unexpected(RecvError{RecvStatus::Closed});
    {
      std::lock_guard lock(core_->mutex);
      if (auto lag = skip_passed_over()) return std::unexpected(*lag);
      const auto ring = core_->slots.size();
      std::size_t count = 0;
      while (next_ != core_->next_seq && count < batch) {
        const auto& value = core_->slots[next_ % ring];
        if (!filter_ || filter_(*value)) taken_[count++] = value;
        ++next_;
      }
      if (count == 0) {
        return std::unexpected(
            RecvError{core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty});
      }
      taken_next_ = 0;
      taken_end_ = count;
    }
    return std::move(taken_[taken_next_++]);
  }

  // From now on, values that `filter` does not pass are skipped: never received, never a reason
  // to wake. A plain function, so that the senders' test of it costs a call and nothing more.
  // Set it before the receiver is first waited on.
  void set_filter(typename detail::Core<T>::Filter filter) {
    filter_ = {filter, nullptr, nullptr};
    if (filter_ && !passed_over_) passed_over_ = std::make_shared<std::uint64_t>(0);
  }
  // The same with a context the filter is given each time; the receiver and its pending waits
  // keep the context alive.
  void set_filter(typename detail::Core<T>::ContextFilter filter, std::shared_ptr<const void> context) {
    filter_ = {nullptr, filter, std::move(context)};
    if (filter_ && !passed_over_) passed_over_ = std::make_shared<std::uint64_t>(0);
  }

  // Arranges for `wake(false)` to be called once try_receive would report anything but Empty
  // (at once, if that is already so). Returns the id under which the wait can be cancelled.
  // One pending wait per receiver at a time.
  std::uint64_t wait(typename detail::Core<T>::Wake wake) {
    if (!core_ || taken_next_ != taken_end_) {
      wake(false);
      return 0;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(core_->mutex);
      const bool ready = has_news() || core_->senders == 0;
      if (!ready) {
        id = core_->next_waiter_id++;
        core_->waiters.push_back({id, std::move(wake), filter_, passed_over_});
      }
    }
    if (id == 0) wake(false);
    return id;
  }

  // Ends the wait `id` if it is still pending, calling its wake with true. A wait that already
  // woke is left alone, so a cancel racing a send is harmless either way.
  void cancel_wait(std::uint64_t id) {
    if (!core_ || id == 0) return;
    typename detail::Core<T>::Wake wake;
    {
      std::lock_guard lock(core_->mutex);
      auto& ws = core_->waiters;
      for (auto it = ws.begin(); it != ws.end(); ++it) {
        if (it->id == id) {
          wake = std::move(it->wake);
          ws.erase(it);
          break;
        }
      }
    }
    if (wake) wake(true);
  }

  // Another receiver on the same channel, starting from now (not from this one's position).
  Receiver resubscribe() const {
    if (!core_) return Receiver{};
    return Receiver(core_);
  }

  // Values sent but not yet received (a lagging receiver counts only what is still held).
  std::uint64_t pending() const {
    const std::uint64_t taken = taken_end_ - taken_next_;
    if (!core_) return taken;
    std::lock_guard lock(core_->mutex);
    return taken + core_->next_seq - std::max(next_, core_->oldest_held());
  }

 private:
  friend class Sender<T>;
  template <class U>
  friend std::expected<std::pair<Sender<U>, Receiver<U>>, OpenError> open(std::size_t);

  explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
    next_ = core_->next_seq;
  }

  // Under the lock: moves past the values that senders found the filter does not pass (which the
  // ring may have dropped already without loss to this receiver); then reports a real lag.
  std::optional<RecvError> skip_passed_over() {
    if (passed_over_ && *passed_over_ > next_) next_ = *passed_over_;
    const auto oldest = core_->oldest_held();
    if (next_ < oldest) {
      const auto missed = oldest - next_;
      next_ = oldest;
      return RecvError{RecvStatus::Lagged, missed};
    }
    return std::nullopt;
  }

  // Under the lock: whether try_receive would hand out anything but Empty. Values the filter
  // does not pass are skipped on the way, so they are looked at once.
  bool has_news() {
    if (passed_over_ && *passed_over_ > next_) next_ = *passed_over_;
    if (next_ < core_->oldest_held()) return true;
    if (!filter_) return next_ != core_->next_seq;
    const auto ring = core_->slots.size();
    for (; next_ != core_->next_seq; ++next_) {
      if (filter_(*core_->slots[next_ % ring])) return true;
    }
    return false;
  }

  void release() {
    for (std::size_t i = taken_next_; i < taken_end_; ++i) taken_[i].reset();
    taken_next_ = taken_end_ = 0;
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      --core_->receivers;
    }
    core_.reset();
  }

  void take_over(Receiver& other) noexcept {
    core_ = std::move(other.core_);
    next_ = other.next_;
    filter_ = std::exchange(other.filter_, {});
    passed_over_ = std::move(other.passed_over_);
    for (std::size_t i = other.taken_next_; i < other.taken_end_; ++i) taken_[i] = std::move(other.taken_[i]);
    taken_next_ = std::exchange(other.taken_next_, 0);
    taken_end_ = std::exchange(other.taken_end_, 0);
  }

  // The most values taken from the ring under one lock.
  static constexpr std::size_t batch = 8;

  std::shared_ptr<detail::Core<T>> core_;
  std::uint64_t next_ = 0;  // sequence number of the next value to take from the ring
  typename detail::Core<T>::Test filter_;
  // Shared with this receiver's pending wait: the senders' note of what they passed over.
  std::shared_ptr<std::uint64_t> passed_over_;
  // Values taken from the ring and not yet handed out: [taken_next_, taken_end_).
  std::array<Shared<T>, batch> taken_;
  std::size_t taken_next_ = 0;
  std::size_t taken_end_ = 0;
};

template <class T>
Receiver<T> Sender<T>::subscribe() const {
  if (!core_) return Receiver<T>{};
  return Receiver<T>(core_);
}

// Opens a channel holding up to `capacity` values, with its first sender and receiver.
template <class T>
std::expected<std::pair<Sender<T>, Receiver<T>>, OpenError> open(std::size_t capacity) {
  if (capacity == 0) return std::unexpected(OpenError::ZeroCapacity);
  auto core = std::make_shared<detail::Core<T>>(capacity);
  Sender<T> tx(core);
  Receiver<T> rx(core);
  return std::pair{std::move(tx), std::move(rx)};
}

}  // namespace kx_events::broadcast

template <>
struct fmt::formatter<kx_events::broadcast::OpenError> : fmt::formatter<const char*> {
  auto format(kx_events::broadcast::OpenError e, fmt::format_context& ctx) const {
    return fmt::formatter<const char*>::format(kx_events::broadcast::to_text(e), ctx);
  }
};
