/*
 * Lets tests observe and steer device models through a FakeBehaviour that is shared by pointer
 * between the test and any number of FakeDevice instances, so flags can be flipped between ticks
 * and counters read afterwards. update and handle_action increment their counters before anything
 * else, so failing calls are counted too. insert_fake gives a device its id and owner, hands it to
 * a DeviceList and returns a reference for setting live.
 */
#pragma once

// A device model for the dispatcher's tests: it counts what it takes in, answers with a chosen
// change flag and follow-up messages, has one value for every accessor, and turns actions into
// one frame for itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/kx-types/device/device.h"
#include "kx-core/kx-types/device/device_list.h"

namespace kx_bg::testing {

struct FakeBehaviour {
  // The counters are atomic because the dispatcher may call the device on pool threads while a
  // test polls them.
  std::atomic<int> updates{0};
  std::atomic<int> ticks{0};
  std::atomic<int> estops{0};
  std::atomic<int> actions{0};
  // Reply of every update: changed sets the change flag, fail turns the reply into an error, and
  // follow_up becomes the reply's messages.
  bool changed = false;
  bool fail = false;
  std::optional<std::vector<common::interface::InterfaceMessage>> follow_up;
};

class FakeDevice final : public kx_types::device::Device {
 public:
  // The kind code and channel count feed kind() and size(); the base type "fake" shows up as the
  // device type in get_device pushes.
  FakeDevice(std::shared_ptr<FakeBehaviour> behaviour, std::int16_t kind_code = 0, std::size_t channels = 1)
      : behaviour_(std::move(behaviour)), kind_(kind_code), channels_(channels) {
    (void)base_.type.assign("fake");
  }

  std::optional<double> live;  // what get_live answers for every accessor and channel

  std::int16_t kind() const override { return kind_; }
  std::size_t size() const override { return channels_; }
  std::string_view registry_name() const override { return "fake"; }
  // Writes no fields, and into_live gives an empty object.
  void write_fields(kx_json::TextSink&) const override {}
  void write_fields(kx_json::ValueSink&) const override {}
  nlohmann::ordered_json into_live() const override { return nlohmann::ordered_json::object(); }
  const common::device::DeviceBase& base() const override { return base_; }
  common::device::DeviceBase& base_mut() override { return base_; }

  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override {
    // Messages with tag 2 count as ticks; every other kind counts as an update.
    if (message.tag() == 2) {
      behaviour_->ticks.fetch_add(1);
    } else {
      behaviour_->updates.fetch_add(1);
    }
    // fail is checked only after counting.
    if (behaviour_->fail) return std::unexpected(common::error::Error{common::error::Custom{"fake failure"}});
    kx_types::device::UpdateResponse response;
    response.changed = behaviour_->changed;
    // Copied as it stands; nullopt means no follow-up messages.
    response.messages = behaviour_->follow_up;
    return response;
  }
  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json&,
                                                                           std::uint8_t device_id) override {
    behaviour_->actions.fetch_add(1);
    common::interface::Message frame;
    frame.user_id = base_.user_id;
    frame.device_id = device_id;
    // Every action, whatever its JSON, yields one Can frame addressed to the device's owner and
    // the id passed in.
    return kx_types::device::ActionResponse::from_message({common::interface::InterfaceMessage::Can{frame}});
  }
  std::optional<double> get_live(const kx_types::device::accessor::Accessor&, std::size_t) const override {
    // Ignores accessor and channel.
    return live;
  }
  // An estop only counts.
  void estop() override { behaviour_->estops.fetch_add(1); }

 private:
  std::shared_ptr<FakeBehaviour> behaviour_;
  common::device::DeviceBase base_;
  std::int16_t kind_;
  std::size_t channels_;
};

// Puts a fake device under `id`, owned by `owner`.
inline FakeDevice& insert_fake(kx_types::device::DeviceList& devices, std::uint8_t id, common::types::user::UserId owner,
                               std::shared_ptr<FakeBehaviour> behaviour, std::int16_t kind_code = 0) {
  // The channel count stays at 1.
  auto device = std::make_unique<FakeDevice>(std::move(behaviour), kind_code);
  FakeDevice& handle = *device;
  // Id and owner are assigned before insertion, and the two further arguments are left empty.
  handle.assign_id(id, owner, std::nullopt, std::nullopt);
  // The list takes ownership; the returned reference points at the same heap object.
  devices.insert(id, kx_types::device::DeviceObj{std::move(device)});
  return handle;
}

}  // namespace kx_bg::testing
