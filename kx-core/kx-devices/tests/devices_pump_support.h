#pragma once
// Fixtures of the pump tests: frames built and read with the protocol's own encoders, ticks at
// chosen instants, error debug texts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-core/kx-types/device/responses.h"

namespace pump_test {

using common::interface::InterfaceMessage;

// A tick `ms` milliseconds after a fixed instant.
inline InterfaceMessage tick_at(std::int64_t ms) {
  static const auto origin = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  return InterfaceMessage{InterfaceMessage::Sim{origin + std::chrono::milliseconds(ms)}};
}

// The record as a frame from node 4 over CAN.
template <class T>
InterfaceMessage frame_in(const T& record, std::uint16_t command) {
  auto frame = kx_protocol::encoding::encode_frame(record, 4, command);
  EXPECT_TRUE(frame.has_value());
  common::interface::Message message;
  message.device_id = 4;
  message.data = frame.value_or(kx_protocol::data::Data{});
  return InterfaceMessage{InterfaceMessage::Can{message}};
}

// The node id, command id and record of the one frame an action reply holds.
template <class T>
struct Sent {
  std::uint8_t node = 0;
  std::uint16_t command = 0;
  T record{};
};

template <class T>
Sent<T> sent_frame(const kx_types::device::ActionResponse& reply) {
  Sent<T> out;
  EXPECT_FALSE(reply.changed);
  if (!reply.messages || reply.messages->size() != 1) {
    ADD_FAILURE() << "expected one message";
    return out;
  }
  const auto* frame = common::interface::frame_of(reply.messages->front());
  if (frame == nullptr) {
    ADD_FAILURE() << "expected a frame";
    return out;
  }
  auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
  if (!parsed) {
    ADD_FAILURE() << "frame does not parse";
    return out;
  }
  out.node = parsed->markers.device_id;
  out.command = parsed->markers.command;
  auto record = kx_protocol::encoding::decode_payload<T>(*parsed);
  EXPECT_TRUE(record.has_value());
  if (record) out.record = *record;
  return out;
}

// The error's debug text, or "" for success.
template <class T>
std::string debug_of(const common::error::Result<T>& result) {
  return result ? std::string{} : common::error::debug_string(result.error());
}

inline nlohmann::json action(std::uint8_t id, int number, const std::string& command) {
  return nlohmann::json::parse(R"({"device_id":)" + std::to_string(id) + R"(,"action":)" + std::to_string(number) +
                               R"(,"command":)" + command + "}");
}

}  // namespace pump_test
