/*
 * Opens the bus's broadcast channel and turns a failed send into the event layer's own error type.
 */
#include "kx-core/kx-events/events/global_channels.h"

namespace kx_events::events {

std::expected<GlobalChannels, broadcast::OpenError> GlobalChannels::create(std::size_t capacity) {
  auto channel = broadcast::open<GlobalEvent>(capacity);
  // A capacity that open refuses comes back as open's own error, unchanged.
  if (!channel) return std::unexpected(channel.error());
  return GlobalChannels(std::move(channel->first), std::move(channel->second));
}

std::expected<void, error::Error> GlobalChannels::send(GlobalEvent event) const {
  auto sent = sender.send(std::move(event));
  // What the failed send hands back is moved into ChannelSend, so the caller gets the event back.
  if (!sent) return std::unexpected(error::Error{error::ChannelSend{std::move(sent.error())}});
  return {};
}

}  // namespace kx_events::events
