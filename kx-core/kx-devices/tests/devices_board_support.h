#pragma once
// Frames to and from board devices, built and read with the device protocol, and a log capture.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-core/kx-types/device/responses.h"

namespace devices_test {

using common::interface::InterfaceMessage;

inline InterfaceMessage can_message(kx_protocol::data::Data frame, std::uint8_t node = 1) {
  common::interface::Message message;
  message.device_id = node;
  message.data = std::move(frame);
  return InterfaceMessage{InterfaceMessage::Can{std::move(message)}};
}

// `record` as command `command` from node 1, the way a board sends it.
template <class T>
InterfaceMessage frame_from_board(std::uint16_t command, const T& record) {
  auto frame = kx_protocol::encoding::encode_frame(record, 1, command);
  EXPECT_TRUE(frame.has_value());
  return can_message(frame ? std::move(*frame) : kx_protocol::data::Data{});
}

// A frame the device sent: its node, command and payload read as T.
template <class T>
struct Sent {
  std::uint8_t node = 0;
  std::uint16_t command = 0;
  T payload{};
};

template <class T>
Sent<T> sent_frame(const kx_types::device::ActionResponse& reply) {
  Sent<T> out;
  EXPECT_TRUE(reply.messages.has_value() && reply.messages->size() == 1u);
  EXPECT_FALSE(reply.changed);
  if (!reply.messages || reply.messages->size() != 1u) return out;
  const auto* frame = common::interface::frame_of(reply.messages->front());
  EXPECT_NE(frame, nullptr);
  if (frame == nullptr) return out;
  auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
  EXPECT_TRUE(parsed.has_value());
  if (!parsed) return out;
  out.node = parsed->markers.device_id;
  out.command = parsed->markers.command;
  auto payload = kx_protocol::encoding::decode_payload<T>(*parsed);
  EXPECT_TRUE(payload.has_value());
  if (payload) out.payload = std::move(*payload);
  return out;
}

// The lines logged while it lives (its own sink on the default logger).
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    std::erase(sinks, sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages logged at error level, without time stamps.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& line : sink_->last_raw()) {
      if (line.level == spdlog::level::err) out.emplace_back(line.payload.data(), line.payload.size());
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace devices_test
