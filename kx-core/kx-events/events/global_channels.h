#pragma once

#include <cstddef>
#include <expected>

#include "kx-core/kx-events/broadcast/broadcast.h"
#include "kx-core/kx-events/error/error.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_events::events {

// The process-wide bus: a sender and a receiver of one broadcast channel of GlobalEvent.
//
// Copying a handle subscribes: the copy receives every event sent after it was made and none
// before, and the original's position is unaffected. A received event is shared by all receivers
// and read-only; a receiver that needs to change it copies it first.
class GlobalChannels {
 public:
  static constexpr std::size_t default_capacity = 4096;

  static std::expected<GlobalChannels, broadcast::OpenError> create(std::size_t capacity = default_capacity);

  GlobalChannels(const GlobalChannels& other) : sender(other.sender), receiver(other.sender.subscribe()) {}
  GlobalChannels& operator=(const GlobalChannels& other) {
    if (this != &other) {
      sender = other.sender;
      receiver = other.sender.subscribe();
    }
    return *this;
  }
  GlobalChannels(GlobalChannels&&) noexcept = default;
  GlobalChannels& operator=(GlobalChannels&&) noexcept = default;

  // Never waits for receivers. Fails with ChannelSend, the event inside, only when no receiver
  // exists at all.
  std::expected<void, error::Error> send(GlobalEvent event) const;

  // The next event not yet seen, a lag report, Closed, or Empty when nothing is there yet.
  broadcast::RecvResult<GlobalEvent> try_receive() { return receiver.try_receive(); }

  broadcast::Sender<GlobalEvent> sender;
  broadcast::Receiver<GlobalEvent> receiver;

 private:
  GlobalChannels(broadcast::Sender<GlobalEvent> tx, broadcast::Receiver<GlobalEvent> rx)
      : sender(std::move(tx)), receiver(std::move(rx)) {}
};

}  // namespace kx_events::events
