#pragma once
// The sockets the service holds open, counted in all and per peer address, so that one client (or
// a crowd) cannot take every descriptor of the process. A socket is counted from its accept to its
// close, the upgrade included: a client that opens sockets and sends nothing is counted too.
//
// Taken on the accept loop, released wherever the socket's coroutine ends (a worker thread), so
// the counts are guarded by a mutex held for one operation.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace kx_ws::server {

struct ConnectionCaps {
  std::size_t total = 512;
  std::size_t per_peer = 256;
};

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  // One counted socket; the count drops when it is destroyed.
  class Slot {
   public:
    Slot(std::shared_ptr<ConnectionSlots> owner, boost::asio::ip::address peer)
        : owner_(std::move(owner)), peer_(std::move(peer)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    std::shared_ptr<ConnectionSlots> owner_;
    boost::asio::ip::address peer_;
  };

  static std::shared_ptr<ConnectionSlots> create(ConnectionCaps caps);

  // A slot for a socket from `peer`; none when the service or that peer is at its cap.
  std::optional<Slot> try_take(const boost::asio::ip::address& peer);
  std::size_t open() const;

  explicit ConnectionSlots(ConnectionCaps caps) : caps_(caps) {}

 private:
  void release(const boost::asio::ip::address& peer);

  ConnectionCaps caps_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<boost::asio::ip::address, std::size_t> per_peer_;
};

// An IPv4 peer reached through an IPv6 socket counts as the IPv4 address it is.
boost::asio::ip::address peer_key(const boost::asio::ip::address& address);

}  // namespace kx_ws::server
