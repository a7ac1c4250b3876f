#pragma once

// Shared pieces of the CAN tests: pumping the runtime, a scripted node's end of an ISO-TP
// channel, and v1 frames.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/tests/support.h"
#include "kx-comm/can-isotp-socket/endpoint.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"

namespace kx_bg::testing {

using Bytes = std::vector<std::uint8_t>;

// Socket readiness goes through the reactor: a few passes let a message cross a socket pair and
// the tasks it wakes run to their next wait.
inline void pump(boost::asio::io_context& io, int passes = 8) {
  for (int i = 0; i < passes; ++i) {
    io.restart();
    io.poll();
  }
}

inline void read_into(std::shared_ptr<can_isotp_socket::MessageEndpoint> end, std::shared_ptr<std::vector<Bytes>> out) {
  auto* raw = end.get();
  raw->async_receive([end = std::move(end), out = std::move(out)](std::expected<void, can_isotp_socket::Error> r) mutable {
    const auto view = end->get_buffer();
    // An empty read is the hub's end closed: nothing more will come.
    if (!r || view.empty()) return;
    out->emplace_back(view.begin(), view.end());
    read_into(std::move(end), std::move(out));
  });
}

// Collects every message that reaches a node's end of a channel until it goes.
struct NodeReader {
  std::shared_ptr<can_isotp_socket::MessageEndpoint> end;
  std::shared_ptr<std::vector<Bytes>> received = std::make_shared<std::vector<Bytes>>();

  explicit NodeReader(std::shared_ptr<can_isotp_socket::MessageEndpoint> node_end) : end(std::move(node_end)) {
    read_into(end, received);
  }
  NodeReader(const NodeReader&) = delete;
  NodeReader& operator=(const NodeReader&) = delete;
  ~NodeReader() { end->cancel(); }
};

// Writes one message from a node's end and lets it arrive.
inline void node_send(boost::asio::io_context& io, can_isotp_socket::MessageEndpoint& end, const Bytes& bytes) {
  auto future = end.write(bytes);
  ASSERT_TRUE(future.has_value());
  future->async_run([](std::expected<void, can_isotp_socket::Error>) {});
  pump(io);
}

inline kx_protocol::protocol::v1::EdsPayload eds(std::string model) {
  return kx_protocol::protocol::v1::EdsPayload{std::move(model), 0xC0FFEE, std::nullopt, 250};
}

inline Bytes frame_bytes(const kx_protocol::protocol::v1::EdsPayload& payload, std::uint8_t node,
                         std::uint16_t command) {
  auto frame = kx_protocol::encoding::encode_frame(payload, node, command);
  return Bytes(frame->bytes().begin(), frame->bytes().end());
}

// Every event on the bus receiver not yet taken.
inline std::vector<kx_events::events::GlobalEvent> drain(kx_events::events::GlobalChannels& bus) {
  std::vector<kx_events::events::GlobalEvent> out;
  for (;;) {
    auto r = bus.try_receive();
    if (!r) {
      if (r.error().status == kx_events::broadcast::RecvStatus::Lagged) continue;
      return out;
    }
    out.push_back(**r);
  }
}

}  // namespace kx_bg::testing
