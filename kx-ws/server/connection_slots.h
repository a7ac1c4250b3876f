#pragma once
// The sockets the service holds open, counted in all and per peer address, so that one client (or
// a crowd) cannot take every descriptor of the process. A socket is counted from its accept to its
// close, the upgrade included: a client that opens sockets and sends nothing is counted too.
//
// A full service does not simply turn newcomers away, or two addresses that open sockets and never
// log in would lock every browser out for as long as they like. A socket that has not joined a
// room (still sending its upgrade, or upgraded and never joined) holds its place only until a
// newcomer needs it, and a logged-in user's script holds its joined sockets beyond a browser's few
// tabs only until then too:
// - at the per-peer cap, the newcomer displaces the idlest socket of its own address that has not
//   joined, failing that the idlest joined socket of the account holding the most of that
//   address's joined sockets beyond its share, so an address (a NAT, a reverse proxy on the board)
//   never locks itself out with sockets it left behind, and never reaches into another address's
//   places;
// - at the overall cap, it displaces first the idlest unjoined socket past its join window (of the
//   address holding the most such sockets), then the idlest joined socket of the account holding
//   the most joined sockets, if that account holds more than its share, and only then a fresh
//   socket: the idlest of the address holding the most unjoined sockets.
// A fresh socket is one whose last step (its accept, then its upgrade) lies within the join window:
// a browser joins within moments of its upgrade, and a script that churns joined sockets, each
// joining at once, would otherwise take the place of every other user's socket in the moment
// between its upgrade and its join. A flood of fresh sockets from one or two addresses still only
// cycles through its own, since the address holding the most gives way first. A user with a few
// tabs open is never pushed out.
// Only when none of the places it may take is displaceable is the newcomer refused.
//
// "Idlest" is the socket whose last step is the oldest: a socket that has not joined has by
// definition done nothing that counts since then, and ordering by a step number costs nothing per
// frame. Only the join window needs the time of the last step, read from the given clock.
//
// Taken on the accept loop, stepped and released on the socket's worker, so the books are guarded
// by a mutex held for one operation. A displaced socket is closed on its own worker: the place
// posts its closer there, and the closer is set, replaced and run on that worker only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

namespace kx_ws::server {

struct ConnectionCaps {
  std::size_t total = 512;
  std::size_t per_peer = 256;
  // Joined sockets an account holds without giving way to newcomers (a browser tab each).
  std::size_t per_account = 32;
  // How long a socket that has not joined keeps its place against other addresses' newcomers after
  // its accept or its upgrade. A browser sends its "join" as soon as the socket opens, within a
  // round trip even on a poor Wi-Fi link; 3 s leaves room for that and a busy board, and stays
  // well inside the upgrade deadline (10 s), so a socket sending its upgrade slowly loses the
  // window long before the deadline ends it.
  std::chrono::milliseconds join_window{std::chrono::seconds(3)};
  // The clock of the join window; the steady clock when none is given (tests stand it still).
  std::function<std::chrono::steady_clock::time_point()> now = nullptr;
};

// How a socket is closed when a newcomer displaces it. Used on `executor` (the socket's worker)
// only, apart from reading the executor.
class Displacement {
 public:
  explicit Displacement(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // The closer of whoever holds the socket now (the head reader, then the session); when the
  // socket was displaced already, it runs at once.
  void set(std::function<void()> close);
  // The holder is gone: nothing is left to close.
  void clear() { close_ = nullptr; }
  void run();
  bool displaced() const { return displaced_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  boost::asio::any_io_executor executor_;
  std::function<void()> close_;
  bool displaced_ = false;
};

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  // One counted socket; the count drops when it is destroyed (unless it was displaced, which gave
  // its place to the newcomer at once). Used on the socket's worker.
  class Slot {
   public:
    Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, std::shared_ptr<Displacement> displacement)
        : owner_(std::move(owner)), id_(id), displacement_(std::move(displacement)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // The upgrade is done: the socket counts as fresh again.
    void upgraded();
    // The socket joined a room as `account`: from now on only a newcomer finding `account` over
    // its share of joined sockets displaces it.
    void joined(std::int32_t account);
    Displacement& displacement() { return *displacement_; }

   private:
    std::shared_ptr<ConnectionSlots> owner_;
    std::uint64_t id_;
    std::shared_ptr<Displacement> displacement_;
  };

  static std::shared_ptr<ConnectionSlots> create(ConnectionCaps caps);

  // A place for a socket from `peer` served on `executor`, displacing another socket when a cap
  // is reached (its closer is posted to its own executor); none when nothing may be displaced.
  std::shared_ptr<Slot> try_take(const boost::asio::ip::address& peer, boost::asio::any_io_executor executor);
  std::size_t open() const;
  std::uint64_t displaced() const;

  explicit ConnectionSlots(ConnectionCaps caps) : caps_(std::move(caps)) {}

 private:
  struct Place {
    boost::asio::ip::address peer;
    std::uint64_t last_step = 0;
    std::chrono::steady_clock::time_point last_step_at;
    std::optional<std::int32_t> account;  // once joined
    std::shared_ptr<Displacement> displacement;
  };
  using Places = std::map<std::uint64_t, Place>;

  // The place a newcomer from `peer` takes over, or end() when it may take none; the caller holds
  // the mutex.
  Places::iterator victim_for(const boost::asio::ip::address& peer, bool at_peer_cap,
                              std::chrono::steady_clock::time_point now);
  // The idlest unjoined place of `peer`, or end().
  Places::iterator own_unjoined_victim(const boost::asio::ip::address& peer);
  // The idlest unjoined place that `counts`, of the address holding the most such places, or end().
  Places::iterator busiest_address_victim(const std::function<bool(const Place&)>& counts);
  // The idlest joined place of the account holding the most joined places (of `peer` only, when
  // given), if that is more than its share; or end().
  Places::iterator joined_victim(const std::optional<boost::asio::ip::address>& peer);
  void remove(Places::iterator place);
  void step(std::uint64_t id, std::optional<std::int32_t> account);
  void release(std::uint64_t id);

  ConnectionCaps caps_;
  mutable std::mutex mutex_;
  std::uint64_t steps_ = 0;
  std::uint64_t displaced_ = 0;
  Places places_;  // by id, which is the step of the accept
  std::map<boost::asio::ip::address, std::size_t> per_peer_;
};

// An IPv4 peer reached through an IPv6 socket counts as the IPv4 address it is.
boost::asio::ip::address peer_key(const boost::asio::ip::address& address);

}  // namespace kx_ws::server
