#pragma once
// Who holds the threads that run handlers of streamed bodies. Such a handler waits on the network
// for each piece of its upload, so a few slow uploads could hold every thread: one user and one
// peer address may hold only part of them, and a request that finds no place waits for one
// without holding a thread (the waiter is told when a place is given back).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace kx_app_lib::server::http {

struct StreamedLimits {
  std::size_t places = 8;    // the threads of the pool
  std::size_t per_user = 2;  // of them, one session's user at most
  std::size_t per_peer = 2;  // of them, one peer address at most
};

class StreamedShares;

// A place held; given back when dropped.
class StreamedPlace {
 public:
  StreamedPlace(StreamedShares& shares, std::string user, std::string peer)
      : shares_(&shares), user_(std::move(user)), peer_(std::move(peer)) {}
  StreamedPlace(StreamedPlace&& other) noexcept;
  StreamedPlace(const StreamedPlace&) = delete;
  StreamedPlace& operator=(const StreamedPlace&) = delete;
  StreamedPlace& operator=(StreamedPlace&&) = delete;
  ~StreamedPlace();

 private:
  StreamedShares* shares_;
  std::string user_;
  std::string peer_;
};

// A waiter's registration; removed when dropped.
class StreamedWait {
 public:
  StreamedWait(StreamedShares& shares, std::uint64_t id) : shares_(&shares), id_(id) {}
  StreamedWait(StreamedWait&& other) noexcept;
  StreamedWait(const StreamedWait&) = delete;
  StreamedWait& operator=(const StreamedWait&) = delete;
  StreamedWait& operator=(StreamedWait&&) = delete;
  ~StreamedWait();

 private:
  StreamedShares* shares_;
  std::uint64_t id_;
};

class StreamedShares {
 public:
  explicit StreamedShares(StreamedLimits limits) : limits_(limits) {}
  StreamedShares(const StreamedShares&) = delete;
  StreamedShares& operator=(const StreamedShares&) = delete;

  // A place for `user` ("" when the route asks no session) from `peer`; or, when the pool, the
  // user's or the peer's part is full, a registration whose `wake` is called (on the thread that
  // gives a place back, once) when the next place is given back, so the waiter can try again.
  std::variant<StreamedPlace, StreamedWait> take_or_wait(const std::string& user, const std::string& peer,
                                                         std::function<void()> wake);
  std::size_t held() const;

 private:
  friend class StreamedPlace;
  friend class StreamedWait;
  void give_back(const std::string& user, const std::string& peer);
  void forget(std::uint64_t id);

  const StreamedLimits limits_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, std::size_t> per_user_;
  std::unordered_map<std::string, std::size_t> per_peer_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

}  // namespace kx_app_lib::server::http
