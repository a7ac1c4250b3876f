/*
 * Test helpers for the device models: add_message builds an AddDeviceMessage owned by user 3 with
 * a given mapping, interface and recording default, and error_text renders a Result's error for
 * assertion messages. Spy is a Device whose fixed answers let the device framework be tested
 * without a real model. A test sets Spy's public fields first. Each handle_action call then logs
 * its addressed id and answers from those fields: the injected error when `fails` is set,
 * otherwise a reply holding `frames` messages with `changed` copied from `changes`.
 */
#pragma once
// Small fixtures shared by the device model tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/common/types/debug_text.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-types/device/device.h"

namespace devices_test {

using common::device::kinds::Type;
using common::interface::Interface;
using kx_events::events::messages::AddDeviceMessage;

// Only the fields the tests compare are set; device_id and name stay unset unless the caller fills
// them in afterwards, as the end-to-end tests do.
inline AddDeviceMessage add_message(Type type, std::size_t size, std::uint16_t sub_kind = 0,
                                    Interface interface = Interface::Sim, bool record = false) {
  AddDeviceMessage message;
  message.user_id = common::types::user::UserId::user(3);
  message.mapping = common::device::DeviceMapping{type, size, sub_kind};
  message.interface = interface;
  message.defaults.record = record;
  return message;
}

// The error's display text, or "" for success.
template <class T>
std::string error_text(const common::error::Result<T>& result) {
  return result ? std::string{} : common::error::to_string(result.error());
}

// A device kind that only records what it is asked, for the framework's own tests.
class Spy final : public kx_types::device::Device {
 public:
  common::device::DeviceBase identity;
  std::vector<std::uint8_t> asked;  // the addressed id of each handle_action call
  std::optional<common::error::Error> fails;
  bool changes = false;
  std::size_t frames = 0;

  explicit Spy(Interface interface = Interface::Can, std::optional<std::uint8_t> parent = std::nullopt) {
    identity.type.assign("spy");
    identity.interface = interface;
    identity.virtual_device_id = parent;
  }

  nlohmann::ordered_json into_live() const override { return nullptr; }
  const common::device::DeviceBase& base() const override { return identity; }
  common::device::DeviceBase& base_mut() override { return identity; }
  std::int16_t kind() const override { return 27; }
  std::size_t size() const override { return 0; }
  std::string_view registry_name() const override { return "spy"; }
  void write_fields(kx_json::TextSink&) const override {}
  void write_fields(kx_json::ValueSink&) const override {}

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json&,
                                                                           std::uint8_t device_id) override {
    // Logged before the failure check, so refused calls are counted too.
    asked.push_back(device_id);
    if (fails) return std::unexpected(*fails);
    kx_types::device::ActionResponse reply;
    // With zero frames `messages` stays empty rather than holding an empty list.
    if (frames > 0) {
      reply.messages.emplace();
      for (std::size_t i = 0; i < frames; ++i) reply.messages->push_back(common::interface::message_for_device(identity));
    }
    reply.changed = changes;
    return reply;
  }
};

}  // namespace devices_test
